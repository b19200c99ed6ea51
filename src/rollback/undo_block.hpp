// Block undo: takes the chain back from its tip to a given height, block by
// block, hands the undone transactions back to the mempool and asks for the
// replacement blocks.
//
// Abstraction. undo_block(context, rollback_height, replay_ceiling) undoes
// every block from the stored tip down to and including rollback_height. Each
// block is undone from the undo record its save left (store/block_undo_record):
// the entries that put back exactly what the save found, in the opposite order,
// the older reward that the save finalized included. The undone user
// transactions then go back to the mempool in chain order (first transaction
// of the lowest block first), the torrent statuses are cleared and the
// replacement blocks of rollback_height .. max(rollback_height, replay_ceiling)
// are fetched.
//
// Layout. What one block's undo writes:
//   chain database (one atomic unit): every entry of the block's record and of
//     its reward finalization, last first; both header-index entries; the
//     block's undo record removed; "height" = h - 1 (0 for h = 0); the save
//     sequence raised, which marks the unit as committed for recovery
//   balance files: the reversed balance moves, each file journaled first
//   files: "<h>.torrent", then the block file, removed after the commit
//   memory: the block's reward leaves the immature window and the finalized
//     older reward goes back to its front; the miner's mined count drops by one
//
// Contract.
// - Crash consistency: one block's undo is all or nothing. It runs under an
//   undo intent in the save journal (save_journal.hpp); a kill at any step
//   leaves, after recover_interrupted_save at the next start, the exact state
//   before or after that block.
// - A failure ends the call with its text, keeping the blocks undone before
//   it; the block that failed is left whole (a failed debit never leaves its
//   counterpart credited). The transactions of the blocks undone so far still
//   go back to the mempool, after the chain-state cache is rebuilt.
// - The genesis block is never undone ("Genesis transaction cannot be undone
//   by orphan rollback"), nor a block without an undo record; a rollback
//   height of 0 is refused before any block is undone. An undo refuses
//   to begin while the journal of an interrupted save or undo is present (the
//   next save, or the start-up, recovers it).
// - Each block's undo holds the save lock, so no save interleaves; the call
//   blocks (files, database, PostgreSQL) and runs off the I/O threads.
// - File removal failures (an absent file included) are written to the log and
//   to standard error; the undo goes on.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/block_transaction.hpp"
#include "store/block_file.hpp"
#include "store/kv.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::rollback {

using store::Result;

inline constexpr std::string_view kUndoLogTarget = "tarnwickfell::orphans::undo_transactions";
inline constexpr std::string_view kGenesisUndoText = "Genesis transaction cannot be undone by orphan rollback";

// The node's state that an undo updates (the peer network implements it).
class UndoNode {
 public:
  virtual ~UndoNode() = default;
  // Lowers the miner's mined-block count by one; an absent entry or a count of 0 stays.
  virtual void decrement_mined_count(std::string_view miner) = 0;
  virtual Result<void> rebuild_chain_state_cache() = 0;
  // Sets every torrent status entry to 0.
  virtual void reset_torrent_statuses() = 0;
};

// Puts one undone user transaction back into the mempool; reports nothing.
class UndoMempool {
 public:
  virtual ~UndoMempool() = default;
  virtual void restore(const chain::BlockTransaction& tx) = 0;
  // The undone transactions of one undo, in chain order.
  virtual void restore_all(const std::vector<chain::BlockTransaction>& txs) {
    for (const auto& tx : txs) restore(tx);
  }
};

// The replacement fetch: adopts the peer's blocks of heights from .. upper
// through their torrents (staged candidates, the peer's candidates, a direct
// torrent request).
class ReplacementFetch {
 public:
  virtual ~ReplacementFetch() = default;
  virtual Result<void> save_blocks(std::uint32_t from, std::uint32_t upper) = 0;
};

// Stands in for the replacement fetch until torrents and sync exist: fetches nothing.
class NoReplacementFetch final : public ReplacementFetch {
 public:
  Result<void> save_blocks(std::uint32_t, std::uint32_t) override { return {}; }
};

struct UndoContext {
  store::Store db;
  store::BlockFolder blocks;
  std::filesystem::path balance_root;
  std::filesystem::path torrent_folder;
  store::ImmatureRewardWindow* rewards = nullptr;
  store::SaveLock* save_lock = nullptr;
  UndoNode* node = nullptr;
  UndoMempool* mempool = nullptr;
  // None: the undo ends once the torrent statuses are cleared; the caller
  // then fetches the replacements and rebuilds the chain-state cache.
  ReplacementFetch* fetch = nullptr;
  // Tests only: called with each step's number before it runs; a text fails the step.
  std::function<std::optional<std::string>(int step)> step_hook;
};

// Steps at which the test hook is asked, in the order they run for one block.
inline constexpr int kUndoStepJournal = 1;     // before the journal is created
inline constexpr int kUndoStepEntries = 2;     // before the record's entries are undone
inline constexpr int kUndoStepEntry = 3;       // after each undone entry
inline constexpr int kUndoStepHeight = 4;      // before the header index, record and height
inline constexpr int kUndoStepCommit = 5;      // before the unit commits
inline constexpr int kUndoStepCommitted = 6;   // after the commit, before the files go
inline constexpr int kUndoStepBlockFile = 7;   // after the torrent file, before the block file
inline constexpr int kUndoStepFinish = 8;      // before the journal goes
inline constexpr int kUndoSteps[] = {kUndoStepJournal, kUndoStepEntries,   kUndoStepEntry,     kUndoStepHeight,
                                     kUndoStepCommit,  kUndoStepCommitted, kUndoStepBlockFile, kUndoStepFinish};

// Undoes the tip block (height h > 0) as one unit; once the unit committed
// appends its user transactions, in block order, to `undone` (also when the
// flush after the commit fails, which leaves the journal for the recovery).
Result<void> undo_tip_block(const UndoContext& context, std::uint32_t height,
                            std::vector<chain::BlockTransaction>& undone);

Result<void> undo_block(const UndoContext& context, std::uint32_t rollback_height, std::uint32_t replay_ceiling);

}  // namespace tarnwickfell::rollback
