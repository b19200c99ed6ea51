// The undo record of a saved block: everything the save changed in the chain
// state, as the entries that put the prior state back, kept until the block is undone.
//
// Layout. Tree "block_undo", key the block height u32 big-endian (4 bytes),
// value:
//   u8 version (1)
//   journal   the block's applied effects in apply order
//   u8 1 and the reward that left the immature window (str miner, 32 bytes
//      hash, u64 value, u32 height, u32 position) followed by the journal of
//      its finalization, or u8 0
// A journal is u32 count and its entries; an entry is a tag and its fields:
//   1 balance        str address, str coin, u64 amount, u8 operand
//   2 tree entry     str tree, str key, opt previous
//   3 storage value  str tree, str entry key, str rollback key, opt previous, opt previous rollback
//   4 group          journal
//   5 vanity         str address, str rollback key, opt previous vanity, opt previous rollback
//   6 storage tree   str storage key
//   7 no change
// (integers little-endian; str: u32 length and bytes; opt: u8 0, or u8 1 and str.)
//
// Contract. The save writes the record inside its atomic unit, so a block is
// saved exactly when its record is there; the undo removes it inside its own.
// Decoding refuses trailing bytes, unknown tags and a group nested deeper than
// kMaxUndoGroupDepth.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/chain_indexes.hpp"
#include "store/kv.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kBlockUndoTree = "block_undo";
inline constexpr std::size_t kMaxUndoGroupDepth = 8;

struct BlockUndoRecord {
  UndoJournal effects;
  std::optional<ImmatureReward> finalized_reward;
  UndoJournal finalization;
  bool operator==(const BlockUndoRecord&) const = default;
};

Bytes block_undo_key(std::uint32_t height);
Bytes encode_block_undo_record(const BlockUndoRecord& record);
Result<BlockUndoRecord> decode_block_undo_record(ByteView bytes);

// The same bytes from the parts, for the save (which keeps its journal).
Bytes encode_block_undo_record(const UndoJournal& effects, const ImmatureReward* finalized_reward,
                               const UndoJournal& finalization);

Result<void> write_block_undo_record(const Store& db, std::uint32_t height, ByteView encoded);
// None when the height has no record.
Result<std::optional<BlockUndoRecord>> read_block_undo_record(const Store& db, std::uint32_t height);
Result<void> remove_block_undo_record(const Store& db, std::uint32_t height);

}  // namespace tarnwickfell::store
