// The governance commands of the request server: command 56 hands a peer
// every finished governance result as raw tree records, command 57 describes
// one proposal as a JSON view.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store/governance_voters.hpp"
#include "store/kv.hpp"
#include "store/chain_state.hpp"

namespace tarnwickfell::rpc {

// Type 0 records (finished_proposal_votes), then 1 (finished_activation_votes),
// then 2 (consensus_activations), each tree in key order: type byte, key,
// value. Empty when any tree cannot be read.
base::Bytes governance_state_sync_reply(const store::Store& db);

// The ProposalView of `key` as compact JSON, or {"error":"..."}.
std::string governance_proposal(const store::ChainState& chain, base::ByteView key,
                                const std::vector<store::NetworkNodeEntry>& nodes, std::uint64_t now_ms);

}  // namespace tarnwickfell::rpc
