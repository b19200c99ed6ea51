// The request server's network-membership and wallet-registry commands: a
// member's record (28), the member list (30), the monitor actions (50, 51)
// and state (54), wallet registration (38), the registry (39), and the
// registry lookups (40, 43, 45).
//
// Contract. A failed field read (and the malformed addresses these commands
// refuse) ends the command loop; every other outcome is one reply. Relays run
// as tasks of their own and never delay the reply. Without the peer network
// (`RpcContext::network` unset) the membership and registry commands are
// answered as not served by the loop.
#pragma once
#include <cstdint>

#include "rpc/node_lookups.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {

struct NetworkCommandAnswer {
  protocol::RequestId id{};
  base::Bytes payload;
  // Set instead of `payload` for a reply produced as it is written (command 39).
  std::shared_ptr<protocol::ReplySource> streamed;
  bool end_after = false;     // a refused membership from a miner peer: drop it after the reply
  bool continue_now = false;  // no after-handler step (command 45's refusal)
  // A miner peer's membership, registration or monitor record: what it was
  // here (its flood count follows it); none for a tool's command and the
  // other commands.
  std::optional<RelayVerdict> verdict{};
  // News whose signer is a known member: the address its flood count is
  // charged to instead of the relayer's.
  std::string originator_ip{};
};

bool is_network_command(std::uint8_t command);

asio::awaitable<protocol::ReadResult<NetworkCommandAnswer>> network_command(RpcContext& ctx,
                                                                            const protocol::SharedStream& stream,
                                                                            std::string_view peer, bool is_client,
                                                                            std::uint8_t command,
                                                                            const BlockingRunner& run);

}  // namespace tarnwickfell::rpc
