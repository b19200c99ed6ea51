// The address history commands (44 and 46): the confirmed transactions of an
// address page by page, and its latest transactions with the pending ones
// first, each with its block height and, for a rewards transaction, the
// miner's earnings of its block.
//
// Contract. Blocking functions over the chain store and the mempool, run on
// the blocking pool. A page holds at most 10,000 entries. Any failure replaces
// the whole reply by its text; a mempool that cannot answer is such a failure
// (an empty pending part would read as "no pending transactions").
#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "mempool/lookups.hpp"
#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::uint32_t kHistoryPageCap = 10'000;
inline constexpr std::size_t kMinerEarningSize = 28;

// The bounds of every key that begins with `prefix`: the prefix itself
// (inclusive) and the exclusive upper bound, none when the prefix is all 0xFF.
std::pair<Bytes, std::optional<Bytes>> index_prefix_bounds(ByteView prefix);

// The transaction of an id: in a block with its height, else (with a mempool)
// among the pending rows with height 0; the failure is the lookup's text.
std::expected<mempool::FoundTransaction, std::string> find_transaction(const LookupContext& ctx, ByteView txid);

// Entries for the ids in list order; `strip` removes the signature bytes.
Bytes build_history_reply(const LookupContext& ctx, const std::vector<Bytes>& ids, bool strip);
// The miner earnings block of the block at `height`: u32 count, 28-byte records.
std::expected<Bytes, std::string> miner_earnings(const LookupContext& ctx, std::uint32_t height);

Bytes address_history_page(const LookupContext& ctx, ByteView address, std::uint32_t skip, std::uint32_t limit);
Bytes latest_address_transactions(const LookupContext& ctx, const chain::ChainStateTrees& trees, ByteView address,
                                  std::uint32_t limit);

// The signature bytes a record of this kind ends with.
std::size_t signature_bytes_of_kind(std::uint8_t kind);

}  // namespace tarnwickfell::rpc
