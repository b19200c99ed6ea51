// The block-wide rules of one block under verification: no transaction hash,
// signature or created asset name twice, no vanity name claimed by two
// wallets, no token issued past the largest supply, loan payments within what
// is still owed, and every (account, coin) debited no more than its
// available funds.
//
// Contract. One BlockBatchState per block, shared by all chunk jobs of the
// block. verify_block_batch builds the transaction's summary (block_balance)
// outside any lock. The hash, signature and asset sets are concurrent sets
// that take no common lock (every chunk of a block asks them at once): they
// are filled as they are checked, in the order hash, signatures, asset (a
// failed transaction's hash stays), and of two transactions that carry one
// value exactly one finds it already there. Reservations sit in stripes by
// key, each behind its own lock, loan totals behind one more, the block's
// vanity claims and issue totals behind a third (taken and released before
// the others; they are recorded as soon as they pass): a transaction
// takes the loan lock (when it pays a loan) and then the locks of its keys'
// stripes in stripe order, checks and updates under them as one unit, and
// changes them only when every rule has passed. A failure ends the block,
// and the state is discarded with it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <tbb/concurrent_unordered_set.h>
#include <tbb/spin_mutex.h>

#include "chain/block_transaction.hpp"
#include "verify/block_balance.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

class BlockBatchState {
 public:
  // Judges one summary against the block so far and records it when it passes.
  std::expected<void, std::string> admit(const TransactionBalanceSummary& summary);
  // From now on the hash and signature sets hold the admitted summaries'
  // views rather than copies of them: for a caller whose summaries (and the
  // transactions their signature views point into) outlive the state's use
  // (the verification service keeps a block's prepared summaries until its
  // verdict is out and the state is gone).
  void borrow_texts() { borrowed_ = true; }

 private:
  // Only membership is asked of these, tens of thousands of times a block.
  // Keyed by the hashes the summaries bring.
  struct BroughtHash {
    std::size_t operator()(const HashedText& text) const { return text.hash; }
  };
  struct SameText {
    bool operator()(const HashedText& a, const HashedText& b) const { return a.text == b.text; }
  };
  using TextSet = tbb::concurrent_unordered_set<HashedText, BroughtHash, SameText>;
  TextSet hashes_;
  TextSet signatures_;
  tbb::concurrent_unordered_set<std::string> created_assets_;
  static constexpr std::size_t kStripes = 64;
  // A stripe is held for a map search or two: a thread that finds it taken
  // spins briefly (then yields) rather than sleeping in the kernel, as the
  // chunks of a block with few payers meet on the same stripes all the time.
  struct Stripe {
    tbb::spin_mutex lock;
    std::map<ReservationKey, std::uint64_t> reserved;
  };
  std::array<Stripe, kStripes> stripes_;
  std::mutex loan_lock_;  // taken before any stripe's
  std::map<std::string, std::uint64_t> loan_payments_;
  std::mutex claims_lock_;  // vanity claims and issue totals; taken before any other
  std::map<std::string, std::string> vanity_claims_;  // name -> claiming wallet
  std::map<std::string, std::uint64_t> issued_;       // ticker -> units issued in the block
  // The hash and signature sets' texts: the admitted views themselves once
  // borrowed, else copies kept here (a deque never moves them).
  HashedText kept(HashedText text);
  bool borrowed_ = false;
  std::mutex kept_lock_;
  std::deque<std::string> kept_;
};

std::expected<void, std::string> verify_block_batch(BlockBatchState& state, const VerifyContext& ctx,
                                                    const chain::BlockTransaction& tx, bool already_pending);

}  // namespace tarnwickfell::verify
