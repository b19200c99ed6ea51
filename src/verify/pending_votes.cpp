// Pending-vote lookups over the proposal_vote and activation_vote tables of
// the mempool.
#include "verify/pending_votes.hpp"

namespace tarnwickfell::verify {

mempool::Result<bool> pending_proposal_vote_exists(const mempool::MempoolClientSlot& slot,
                                                   std::string_view proposal_key, std::string_view address) {
  return slot.query_exists(
      "SELECT EXISTS (SELECT 1 FROM proposal_vote WHERE proposal_key = $1 AND address = $2 AND processed = false)",
      {mempool::Param::text(proposal_key), mempool::Param::text(address)});
}

mempool::Result<bool> pending_activation_vote_exists(const mempool::MempoolClientSlot& slot,
                                                     std::string_view proposal_key,
                                                     std::string_view development_hash, std::string_view address) {
  return slot.query_exists(
      "SELECT EXISTS (SELECT 1 FROM activation_vote WHERE proposal_key = $1 AND development_hash = $2 "
      "AND address = $3 AND processed = false)",
      {mempool::Param::text(proposal_key), mempool::Param::text(development_hash), mempool::Param::text(address)});
}

}  // namespace tarnwickfell::verify
