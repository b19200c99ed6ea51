// The mempool questions of the governance checks: does an unprocessed vote of
// this node on this proposal (or on this implementation) already wait?
//
// One parameterised query each on the shared client; the texts are compared
// exactly as the transaction carries them. A failure carries the client's
// text ("DB not initialized" before the client is set up) or the database's.
#pragma once
#include <string_view>

#include "mempool/slot.hpp"

namespace tarnwickfell::verify {

mempool::Result<bool> pending_proposal_vote_exists(const mempool::MempoolClientSlot& slot,
                                                   std::string_view proposal_key, std::string_view address);
mempool::Result<bool> pending_activation_vote_exists(const mempool::MempoolClientSlot& slot,
                                                     std::string_view proposal_key,
                                                     std::string_view development_hash, std::string_view address);

}  // namespace tarnwickfell::verify
