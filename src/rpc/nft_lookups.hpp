// The NFT commands 32 and 36: the list of NFT items, and one item with its
// creation, current holder and history of transfers, swaps, loans, claims
// and burns.
//
// Contract. Blocking functions over the chain store and the balance files,
// run on the blocking pool. Names match by their `normalize_coin_id` forms;
// the balance-file path comes from the matched stored key. The holder is the
// first account, in folder-name order, whose balance of the item is not 0.
#pragma once
#include <string_view>

#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::size_t kNftListRecordSize = 60;
inline constexpr std::size_t kNftLookupFixedSize = 199;
inline constexpr std::size_t kNftHistoryEntrySize = 109;

Bytes nft_list(const LookupContext& ctx);
Bytes nft_lookup(const LookupContext& ctx, std::string_view name, std::uint32_t series);

}  // namespace tarnwickfell::rpc
