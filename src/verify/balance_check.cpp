// The spendable balance check over the balance sheet and the mempool's
// pending spends of the payer.
#include "verify/balance_check.hpp"

#include "base/utf8.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

bool balance_check(std::string_view asset, const VerifyContext& ctx, std::string_view address,
                   std::uint64_t amount, std::uint64_t fee) {
  const std::string& base = base_coin_ticker();
  const auto sheet = ctx.chain.balance_sheet();

  const auto base_pending = pending_coin_spend_with_fees(ctx, address);
  if (!base_pending) return false;
  const auto base_balance = sheet.get_wallet_balance(address, base);
  if (!base_balance) return false;
  // Pending spends may exceed the balance, and the unsigned subtraction below would then wrap to a
  // huge free amount.
  if (*base_balance < *base_pending) return false;
  const std::uint64_t base_free = *base_balance - *base_pending;

  if (names_base_coin(asset)) {
    // In the base coin, amount and fee come out of one balance, so their sum must not wrap: with
    // 100 free, 98 plus a fee of 2 passes and 99 does not.
    if (amount > UINT64_MAX - fee) return false;
    return amount + fee <= base_free;
  }
  // For another asset the fee is met from the base coin alone and the amount from the asset's own
  // balance.
  if (fee > base_free) return false;
  const auto asset_pending = pending_asset_spend(ctx, address, asset);
  if (!asset_pending) return false;
  const auto asset_balance = sheet.get_wallet_balance(address, asset);
  if (!asset_balance) return false;
  if (*asset_balance < *asset_pending) return false;
  return amount <= *asset_balance - *asset_pending;
}

}  // namespace tarnwickfell::verify
