// The checks of the kinds that move or destroy an existing asset: transfer
// (2) and burn (10).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

CheckResult verify_transfer(const chain::TransferTransaction& tx, const VerifyContext& ctx);
CheckResult verify_burn(const chain::BurnTransaction& tx, const VerifyContext& ctx);

}  // namespace tarnwickfell::verify
