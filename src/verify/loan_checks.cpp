// The checks of the three loan kinds: the contract (signed by lender and
// borrower), a payment on it, and the claim of its collateral. Declared in
// kind_checks.hpp.
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "mempool/lookups.hpp"
#include "store/txid_lookup.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/loan_checks.hpp"
#include "verify/loan_schedule.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Judges the life of a loan: its signing, the payments on it and the claim of its collateral.
// Payments and claims first load the contract named by their hash, together with the total due and
// the total paid so far, and take all later decisions from those two figures. The overflow and
// order tests stand before the arithmetic they protect, because the amounts are unsigned and would
// wrap silently. Nothing is written or kept between calls, so each check sees the state of the
// store at the time it runs.
inline constexpr std::uint64_t kContractFee = 300'000'000;
inline constexpr std::uint64_t kClaimFee = 300'000'000;
inline constexpr std::uint64_t kPaymentFee = 1'000'000;
inline constexpr std::string_view kLoanTree = "loan";
constexpr const char* kShortFunds = "Insuficient funds for this Transfer Transaction!";

// A contract with its two running figures: `due` is the sum of all scheduled payments, not the
// amount lent, and `paid` is what the store has recorded so far.
struct LoadedContract {
  chain::LoanContractTransaction contract;
  std::uint64_t due = 0;
  std::uint64_t paid = 0;
};

// Turns a contract hash into a live contract or a refusal text. A success means the record is a
// loan contract, its collateral has not been claimed, and `due` did not overflow.
std::expected<LoadedContract, std::string> load_contract(const VerifyContext& ctx, std::string_view contract_hash) {
  auto hash = base::hex_decode(contract_hash);
  if (!hash) return std::unexpected("Invalid contract hash: " + hash.error());
  auto record = store::transaction_by_txid(ctx.db(), ctx.chain.blocks, *hash);
  // A hash with no record (or a lookup that fails) reads as the lookup's error
  // text, which never starts with the loan-contract code.
  constexpr const char* kNotAContract = "Invalid loan contract: referenced transaction is not a loan contract";
  if (!record) return std::unexpected(std::string(kNotAContract));
  // Must precede the look at the first byte, which an empty record does not have.
  if (record->empty()) return std::unexpected(std::string("Invalid loan contract: empty transaction bytes"));
  if ((*record)[0] != chain::type_code(chain::TransactionKind::LoanContract))
    return std::unexpected(std::string(kNotAContract));
  // The first byte is the type code just tested, so parsing starts at the second.
  auto contract = chain::loan_contract_from_bytes(base::ByteView(*record).subspan(1));
  if (!contract) return std::unexpected("Invalid loan contract: " + contract.error());

  auto loans = ctx.db().tree_for_reading(base::as_bytes(kLoanTree));
  auto pledged = loans ? loans->get(*hash) : std::unexpected(loans.error());
  // A tree that cannot be opened, a failed read and an absent entry all end in this one text. The
  // outer test must come first, as `*pledged` may only be read on success.
  if (!pledged || !*pledged) return std::unexpected(std::string("This contract is not valid"));
  // The entry holds its state as text: "false" marks collateral already claimed, and any other
  // value lets the contract through.
  if (base::as_chars(**pledged) == "false")
    return std::unexpected(std::string("The collateral has already been claimed on this contract"));

  LoadedContract loaded{std::move(*contract)};
  // Refers to the contract inside `loaded`, since the parsed one above has been moved from.
  const auto& c = loaded.contract;
  // Dividing the limit tests the product without computing it. The zero test comes first to avoid
  // dividing by zero; with no payments `due` is simply 0.
  if (c.payment_number != 0 && c.payment_amount > UINT64_MAX / c.payment_number)
    return std::unexpected(std::string("Loan repayment total overflowed."));
  loaded.due = c.payment_amount * c.payment_number;
  auto paid = total_payments(ctx.db(), contract_hash);
  if (!paid) return std::unexpected(paid.error());
  loaded.paid = *paid;
  return loaded;
}

// The collateral field's required 21-character form, none when it has none.
std::optional<std::string> collateral_field_form(std::string_view field, std::string_view base) {
  std::string form;
  // The base coin takes the spelling of `base` itself, while other assets go through the canonical
  // id. The parameter does not clash with the namespace in `base::trim_white_space`, because a
  // name before `::` is looked up only among namespaces and types.
  if (same_ticker_ignoring_ascii_case(field, base)) {
    form = std::string(base::trim_white_space(base));
  } else {
    auto id = canonical_asset_id(field);
    if (!id) return std::nullopt;
    std::string_view kept = *id;
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    form = std::string(kept);
  }
  // Tested before the resize, which would otherwise cut a longer id down to the field width and
  // could make it name another asset. A 15-character form gets 6 spaces to reach 21.
  if (form.size() > chain::kCollateralWidth) return std::nullopt;
  form.resize(chain::kCollateralWidth, ' ');
  return form;
}

}  // namespace

// Both parties sign the same recomputed hash, so neither can be held to terms the other did not
// sign. Terms are checked after the signatures, and the duplicate lookup comes last.
CheckResult verify_lender(const chain::LoanContractTransaction& tx, const VerifyContext& ctx,
                          std::uint32_t block_timestamp) {
  const std::string hash = chain::loan_contract_tx_hash(tx);
  if (!chain::address_is_valid(tx.lender) || !chain::address_is_valid(tx.borrower))
    return refuse("Lender or Borrower Wallet Address is Invalid.");
  if (auto r = registered_address(ctx, tx.lender, "Lender Wallet Address"); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.borrower, "Borrower Wallet Address"); !r) return refuse(r.error());
  // The transaction carries its own id, which must match the hash computed from its contents; the
  // signatures are then checked against the computed one.
  if (tx.txid != hash) return refuse("Invalid hash calculation for this TransferTransaction.");
  if (auto r = signer_check(ctx, tx.lender, hash, tx.signature1, "Lender Wallet Address is not registered.",
                            "Invalid signature1 the RewardsTransaction.");
      !r)
    return refuse(r.error());
  if (auto r = signer_check(ctx, tx.borrower, hash, tx.signature2, "Borrower Wallet Address is not registered.",
                            "Invalid signature2 the RewardsTransaction.");
      !r)
    return refuse(r.error());
  // Compares calendar dates, not moments. A contract starting at 10:00 UTC still passes in a block
  // at 23:59 that day, but not at 00:01 the next day; a block before the start date passes.
  if (utc_date(block_timestamp) > utc_date(tx.timestamp))
    return refuse("Loan contracts must be broadcast no later than their UTC start date.");
  const std::string& base = base_coin_ticker();
  const auto collateral = canonical_coin(tx.collateral, base);
  if (!collateral) return refuse("Collateral must be the base coin, a token, or an NFT ending in _xxxxx.");
  if (auto r = fee_floor(tx.txfee, kContractFee, "Loan contract transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  if (tx.collateral.size() != chain::kCollateralWidth || tx.loan_coin.size() != kTickerWidth)
    return refuse("Loan assets must use a 15-byte loan coin and a 21-byte collateral field.");
  const auto form = collateral_field_form(tx.collateral, base);
  // The field must equal its rebuilt form byte for byte, so other letter case or padding is
  // refused even when it names the same asset.
  if (!is_base_or_canonical_asset(tx.loan_coin, base) || !form || *form != tx.collateral)
    return refuse("Loan assets must use the base coin or canonical alphanumeric asset ids.");
  // The base coin has no need of an entry in the token tree, so the lookup is skipped for it.
  if (!names_base_coin(tx.loan_coin)) {
    auto token = tree_has_key(ctx.db(), kTokensTree, base::as_bytes(tx.loan_coin));
    if (!token) return refuse(token.error());
    if (!*token) return refuse("Coin/Token does not exist.");
  }
  // Collateral may be a token or an NFT. The NFT tree is read only when the token tree does not
  // have the id.
  if (!same_ticker_ignoring_ascii_case(*collateral, base)) {
    auto token = tree_has_key(ctx.db(), kTokensTree, base::as_bytes(*collateral));
    if (!token) return refuse(token.error());
    bool exists = *token;
    if (!exists) {
      auto nft = tree_has_key(ctx.db(), kNftsTree, base::as_bytes(*collateral));
      if (!nft) return refuse(nft.error());
      exists = *nft;
    }
    if (!exists) return refuse("Coin/Token/NFT does not exist.");
  }
  auto type = nft_ownership_type(ctx.db(), *collateral);
  if (!type) return refuse(type.error());
  // Only an asset for which an ownership type is found has its amount checked against that type;
  // for others this step is passed over.
  if (*type)
    if (auto r = check_nft_amount(**type, tx.collateral_amount, "collateral"); !r) return refuse(r.error());
  // The lender must cover the loan amount and the fee. The borrower's test below passes a fee of
  // 0, so only the collateral is asked of that side.
  if (!balance_check(tx.loan_coin, ctx, tx.lender, tx.loan_amount, tx.txfee))
    return refuse("Insuficient funds for this Lender Transaction!");
  if (!balance_check(*collateral, ctx, tx.borrower, tx.collateral_amount, 0)) return refuse(kShortFunds);
  if (tx.payment_period != "d" && tx.payment_period != "w" && tx.payment_period != "m")
    return refuse("The payment period must be either 'd' for days, 'w' for weeks, or 'm' for months.");
  // A payment equal to the loan amount passes, which allows a loan repaid in a single payment.
  if (tx.payment_amount > tx.loan_amount) return refuse("The payment amount must be less than the loan amount.");
  if (tx.payment_number != 0 && tx.payment_amount > UINT64_MAX / tx.payment_number)
    return refuse("Loan repayment schedule overflowed.");
  // The product was shown to fit just above. For a loan of 1000 with payments of 300, three
  // payments give 900 and are refused, while four give 1200 and pass.
  if (tx.payment_amount * tx.payment_number < tx.loan_amount)
    return refuse("The total of all scheduled payments must be at least the loan amount.");
  if (tx.max_late_value > tx.loan_amount) return refuse("The max late value cannot exceed the loan amount.");
  // The grace period is counted in payments, not days, which is why it is held against the number
  // of payments.
  if (tx.grace_period > tx.payment_number) return refuse("The grace period cannot exceed the number of payments.");
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

// Any registered address may pay: the signer is not compared with the contract's borrower.
CheckResult verify_borrower(const chain::ContractPaymentTransaction& tx, const VerifyContext& ctx,
                            bool count_pending) {
  const std::string hash = chain::contract_payment_tx_hash(tx);
  if (auto r = valid_address(tx.address, "Lender Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Lender Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Lender Wallet Address is not registered.",
                            "Invalid signature the ContractPaymentTransaction.");
      !r)
    return refuse(r.error());
  auto loaded = load_contract(ctx, tx.contract_hash);
  if (!loaded) return refuse(loaded.error());
  // Besides refusing a finished loan, this keeps the subtraction below from wrapping.
  if (loaded->paid >= loaded->due) return refuse("All payments have been made");
  const std::uint64_t remaining = loaded->due - loaded->paid;
  if (tx.payback_amount > remaining) return refuse("Payment exceeds the remaining contract balance");
  if (count_pending) {
    auto pending = mempool::pending_contract_payback(ctx.mempool, tx.contract_hash);
    if (!pending) return refuse("Failed to check pending loan payments: " + pending.error().text);
    if (*pending > UINT64_MAX - tx.payback_amount) return refuse("Pending loan payment total overflowed.");
    // With 300 remaining and 200 pending, a payment of 150 would make 350 and is refused, though
    // it fits on its own. The line before keeps this sum from wrapping.
    if (*pending + tx.payback_amount > remaining)
      return refuse("Payment exceeds the remaining contract balance after pending payments.");
  }
  if (auto r = fee_floor(tx.txfee, kPaymentFee, "Loan payment transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  // The tip comes on top: only the payback amount is counted against the remaining balance, never
  // the tip.
  if (tx.tip < one_percent_rounded_up(tx.payback_amount))
    return refuse("Loan payment tip must be at least 1% of the payment amount");
  if (tx.payback_amount > UINT64_MAX - tx.tip) return refuse("Loan payment total overflowed.");
  // Payback and tip are both drawn in the contract's loan coin, with the fee passed as a separate
  // argument.
  if (!balance_check(loaded->contract.loan_coin, ctx, tx.address, tx.payback_amount + tx.tip, tx.txfee))
    return refuse(kShortFunds);
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

// The borrower may reclaim after full repayment, and the lender may claim after default. The
// shared rules come first, then the two paths part.
CheckResult verify_collateral(const chain::CollateralClaimTransaction& tx, const VerifyContext& ctx,
                              std::uint32_t block_timestamp, bool already_pending) {
  const std::string hash = chain::collateral_claim_tx_hash(tx);
  if (block_timestamp < tx.time) return refuse("Collateral claim timestamp cannot be later than its containing block.");
  if (auto r = valid_address(tx.address, "Collateral claimant wallet address is invalid."); !r)
    return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Collateral claimant wallet address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature,
                            "Collateral claimant wallet address is not registered.",
                            "Invalid signature the RewardsTransaction.");
      !r)
    return refuse(r.error());
  auto loaded = load_contract(ctx, tx.contract_hash);
  if (!loaded) return refuse(loaded.error());
  const auto& c = loaded->contract;
  // Held at 0 when the loan is fully paid, since here, unlike in a payment, that is an allowed
  // state and the subtraction would wrap.
  const std::uint64_t remaining = loaded->paid >= loaded->due ? 0 : loaded->due - loaded->paid;
  // An address that is both borrower and lender is treated as the borrower.
  const bool borrower = tx.address == c.borrower;
  if (!borrower && tx.address != c.lender) return refuse("Only the lender or the borrower can claim collateral");
  if (auto r = fee_floor(tx.txfee, kClaimFee, "Collateral claim transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  // A claim moves no coins from the claimant, so only the fee is tested, and not even that when
  // the claim is already pending.
  if (!already_pending && !balance_check(base_coin_ticker(), ctx, tx.address, 0, tx.txfee)) return refuse(kShortFunds);
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());

  if (borrower) {
    if (loaded->paid < loaded->due) return refuse("The loan must be paid in full before reclaiming your collateral.");
    return std::string();
  }
  auto overdue = loan_payment_schedule(c.timestamp, c.payment_period, c.payment_number, block_timestamp);
  if (!overdue) return refuse(overdue.error());
  // The lender's first way to succeed: if anything is still owed once the final grace moment is
  // reached, the claim passes without regard to the late limit. Equality counts as reached.
  if (remaining != 0) {
    auto grace_end = loan_final_grace_moment(c.timestamp, c.payment_period, c.payment_number, c.grace_period);
    if (!grace_end) return refuse(grace_end.error());
    if (static_cast<std::int64_t>(block_timestamp) >= *grace_end) return std::string();
  }
  // The second way, before that moment, needs more payments overdue than the grace period allows:
  // with a grace period of 2, two overdue are refused and three go on.
  if (*overdue <= c.grace_period) return refuse("To grace period has not yet passed.");
  if (c.payment_amount != 0 && *overdue > UINT64_MAX / c.payment_amount)
    return refuse("Loan delinquency calculation overflowed.");
  const std::uint64_t late = *overdue * c.payment_amount;
  // Compares what should have been paid by now with what was. Three overdue payments of 300 make
  // 900; with 200 paid the shortfall is 700, which passes a limit of 600 but not one of 700, as
  // the limit itself is still tolerated.
  const std::uint64_t shortfall = loaded->paid >= late ? 0 : late - loaded->paid;
  if (shortfall > c.max_late_value) return std::string();
  return refuse("Borrow is within the max late fee constrants of the loan");
}

}  // namespace tarnwickfell::verify
