// The block-wide record of one block: duplicates, loan overpayment and
// block-local funds, judged per transaction: duplicates in concurrent sets,
// funds under the locks of their key stripes, loan totals under one lock.
#include "verify/batch_state.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace tarnwickfell::verify {

namespace {
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace

std::size_t BlockBatchState::stripe_of(const ReservationKey& key) {
  const std::size_t h = std::hash<std::string>{}(key.first) * 31 + std::hash<std::string>{}(key.second);
  return h % kStripes;
}

std::expected<void, std::string> BlockBatchState::admit(const TransactionBalanceSummary& summary) {
  if (!hashes_.insert(summary.hash).second) return fail("Duplicate transaction hash inside block.");
  for (const std::string& signature : summary.signatures) {
    if (signature.empty()) continue;
    if (!signatures_.insert(signature).second) return fail("Duplicate transaction signature inside block.");
  }
  // A ticker or NFT name can be created once per block: two creators of one
  // name must never both be credited by the save.
  if (summary.created_asset && !created_assets_.insert(*summary.created_asset).second) {
    return fail("Duplicate asset creation inside block.");
  }
  if (!summary.loan_payment && summary.debits.empty()) return {};

  std::unique_lock<std::mutex> loan_guard;
  if (summary.loan_payment) loan_guard = std::unique_lock(loan_lock_);
  std::vector<std::size_t> stripes;
  stripes.reserve(summary.debits.size());
  for (const auto& [key, figures] : summary.debits) stripes.push_back(stripe_of(key));
  std::sort(stripes.begin(), stripes.end());
  stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
  std::vector<std::unique_lock<std::mutex>> stripe_guards;
  stripe_guards.reserve(stripes.size());
  for (std::size_t stripe : stripes) stripe_guards.emplace_back(stripes_[stripe].lock);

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

  std::vector<std::pair<const ReservationKey*, std::uint64_t>> required_by_key;
  required_by_key.reserve(summary.debits.size());
  for (const auto& [key, figures] : summary.debits) {
    const auto& reserved = stripes_[stripe_of(key)].reserved;
    auto known = reserved.find(key);
    const std::uint64_t so_far = known == reserved.end() ? 0 : known->second;
    if (so_far > kU64Max - figures.debit) return fail("Block balance reservation overflowed.");
    const std::uint64_t required = so_far + figures.debit;
    if (required > figures.available) {
      return fail("Insufficient block-local funds: address=" + figures.address +
                  " coin=" + std::string(base::trim_white_space(figures.coin)) +
                  " available=" + std::to_string(figures.available) + " required=" + std::to_string(required));
    }
    required_by_key.emplace_back(&key, required);
  }

  for (const auto& [key, required] : required_by_key) stripes_[stripe_of(*key)].reserved[*key] = required;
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
