// The checks of the kinds that move or destroy an existing asset: transfer
// and burn. Declared in kind_checks.hpp.
#include "chain/address.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/transfer_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

// The lowest txfee verify_burn takes. It is flat, whatever the asset or the amount, where a base
// coin transfer's floor grows with its value.
inline constexpr std::uint64_t kBurnFee = 10'000;

// Runs the checks in a fixed order and stops at the first refusal, so a transfer with several
// faults reports only the earliest; an accepted one returns an empty string.
CheckResult verify_transfer(const chain::TransferTransaction& tx, const VerifyContext& ctx) {
  std::string own_hash;
  // Gives hash something to point into when the context carries none. It has to outlive hash,
  // which is only a view that signer_check and duplicate_check both read.
  const std::string_view hash = !ctx.tx_hash.empty() ? ctx.tx_hash : (own_hash = chain::transfer_tx_hash(tx));
  if (!chain::address_is_valid(tx.sender) || !chain::address_is_valid(tx.receiver))
    return refuse("Sender or Receiver Wallet Address is Invalid.");
  if (auto r = registered_address(ctx, tx.sender, "Sender Wallet Address"); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.receiver, "Receiver Wallet Address"); !r) return refuse(r.error());
  auto resolvable = is_resolvable_address(ctx.chain_view, tx.receiver);
  if (!resolvable) return refuse("Receiver Wallet Address registration could not be verified.");
  if (!*resolvable) return refuse("Receiver Wallet Address is not registered.");
  if (auto r = signer_check(ctx, tx.sender, hash, tx.signature, "Sender Wallet Address is not registered.",
                            "Invalid signature the Transfer Transaction.");
      !r)
    return refuse(r.error());

  const std::string asset = nft_item_id(tx.coin, tx.nft_series);
  // Only the base coin's floor follows the amount; for any other asset it is the flat kWholeUnit,
  // whether the value is 1 or 1'000'000.
  const std::uint64_t min_fee = names_base_coin(tx.coin) ? one_percent_rounded_up(tx.value) : kWholeUnit;
  if (auto r = fee_floor(tx.txfee, min_fee, "Transfer transaction fee is below the minimum required fee of "); !r)
    return refuse(r.error());

  // The result has two layers: the outer one carries a lookup error, the inner one is empty when
  // there is no ownership record. Without a record, series 3 is refused as a missing item, while
  // series 0 goes on as a plain asset and depends on the sender's balance.
  auto type = nft_ownership_type(ctx.db(), asset);
  if (!type) return refuse(type.error());
  if (!*type && tx.nft_series != 0) return refuse("This NFT/RWA collection item does not exist.");
  if (*type)
    if (auto r = check_nft_amount(**type, tx.value, "transfer"); !r) return refuse(r.error());

  if (!balance_check(asset, ctx, tx.sender, tx.value, tx.txfee))
    return refuse("Insuficient funds for this Transfer Transaction!");
  if (tx.coin.size() != chain::kCoinWidth) return refuse("Coin length is invalid.");
  if (!is_base_or_canonical_asset(tx.coin, base_coin_ticker()))
    return refuse("Transfer asset must be the base coin or a canonical alphanumeric asset id.");
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

CheckResult verify_burn(const chain::BurnTransaction& tx, const VerifyContext& ctx) {
  std::string own_hash;
  const std::string_view hash = !ctx.tx_hash.empty() ? ctx.tx_hash : (own_hash = chain::burn_tx_hash(tx));
  if (auto r = valid_address(tx.address, "Burn wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Burn wallet address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Burn wallet address is not registered.",
                            "Invalid signature for the burn transaction.");
      !r)
    return refuse(r.error());
  // The coin's length and form are settled before its bytes serve as a key in the tokens tree
  // below.
  if (tx.coin.size() != chain::kCoinWidth) return refuse("Coin length is invalid.");
  if (!is_canonical_asset_id(tx.coin)) return refuse("Burn asset must be a canonical alphanumeric asset id.");
  if (names_base_coin(tx.coin)) return refuse("Base coin cannot be burned.");

  const std::string asset = nft_item_id(tx.coin, tx.nft_series);
  auto type = nft_ownership_type(ctx.db(), asset);
  if (!type) return refuse(type.error());
  bool exists = type->has_value();
  // A plain token may have no ownership record, so series 0 gets a second lookup by the coin
  // alone. A missing item of series 3 skips it and is refused below, even if a token of that coin
  // exists.
  if (!exists && tx.nft_series == 0) {
    auto token = tree_has_key(ctx.db(), kTokensTree, base::as_bytes(tx.coin));
    if (!token) return refuse(token.error());
    exists = *token;
  }
  if (!exists) return refuse("This asset does not exist.");
  // Tests the inner optional: for an item with an ownership type the amount rule is left to
  // check_nft_amount; a plain token only has to burn more than 0.
  if (*type) {
    if (auto r = check_nft_amount(**type, tx.value, "burn"); !r) return refuse(r.error());
  } else if (tx.value == 0) {
    return refuse("Burn value must be greater than 0.");
  }
  if (auto r = fee_floor(tx.txfee, kBurnFee, "Burn transaction fee is below the minimum required fee of "); !r)
    return refuse(r.error());
  if (!balance_check(asset, ctx, tx.address, tx.value, tx.txfee))
    return refuse("Insuficient funds for this burn transaction!");
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
