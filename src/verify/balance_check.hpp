// The spendable balance check: can an address pay an amount of an asset plus
// a fee in the base coin from its balance files, once everything the mempool
// already holds for that address is set aside?
//
// Contract. Answers yes or no; any lookup failure (registry, balance file,
// mempool) is no. An asset text that cannot name a folder inside the balance
// sheet ("..", "/", NUL, ...) is refused by the balance sheet before any
// file-system call, so it is no as well.
#pragma once
#include <cstdint>
#include <string_view>

#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

bool balance_check(std::string_view asset, const VerifyContext& ctx, std::string_view address,
                   std::uint64_t amount, std::uint64_t fee);

}  // namespace tarnwickfell::verify
