// The block-wide record of one block: duplicates, loan overpayment and
// block-local funds, judged per transaction: duplicates in concurrent sets,
// funds under the locks of their key stripes, loan totals under one lock.
#include "verify/batch_state.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "verify/asset_rules.hpp"

namespace tarnwickfell::verify {

namespace {
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// One item per reserved key of a transaction, without an allocation for the
// few keys nearly every one has (a transfer one, a swap or loan a few).
template <class T>
class PerKey {
 public:
  explicit PerKey(std::size_t count) {
    if (count > kInline) spilled_.resize(count);
    items_ = count > kInline ? std::span<T>(spilled_) : std::span<T>(inline_.data(), count);
  }
  PerKey(const PerKey&) = delete;
  PerKey& operator=(const PerKey&) = delete;
  std::span<T> items() { return items_; }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<T, kInline> inline_{};
  std::vector<T> spilled_;
  std::span<T> items_;
};
}  // namespace

HashedText BlockBatchState::kept(HashedText text) {
  if (borrowed_) return text;
  std::lock_guard guard(kept_lock_);
  return {kept_.emplace_back(text.text), text.hash};
}

std::expected<void, std::string> BlockBatchState::admit(const TransactionBalanceSummary& summary) {
  if (!hashes_.insert(kept({summary.hash, summary.hash_hash})).second)
    return fail("Duplicate transaction hash inside block.");
  for (const HashedText& signature : summary.signatures) {
    if (signature.text.empty()) continue;
    if (!signatures_.insert(kept(signature)).second) return fail("Duplicate transaction signature inside block.");
  }
  // A ticker or NFT name can be created once per block: two creators of one
  // name must never both be credited by the save.
  if (summary.created_asset && !created_assets_.insert(*summary.created_asset).second) {
    return fail(std::string(kDuplicateCreation));
  }
  // Tokens and NFTs share one name space (one balance file per name): a
  // token and an NFT or series of one name are a double creation too.
  if (const auto& created = summary.created_asset) {
    const std::string_view key = *created;
    const std::string_view name = key.substr(key.find(':') + 1);
    static constexpr std::string_view kNftKinds[] = {"nft:", "nft-series:"};
    static constexpr std::string_view kTokenKind[] = {"token:"};
    const std::span<const std::string_view> others = key.starts_with("token:")
                                                         ? std::span<const std::string_view>(kNftKinds)
                                                         : std::span<const std::string_view>(kTokenKind);
    for (std::string_view other : others)
      if (created_assets_.contains(std::string(other) + std::string(name)))
        return fail(std::string(kDuplicateCreation));
  }
  // One wallet per vanity name, and a token's supply within an amount, as
  // the save applies the block's claims and issues one after another. The
  // block's running issue total is recorded at once: any later failure ends
  // the block and discards this state.
  if (summary.vanity_claim || summary.token_issue) {
    std::lock_guard claims_guard(claims_lock_);
    if (const auto& claim = summary.vanity_claim) {
      auto [held, fresh] = vanity_claims_.try_emplace(claim->vanity, claim->wallet);
      if (!fresh && held->second != claim->wallet) return fail(std::string(kVanityTaken));
    }
    if (const auto& issue = summary.token_issue) {
      auto known = issued_.find(issue->ticker);
      std::uint64_t issued = known == issued_.end() ? 0 : known->second;
      if (issued > kU64Max - issue->chain_supply || issue->number > kU64Max - issue->chain_supply - issued)
        return fail(std::string(kSupplyLimit));
      issued_[issue->ticker] = issued + issue->number;
    }
  }
  if (!summary.loan_payment && summary.debits.empty()) return {};

  // Each key's stripe, worked out before any lock is taken.
  PerKey<std::size_t> stripe_room(summary.debits.size());
  const std::span<std::size_t> stripe_by_key = stripe_room.items();
  {
    std::size_t k = 0;
    for (const auto& [key, figures] : summary.debits) stripe_by_key[k++] = figures.key_hash % kStripes;
  }
  PerKey<std::size_t> order_room(stripe_by_key.size());
  std::span<std::size_t> stripes = order_room.items();
  std::copy(stripe_by_key.begin(), stripe_by_key.end(), stripes.begin());
  std::sort(stripes.begin(), stripes.end());
  stripes = stripes.first(static_cast<std::size_t>(std::unique(stripes.begin(), stripes.end()) - stripes.begin()));

  std::unique_lock<std::mutex> loan_guard;
  if (summary.loan_payment) loan_guard = std::unique_lock(loan_lock_);
  // The stripes' locks in stripe order, released on every way out.
  struct StripeGuards {
    std::array<Stripe, kStripes>& all;
    std::span<const std::size_t> held;
    ~StripeGuards() {
      for (std::size_t stripe : held) all[stripe].lock.unlock();
    }
  } stripe_guards{stripes_, {}};
  for (std::size_t i = 0; i < stripes.size(); ++i) {
    stripes_[stripes[i]].lock.lock();
    stripe_guards.held = std::span<const std::size_t>(stripes).first(i + 1);
  }

  std::uint64_t block_total = 0;
  if (const auto& loan = summary.loan_payment) {
    auto known = loan_payments_.find(loan->contract_hash);
    const std::uint64_t so_far = known == loan_payments_.end() ? 0 : known->second;
    if (so_far > kU64Max - loan->payback) return fail("Block loan payment reservation overflowed.");
    block_total = so_far + loan->payback;
    if (loan->recorded > kU64Max - block_total) return fail("Block loan repayment total overflowed.");
    if (loan->recorded + block_total > loan->contract_total) {
      return fail("Loan payments inside block exceed remaining contract balance: contract=" + loan->contract_hash);
    }
  }

  // A key first met here gets a reservation of 0, which stands for no
  // reservation at all: the rules below see the same sums either way.
  using Slot = std::pair<std::uint64_t*, std::uint64_t>;  // (reservation, what it becomes)
  PerKey<Slot> slot_room(summary.debits.size());
  const std::span<Slot> slots = slot_room.items();
  std::size_t k = 0;
  for (const auto& [key, figures] : summary.debits) {
    std::uint64_t& reserved = stripes_[stripe_by_key[k]].reserved.try_emplace(key, 0).first->second;
    const std::uint64_t so_far = reserved;
    if (so_far > kU64Max - figures.debit) return fail("Block balance reservation overflowed.");
    const std::uint64_t required = so_far + figures.debit;
    if (required > figures.available) {
      return fail("Insufficient block-local funds: address=" + figures.address +
                  " coin=" + std::string(base::trim_white_space(figures.coin)) +
                  " available=" + std::to_string(figures.available) + " required=" + std::to_string(required));
    }
    slots[k++] = {&reserved, required};
  }

  for (const auto& [reserved, required] : slots) *reserved = required;
  if (summary.loan_payment) loan_payments_[summary.loan_payment->contract_hash] = block_total;
  return {};
}

std::expected<void, std::string> verify_block_batch(BlockBatchState& state, const VerifyContext& ctx,
                                                    const chain::BlockTransaction& tx, bool already_pending) {
  auto summary = block_balance(tx, ctx, already_pending);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return state.admit(*summary);
}

}  // namespace tarnwickfell::verify
