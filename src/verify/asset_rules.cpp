// Canonical fields, reserved tickers and NFT ownership rules of the asset
// checks.
#include "verify/asset_rules.hpp"

#include <array>

#include "base/utf8.hpp"
#include "store/undo_journal.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

// Rebuilds the canonical form and compares it byte for byte, so the field must already be lower
// case and padded: "gold" with eleven spaces passes, bare "gold" does not. An item id such as
// "art_1" fails too, as its underscore is dropped in the rebuilt text.
bool is_canonical_asset_id(std::string_view field) {
  const auto canonical = canonical_ticker(field);
  return canonical && *canonical == field;
}

bool is_base_or_canonical_asset(std::string_view field, std::string_view base) {
  return same_ticker_ignoring_ascii_case(field, base) || is_canonical_asset_id(field);
}

bool is_reserved_ticker(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kReserved = {"VEK", "VEKT", "BTC", "ETH", "SOL", "BNB",
                                                                 "XRP", "ADA",  "XMR", "TRX", "BCH"};
  // The whole trimmed text has to match: " Btc " is reserved, "btcx" is not.
  const std::string wanted = base::to_lowercase(base::trim_white_space(text));
  for (std::string_view entry : kReserved)
    if (base::to_lowercase(entry) == wanted) return true;
  return false;
}

std::expected<bool, std::string> tree_has_key(const store::Store& db, std::string_view tree_name,
                                              base::ByteView key) {
  // A tree that cannot be opened is a failure, not an absent key, so callers must test the result
  // before they read the bool.
  auto tree = db.tree_for_reading(base::as_bytes(tree_name));
  if (!tree) return std::unexpected("Failed to open " + std::string(tree_name) + ": " + tree.error());
  auto present = storage_tree_lookup(*tree, key);
  if (!present) return std::unexpected("Failed to read " + std::string(tree_name) + ": " + present.error());
  return *present;
}

std::expected<std::uint64_t, std::string> token_supply_on_chain(const store::Store& db, std::string_view ticker) {
  auto tree = db.tree_for_reading(base::as_bytes(kTokensTree));
  if (!tree) return std::unexpected("Failed to open tokens: " + tree.error());
  // The ticker's bytes are the key as given; the caller has to pass the form the tree is keyed by.
  auto stored = tree->get(base::as_bytes(ticker));
  if (!stored) return std::unexpected("Failed to read tokens: " + stored.error());
  if (!*stored) return std::uint64_t{0};
  auto supply = store::decode_token_supply(**stored);
  if (!supply) return std::unexpected("Failed to read the token supply: " + supply.error());
  return *supply;
}

// Asks the trees in turn and stops at the first that holds the name: tokens, token origins, the
// bare name among NFTs, then the series. A failed read ends the search, so None means that all
// four lookups succeeded and found nothing.
std::expected<NameHolder, std::string> asset_name_holder(const store::Store& db, std::string_view name) {
  // token_origins keeps a token's name after its supply is burned to nothing.
  for (std::string_view tree : {kTokensTree, kTokenOriginsTree}) {
    auto token = tree_has_key(db, tree, base::as_bytes(name));
    if (!token) return std::unexpected(std::move(token.error()));
    if (*token) return NameHolder::Token;
  }
  auto single = tree_has_key(db, kNftOwnershipTree, base::as_bytes(name));
  if (!single) return std::unexpected(std::move(single.error()));
  if (*single) return NameHolder::Nft;
  // Items of a series are keyed with their number, so the bare name misses them. The padding goes
  // on the way: "art" and twelve spaces is looked up as "art_1".
  auto series = tree_has_key(db, kNftOwnershipTree, base::as_bytes(nft_item_id(name, 1)));
  if (!series) return std::unexpected(std::move(series.error()));
  return *series ? NameHolder::Series : NameHolder::None;
}

std::expected<std::optional<std::uint8_t>, std::string> nft_ownership_type(const store::Store& db,
                                                                           std::string_view asset_id) {
  auto tree = db.tree_for_reading(base::as_bytes(kNftsTree));
  if (!tree) return std::unexpected("Failed to open NFT registry: " + tree.error());
  auto value = tree->get(base::as_bytes(asset_id));
  if (!value) return std::unexpected("Failed to read NFT registry: " + value.error());
  if (!*value) return std::optional<std::uint8_t>{};
  // An entry must be exactly one byte of 0 or 1. Anything else is an error rather than an absent
  // asset, so a damaged entry cannot pass for a plain coin.
  if ((*value)->size() != 1 || (**value)[0] > 1)
    return std::unexpected(std::string("NFT registry contains an invalid ownership type."));
  return std::optional<std::uint8_t>{(**value)[0]};
}

std::expected<void, std::string> check_nft_amount(std::uint8_t type, std::uint64_t amount,
                                                  std::string_view operation) {
  const std::string op(operation);
  if (type == 0) {
    // An indivisible item moves whole: 99999999 units are refused just as 100000001 are.
    if (amount != kWholeUnit)
      return std::unexpected("Indivisible NFT/RWA " + op + " amount must be exactly " + std::to_string(kWholeUnit) +
                             " units.");
    return {};
  }
  if (type == 1) {
    // Zero is refused here as well, and the upper bound is one whole item.
    if (amount < 1 || amount > kWholeUnit)
      return std::unexpected("Fractional NFT/RWA " + op + " amount must be between 1 and " +
                             std::to_string(kWholeUnit) + " units.");
    return {};
  }
  // The type is a plain byte from the caller, so values above 1 need their own refusal.
  return std::unexpected(std::string("NFT/RWA has an invalid ownership type."));
}

}  // namespace tarnwickfell::verify
