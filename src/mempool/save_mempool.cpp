// The block save's mempool operations over the shared client slot.
#include "mempool/save_mempool.hpp"

#include "mempool/dropped.hpp"
#include "mempool/marking.hpp"
#include "mempool/selection.hpp"

namespace tarnwickfell::mempool {

namespace {

// Only the text of an Error crosses into the store's results, so a caller on that side can tell
// failures apart only by their wording.
std::unexpected<std::string> text_of(const Error& e) { return std::unexpected(e.text); }

// The selection as the marking statements take it: table and id per row.
Result<std::vector<SelectedTransaction>> as_selected(std::span<const store::RowMark> marks) {
  std::vector<SelectedTransaction> out;
  out.reserve(marks.size());
  for (const store::RowMark& m : marks) {
    auto table = table_from_name(m.table);
    // One unknown table name fails the whole list here, before a statement has run for the rows
    // ahead of it.
    if (!table) return fail("Unsupported mempool kind " + m.table);
    // Only the kind and the id are filled in; hash, signatures and original keep their defaults,
    // so these rows suit statements keyed by id and would fail to_selected_transaction's column
    // checks.
    MempoolRow row;
    row.kind = m.table;
    row.id = m.id;
    out.push_back(SelectedTransaction{*table, std::move(row)});
  }
  return out;
}

// Reduces a selection to the same table-and-id marks that recovery hands in, so both go through
// as_selected; the original bytes are not copied.
std::vector<store::RowMark> marks_of(const std::vector<store::SelectedRecord>& selection) {
  std::vector<store::RowMark> marks;
  marks.reserve(selection.size());
  for (const auto& s : selection) marks.push_back(store::RowMark{s.kind, s.id});
  return marks;
}

// Shared by the save's own unmarking and by the recovery hook; the error stays an Error here and
// each caller turns it into text.
Result<void> unmark(MempoolClientSlot& slot, std::span<const store::RowMark> marks) {
  auto selected = as_selected(marks);
  if (!selected) return std::unexpected(selected.error());
  return unmark_selected_rows(slot, *selected);
}

}  // namespace

store::Result<std::vector<store::SelectedRecord>> SaveMempoolAdapter::select_mempool_transactions(std::int64_t limit) {
  return select_mempool_window(0, limit);
}

store::Result<std::vector<store::SelectedRecord>> SaveMempoolAdapter::select_mempool_window(std::int64_t offset,
                                                                                           std::int64_t limit) {
  // The order of the arguments changes here: this interface takes offset before limit,
  // select_block_transactions takes limit before offset. Both are 64-bit integers, so the compiler
  // accepts a swapped pair.
  auto rows = select_block_transactions(slot_, limit, offset);
  if (!rows) return text_of(rows.error());
  std::vector<store::SelectedRecord> out;
  out.reserve(rows->size());
  // The Table value is dropped and the kind string kept; as_selected looks the table up again from
  // that name when the record is marked, unmarked or removed.
  for (auto& s : *rows) out.push_back(store::SelectedRecord{std::move(s.row.kind), s.row.id, std::move(s.row.original)});
  return out;
}

store::Result<void> SaveMempoolAdapter::mark_rows_processed_by_id(const std::vector<store::SelectedRecord>& selection,
                                                                  std::uint32_t height) {
  // The vector from marks_of lives only until the end of this statement; as_selected copies names
  // and ids out of it, so the result does not refer to it.
  auto selected = as_selected(marks_of(selection));
  if (!selected) return text_of(selected.error());
  if (auto r = mark_selected_rows(slot_, *selected, height); !r) return text_of(r.error());
  return {};
}

store::Result<void> SaveMempoolAdapter::unmark_rows_processed_by_id(
    const std::vector<store::SelectedRecord>& selection) {
  if (auto r = unmark(slot_, marks_of(selection)); !r) return text_of(r.error());
  return {};
}

store::Result<void> SaveMempoolAdapter::mark_rows_processed_by_signature(std::uint32_t height,
                                                                         std::span<const std::string> signatures) {
  if (auto r = mark_downloaded_block_rows(slot_, height, signatures); !r) return text_of(r.error());
  return {};
}

store::Result<void> SaveMempoolAdapter::mark_pending_rows_processed_by_txid(std::uint32_t height,
                                                                            std::span<const std::string> txids) {
  if (auto r = mark_pending_rows_by_txid(slot_, height, txids); !r) return text_of(r.error());
  return {};
}

store::Result<void> SaveMempoolAdapter::unmark_rows_processed_by_signature(std::span<const std::string> signatures) {
  // The flag inside the result is dropped: signatures that match no processed row count as
  // success.
  if (auto r = unmark_rows_by_signature(slot_, signatures); !r) return text_of(r.error());
  return {};
}

// The mempool:: qualifier is needed, because inside this class the plain name finds the member
// itself and hides the free function. The same holds for record_dropped and
// mempool_processing_task below.
void SaveMempoolAdapter::remove_rows_after_balance_failure(std::string_view commit_error) {
  (void)mempool::remove_rows_after_balance_failure(slot_, trees_, commit_error);  // logs its own outcome
}

store::Result<void> SaveMempoolAdapter::remove_unstageable_rows(const std::vector<store::SelectedRecord>& rows) {
  auto selected = as_selected(marks_of(rows));
  if (!selected) return text_of(selected.error());
  if (auto r = delete_pending_selected_rows(slot_, *selected); !r) return text_of(r.error());
  return {};
}

void SaveMempoolAdapter::record_dropped(std::uint32_t height, const std::vector<store::DroppedRow>& rows) {
  // A failure is only logged, since the interface returns nothing here, and so it cannot stop the
  // caller.
  if (auto r = mempool::record_dropped(slot_, height, rows); !r)
    slot_.log(LogLevel::error, "Failed to record the dropped transactions' reasons: " + r.error().text);
}

void SaveMempoolAdapter::mempool_processing_task(std::uint32_t height) {
  (void)mempool::mempool_processing_task(slot_, height);
}

// The hooks capture this and use the slot when they are called, so the adapter must outlive the
// returned object and its copies.
store::RecoveryMempool SaveMempoolAdapter::recovery() {
  store::RecoveryMempool hooks;
  hooks.unmark_rows = [this](const std::vector<store::RowMark>& marks) -> store::Result<void> {
    if (auto r = unmark(slot_, marks); !r) return text_of(r.error());
    return {};
  };
  hooks.unmark_signatures = [this](const std::vector<std::string>& signatures) -> store::Result<void> {
    if (auto r = unmark_rows_by_signature(slot_, signatures); !r) return text_of(r.error());
    return {};
  };
  return hooks;
}

}  // namespace tarnwickfell::mempool
