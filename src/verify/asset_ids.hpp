// The asset texts of the block-wide rules: the base-coin ticker, asset ids of
// coin fields, their canonical forms, and the payments recorded on a contract.
//
// Texts are UTF-8; "trimmed" removes Unicode white space at both ends. The
// canonical forms give none for a text that has none; callers word the
// refusal. total_payments never fails on data: an invalid hash, a failed read,
// an absent key or a value whose length is no multiple of 8 all give 0.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// The network's coin ticker padded to 15 characters ("VEKT" and eleven spaces).
std::string_view base_coin_ticker();
// The coin and the base-coin ticker, both trimmed, are equal ignoring ASCII case.
bool names_base_coin(std::string_view coin);
// Series 0: the name unchanged; else the name without trailing white space, "_", the series.
std::string nft_item_id(std::string_view name, std::uint32_t series);
std::string lowercase_alphanumerics(std::string_view text);
std::optional<std::string> canonical_ticker(std::string_view text);
std::optional<std::string> canonical_asset_id(std::string_view text);
// `base` unchanged when the coin names it, else canonical_asset_id(coin).
std::optional<std::string> canonical_coin(std::string_view coin, std::string_view base);
// Sum of the payments tree "contract_payments" records for the contract.
std::uint64_t total_payments(const VerifyContext& ctx, std::string_view contract_hash_hex);

}  // namespace tarnwickfell::verify
