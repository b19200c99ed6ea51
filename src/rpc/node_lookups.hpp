// The node lookup commands of the request server (accounts, history, tokens,
// NFTs, loans, campaigns, storage): each reads its own arguments from the
// stream, runs its blocking lookup on the blocking pool and hands the command
// loop the reply payload.
//
// Contract. A failed argument read ends the command loop (the error is passed
// on); every lookup failure is a reply text, never fatal. `close_after` asks
// the loop to end the connection after the reply, for a call whose remaining
// bytes could not be read in step.
#pragma once
#include <cstdint>
#include <functional>

#include "protocol/frames.hpp"
#include "protocol/stream.hpp"

namespace tarnwickfell::rpc {

struct RpcContext;

struct NodeLookupAnswer {
  protocol::RequestId id{};
  base::Bytes payload;
  bool close_after = false;
};

bool is_node_lookup(std::uint8_t command);

// Runs one lookup on the blocking pool (the command loop's trip, which also
// carries the command's flood accounting).
using BlockingRunner = std::function<asio::awaitable<base::Bytes>(std::function<base::Bytes()>)>;

asio::awaitable<protocol::ReadResult<NodeLookupAnswer>> node_lookup(RpcContext& ctx, protocol::PeerStream& stream,
                                                                    std::uint8_t command, const BlockingRunner& run);

}  // namespace tarnwickfell::rpc
