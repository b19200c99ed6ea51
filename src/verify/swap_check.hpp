// The check of a swap (6): two parties each give one asset to the other,
// both signing one transaction with an expiry.
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/swap.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// The tip rule of one swap side ("sender1" or "sender2").
std::expected<void, std::string> check_swap_tip(std::uint64_t value, std::uint64_t tip, bool nft,
                                                std::string_view side);
CheckResult verify_swap(const chain::SwapTransaction& tx, const VerifyContext& ctx, std::uint32_t block_timestamp);

}  // namespace tarnwickfell::verify
