// Mempool restore: spendability check, unmark by signatures, reinsert, and
// the loan contract's own statements.
#include "rollback/restore_mempool.hpp"

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "mempool/dropped.hpp"
#include "mempool/inserts.hpp"
#include "mempool/marking.hpp"
#include "mempool/tables.hpp"
#include "store/asset_ids.hpp"
#include "store/chain_height.hpp"
#include "store/record_block.hpp"
#include "store/txid_lookup.hpp"
#include "verify/block_reads.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::rollback {

namespace {

using Reinsert = std::function<mempool::Result<void>()>;

// Caps at the 64-bit maximum instead of wrapping: with b = 5, any a above max - 5 gives max. The
// test subtracts from the maximum, so it can't overflow itself. A wrapped sum of value and tip
// would look small and pass the balance check; a capped one stays too large for ordinary balances.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What one payer must be able to cover: `amount` in units of `asset`, and `fee` in the base coin
// whatever the asset is. A transaction with two payers yields two of these.
struct Check {
  std::string payer;
  std::string asset;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
};

// Looks up without inserting, so asking about an address never grows the map. No map at all and no
// entry both count as zero.
std::uint64_t credited(const RestoredCredits* credits, const std::string& address, const std::string& asset) {
  if (!credits) return 0;
  auto it = credits->find({address, asset});
  return it == credits->end() ? 0 : it->second;
}

// The spendable balance check with what the earlier restored transactions
// credit the payer added to the rolled-back chain's balance (without
// credits it is verify::balance_check).
bool covered(const verify::VerifyContext& ctx, const Check& c, const RestoredCredits* credits) {
  const std::string& base = verify::base_coin_ticker();
  const auto base_pending = verify::pending_coin_spend_with_fees(ctx, c.payer);
  const auto base_balance = verify::wallet_balance(ctx, c.payer, base);
  // A pending sum or balance that could not be read counts as not covered, so an unreadable state
  // leaves the transaction out instead of restoring it on unknown numbers.
  if (!base_pending || !base_balance) return false;
  const std::uint64_t base_held = saturating_add(*base_balance, credited(credits, c.payer, base));
  // Compared before the subtraction below, which is unsigned and would turn a shortfall into a
  // huge free balance.
  if (base_held < *base_pending) return false;
  const std::uint64_t base_free = base_held - *base_pending;
  // Amount and fee come out of the same free balance here, so they are tested as one sum, after a
  // guard that the sum doesn't wrap. With 100 free, an amount of 90 passes with a fee of 10 and
  // fails with 11.
  if (verify::names_base_coin(c.asset)) return c.amount <= UINT64_MAX - c.fee && c.amount + c.fee <= base_free;
  // For another asset the two are paid from separate balances: the fee from the free base coin,
  // the amount from the asset's own holdings below.
  if (c.fee > base_free) return false;
  const auto asset_pending = verify::pending_asset_spend(ctx, c.payer, c.asset);
  const auto asset_balance = verify::wallet_balance(ctx, c.payer, c.asset);
  if (!asset_pending || !asset_balance) return false;
  const std::uint64_t asset_held = saturating_add(*asset_balance, credited(credits, c.payer, c.asset));
  // The same order as for the base coin: held must reach pending before the difference is taken.
  // Holding 70 with 20 pending leaves 50, so an amount of 50 passes and 51 fails.
  return asset_held >= *asset_pending && c.amount <= asset_held - *asset_pending;
}

// True when each payer passes; an empty list passes as well. `covered` stands left of the `&&`
// below because the other order would skip the remaining checks after the first failure.
bool spendable(const verify::VerifyContext& ctx, const std::vector<Check>& checks, const RestoredCredits* credits) {
  bool all = true;
  for (const Check& c : checks)  // every check runs, as each reads the mempool's pending sums
    all = covered(ctx, c, credits) && all;
  return all;
}

// Adds to what the address already gained in this asset. A new entry starts at zero through the
// map's `operator[]`, and zero amounts return early so that they leave no empty entries behind.
void credit(RestoredCredits* credits, std::string_view address, std::string asset, std::uint64_t amount) {
  if (!credits || amount == 0) return;
  std::uint64_t& held = (*credits)[{std::string(address), std::move(asset)}];
  held = saturating_add(held, amount);
}

// What a restored transaction credits, for the ones after it.
void record_credits(RestoredCredits* credits, const chain::BlockTransaction& transaction) {
  // Without a map there is nothing to collect, and the visit with its per-item loop is spared.
  if (!credits) return;
  constexpr std::uint64_t kNftItemUnits = 100'000'000;
  // Kinds without a branch here, such as burns, votes and storage values, credit nobody.
  std::visit(
      [&](const auto& tx) {
        using T = std::decay_t<decltype(tx)>;
        using namespace chain;
        if constexpr (std::is_same_v<T, TransferTransaction>) {
          // The receiver gains the value alone; the fee goes to no credit. The asset key is built
          // by `nft_item_id`, as in the sender's check, so a later spend of the same item finds
          // this entry.
          credit(credits, tx.receiver, store::nft_item_id(tx.coin, tx.nft_series), tx.value);
        } else if constexpr (std::is_same_v<T, CreateTokenTransaction> || std::is_same_v<T, IssueTokenTransaction>) {
          // The mempool's pending sums count a pending creation's or issue's
          // units as spent by its creator: the credit makes up for that too.
          credit(credits, tx.creator, tx.ticker, saturating_add(tx.number, tx.number));
        } else if constexpr (std::is_same_v<T, CreateNftTransaction>) {
          // Outside series 1 the creation credits a single item under its plain name. A series
          // credits one item for each number from 1: a count of 3 credits numbers 1, 2 and 3. The
          // loop also stops at `kMaxSeriesItems`, which bounds the work whatever count the
          // transaction carries.
          if (tx.series != 1) credit(credits, tx.creator, tx.nft_name, kNftItemUnits);
          else
            for (std::uint32_t n = 1; n <= tx.count && n <= store::kMaxSeriesItems; ++n)
              credit(credits, tx.creator, store::nft_item_id(tx.nft_name, n), kNftItemUnits);
        } else if constexpr (std::is_same_v<T, SwapTransaction>) {
          // The sides cross over: sender1 gains what sender2 offered, and the reverse. Tips are
          // left out of both credits.
          credit(credits, tx.sender1, store::nft_item_id(tx.ticker2, tx.nft_series2), tx.value2);
          credit(credits, tx.sender2, store::nft_item_id(tx.ticker1, tx.nft_series1), tx.value1);
        }
      },
      transaction);
}

// The mempool slot is shared and its statements are safe from any thread;
// the context only lends it as const.
mempool::MempoolClientSlot& slot_of(const verify::VerifyContext& ctx) {
  return const_cast<mempool::MempoolClientSlot&>(ctx.mempool);
}

// Tries to flip existing rows back to pending first, and inserts only when that reports nothing
// flipped or fails. Failures are logged and not returned, so one bad row doesn't stop the caller
// from going on with the next transaction.
void restore_by_signatures(const verify::VerifyContext& ctx, std::string_view label,
                           const std::vector<std::string>& signatures, const Reinsert& reinsert) {
  // This function isn't handed the txid, so its log lines carry this fixed word and are told apart
  // by `label`.
  constexpr std::string_view txid = "unknown";
  auto unmarked = mempool::unmark_rows_by_signature(slot_of(ctx), signatures);
  if (unmarked && *unmarked) return;
  if (unmarked) {
    if (auto r = reinsert(); !r)
      base::log_warn(kRestoreLogTarget, "[mempool_restore] failed to reinsert rolled-back tx: type={} txid={} err={}",
                     label, txid, r.error().text);
    return;
  }
  base::log_warn(kRestoreLogTarget,
                 "[mempool_restore] failed to unmark processed rolled-back tx: type={} txid={} err={}", label, txid,
                 unmarked.error().text);
  // After an error it is unknown whether rows exist, so the insert is still tried rather than
  // giving the transaction up.
  if (auto r = reinsert(); !r)
    base::log_warn(kRestoreLogTarget,
                   "[mempool_restore] failed to reinsert rolled-back tx after unmark error: type={} txid={} err={}",
                   label, txid, r.error().text);
}

// Whether the transaction's payers could pay, and so it was restored. One
// left out is kept as dropped with its reason, after the tip the rollback
// has reached, so that a lookup of its txid tells its sender why it went.
bool restore_checked(const verify::VerifyContext& ctx, std::string_view label, std::string_view txid,
                     const std::vector<Check>& checks, const std::vector<std::string>& signatures,
                     const Reinsert& reinsert, const RestoredCredits* credits) {
  // Must come before any unmarking or insert: `covered` reads the mempool's pending sums, which
  // should not yet include this transaction's own spend.
  if (!spendable(ctx, checks, credits)) {
    base::log_warn(kRestoreLogTarget,
                   "[mempool_restore] skipped rolled-back tx: type={} txid={} reason=not_spendable_after_rollback",
                   label, txid);
    // When the height can't be read, the reason is still recorded, under height 0.
    const std::uint32_t tip = store::get_block_height(ctx.chain.db).value_or(0);
    // A named local because the span passed below only points at it; it has to live until
    // `record_dropped` returns.
    const store::DroppedRow row{std::string(txid), std::string(kNotSpendableAfterRollback)};
    if (auto r = mempool::record_dropped(ctx.mempool, tip, std::span(&row, 1)); !r)
      base::log_warn(kRestoreLogTarget, "[mempool_restore] failed to keep why rolled-back tx {} was left out: {}", txid,
                     r.error().text);
    return false;
  }
  // The result speaks of the payers alone: a database failure inside this call is logged there and
  // still ends in true.
  restore_by_signatures(ctx, label, signatures, reinsert);
  return true;
}

// For kinds whose only cost is the fee. Naming the base coin with amount 0 sends `covered` down
// its base-coin branch, which tests 0 + fee against the free balance and never queries a second
// asset.
Check fee_only(std::string_view payer, std::uint64_t fee) {
  return Check{std::string(payer), std::string(verify::base_coin_ticker()), 0, fee};
}

// Fixes the base coin ticker as second argument, giving the one-argument callback that the loan
// contract insert takes.
std::optional<std::string> canonical_collateral(std::string_view collateral) {
  return verify::canonical_coin(collateral, verify::base_coin_ticker());
}

// Goes its own way because a contract is matched by either of two signatures or by its txid. It
// makes no spendability check: update the rows to pending, count the pending ones, insert if there
// are none.
void restore_loan_contract(const verify::VerifyContext& ctx, const chain::LoanContractTransaction& tx) {
  auto fail = [&](std::string_view err) {
    base::log_warn(kRestoreLogTarget, "[mempool_restore] failed to restore rolled-back loan_contract txid={} err={}",
                   tx.txid, err);
  };
  using mempool::Param;
  // The order is fixed by the placeholders below: $1 and $2 are the signatures, $3 the txid. Both
  // statements use the same condition and so the same parameters. The condition's text holds
  // placeholders only, no values, which is why it can be built once and kept static.
  const mempool::Params params{Param::text(tx.signature1), Param::text(tx.signature2), Param::text(tx.txid)};
  // The signatures by their digests too, which the signature indexes are keyed by.
  static const std::string matches = "(" + mempool::signature_equals_sql("signature1", "$1") + " OR " +
                                     mempool::signature_equals_sql("signature2", "$2") + " OR hash = $3 OR txid = $3)";
  auto updated = ctx.mempool.execute_with_reconnect(
      "UPDATE loan_contract SET processed=false, processed_block_number=NULL WHERE " + matches, params);
  if (!updated) return fail(updated.error().text);
  // Runs after the update, so it sees the rows just reset. Counting first would miss those still
  // marked processed and lead to a second insert.
  auto rows = ctx.mempool.query_with_reconnect(
      "SELECT COUNT(*) FROM loan_contract WHERE processed=false AND " + matches, params);
  if (!rows) return fail(rows.error().text);
  auto count = rows->size() == 1 ? rows->integer(0, 0) : std::nullopt;
  // An unreadable count stops here without inserting, since a pending row might already exist.
  if (!count) return fail("Invalid count result");
  if (*count != 0) return;
  if (auto r = mempool::insert_loan_contract_mempool(ctx.mempool, tx, canonical_collateral); !r)
    fail(r.error().text);
}

// The loan coin of the contract a payment pays; none stops its restore.
std::optional<std::string> loan_coin_of_contract(const verify::VerifyContext& ctx, std::string_view contract_hash) {
  // Each failed step, from bad hex to bytes that don't parse as a contract, gives none, and the
  // caller then leaves the payment alone.
  auto id = base::hex_decode(contract_hash);
  if (!id) return std::nullopt;
  auto bytes = store::transaction_by_txid(ctx.chain.db, ctx.chain.blocks, *id);
  // The emptiness test guards the read of the first byte, which holds the transaction's type code.
  // The parser below expects the bytes after it, hence the `subspan(1)`.
  if (!bytes || bytes->empty() || (*bytes)[0] != chain::type_code(chain::TransactionKind::LoanContract))
    return std::nullopt;
  auto contract = chain::loan_contract_from_bytes(base::ByteView(*bytes).subspan(1));
  if (!contract) return std::nullopt;
  return contract->loan_coin;
}

// Indexed by distance from the StorageBool type code, so the order must follow the codes: the code
// two above StorageBool reads "storage_u16". The labels serve the log lines only.
constexpr std::string_view kStorageLabels[] = {"storage_bool", "storage_u8",  "storage_u16", "storage_u32",
                                               "storage_u64",  "storage_u128", "storage_string", "storage_i8",
                                               "storage_i16",  "storage_i32", "storage_i64", "storage_i128"};

}  // namespace

// Call it in the order the transactions should apply, with one `credits` map throughout, since
// each check counts what earlier calls recorded. A null map checks against the chain's balances
// alone.
void restore_mempool_transactions(const chain::BlockTransaction& transaction, const verify::VerifyContext& ctx,
                                  RestoredCredits* credits) {
  using namespace chain;
  const auto& slot = ctx.mempool;
  // Stays true for kinds that return without a check. That has no effect at the end, as
  // `record_credits` has no branch for those kinds.
  bool restored = true;
  const std::string txid = chain::transaction_hash(transaction);
  auto restore_checked = [&](const verify::VerifyContext& c, std::string_view label, const std::vector<Check>& checks,
                             const std::vector<std::string>& signatures, const Reinsert& reinsert) {
    // The qualifier is needed: unqualified, the name would mean the lambda being defined, not the
    // function it wraps.
    restored = rollback::restore_checked(c, label, txid, checks, signatures, reinsert, credits);
  };
  std::visit(
      [&](const auto& tx) {
        using T = std::decay_t<decltype(tx)>;
        // Neither kind is put back in the mempool.
        if constexpr (std::is_same_v<T, GenesisTransaction> || std::is_same_v<T, RewardsTransaction>) {
          return;
        } else if constexpr (std::is_same_v<T, TransferTransaction>) {
          // The insert is passed as a callable and runs only if the payer can pay and no row could
          // be unmarked. It captures by reference, which holds because it is called before
          // `restore_checked` returns.
          restore_checked(ctx, "transfer", {Check{tx.sender, store::nft_item_id(tx.coin, tx.nft_series), tx.value, tx.txfee}},
                          {tx.signature}, [&] { return mempool::insert_transfer_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, BurnTransaction>) {
          restore_checked(ctx, "burn", {Check{tx.address, store::nft_item_id(tx.coin, tx.nft_series), tx.value, tx.txfee}},
                          {tx.signature}, [&] { return mempool::insert_burn_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, CreateTokenTransaction>) {
          // Only the fee is tested, since the creator doesn't hold the new units beforehand.
          restore_checked(ctx, "create_token", {fee_only(tx.creator, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_create_token_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, IssueTokenTransaction>) {
          restore_checked(ctx, "issue_token", {fee_only(tx.creator, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_issue_token_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, CreateNftTransaction>) {
          restore_checked(ctx, "create_nft", {fee_only(tx.creator, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_create_nft_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, MarketingTransaction>) {
          restore_checked(ctx, "marketing", {fee_only(tx.advertiser, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_marketing_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, SwapTransaction>) {
          // Each sender pays the tip in the asset offered: value1 40, tip1 2 and txfee1 1 require
          // 42 of the first asset and 1 of the base coin. If either sender falls short, the whole
          // swap is left out.
          restore_checked(ctx, "swap",
                          {Check{tx.sender1, store::nft_item_id(tx.ticker1, tx.nft_series1),
                                 saturating_add(tx.value1, tx.tip1), tx.txfee1},
                           Check{tx.sender2, store::nft_item_id(tx.ticker2, tx.nft_series2),
                                 saturating_add(tx.value2, tx.tip2), tx.txfee2}},
                          {tx.signature1, tx.signature2}, [&] { return mempool::insert_swap_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, LoanContractTransaction>) {
          restore_loan_contract(ctx, tx);
        } else if constexpr (std::is_same_v<T, ContractPaymentTransaction>) {
          // The payment names its contract by hash and not the coin, so the coin is read from the
          // stored contract before a check can be built.
          auto coin = loan_coin_of_contract(ctx, tx.contract_hash);
          if (!coin) return;
          // Payback and tip are both owed in the loan coin: 100 and 5 require 105, with the fee
          // apart in the base coin.
          restore_checked(ctx, "loan_payment",
                          {Check{tx.address, *coin, saturating_add(tx.payback_amount, tx.tip), tx.txfee}},
                          {tx.signature}, [&] { return mempool::insert_loan_payment_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, CollateralClaimTransaction>) {
          restore_checked(ctx, "collateral_claim", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_collateral_claim_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, VanityAddressTransaction>) {
          restore_checked(ctx, "vanity", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_vanity_address_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, StorageKeyTransaction>) {
          restore_checked(ctx, "storage_key", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_storage_key_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, DeleteKeyTransaction>) {
          restore_checked(ctx, "delete_key", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_delete_key_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, ProposalKeyTransaction>) {
          restore_checked(ctx, "proposal_key", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_proposal_key_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, ProposalVoteTransaction>) {
          restore_checked(ctx, "proposal_vote", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_proposal_vote_mempool(slot, tx); });
        } else if constexpr (std::is_same_v<T, ActivationVoteTransaction>) {
          restore_checked(ctx, "activation_vote", {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_activation_vote_mempool(slot, tx); });
        } else {
          // The twelve storage values, labelled by their type code.
          const std::size_t index = tx.txtype - type_code(TransactionKind::StorageBool);
          // A code outside the table gets the general label. One below StorageBool wraps to a very
          // large index and so fails the same test.
          const std::string_view label = index < std::size(kStorageLabels) ? kStorageLabels[index] : "storage_value";
          restore_checked(ctx, label, {fee_only(tx.address, tx.txfee)}, {tx.signature},
                          [&] { return mempool::insert_storage_value_mempool(slot, tx); });
        }
      },
      transaction);
  // Comes after the check, so a transaction can't be paid for with its own credit. If a restored
  // transfer gives B 50, a later spend by B is checked with those 50 added; had the transfer been
  // left out, B's spend would have to stand without them.
  if (restored) record_credits(credits, transaction);
}

}  // namespace tarnwickfell::rollback
