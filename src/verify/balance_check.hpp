// The spendable balance check: can an address pay an amount of an asset plus
// a fee in the base coin from its balance files, once everything the mempool
// already holds for that address is set aside?
//
// Contract. Answers yes or no; any lookup failure (registry, balance file,
// mempool) is no. An asset text outside the forms asset ids take (1 to 21
// bytes of ASCII letters, digits, spaces and "_") is no before any lookup,
// since the balance files are found by paths built from it.
#pragma once
#include <cstdint>
#include <string_view>

#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

inline constexpr std::size_t kMaxAssetTextSize = 21;

// True when the text may name a balance folder: 1 to 21 bytes, ASCII
// letters, digits, spaces and underscores only.
bool is_asset_text_form(std::string_view asset);

bool balance_check(std::string_view asset, const VerifyContext& ctx, std::string_view address,
                   std::uint64_t amount, std::uint64_t fee);

}  // namespace tarnwickfell::verify
