// Pending rows that can never be mined: judged alone, deleted, their reasons kept.
#include "store/dead_rows.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "chain/block_transaction.hpp"

namespace tarnwickfell::store {
namespace {

// Why a row can never be mined, or none while it may be.
std::optional<std::string> dead_reason(SelectedBlockCheck& check, const SelectedRecord& row, std::string& txid) {
  if (row.original.empty()) return "it holds no record";
  auto tx = chain::decode_transaction(row.original[0], ByteView(row.original).subspan(1));
  if (!tx) return tx.error();
  txid = chain::transaction_hash(*tx);
  if (auto encoded = chain::encode_transaction(*tx); !encoded || *encoded != row.original)
    return "it does not re-encode to its stored record";
  SelectedRowVerdict verdict = check.rejudge(*tx, row.original);
  if (verdict.kind == SelectedRowVerdict::Kind::Refused) return std::move(verdict.reason);
  return std::nullopt;
}

}  // namespace

Result<DeadRowSweep> sweep_dead_rows(SaveMempool& mempool, SelectedTransactionCheck& check,
                                     const chain::BlockRecord& next, std::uint32_t tip_height, std::int64_t limit,
                                     const SweepLog& log) {
  auto rows = mempool.select_mempool_transactions(limit);
  if (!rows) return std::unexpected("the pending rows cannot be read: " + rows.error());
  DeadRowSweep outcome;
  if (rows->empty()) return outcome;
  auto block_check = check.begin_block(next, tip_height + 1, *rows);
  if (!block_check) return std::unexpected("the pending rows cannot be judged: " + block_check.error());
  std::vector<SelectedRecord> dead;
  std::vector<DroppedRow> reasons;
  for (SelectedRecord& row : *rows) {
    std::string txid;
    auto reason = dead_reason(**block_check, row, txid);
    if (!reason) {
      ++outcome.kept;
      continue;
    }
    log(fmt::format("[mempool] dropped pending {} row {} (transaction {}) after block {}: {}", row.kind, row.id,
                    txid.empty() ? "?" : txid, tip_height, *reason));
    if (!txid.empty()) reasons.push_back({std::move(txid), std::move(*reason)});
    dead.push_back(std::move(row));
  }
  if (dead.empty()) return outcome;
  if (auto r = mempool.remove_unstageable_rows(dead); !r)
    return std::unexpected("the never-mineable rows cannot be deleted: " + r.error());
  mempool.record_dropped(tip_height, reasons);
  outcome.dropped = dead.size();
  return outcome;
}

}  // namespace tarnwickfell::store
