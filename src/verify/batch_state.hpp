// The block-wide rules of one block under verification: no transaction hash,
// signature or created asset name twice, no vanity name claimed by two
// wallets, no token issued past the largest supply, loan payments within what
// is still owed, and every (account, coin) debited no more than its
// available funds.
//
// Contract. One BlockBatchState per block, shared by all chunk jobs of the
// block; all of it sits behind one lock. verify_block_batch builds the
// transaction's summary (block_balance) outside the lock, then under it
// checks and updates the state as one unit. The hash, signature and asset
// sets are filled as they are checked (a failed transaction's hash stays);
// reservations and loan totals change only when every rule has passed. A
// failure ends the block, and the state is discarded with it.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "chain/block_transaction.hpp"
#include "verify/block_balance.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

class BlockBatchState {
 public:
  // Judges one summary against the block so far and records it when it passes.
  std::expected<void, std::string> admit(const TransactionBalanceSummary& summary);

 private:
  std::mutex lock_;
  // Only membership is asked of these two, tens of thousands of times a block.
  std::unordered_set<std::string> hashes_;
  std::unordered_set<std::string> signatures_;
  std::set<std::string> created_assets_;
  std::map<ReservationKey, std::uint64_t> reserved_;
  std::map<std::string, std::uint64_t> loan_payments_;
  std::map<std::string, std::string> vanity_claims_;  // name -> claiming wallet
  std::map<std::string, std::uint64_t> issued_;       // ticker -> units issued in the block
};

std::expected<void, std::string> verify_block_batch(BlockBatchState& state, const VerifyContext& ctx,
                                                    const chain::BlockTransaction& tx, bool already_pending);

}  // namespace tarnwickfell::verify
