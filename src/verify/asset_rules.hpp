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
inline constexpr std::string_view kTokenOriginsTree = "token_origins";
inline constexpr std::string_view kNftOwnershipTree = "nft_ownership";

// The refusals of what the block save could never apply: a name another
// wallet holds, and an issue past the largest supply an amount can hold.
// Two creations of one name: refused inside a block, and at submission while
// the other waits pending.
inline constexpr std::string_view kDuplicateCreation = "Duplicate asset creation inside block.";
inline constexpr std::string_view kVanityTaken = "Vanity Address is already owned by another wallet.";
inline constexpr std::string_view kSupplyLimit =
    "Token supply would exceed the largest possible supply of 18446744073709551615 units.";

// The field equals its canonical ticker form exactly.
bool is_canonical_asset_id(std::string_view field);
// The field names the base coin (trimmed, ASCII case-insensitive) or is canonical.
bool is_base_or_canonical_asset(std::string_view field, std::string_view base);
// Trimmed and lower-cased, the text matches a reserved ticker (VEK, VEKT, BTC ...).
bool is_reserved_ticker(std::string_view text);

// Whether the named tree holds the key; a store failure as
// "Failed to read <tree>: " and the store's text.
std::expected<bool, std::string> tree_has_key(const store::Store& db, std::string_view tree, base::ByteView key);

// The supply of a token the chain holds; 0 when it has none (never created,
// or burned to nothing).
std::expected<std::uint64_t, std::string> token_supply_on_chain(const store::Store& db, std::string_view ticker);

// Which kind of asset already holds a name (a canonical ticker or NFT name)
// in the one name space of tokens and NFTs: a token (ever created), a single
// NFT/RWA, or a series (its first item).
enum class NameHolder : std::uint8_t { None, Token, Nft, Series };
std::expected<NameHolder, std::string> asset_name_holder(const store::Store& db, std::string_view name);

// The ownership byte of an NFT/RWA (0 indivisible, 1 fractional), none when
// the asset is not in `nfts`.
std::expected<std::optional<std::uint8_t>, std::string> nft_ownership_type(const store::Store& db,
                                                                           std::string_view asset_id);
// The amount rule of an ownership type for `operation` ("transfer", "burn", "swap", "collateral").
std::expected<void, std::string> check_nft_amount(std::uint8_t type, std::uint64_t amount,
                                                  std::string_view operation);

}  // namespace tarnwickfell::verify
