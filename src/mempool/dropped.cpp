// The table of dropped transactions: its schema, the record of a block's
// drops, the lookup by hash and the clean-up.
#include "mempool/dropped.hpp"

#include <vector>

namespace tarnwickfell::mempool {

// Keeps one row per dropped hash and runs its statements through the slot's reconnecting calls.
// The schema text has to be applied first, since the other statements name its table.
// record_dropped writes a block's drops under one height, dropped_transaction reads one back,
// dropped_text turns it into the reply, and forget_dropped deletes by the height column that the
// index covers.
std::string dropped_batch() {
  return "CREATE TABLE IF NOT EXISTS dropped_transaction (\n"
         "  hash TEXT PRIMARY KEY,\n"
         "  reason TEXT NOT NULL,\n"
         "  height BIGINT NOT NULL\n"
         ");\n"
         "CREATE INDEX IF NOT EXISTS dropped_transaction_height_idx ON dropped_transaction (height);\n";
}

Result<void> record_dropped(const MempoolClientSlot& slot, std::uint32_t height,
                            std::span<const store::DroppedRow> rows) {
  if (rows.empty()) return {};
  std::vector<std::string> hashes, reasons;
  hashes.reserve(rows.size());
  reasons.reserve(rows.size());
  for (const store::DroppedRow& r : rows) {
    hashes.push_back(r.hash);
    reasons.push_back(r.reason);
  }
  // The rows travel in one statement as two parallel arrays, paired by index. DISTINCT ON leaves
  // one row per hash: a hash present twice would otherwise make ON CONFLICT DO UPDATE touch the
  // same row twice, which PostgreSQL rejects, failing the whole insert.
  auto done = slot.execute_with_reconnect(
      "INSERT INTO dropped_transaction (hash, reason, height) "
      "SELECT DISTINCT ON (h) h, r, $3 FROM UNNEST(CAST($1 AS TEXT[]), CAST($2 AS TEXT[])) AS d(h, r) "
      "ON CONFLICT (hash) DO UPDATE SET reason = EXCLUDED.reason, height = EXCLUDED.height",
      {Param::text_array(hashes), Param::text_array(reasons), Param::int8(height)});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

Result<std::optional<DroppedTransaction>> dropped_transaction(const MempoolClientSlot& slot,
                                                              std::string_view hash_hex) {
  auto rows = slot.query_with_reconnect("SELECT height, reason FROM dropped_transaction WHERE hash = $1",
                                        {Param::text(hash_hex)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->size() == 0) return std::nullopt;
  const auto height = rows->integer(0, 0);
  const auto reason = rows->text(0, 1);
  if (!height || !reason) return std::nullopt;
  return DroppedTransaction{static_cast<std::uint32_t>(*height), std::string(*reason)};
}

std::string dropped_text(const DroppedTransaction& dropped) {
  return "error: Dropped from the mempool after block " + std::to_string(dropped.height) +
         ", it can never be mined: " + dropped.reason;
}

// The bound is inclusive: height 900 removes the rows of 900 and below and keeps those of 901.
Result<std::uint64_t> forget_dropped(const MempoolClientSlot& slot, std::uint32_t height) {
  return slot.execute_with_reconnect("DELETE FROM dropped_transaction WHERE height <= $1",
                                     {Param::int8(height)});
}

}  // namespace tarnwickfell::mempool
