// The checks of the token kinds: creating a token (3) and issuing more of
// it (11).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/asset_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

CheckResult verify_create_token(const chain::CreateTokenTransaction& tx, const VerifyContext& ctx);
CheckResult verify_issue_token(const chain::IssueTokenTransaction& tx, const VerifyContext& ctx);

}  // namespace tarnwickfell::verify
