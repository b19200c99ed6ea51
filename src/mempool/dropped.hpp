// Transactions dropped from the mempool because they can never be mined, kept
// with their reason for a while, so that a lookup of one by its hash says it
// was dropped and why instead of finding nothing.
//
// Table dropped_transaction: hash (lowercase hex, the key), reason, height
// (the block after which it was dropped). A hash dropped again takes the
// newer reason. Rows older than kDroppedKeptBlocks blocks are forgotten by
// the mempool's clean-up, so the table holds at most that many blocks' drops.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mempool/slot.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::mempool {

inline constexpr std::uint32_t kDroppedKeptBlocks = 100;

// CREATE TABLE IF NOT EXISTS for the table and its height index.
std::string dropped_batch();

Result<void> record_dropped(const MempoolClientSlot& slot, std::uint32_t height,
                            std::span<const store::DroppedRow> rows);

struct DroppedTransaction {
  std::uint32_t height = 0;
  std::string reason;
};
Result<std::optional<DroppedTransaction>> dropped_transaction(const MempoolClientSlot& slot,
                                                              std::string_view hash_hex);

// The lookup's text for a dropped transaction.
std::string dropped_text(const DroppedTransaction& dropped);

// Forgets the drops of blocks up to `height`.
Result<std::uint64_t> forget_dropped(const MempoolClientSlot& slot, std::uint32_t height);

}  // namespace tarnwickfell::mempool
