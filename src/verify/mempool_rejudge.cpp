// The start-up judgement of the mempool rows an earlier run left pending.
#include "verify/mempool_rejudge.hpp"

#include "verify/selected_check.hpp"

namespace tarnwickfell::verify {

// Builds the block record to judge against, from the tip if there is one and otherwise with only
// its timestamp set. It then hands the record and a ChainSelectedTransactionCheck on the context
// to sweep_dead_rows, and passes on the sweep's result or its error.
store::Result<RejudgeOutcome> rejudge_pending_rows(const VerifyContext& context, store::SaveMempool& mempool,
                                                   const chain::VrfBlock* tip, std::uint32_t next_height,
                                                   std::uint32_t now, const RejudgeLog& log) {
  chain::BlockRecord block;
  if (tip) block = store::next_block_after(*tip, now);
  else block.header.unmined_block.timestamp = now;
  ChainSelectedTransactionCheck selected(context);
  auto swept = store::sweep_dead_rows(mempool, selected, block, next_height - 1, store::kMempoolSelectionLimit, log);
  if (!swept) return std::unexpected(std::move(swept.error()));
  return *swept;
}

}  // namespace tarnwickfell::verify
