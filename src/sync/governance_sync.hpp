// Import of a peer's finished governance results (the reply of command 56):
// final proposal votes, finalized implementations and activation schedules.
//
// Layout of the reply: records back to back, each a type byte, a key and a
// value of fixed lengths: 0 = finished proposal (32 + 28), 1 = finished
// activation (64 + 132), 2 = consensus activation (32 + 136).
//
// Contract. Every record is checked against the rest of the reply, the
// local chain and the local trees before the first write; a reply that
// fails any check writes nothing. A stored record is never changed. Where
// this node holds the votes of a result on its own chain, the result's
// counts must equal a recount of those votes (the peer's word alone is not
// taken). The trees are then written tree by tree, each as one batch.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "peers/peer_queries.hpp"
#include "protocol/async_kit.hpp"
#include "store/chain_state.hpp"
#include "store/governance_voters.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::sync {

struct GovernanceRecords {
  std::vector<store::Entry> proposals;        // type 0
  std::vector<store::Entry> implementations;  // type 1
  std::vector<store::Entry> schedules;        // type 2
};

std::expected<GovernanceRecords, std::string> split_governance_reply(base::ByteView payload);

std::expected<std::uint64_t, std::string> read_governance_u64(base::ByteView value, std::size_t offset);
std::expected<std::uint32_t, std::string> read_governance_u32(base::ByteView value, std::size_t offset);
std::expected<void, std::string> check_final_vote(base::ByteView value, std::uint32_t local_height);

// Steps after the reply arrived: split, check, recount, write. `nodes` is
// the network map, for the recount.
std::expected<void, std::string> import_governance_state(const store::ChainState& chain, base::ByteView payload,
                                                         const std::vector<store::NetworkNodeEntry>& nodes);

// Asks the peer (command 56, 30 s) and imports its reply, on `pool` when
// given (the import reads and writes the store).
asio::awaitable<std::expected<void, std::string>> governance_state_sync(
    const peers::PeerLink& link, const store::ChainState& chain, std::vector<store::NetworkNodeEntry> nodes,
    std::chrono::milliseconds limit = std::chrono::seconds(30), protocol::BlockingPool* pool = nullptr);

}  // namespace tarnwickfell::sync
