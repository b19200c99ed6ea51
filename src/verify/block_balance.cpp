// The per-transaction reservation summary of a block under verification:
// debits by kind, the duplicate-in-chain test, loan figures, available funds.
#include "verify/block_balance.hpp"

#include <limits>
#include <type_traits>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "mempool/lookups.hpp"
#include "store/balance_sheet.hpp"
#include "store/txid_lookup.hpp"
#include "chain/address.hpp"
#include "verify/asset_rules.hpp"
#include "verify/block_reads.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

namespace {

using chain::TransactionKind;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Tests before adding and leaves out untouched on overflow. out may be the variable passed as a,
// because both operands are taken by value.
bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  if (a > kU64Max - b) return false;
  out = a + b;
  return true;
}

std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The payer of a kind that pays its fee only.
template <class T>
const std::string& fee_payer(const T& tx) {
  // The payer's field is chosen at compile time, creator before advertiser before address, so a
  // type with both creator and address is charged to its creator.
  if constexpr (requires { tx.creator; }) {
    return tx.creator;
  } else if constexpr (requires { tx.advertiser; }) {
    return tx.advertiser;
  } else {
    return tx.address;
  }
}

// Picks the fields by the type's shape: a pair for signature1 and signature2, one for signature,
// otherwise none. The entries view the transaction's own texts, so the transaction must outlive
// the summary that holds them.
std::vector<HashedText> signatures_of(const chain::BlockTransaction& tx) {
  return std::visit(
      [](const auto& t) -> std::vector<HashedText> {
        if constexpr (requires { t.signature1; }) {
          return {HashedText::of(t.signature1), HashedText::of(t.signature2)};
        } else if constexpr (requires { t.signature; }) {
          return {HashedText::of(t.signature)};
        } else {
          return {};
        }
      },
      tx);
}

std::optional<std::string> created_asset_of(const chain::BlockTransaction& tx) {
  if (const auto* token = std::get_if<chain::CreateTokenTransaction>(&tx)) {
    // The canonical form makes "Gold" and "GOLD" one creation; a ticker without such a form is
    // kept as written. BlockBatchState::admit cuts the key at its first colon to compare the name
    // across kinds, so the prefixes here and there must agree.
    return "token:" + canonical_ticker(token->ticker).value_or(token->ticker);
  }
  if (const auto* nft = std::get_if<chain::CreateNftTransaction>(&tx)) {
    const std::string name = canonical_ticker(nft->nft_name).value_or(nft->nft_name);
    return (nft->series == 0 ? "nft:" : "nft-series:") + name;
  }
  return std::nullopt;
}

}  // namespace

// Must depend on nothing but the key's two texts: admit picks the lock stripe from this number,
// and two transactions with the same key have to meet on the same stripe. Wrapping of the product
// does no harm.
std::size_t reservation_key_hash(const ReservationKey& key) {
  return std::hash<std::string>{}(key.first) * 31 + std::hash<std::string>{}(key.second);
}

void push_debit(std::vector<Debit>& debits, std::string_view address, std::string_view coin,
                std::uint64_t amount) {
  // A zero amount makes no entry, so a free transaction needs no balance lookup for its fee.
  if (amount == 0) return;
  debits.push_back(Debit{std::string(address), std::string(coin), amount});
}

// Brings the spellings of one account and coin to one key, so that their debits add up. The first
// mempool key stands for the account, or the address itself when there is none.
ReservationKey reservation_key(const VerifyContext& ctx, std::string_view address, std::string_view coin) {
  std::vector<std::string> keys = mempool::mempool_address_keys(ctx.chain_view, address);
  std::string account = keys.empty() ? std::string(address) : std::move(keys.front());
  if (same_ticker_ignoring_ascii_case(coin, base_coin_ticker())) return {std::move(account), base_coin_ticker()};
  // Bytes that are not valid UTF-8 are kept as they are instead of being normalized.
  if (!base::utf8_valid(coin)) return {std::move(account), std::string(coin)};
  return {std::move(account), store::normalize_coin_id(coin)};
}

std::expected<chain::LoanContractTransaction, std::string> check_loan_contract_reference(
    std::string_view contract_hash, const VerifyContext& ctx) {
  auto hash = base::hex_decode(contract_hash);
  if (!hash) return fail("Invalid loan contract hash: " + hash.error());
  auto record = store::transaction_by_txid(ctx.chain.db, ctx.chain.blocks, *hash);
  // The first byte of a stored record is its type code, and the contract's bytes follow it. The
  // empty test has to come before that byte is read; a failed lookup gets the same refusal as a
  // record of another kind.
  if (!record || record->empty() || (*record)[0] != chain::type_code(TransactionKind::LoanContract)) {
    return fail("Invalid loan contract: referenced transaction is not a loan contract");
  }
  auto contract = chain::loan_contract_from_bytes(base::ByteView(*record).subspan(1));
  if (!contract) return fail("Invalid loan contract: " + contract.error());
  return std::move(*contract);
}

// Lists what each payer gives up, one entry per purpose and not merged: a transfer of 100 base
// coins with a fee of 2 gives two entries, which block_balance later adds to 102 under one key.
std::expected<std::vector<Debit>, std::string> transaction_debits(const chain::BlockTransaction& tx,
                                                                  const VerifyContext& ctx) {
  const std::string& base = base_coin_ticker();
  std::vector<Debit> debits;
  if (const auto* t = std::get_if<chain::TransferTransaction>(&tx)) {
    push_debit(debits, t->sender, nft_item_id(t->coin, t->nft_series), t->value);
    push_debit(debits, t->sender, base, t->txfee);
  } else if (const auto* b = std::get_if<chain::BurnTransaction>(&tx)) {
    push_debit(debits, b->address, nft_item_id(b->coin, b->nft_series), b->value);
    push_debit(debits, b->address, base, b->txfee);
  } else if (const auto* s = std::get_if<chain::SwapTransaction>(&tx)) {
    std::uint64_t side1 = 0;
    std::uint64_t side2 = 0;
    // A tip is paid in the same asset as the value, so both form one debit: 100 and a tip of 5
    // reserve 105.
    if (!checked_add(s->value1, s->tip1, side1)) return fail("Swap sender1 debit overflowed.");
    if (!checked_add(s->value2, s->tip2, side2)) return fail("Swap sender2 debit overflowed.");
    push_debit(debits, s->sender1, nft_item_id(s->ticker1, s->nft_series1), side1);
    push_debit(debits, s->sender1, base, s->txfee1);
    push_debit(debits, s->sender2, nft_item_id(s->ticker2, s->nft_series2), side2);
    push_debit(debits, s->sender2, base, s->txfee2);
  } else if (const auto* l = std::get_if<chain::LoanContractTransaction>(&tx)) {
    // The lender gives the loan and the fee while the borrower gives the collateral, so one
    // transaction reserves funds of two wallets.
    auto collateral = canonical_coin(l->collateral, base);
    if (!collateral) return fail("Invalid loan collateral asset.");
    push_debit(debits, l->lender, l->loan_coin, l->loan_amount);
    push_debit(debits, l->lender, base, l->txfee);
    push_debit(debits, l->borrower, *collateral, l->collateral_amount);
  } else if (const auto* p = std::get_if<chain::ContractPaymentTransaction>(&tx)) {
    // The payment's debit is in the coin of the contract it refers to, so that contract has to be
    // read first.
    auto contract = check_loan_contract_reference(p->contract_hash, ctx);
    if (!contract) return std::unexpected(std::move(contract.error()));
    std::uint64_t paid = 0;
    if (!checked_add(p->payback_amount, p->tip, paid)) return fail("Loan payment debit overflowed.");
    push_debit(debits, p->address, contract->loan_coin, paid);
    push_debit(debits, p->address, base, p->txfee);
  } else {
    std::visit(
        [&](const auto& t) {
          // The remaining kinds pay a fee only. A type without a fee or a payer field leaves the
          // list empty, and fee_payer is compiled just for types that have one of its three
          // fields.
          if constexpr (requires { t.txfee; } &&
                        (requires { t.address; } || requires { t.creator; } || requires { t.advertiser; })) {
            push_debit(debits, fee_payer(t), base, t.txfee);
          }
        },
        tx);
  }
  return debits;
}

std::expected<TransactionBalanceSummary, std::string> block_balance(const chain::BlockTransaction& tx,
                                                                    const VerifyContext& ctx,
                                                                    bool already_pending) {
  auto debit_list = transaction_debits(tx, ctx);
  if (!debit_list) return std::unexpected(std::move(debit_list.error()));

  TransactionBalanceSummary summary;
  summary.hash = !ctx.tx_hash.empty() ? std::string(ctx.tx_hash) : chain::transaction_hash(tx);
  summary.hash_hash = std::hash<std::string_view>{}(summary.hash);
  summary.signatures = signatures_of(tx);
  summary.created_asset = created_asset_of(tx);
  // Claims are compared by canonical text, so two spellings of one vanity address count as the
  // same name.
  if (const auto* v = std::get_if<chain::VanityAddressTransaction>(&tx)) {
    summary.vanity_claim = TransactionBalanceSummary::VanityClaim{
        chain::canonical_address_text(v->vanity_address).value_or(v->vanity_address), v->address};
  } else if (const auto* issue = std::get_if<chain::IssueTokenTransaction>(&tx)) {
    // This is the supply on the chain alone; admit adds what the block has issued so far before it
    // applies the limit.
    auto supply = token_supply_on_chain(ctx.db(), issue->ticker);
    if (!supply) return std::unexpected(std::move(supply.error()));
    summary.token_issue = TransactionBalanceSummary::TokenIssue{issue->ticker, issue->number, *supply};
  }

  // A genesis transaction is exempt from the test for a hash the chain already holds.
  if (chain::transaction_kind(tx) != TransactionKind::Genesis) {
    auto is_new = verify_db(ctx.db(), kTxidTree, summary.hash);
    if (!is_new) return std::unexpected(std::move(is_new.error()));
    if (!*is_new) return fail("This transaction already exists.");
  }

  if (const auto* p = std::get_if<chain::ContractPaymentTransaction>(&tx)) {
    auto contract = check_loan_contract_reference(p->contract_hash, ctx);
    if (!contract) return std::unexpected(std::move(contract.error()));
    const std::uint64_t number = contract->payment_number;
    // Guards the product taken below: 12 payments of 50 make a total of 600. A payment number of 0
    // is let through before the division and gives a total of 0.
    if (number != 0 && contract->payment_amount > kU64Max / number) return fail("Loan repayment total overflowed.");
    auto recorded = total_payments(ctx.db(), p->contract_hash);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // Only the payback counts towards the loan; the tip is debited from the payer but left out
    // here.
    summary.loan_payment =
        LoanPaymentFigures{p->contract_hash, p->payback_amount, *recorded, number * contract->payment_amount};
  }

  for (const Debit& debit : *debit_list) {
    auto [at, fresh] = summary.debits.try_emplace(reservation_key(ctx, debit.address, debit.coin));
    KeyFigures& figures = at->second;
    if (fresh) figures.key_hash = reservation_key_hash(at->first);
    // The first debit's own spelling is kept for the balance lookups and for the refusal text,
    // since the key holds normalized texts.
    if (figures.address.empty()) {
      figures.address = debit.address;
      figures.coin = debit.coin;
    }
    if (!checked_add(figures.debit, debit.amount, figures.debit)) return fail("Block balance reservation overflowed.");
  }

  // Runs after all debits are merged, because the transaction's own share below needs the full sum
  // of its key.
  for (auto& [key, figures] : summary.debits) {
    auto balance = wallet_balance(ctx, figures.address, figures.coin);
    if (!balance) return std::unexpected(std::move(balance.error()));
    auto pending = key.second == base_coin_ticker() ? pending_coin_spend_with_fees(ctx, figures.address)
                                                    : pending_asset_spend(ctx, figures.address, figures.coin);
    if (!pending) return std::unexpected(std::move(pending.error()));
    // A transaction already in the mempool is part of the pending sum and must not count against
    // itself. With a balance of 100, 80 pending and an own debit of 60, 20 belong to others and 80
    // are available; without this step only 20 would be, and the debit would fail.
    const std::uint64_t own = already_pending ? figures.debit : 0;
    // Both subtractions stop at 0: an own debit above the pending sum leaves nothing pending, and
    // pending spends above the balance leave nothing available.
    figures.available = floor_sub(*balance, floor_sub(*pending, own));
  }
  return summary;
}

}  // namespace tarnwickfell::verify
