// The mempool restore of an undone transaction: pending again when its payer
// can still pay on the rolled-back chain, by clearing its processed mark or,
// when no row holds it, by inserting it anew. One its payer cannot pay is
// left out and kept among the mempool's drops with kNotSpendableAfterRollback,
// so that a lookup of its txid says why it went rather than nothing.
//
// Contract. Nothing is reported: every failure is a warning under
// kRestoreLogTarget and the caller goes on with the next transaction. The
// calls block on PostgreSQL and the chain files; callers make them one after
// another in chain order, so each spendability check sees the rows that the
// calls before it made pending. Genesis and rewards do nothing.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "chain/block_transaction.hpp"
#include "rollback/undo_block.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::rollback {

inline constexpr std::string_view kRestoreLogTarget = "tarnwickfell::orphans::undo_transactions::restore_mempool";
inline constexpr std::string_view kNotSpendableAfterRollback =
    "its payer cannot pay for it on the chain after a rollback (not_spendable_after_rollback)";

// What the transactions restored so far by one undo credit, by (address,
// asset): a later transaction of the same undo may spend it (a transfer of a
// token whose creation or issue came back before it), so its payer's check
// counts it beside the rolled-back chain's balance.
using RestoredCredits = std::map<std::pair<std::string, std::string>, std::uint64_t>;

void restore_mempool_transactions(const chain::BlockTransaction& tx, const verify::VerifyContext& ctx,
                                  RestoredCredits* credits = nullptr);

// The undo's mempool over a verification context (which it borrows).
class MempoolRestore final : public UndoMempool {
 public:
  explicit MempoolRestore(const verify::VerifyContext& ctx) : ctx_(ctx) {}
  void restore(const chain::BlockTransaction& tx) override { restore_mempool_transactions(tx, ctx_); }
  void restore_all(const std::vector<chain::BlockTransaction>& txs) override {
    RestoredCredits credits;
    for (const auto& tx : txs) restore_mempool_transactions(tx, ctx_, &credits);
  }

 private:
  const verify::VerifyContext& ctx_;
};

}  // namespace tarnwickfell::rollback
