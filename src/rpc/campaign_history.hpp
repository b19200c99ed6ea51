// The marketing campaign history (command 47): one advertiser's marketing
// transactions of one campaign, pending and confirmed, newest first, with
// totals over the whole campaign and one page of entries.
//
// Contract. A blocking function over the chain store and the mempool, run on
// the blocking pool. The totals saturate at the u64 maximum; a page holds at
// most 10,000 entries. A mempool failure is an error text.
#pragma once
#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::size_t kCampaignEntrySize = 201;
inline constexpr std::size_t kCampaignTotalsSize = 44;

Bytes marketing_campaign_history(const LookupContext& ctx, ByteView advertiser, std::uint64_t campaign,
                                 std::uint32_t skip, std::uint32_t limit);

}  // namespace tarnwickfell::rpc
