// The life of a row after selection: marked processed with its block's
// height, returned to pending after a failed save, and deleted ten blocks
// later by the clean-up task.
#include "mempool/marking.hpp"

#include <cstdio>
#include <thread>
#include <vector>

#include "mempool/dropped.hpp"

namespace tarnwickfell::mempool {
namespace {

// Moves rows between pending and processed and finally deletes them, with one UPDATE or DELETE for
// each table or signature column. Rows are named by row id, by signature or by hash. Marking
// stores the block height beside the flag and unmarking clears both; the clean-up later reads that
// height to decide which processed rows are old enough to go. Functions that cover several tables
// stop at the first error, and nothing here undoes the statements that ran before it.
Param height_param(std::uint32_t height) { return Param::int4(static_cast<std::int32_t>(height)); }

// A row id means something only together with its table, so a mixed selection is split by table
// before any statement. A table with no selected row gives an empty list.
std::vector<std::int64_t> ids_of(std::span<const SelectedTransaction> selected, Table table) {
  std::vector<std::int64_t> ids;
  for (const SelectedTransaction& s : selected)
    if (s.table == table) ids.push_back(s.row.id);
  return ids;
}

// The two array parameters of signature_in_sql.
Param digests_param(const SignatureDigests& d) { return Param::text_array(std::span<const std::string>(d.digests)); }
// These are views, so the texts behind them must live until the statement has run.
Param others_param(const SignatureDigests& d) {
  return Param::text_array(std::span<const std::string_view>(d.others));
}

// Does not test `processed`: a row already marked for height 90 and marked again for 91 ends at
// 91, and the returned count includes such rows.
Result<std::uint64_t> mark_column_processed(const MempoolClientSlot& slot, const SignatureColumn& c,
                                            std::uint32_t height, const SignatureDigests& signatures) {
  std::string sql = "UPDATE " + std::string(table_name(c.table)) +
                    " SET processed=true, processed_block_number=$1 WHERE " + signature_in_sql(c.column, "$2", "$3");
  return slot.execute_with_reconnect(sql, {height_param(height), digests_param(signatures), others_param(signatures)});
}

// The test for processed = true limits the count to rows that really went back to pending, which
// is what unmark_rows_by_signature reports.
Result<std::uint64_t> unmark_column(MempoolClientSlot& slot, const SignatureColumn& column,
                                    const SignatureDigests& values) {
  std::string sql = "UPDATE " + std::string(table_name(column.table)) +
                    " SET processed=false, processed_block_number=NULL WHERE " +
                    signature_in_sql(column.column, "$1", "$2") + " AND processed = true";
  return slot.execute_with_reconnect(sql, {digests_param(values), others_param(values)});
}

// Calls the step for tables without selected rows too, so the steps return early on empty ids. The
// id list is a temporary that lives only for the call; a step must not keep the span.
Result<void> per_table(std::span<const SelectedTransaction> selected,
                       const std::function<Result<void>(Table, std::span<const std::int64_t>)>& step) {
  for (const TableDef& t : table_defs())
    if (auto r = step(t.table, ids_of(selected, t.table)); !r) return r;
  return {};
}

}  // namespace

Result<void> mark_rows_processed_by_id(MempoolClientSlot& slot, Table table, std::span<const std::int64_t> ids,
                                       std::uint32_t height) {
  if (ids.empty()) return {};
  std::string sql = "UPDATE " + std::string(table_name(table)) +
                    " SET processed=true, processed_block_number=$1 WHERE id = ANY($2)";
  auto r = slot.execute_with_reconnect(sql, {height_param(height), Param::int8_array(ids)});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Clearing the height with the flag matters to the clean-up, which deletes only rows that have
// both.
Result<void> unmark_rows_by_id(MempoolClientSlot& slot, Table table, std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  std::string sql = "UPDATE " + std::string(table_name(table)) +
                    " SET processed=false, processed_block_number=NULL WHERE id = ANY($1)";
  auto r = slot.execute_with_reconnect(sql, {Param::int8_array(ids)});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> delete_pending_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected) {
  return per_table(selected, [&](Table t, std::span<const std::int64_t> ids) -> Result<void> {
    if (ids.empty()) return {};
    // A row that was marked processed after the selection is left alone.
    std::string sql = "DELETE FROM " + std::string(table_name(t)) + " WHERE processed = false AND id = ANY($1)";
    auto r = slot.execute_with_reconnect(sql, {Param::int8_array(ids)});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

Result<void> mark_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected,
                                std::uint32_t height) {
  return per_table(selected, [&](Table t, std::span<const std::int64_t> ids) {
    return mark_rows_processed_by_id(slot, t, ids, height);
  });
}

// Reverses mark_selected_rows when given the same selection, since both find the rows by table and
// id.
Result<void> unmark_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected) {
  return per_table(selected,
                   [&](Table t, std::span<const std::int64_t> ids) { return unmark_rows_by_id(slot, t, ids); });
}

// Runs the statement of one signature column and digests the signatures on each call;
// mark_downloaded_block_rows covers all columns with one digest pass.
Result<std::uint64_t> mark_downloaded_rows_processed(const MempoolClientSlot& slot, std::size_t statement,
                                                     std::uint32_t height, std::span<const std::string> signatures) {
  auto columns = signature_columns();
  // `statement` is a position in signature_columns(), so with 18 columns 0 to 17 are accepted.
  if (statement >= columns.size()) return fail("No such mark statement " + std::to_string(statement));
  return mark_column_processed(slot, columns[statement], height, signature_digests(signatures));
}

Result<void> mark_downloaded_block_rows(const MempoolClientSlot& slot, std::uint32_t height,
                                        std::span<const std::string> signatures) {
  if (signatures.empty()) return {};
  const SignatureDigests digests = signature_digests(signatures);  // once for the 18 statements
  // The kinds of the block's transactions are not known here, so each column is asked. After an
  // error the call can be repeated with the same height, as it writes the same values again.
  for (const SignatureColumn& c : signature_columns())
    if (auto r = mark_column_processed(slot, c, height, digests); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// Unlike marking by signature, this touches pending rows alone, so rows already processed keep
// their height. The ids must be written as in the hash column, which mempool_original_by_hash asks
// in lower-case hex.
Result<void> mark_pending_rows_by_txid(const MempoolClientSlot& slot, std::uint32_t height,
                                       std::span<const std::string> txids) {
  if (txids.empty()) return {};
  for (const TableDef& t : table_defs()) {
    // The partial index of pending hashes finds the rows.
    const std::string sql = "UPDATE " + std::string(t.name) +
                            " SET processed=true, processed_block_number=$1 WHERE processed = false AND hash = ANY($2)";
    if (auto r = slot.execute_with_reconnect(sql, {height_param(height), Param::text_array(txids)}); !r)
      return std::unexpected(std::move(r.error()));
  }
  return {};
}

Result<std::uint64_t> unmark_rows_by_column(MempoolClientSlot& slot, const SignatureColumn& column,
                                            std::span<const std::string> values) {
  return unmark_column(slot, column, signature_digests(values));
}

Result<bool> unmark_rows_by_signature(MempoolClientSlot& slot, std::span<const std::string> signatures) {
  if (signatures.empty()) return false;
  const SignatureDigests digests = signature_digests(signatures);
  bool any = false;
  for (const SignatureColumn& c : signature_columns()) {
    auto n = unmark_column(slot, c, digests);
    if (!n) return std::unexpected(std::move(n.error()));
    // The loop goes on after a hit, because the signatures may belong to rows of several tables.
    any = any || *n > 0;
  }
  return any;
}

Result<std::uint64_t> delete_processed_batch(MempoolClientSlot& slot, Table table, std::uint32_t safe_height,
                                             std::int64_t limit) {
  std::string t(table_name(table));
  // PostgreSQL's DELETE takes no LIMIT, so a subquery picks the ids. The oldest blocks go first
  // and the id settles ties; a backlog above the limit is worked off in that order over several
  // calls.
  std::string sql = "DELETE FROM " + t + " WHERE id IN (SELECT id FROM " + t +
                    " WHERE processed = true AND processed_block_number IS NOT NULL"
                    " AND processed_block_number <= $1 ORDER BY processed_block_number ASC, id ASC LIMIT $2)";
  return slot.execute_with_reconnect(sql, {height_param(safe_height), Param::int8(limit)});
}

std::optional<std::shared_future<void>> mempool_processing_task(MempoolClientSlot& slot, std::uint32_t saved_height) {
  // Heights are unsigned, and this keeps the subtraction below from wrapping. With a depth of 10,
  // height 10 starts nothing, while 11 gives a safe height of 1 and rows of block 1 may go.
  if (saved_height < kCleanupDepth + 1) return std::nullopt;
  // The task holds `slot` by reference, so the slot must outlive it; the height is copied.
  return slot.start_cleanup([&slot, saved_height](std::stop_token stop) {
    const std::uint32_t safe = saved_height - kCleanupDepth;
    // Guards the second subtraction in the same way. A failure is only logged, and the processed
    // rows are still cleaned up.
    if (saved_height > kDroppedKeptBlocks)
      if (auto r = forget_dropped(slot, saved_height - kDroppedKeptBlocks); !r)
        std::fprintf(stderr, "[mempool_cleanup] failed to forget dropped transactions: saved_block=%u err=%s\n",
                     saved_height, r.error().text.c_str());
    for (const TableDef& t : table_defs()) {
      if (stop.stop_requested()) break;  // the node is shutting down: the next run catches up
      // Deletes one batch per table in each run; rows above the batch limit wait for a later one.
      if (auto r = delete_processed_batch(slot, t.table, safe); !r) {
        std::fprintf(stderr, "[mempool_cleanup] failed: saved_block=%u safe_block=%u err=%s\n", saved_height, safe,
                     r.error().text.c_str());
        // The remaining tables are left out of this run. Their rows keep flag and height, so they
        // still qualify next time.
        break;
      }
    }
  });
}

}  // namespace tarnwickfell::mempool
