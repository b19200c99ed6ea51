// The check of a swap: two parties each give one asset to the other, both
// signing one transaction with an expiry. Declared in kind_checks.hpp.
#include "chain/address.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/swap_check.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Checks a two-party swap by putting each side through the same rules: address, signature, asset,
// fee, tip and balance. Each side is first resolved to an asset id and marked as NFT/RWA or not,
// and that mark later picks its tip rule. The time rules follow and compare the block's timestamp
// with the signing time and the expiry. The duplicate lookup comes last, and the first failing
// rule gives the refusal text.
inline constexpr std::uint64_t kSwapSideFee = 100'000'000;
inline constexpr std::int64_t kSwapMaxAge = 2'678'400;
// Thirty days in seconds: 30 * 86,400 = 2,592,000.
inline constexpr std::uint32_t kSwapMaxOffer = 2'592'000;

// Borrows its ticker and name, so it must not outlive the transaction it is built from.
// verify_swap makes one just for the call to check_side.
struct Side {
  const std::string& ticker;
  std::uint32_t series;
  std::uint64_t value;
  std::string_view name;  // "Ticker1"
};

// The side's asset rule; true when the side is an NFT/RWA.
std::expected<bool, std::string> check_side(const VerifyContext& ctx, const Side& side, const std::string& asset) {
  auto type = nft_ownership_type(ctx.db(), asset);
  if (!type) return std::unexpected(type.error());
  // A value here means the asset id is a known NFT/RWA, whose type decides which amounts may be
  // swapped. No value means a fungible asset and leads to the rules below.
  if (*type) {
    if (auto r = check_nft_amount(**type, side.value, "swap"); !r) return std::unexpected(r.error());
    return true;
  }
  // The id was not found as an NFT/RWA, so a series other than 0 points to an item that does not
  // exist. Coins and tokens must use series 0.
  if (side.series != 0) return std::unexpected(std::string(side.name) + " NFT/RWA collection item does not exist.");
  // The base coin is accepted without a lookup in the tokens tree; any other ticker must have an
  // entry there.
  if (!names_base_coin(side.ticker)) {
    auto token = tree_has_key(ctx.db(), kTokensTree, base::as_bytes(side.ticker));
    if (!token) return std::unexpected(token.error());
    if (!*token) return std::unexpected(std::string(side.name) + " does not exist.");
  }
  return false;
}

}  // namespace

// An NFT side may carry no tip at all, while a fungible side owes at least one percent of its
// value, rounded up so that a fraction counts in full. The side name goes into the text only.
std::expected<void, std::string> check_swap_tip(std::uint64_t value, std::uint64_t tip, bool nft,
                                                std::string_view side) {
  if (nft) {
    if (tip != 0) return std::unexpected("Swap " + std::string(side) + " NFT tip must be zero.");
    return {};
  }
  if (tip < one_percent_rounded_up(value))
    return std::unexpected("Swap " + std::string(side) + " tip must be at least 1% of the offered amount.");
  return {};
}

CheckResult verify_swap(const chain::SwapTransaction& tx, const VerifyContext& ctx, std::uint32_t block_timestamp) {
  const std::string hash = chain::swap_tx_hash(tx);
  if (!chain::address_is_valid(tx.sender1) || !chain::address_is_valid(tx.sender2))
    return refuse("Sender1 or Sender2 Wallet Address is Invalid.");
  if (auto r = registered_address(ctx, tx.sender1, "Sender1 Wallet Address"); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.sender2, "Sender2 Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.sender1, hash, tx.signature1, "Sender1 Wallet Address is not registered.",
                            "Invalid signature1 the RewardsTransaction.");
      !r)
    return refuse(r.error());
  // Both parties sign the same transaction hash, so neither can agree to terms that differ from
  // the other's.
  if (auto r = signer_check(ctx, tx.sender2, hash, tx.signature2, "Sender2 Wallet Address is not registered.",
                            "Invalid signature2 the RewardsTransaction.");
      !r)
    return refuse(r.error());
  if (tx.ticker1.size() != kTickerWidth || tx.ticker2.size() != kTickerWidth)
    return refuse("Ticker lengths are invalid. Consider padding with empty spaces");
  const std::string& base = base_coin_ticker();
  if (!is_base_or_canonical_asset(tx.ticker1, base) || !is_base_or_canonical_asset(tx.ticker2, base))
    return refuse("Swap assets must be the base coin or canonical alphanumeric asset ids.");
  // Ticker and series together make the id used for the ownership lookup and again for the balance
  // check, so both speak of the same asset.
  const std::string asset1 = nft_item_id(tx.ticker1, tx.nft_series1);
  const std::string asset2 = nft_item_id(tx.ticker2, tx.nft_series2);
  auto nft1 = check_side(ctx, {tx.ticker1, tx.nft_series1, tx.value1, "Ticker1"}, asset1);
  if (!nft1) return refuse(nft1.error());
  auto nft2 = check_side(ctx, {tx.ticker2, tx.nft_series2, tx.value2, "Ticker2"}, asset2);
  if (!nft2) return refuse(nft2.error());
  if (auto r = fee_floor(tx.txfee1, kSwapSideFee, "Swap sender1 transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  if (auto r = fee_floor(tx.txfee2, kSwapSideFee, "Swap sender2 transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  if (auto r = check_swap_tip(tx.value1, tx.tip1, *nft1, "sender1"); !r) return refuse(r.error());
  if (auto r = check_swap_tip(tx.value2, tx.tip2, *nft2, "sender2"); !r) return refuse(r.error());
  // Tests the sum before it is formed. With value1 at UINT64_MAX and tip1 at 1 the test fails, and
  // the || below refuses without calling balance_check on a sum that would have wrapped to 0.
  const bool fits1 = tx.value1 <= UINT64_MAX - tx.tip1;
  if (!fits1 || !balance_check(asset1, ctx, tx.sender1, tx.value1 + tx.tip1, tx.txfee1))
    return refuse("Insuficient funds for this Swap Transaction!");
  const bool fits2 = tx.value2 <= UINT64_MAX - tx.tip2;
  // Sender2 is charged in its own asset for value and tip; the fee is passed separately.
  if (!fits2 || !balance_check(asset2, ctx, tx.sender2, tx.value2 + tx.tip2, tx.txfee2))
    return refuse("Insuficient funds for this Swap Transaction!");
  // Widened to signed 64 bits so that a transaction stamped later than the block gives a negative
  // age. Block time 1000 and transaction time 1600 give -600, where unsigned arithmetic would give
  // a huge age.
  const std::int64_t age = static_cast<std::int64_t>(block_timestamp) - static_cast<std::int64_t>(tx.timestamp);
  if (age >= kSwapMaxAge)
    return refuse("Timestamp is to old. Transactions must be broadcast within 30 days of signing.");
  if (tx.offer_expiration < tx.timestamp)
    return refuse("Offer expiration cannot be earlier than the transaction timestamp.");
  // Capped so that the sum cannot wrap: a timestamp above 4292375295 gets UINT32_MAX as its latest
  // expiry.
  const std::uint32_t latest =
      tx.timestamp > UINT32_MAX - kSwapMaxOffer ? UINT32_MAX : tx.timestamp + kSwapMaxOffer;
  if (tx.offer_expiration > latest)
    return refuse("Offer expiration cannot be more than 30 days after the transaction timestamp.");
  // An offer is still good in the very second of its expiry.
  if (block_timestamp > tx.offer_expiration) return refuse("This swap offer has expired.");
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
