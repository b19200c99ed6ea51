// Asset rules shared by the checks that move, burn, swap or pledge assets:
// canonical coin fields, reserved tickers, tree presence, the ownership type
// of an NFT/RWA in `nfts` and the amount rule that follows from it.
//
// Contract. Pure text rules, or one store read whose failure is a text.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/kv.hpp"

namespace tarnwickfell::verify {

inline constexpr std::uint64_t kWholeUnit = 100'000'000;
inline constexpr std::string_view kNftsTree = "nfts";
inline constexpr std::string_view kTokensTree = "tokens";

// The field equals its canonical ticker form exactly.
bool is_canonical_asset_id(std::string_view field);
// The field names the base coin (trimmed, ASCII case-insensitive) or is canonical.
bool is_base_or_canonical_asset(std::string_view field, std::string_view base);
// Trimmed and lower-cased, the text matches a reserved ticker (VEK, VEKT, BTC ...).
bool is_reserved_ticker(std::string_view text);

// Whether the named tree holds the key; a store failure as
// "Failed to read <tree>: " and the store's text.
std::expected<bool, std::string> tree_has_key(const store::Store& db, std::string_view tree, base::ByteView key);

// The ownership byte of an NFT/RWA (0 indivisible, 1 fractional), none when
// the asset is not in `nfts`.
std::expected<std::optional<std::uint8_t>, std::string> nft_ownership_type(const store::Store& db,
                                                                           std::string_view asset_id);
// The amount rule of an ownership type for `operation` ("transfer", "burn", "swap", "collateral").
std::expected<void, std::string> check_nft_amount(std::uint8_t type, std::uint64_t amount,
                                                  std::string_view operation);

}  // namespace tarnwickfell::verify
