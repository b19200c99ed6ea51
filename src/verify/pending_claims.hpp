// The mempool questions of the vanity and token-issue checks: does another
// wallet's unprocessed claim of this vanity name wait, and how many units do
// the unprocessed issues of a ticker add?
//
// One parameterised query each on the shared client; the texts are compared
// exactly as the transaction carries them (the checks admit only normalized
// names and canonical tickers). A failure carries the client's text or the
// database's.
#pragma once
#include <cstdint>
#include <string_view>

#include "mempool/slot.hpp"

namespace tarnwickfell::verify {

mempool::Result<bool> pending_vanity_claim_of_another(const mempool::MempoolClientSlot& slot,
                                                      std::string_view vanity_address, std::string_view address);
// Whether an unprocessed creation waits that the same block could not carry
// beside a creation of `name` of the given kind: a token of that ticker, or
// an NFT of that name (any NFT for a token; a single item for a single item;
// a series for a series).
enum class CreatedKind { Token, Nft, Series };
mempool::Result<bool> pending_creation_of_name(const mempool::MempoolClientSlot& slot, std::string_view name,
                                               CreatedKind kind);
// The units of the pending issues of the ticker, saturating at the u64 limit.
mempool::Result<std::uint64_t> pending_issue_units(const mempool::MempoolClientSlot& slot, std::string_view ticker);

}  // namespace tarnwickfell::verify
