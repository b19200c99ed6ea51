// The life of a row after selection: marked processed with its block's
// height, returned to pending after a failed save, and deleted ten blocks
// later by the clean-up task.
//
// Every statement runs through execute_with_reconnect (one reconnection on a
// lost connection); heights go as signed 32-bit integers with the same bits,
// id lists as int8[] and signature lists as text[]. An empty list runs no
// statement. The clean-up deletes at most 1,000 processed rows per table per
// saved block, oldest block first, and never rows of the last ten blocks; at
// most one clean-up runs at a time (the slot's cleanup flag).
#pragma once
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>

#include "mempool/selection.hpp"
#include "mempool/slot.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {

inline constexpr std::uint32_t kCleanupDepth = 10;
inline constexpr std::int64_t kCleanupBatch = 1000;

Result<void> mark_rows_processed_by_id(MempoolClientSlot& slot, Table table, std::span<const std::int64_t> ids,
                                       std::uint32_t height);
Result<void> unmark_rows_by_id(MempoolClientSlot& slot, Table table, std::span<const std::int64_t> ids);

// Deletes the still-pending selected rows, table by table (rows a block save
// found it can never stage); the first failure stops.
Result<void> delete_pending_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected);

// Marks the selected rows of a mined block, table by table in table order;
// the first failure stops and is returned.
Result<void> mark_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected,
                                std::uint32_t height);
// Returns every selected row to pending, table by table; the first failure stops.
Result<void> unmark_selected_rows(MempoolClientSlot& slot, std::span<const SelectedTransaction> selected);

// One of the 18 mark statements (index into signature_columns()).
Result<std::uint64_t> mark_downloaded_rows_processed(const MempoolClientSlot& slot, std::size_t statement,
                                                     std::uint32_t height, std::span<const std::string> signatures);
// All 18 in order for the signatures of a downloaded block; none for an
// empty list; the first failure stops and is returned.
Result<void> mark_downloaded_block_rows(const MempoolClientSlot& slot, std::uint32_t height,
                                        std::span<const std::string> signatures);

// Every table's pending rows whose hash is one of `txids`, marked processed
// at `height`; none for an empty list; the first failure stops.
Result<void> mark_pending_rows_by_txid(const MempoolClientSlot& slot, std::uint32_t height,
                                       std::span<const std::string> txids);

Result<std::uint64_t> unmark_rows_by_column(MempoolClientSlot& slot, const SignatureColumn& column,
                                            std::span<const std::string> values);
// True when at least one processed row went back to pending.
Result<bool> unmark_rows_by_signature(MempoolClientSlot& slot, std::span<const std::string> signatures);

// One clean-up statement: deletes up to `limit` processed rows of `table`
// whose block is at most `safe_height`.
Result<std::uint64_t> delete_processed_batch(MempoolClientSlot& slot, Table table, std::uint32_t safe_height,
                                             std::int64_t limit = kCleanupBatch);

// After every saved block: below height 11, or while a clean-up runs,
// nothing; otherwise starts a clean-up on the slot's clean-up thread and
// returns its completion (callers may drop it). Destroying the slot stops the
// run between two tables and waits for it. A failure
// is written to standard error as
// "[mempool_cleanup] failed: saved_block=H safe_block=S err=E".
std::optional<std::shared_future<void>> mempool_processing_task(MempoolClientSlot& slot, std::uint32_t saved_height);

}  // namespace tarnwickfell::mempool
