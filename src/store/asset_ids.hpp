// Asset ids of the balance sheet for tokens and NFTs, and the canonical text
// of a loan's collateral asset, as the chain store records them.
//
// nft_item_id(name, 0) is the name as held; for a series above 0 it is the
// name without its trailing white space, "_" and the decimal series.
// canonical_coin gives the base-coin ticker for any spelling of the base coin,
// a lower-case alphanumeric ticker (3 to 15 characters, space-padded to 15)
// or "name_series" for an NFT item, and none for any other text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwickfell::store {

// The network's coin ticker, space-padded to 15 characters.
std::string_view base_coin_ticker();
std::string nft_item_id(std::string_view name, std::uint32_t series);
// `base` for any spelling of the base coin `base`, else the canonical asset id.
std::optional<std::string> canonical_coin(std::string_view coin, std::string_view base);
inline std::optional<std::string> canonical_coin(std::string_view coin) {
  return canonical_coin(coin, base_coin_ticker());
}

// The rules canonical_coin is made of (verification shares them).
std::string lowercase_alphanumerics(std::string_view text);
// 3 to 15 ASCII letters and digits, lower-cased and space-padded to 15.
std::optional<std::string> canonical_ticker(std::string_view text);
// A canonical ticker, or "name_series" with a 3-15 character alphanumeric
// name and a non-zero series of at most 5 digits.
std::optional<std::string> canonical_asset_id(std::string_view text);
// Trimmed texts equal when ASCII letters are compared without case.
bool same_ticker_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tarnwickfell::store
