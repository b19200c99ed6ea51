// The checks of the kinds that give a wallet something of its own: a vanity
// name (12) and a storage key (100).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

CheckResult verify_vanity(const chain::VanityAddressTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_key(const chain::StorageKeyTransaction& tx, const VerifyContext& ctx);

}  // namespace tarnwickfell::verify
