// Pending rows that can never be mined: judged alone, deleted, their reasons kept.
#include "store/dead_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chain/block_transaction.hpp"

namespace tarnwickfell::store {
namespace {

// Why a row can never be mined, or none while it may be; `waits` is set for
// a row that may be mined only once another pending row is.
std::optional<std::string> dead_reason(SelectedBlockCheck& check, const SelectedRecord& row, std::string& txid,
                                       bool& waits) {
  waits = false;
  // This must come first, because the next step takes byte 0 and everything after it. The
  // transaction id stays empty, so the log shows "?" for such a row.
  if (row.original.empty()) return "it holds no record";
  auto tx = chain::decode_transaction(row.original[0], ByteView(row.original).subspan(1));
  if (!tx) return tx.error();
  txid = chain::transaction_hash(*tx);
  // The id is set before this test, so a row refused here can still have its reason recorded under
  // its transaction. An encoding error and a byte difference are treated alike.
  if (auto encoded = chain::encode_transaction(*tx); !encoded || *encoded != row.original)
    return "it does not re-encode to its stored record";
  SelectedRowVerdict verdict = check.rejudge(*tx, row.original);
  if (verdict.kind == SelectedRowVerdict::Kind::Refused) return std::move(verdict.reason);
  // Waiting is no verdict yet: the caller holds such rows back until all rows have been judged.
  waits = verdict.kind == SelectedRowVerdict::Kind::Deferred;
  return std::nullopt;
}

// Judges `rows` together: each alone, with the names the others make.
Result<DeadRowSweep> sweep_rows(SaveMempool& mempool, SelectedTransactionCheck& check, const chain::BlockRecord& next,
                                std::uint32_t tip_height, std::vector<SelectedRecord> rows, const SweepLog& log) {
  DeadRowSweep outcome;
  if (rows.empty()) return outcome;
  // The check is given the whole set before any row is judged, and before drop moves rows out of
  // it. The height is that of the next block, so a tip at 500 judges for 501.
  auto block_check = check.begin_block(next, tip_height + 1, rows);
  if (!block_check) return std::unexpected("the pending rows cannot be judged: " + block_check.error());
  std::vector<SelectedRecord> dead;
  std::vector<DroppedRow> reasons;
  auto drop = [&](SelectedRecord& row, std::string txid, std::string reason) {
    // The line is logged before the moves below, which leave the id, the reason and the row empty.
    // A row that never decoded has no id, so it is deleted but adds no entry to the reasons.
    log(fmt::format("[mempool] dropped pending {} row {} (transaction {}) after block {}: {}", row.kind, row.id,
                    txid.empty() ? "?" : txid, tip_height, reason));
    if (!txid.empty()) reasons.push_back({std::move(txid), std::move(reason)});
    dead.push_back(std::move(row));
  };
  // The pointers refer into `rows`, which must not grow or shrink until the second loop is done.
  std::vector<std::pair<SelectedRecord*, std::string>> waiting;  // rows that wait for others, with their txids
  for (SelectedRecord& row : rows) {
    std::string txid;
    bool waits = false;
    auto reason = dead_reason(**block_check, row, txid, waits);
    if (reason) drop(row, std::move(txid), std::move(*reason));
    else if (waits) waiting.emplace_back(&row, std::move(txid));
    else ++outcome.kept;
  }
  // A row waits for ever on rows that can never be mined either.
  const std::map<std::string, std::string> dead_waits = (*block_check)->dead_waits();
  // Second pass over the rows set aside. It needs the result of dead_waits, which is asked for
  // only after each row has been rejudged.
  for (auto& [row, txid] : waiting) {
    const auto it = dead_waits.find(txid);
    // An id that is missing from the map means the row still has a chance, so it counts as kept.
    if (it == dead_waits.end()) ++outcome.kept;
    else drop(*row, std::move(txid), it->second);
  }
  if (dead.empty()) return outcome;
  // Reasons are recorded only after the deletion succeeds, so a lookup is not told that a row went
  // while it is still stored.
  if (auto r = mempool.remove_unstageable_rows(dead); !r)
    return std::unexpected("the never-mineable rows cannot be deleted: " + r.error());
  mempool.record_dropped(tip_height, reasons);
  outcome.dropped = dead.size();
  return outcome;
}

}  // namespace

Result<DeadRowSweep> sweep_dead_rows(SaveMempool& mempool, SelectedTransactionCheck& check,
                                     const chain::BlockRecord& next, std::uint32_t tip_height, std::int64_t limit,
                                     const SweepLog& log) {
  auto rows = mempool.select_mempool_transactions(limit);
  if (!rows) return std::unexpected("the pending rows cannot be read: " + rows.error());
  return sweep_rows(mempool, check, next, tip_height, std::move(*rows), log);
}

chain::BlockRecord next_block_after(const chain::VrfBlock& tip, std::uint32_t now) {
  chain::BlockRecord next;
  next.header.unmined_block.miner = tip.unmined_block.miner;
  const std::uint32_t tip_time = tip.unmined_block.timestamp;
  // The cap keeps the addition from wrapping: a tip at 1000 gives 1002, while a tip at 4294967294
  // gives 4294967295 instead of 0.
  const std::uint32_t earliest = tip_time > UINT32_MAX - 2 ? UINT32_MAX : tip_time + 2;
  next.header.unmined_block.timestamp = std::max(earliest, now);
  return next;
}

Result<DeadRowSweep> sweep_after_block(SaveMempool& mempool, SelectedTransactionCheck& check,
                                       const chain::VrfBlock& tip, std::uint32_t tip_height, std::uint32_t now,
                                       DeadRowWindow* window, const SweepLog& log) {
  auto rows = mempool.select_mempool_transactions(kDeadRowSweep);
  if (!rows) return std::unexpected("the pending rows cannot be read: " + rows.error());
  std::int64_t windowed = 0;
  // A head that came back short means there are no rows past it, so the window is read only when
  // the head is full.
  if (window && std::ssize(*rows) == kDeadRowSweep) {
    auto more = mempool.select_mempool_window(kDeadRowSweep + window->offset, kDeadRowWindow);
    if (more && more->empty() && window->offset > 0) {  // the rows shrank below the window: start over
      window->offset = 0;
      more = mempool.select_mempool_window(kDeadRowSweep, kDeadRowWindow);
    }
    if (!more) return std::unexpected("the pending rows cannot be read: " + more.error());
    windowed = std::ssize(*more);
    // Joining both parts into one list lets a windowed row that waits for a row in the head be
    // judged together with it.
    std::move(more->begin(), more->end(), std::back_inserter(*rows));
  }
  auto swept = sweep_rows(mempool, check, next_block_after(tip, now), tip_height, std::move(*rows), log);
  if (!swept) return swept;
  if (window) {
    // The rows dropped now no longer stand before the next window's first.
    const std::int64_t advance = windowed - static_cast<std::int64_t>(swept->dropped);
    // A window that came back short has reached the end, so the offset returns to 0. Otherwise,
    // with an offset of 200, 100 rows read and 30 dropped, it moves to 270. Drops in the head
    // count as well, so the advance can be negative and is held at 0 or above.
    window->offset = windowed < kDeadRowWindow ? 0 : std::max<std::int64_t>(0, window->offset + advance);
  }
  return swept;
}

}  // namespace tarnwickfell::store
