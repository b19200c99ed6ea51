// The checks of the three loan kinds: the contract (7), a payment on it (8)
// and the claim of its collateral (9).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/loan_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

CheckResult verify_lender(const chain::LoanContractTransaction& tx, const VerifyContext& ctx,
                          std::uint32_t block_timestamp);
CheckResult verify_borrower(const chain::ContractPaymentTransaction& tx, const VerifyContext& ctx,
                            bool count_pending);
CheckResult verify_collateral(const chain::CollateralClaimTransaction& tx, const VerifyContext& ctx,
                              std::uint32_t block_timestamp, bool already_pending);

}  // namespace tarnwickfell::verify
