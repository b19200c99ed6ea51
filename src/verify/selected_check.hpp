// The chain-state check of the mempool rows chosen for a block mined here:
// each row judged as a peer will judge the block, before the save stages it.
//
// Abstraction. The chain store asks, per mined block, for a fresh check
// (begin_block) and then judges the selected rows one by one in selection
// order. A row is judged exactly as block verification judges a transaction
// that stands pending in the verifying node's mempool with the same bytes:
// the check of its kind without its signature step (its signature was
// verified when it was submitted), against the chain state under the block's
// view of the mempool (pending spends of other rows count for nothing), then
// the block-wide rules (no hash or signature twice, loan payments within what
// is owed, every account debited no more than its funds, no asset created
// twice) over the block's own transactions and every row admitted before it.
//
// On top of that, the rules that only the commit of a block enforces, which
// would make the whole save fail and so every later mined block with it: a
// second vote on one proposal (or on the implementations of one proposal)
// in the same block fails once the first vote has finished it, and always
// when both come from one voter; a second claim of one loan's collateral
// fails on the emptied collateral account; a vanity name claimed twice fails
// for the second wallet. Such a row is deferred: left out of this block, it
// stays pending and is judged again for the next one. So is a row whose
// effect weight would carry the block past its budget (store/record_block.hpp).
//
// Contract. The VerifyContext's referenced objects outlive the check and
// every block check begun from it. begin_block reads the pending rows that
// carry the selection's signatures (one query) and fails when
// the mempool cannot answer. Only reads.
#pragma once
#include <memory>
#include <vector>

#include "store/save_block.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

class ChainSelectedTransactionCheck final : public store::SelectedTransactionCheck {
 public:
  // `context`: the chain state, mempool client, chain view and network map
  // the node verifies blocks with (its `pending` is not used).
  explicit ChainSelectedTransactionCheck(const VerifyContext& context) : context_(context) {}

  store::Result<std::unique_ptr<store::SelectedBlockCheck>> begin_block(
      const chain::BlockRecord& block, std::uint32_t height,
      const std::vector<store::SelectedRecord>& selection) override;

 private:
  VerifyContext context_;
};

}  // namespace tarnwickfell::verify
