// The start-up judgement of the mempool rows an earlier run left pending.
#include "verify/mempool_rejudge.hpp"

#include <fmt/format.h>

#include "chain/block_transaction.hpp"
#include "verify/selected_check.hpp"

namespace tarnwickfell::verify {

store::Result<RejudgeOutcome> rejudge_pending_rows(const VerifyContext& context, store::SaveMempool& mempool,
                                                   std::uint32_t next_height, std::uint32_t now,
                                                   const RejudgeLog& log) {
  auto rows = mempool.select_mempool_transactions(store::kMempoolSelectionLimit);
  if (!rows) return std::unexpected("Failed to read the pending rows: " + rows.error());
  RejudgeOutcome outcome;
  if (rows->empty()) return outcome;
  chain::BlockRecord block;
  block.header.unmined_block.timestamp = now;
  ChainSelectedTransactionCheck selected(context);
  auto check = selected.begin_block(block, next_height, *rows);
  if (!check) return std::unexpected(std::move(check.error()));
  std::vector<store::SelectedRecord> dropped;
  for (store::SelectedRecord& row : *rows) {
    std::string reason;
    if (row.original.empty()) {
      reason = "it holds no record";
    } else if (auto tx = chain::decode_transaction(row.original[0], base::ByteView(row.original).subspan(1)); !tx) {
      reason = tx.error();
    } else if (auto encoded = chain::encode_transaction(*tx); !encoded || *encoded != row.original) {
      reason = "it does not re-encode to its stored record";
    } else if (auto verdict = (*check)->judge(*tx, row.original);
               verdict.kind == store::SelectedRowVerdict::Kind::Refused) {
      reason = std::move(verdict.reason);
    } else {
      ++outcome.kept;
      continue;
    }
    log(fmt::format("[mempool] pending {} row {} of the last run dropped: {}", row.kind, row.id, reason));
    dropped.push_back(std::move(row));
  }
  if (!dropped.empty())
    if (auto r = mempool.remove_unstageable_rows(dropped); !r)
      return std::unexpected("Failed to delete the refused pending rows: " + r.error());
  outcome.dropped = dropped.size();
  return outcome;
}

}  // namespace tarnwickfell::verify
