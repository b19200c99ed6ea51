// The checks of NFT/RWA creation (4), single items and series, and of paid
// marketing records (5).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// A series may hold any count of at least 2 items; each item costs one
// chain-state read in its check. This is the series size the cost of those
// reads is measured at (about 1.5 ms for 1,000 items); it limits nothing.
inline constexpr std::uint32_t kMaxNftSeriesCount = 1'000;

CheckResult verify_create_nft(const chain::CreateNftTransaction& tx, const VerifyContext& ctx);
CheckResult verify_marketing(const chain::MarketingTransaction& tx, const VerifyContext& ctx);

}  // namespace tarnwickfell::verify
