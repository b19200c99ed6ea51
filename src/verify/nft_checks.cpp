// The checks of NFT/RWA creation (single items and series) and of paid
// marketing records. Declared in kind_checks.hpp.
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "store/record_block.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/content_id.hpp"
#include "verify/nft_checks.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Judges NFT creations and marketing records rule by rule: the first broken rule returns its text
// through refuse, and an empty string means accepted. Both checks hash the transaction first,
// because the signature and duplicate steps need the same hash, and both settle address,
// registration and signature before the remaining content fields. The creation check also asks the
// chain state, and then the pending creations, whether the name is free.
inline constexpr std::uint64_t kCreateNftFee = 50'000'000;
inline constexpr std::uint64_t kMarketingFee = 100'000'000;
inline constexpr std::string_view kNftOwnership = "nft_ownership";
inline constexpr std::string_view kPathMarker = "/ipfs/";
const std::string kSeriesTooLong =
    "A series must contain at most " + std::to_string(store::kMaxSeriesItems) + " items";

// The width is tested on the padded field, before trimming. The text may be a bare identifier or a
// path holding the marker: for "x/ipfs/abc" only "abc" is judged. The cut is made at the first
// marker, so a second one would stay in the judged text.
bool content_address_ok(std::string_view field) {
  if (field.size() != chain::kNftTextWidth) return false;
  std::string_view text = base::trim_white_space(field);
  if (const auto at = text.find(kPathMarker); at != std::string_view::npos) text = text.substr(at + kPathMarker.size());
  return is_content_identifier(text);
}

}  // namespace

CheckResult verify_create_nft(const chain::CreateNftTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::create_nft_hash(tx);
  // Later lookups use the name as carried, padding included, so its width is fixed before it
  // serves as a key. size() counts bytes, so a multi-byte character takes more than one of the 15.
  if (tx.nft_name.size() != kTickerWidth)
    return refuse("Nft Name length must be 15 characters. Consider padding with empty spaces");
  if (!is_canonical_asset_id(tx.nft_name))
    return refuse("NFT name must normalize to 3-15 lowercase alphanumeric characters.");
  if (is_reserved_ticker(tx.nft_name)) return refuse("NFT name is reserved for the base coin.");
  if (auto r = valid_address(tx.creator, "Creator Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.creator, "Creator Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.creator, hash, tx.signature, "Creator Wallet Address is not registered.",
                            "Invalid signature the RewardsTransaction.");
      !r)
    return refuse(r.error());
  if (!content_address_ok(tx.item_ipfs)) return refuse("This is not a valid ipfs hash.");
  if (tx.series > 1) return refuse("A series must be either 0 for no series or 1 for a series");
  // With series already limited to 0 or 1, this rule and the next cover every case, and a count of
  // 0 is refused in both.
  if (tx.series == 0 && tx.count != 1) return refuse("This is not a series so it must have a count of 1");
  if (tx.series == 1 && tx.count < 2) return refuse("A series must contain at least 2 items");
  // Every item is a balance file and five index entries of the block's save
  // and undo: a bounded series keeps one transaction's work bounded.
  if (tx.series == 1 && tx.count > store::kMaxSeriesItems) return refuse(kSeriesTooLong);
  if (tx.ownership_type > 1) return refuse("Ownership type must be 0 for indivisible or 1 for fractional.");
  if (tx.series == 1 && tx.ownership_type != 0) return refuse("NFT/RWA collections must use indivisible ownership.");

  auto names = ctx.db().tree_for_reading(base::as_bytes(kNftOwnership));
  if (!names) return refuse("Failed to open NFT ownership: " + names.error());
  // A series is looked up by the ids of its items and a single item by its bare name, so each
  // branch asks for the keys its own kind would use.
  if (tx.series == 1) {
    // Items are numbered from 1 to count inclusive: a count of 3 asks for items 1, 2 and 3. One
    // used id refuses the whole series. The count limit above must come first, since it bounds
    // these reads.
    for (std::uint32_t i = 1; i <= tx.count; ++i) {
      auto used = storage_tree_lookup(*names, base::as_bytes(nft_item_id(tx.nft_name, i)));
      if (!used) return refuse("Failed to read NFT ownership: " + used.error());
      if (*used) return refuse("This Nft series item name is already used.");
    }
  } else {
    auto used = storage_tree_lookup(*names, base::as_bytes(tx.nft_name));
    // A failed read refuses the transaction with its own text, so it is not mistaken for a free
    // name.
    if (!used) return refuse("Failed to read NFT ownership: " + used.error());
    if (*used) return refuse("This Nft name is already used.");
  }
  // Tokens and NFTs share one name space (one balance file per name), single items and series alike.
  auto holder = asset_name_holder(ctx.db(), tx.nft_name);
  if (!holder) return refuse(holder.error());
  // Only a token holder refuses here; clashes with existing NFTs were settled by the ownership
  // lookups above.
  if (*holder == NameHolder::Token) return refuse("NFT name is already the ticker of a token.");
  // Of two pending creations of one name only one can ever be mined.
  auto pending = pending_creation(ctx, tx.nft_name, tx.series == 1 ? CreatedKind::Series : CreatedKind::Nft);
  if (!pending) return refuse("Failed to read the pending creations: " + pending.error());
  if (*pending) return refuse(std::string(kDuplicateCreation));
  if (tx.desc.size() != chain::kNftTextWidth)
    return refuse("Description length must be 100 characters. Consider padding with empty spaces");
  if (auto r = fee_funds_and_duplicate(ctx, tx.creator, tx.txfee, kCreateNftFee,
                                       "Create NFT transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this Transfer Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

CheckResult verify_marketing(const chain::MarketingTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::marketing_tx_hash(tx);
  if (auto r = valid_address(tx.advertiser, "Advertiser Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.advertiser, "Advertiser Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.advertiser, hash, tx.signature, "Advertiser Wallet Address is not registered.",
                            "Invalid signature the RewardsTransaction.");
      !r)
    return refuse(r.error());
  // The fee floor is tested before the balance, so a fee that is too low is reported as such even
  // when the advertiser could not pay it either.
  if (auto r = fee_floor(tx.txfee, kMarketingFee, "Marketing transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  if (!balance_check(base_coin_ticker(), ctx, tx.advertiser, 0, tx.txfee))
    return refuse("Insuficient funds for this Marketing Transaction!");
  // Trimming lets a padded "text" match its plain form. The comparison is case-sensitive, so
  // "Banner" is refused.
  const std::string_view ad_type = base::trim_white_space(tx.ad_type);
  if (ad_type != "social" && ad_type != "banner" && ad_type != "text")
    return refuse(
        "Wrong ad type. An ad must be type social, banner or text. If text you must add 2 spaces at the end.");
  // The keyword and the displayed link are judged by their exact byte width alone; what they
  // contain is not examined here.
  if (tx.keyword.size() != chain::kKeywordWidth)
    return refuse("A keyword length must be 40 characters. Pad with spaces to make it fit this size if need be.");
  if (tx.displayed.size() != chain::kDisplayedWidth)
    return refuse(
        "Displayed should be a link of exactly 100 characters. If it is more, please reduce it. If it is less "
        "please add empty spaces as padding.");
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
