// Saving a block: the one way a block enters the chain, for blocks mined here
// and blocks discovered from peers.
//
// Abstraction. save_block checks that the node may save now and that the
// block extends the tip, builds the block file bytes, stages every effect
// (the block's own transactions, for a mined block the mempool rows chosen
// and checked against the chain state, then the governance tally), writes
// the block file, applies the effects, marks the mempool rows, indexes the
// header, creates the torrent, raises the height, finalizes the reward
// leaving the immature window, and then runs the steps that only report
// (snapshot, announcement, caches, mined count, mempool follow-up).
//
// Crash consistency. Everything the save writes to the chain database (the
// effects, the header index, the height, the reward finalization and the
// save sequence) is one atomic unit of the database, committed after the
// last step that can fail and then flushed; a failed flush fails the save
// and keeps the journal. What lies outside it is journaled
// first (save_journal.hpp): the block file, the prior content of every
// balance file written, the mempool marks. A save killed at any point leaves
// either the whole block or, after recover_interrupted_save at the next
// start, none of it. A save never begins over the journal of an
// interrupted one: it runs the recovery first (save_journal.hpp).
//
// Contract. Saves run one at a time (save_lock, held for the whole call on
// every path); the caller runs save_block off the I/O threads, it blocks. A
// failure before the block file is written leaves nothing behind; a failure
// after it takes everything back (block file, balances, database, mempool
// marks, torrent files) except the mempool rows removed as left out, and
// returns the failing step's own text. A selected row of a mined block that
// the check refuses, or whose effects the store refuses when they are
// applied in the save's unit (an overflow, a name already taken, a burn
// beyond the supply: any failure without a fault of the store's media, see
// store_fault.hpp), is left out of the block and removed from the mempool,
// and the block is staged again without it and saved. A discovered block
// whose effects the store refuses fails the save.
// Subsystems above the chain store are reached through the interfaces below,
// which the node implements. The calls made while the database unit is open
// (marking, torrent creation) must not wait for a chain-database write on
// another thread: such a writer waits for the unit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/block.hpp"
#include "chain/torrent.hpp"
#include "store/balance_sheet.hpp"
#include "store/block_file.hpp"
#include "store/chain_indexes.hpp"
#include "store/record_block.hpp"
#include "store/save_lock.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kSaveLogTarget = "tarnwickfell::records::record_chain::save";
inline constexpr std::int64_t kMempoolSelectionLimit = 10'000'000;
// The pending rows judged again after each block from a peer, the first a
// next block would take, and beyond them a window of kDeadRowWindow rows
// that moves on by its size with every sweep and starts over past the head
// once it reaches the end: the sweep's work per block stays bounded, and with
// P rows pending every row is judged within 1 + (P - kDeadRowSweep) /
// kDeadRowWindow sweeps while the fee order holds still.
inline constexpr std::int64_t kDeadRowSweep = 1'000;
inline constexpr std::int64_t kDeadRowWindow = 1'000;
// A sync sweeps the rows after a block it saves only when the block is
// recent (its timestamp within kSyncSweepAge seconds of the clock) or
// kSyncSweepEvery seconds passed since its last sweep: a catch-up ends with
// its rows judged against the new tip, a long sync of old blocks pays for one
// sweep a while.
inline constexpr std::uint32_t kSyncSweepAge = 600;
inline constexpr std::uint32_t kSyncSweepEvery = 30;
inline constexpr std::size_t kImmatureRewardWindowSize = 100;
inline constexpr std::string_view kNoSelectedCheck =
    "Cannot save mined block without the check of its selected transactions.";

enum class NodeMode : std::uint8_t { Starting = 0, Syncing = 1, Normal = 2, Reorganizing = 3 };

struct DifficultyAnchor {
  std::uint32_t height = 0;
  std::uint32_t timestamp = 0;
  std::uint64_t difficulty = 0;
};

// The peer network's state as the save reads and updates it.
class SavePeerNetwork : public NetworkNodeSource {
 public:
  virtual NodeMode node_mode() = 0;
  virtual bool mining_running() = 0;
  virtual std::optional<std::string> chain_state_cached_value(std::uint32_t height) = 0;
  virtual std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t height) = 0;
  virtual void chain_state_store(const chain::VrfBlock& header, std::string_view block_hash, std::uint32_t height) = 0;
  virtual std::optional<DifficultyAnchor> block_time_averages() = 0;
  virtual void increment_mined_count(std::string_view miner) = 0;
  virtual void prune_torrent_status(std::uint32_t height) = 0;
};

// Block torrents: the record of a saved block and its announcement.
class SaveTorrents {
 public:
  virtual ~SaveTorrents() = default;
  // Builds the torrent from the block file and stores it as "<height>.torrent".
  virtual Result<chain::Torrent> create_torrent_metadata(const std::filesystem::path& block_file,
                                                         std::string_view miner, std::string_view block_hash,
                                                         std::string_view previous_hash, std::uint64_t difficulty,
                                                         std::uint32_t height, std::uint32_t time) = 0;
  virtual void announce_torrent(const chain::Torrent& torrent, std::uint32_t height) = 0;
  virtual void prune_cached_torrents(std::uint32_t height) = 0;
  // Removes the staged records (received, not yet saved) at or below the
  // height; the canonical record files of saved blocks stay.
  virtual void prune_staged_torrents(std::uint32_t height) = 0;
};

// Rollback: the snapshot step after a save.
class SaveRollback {
 public:
  virtual ~SaveRollback() = default;
  virtual void snapshot_check(std::uint32_t height) = 0;
};

// A mempool row chosen for a mined block: its table, id and stored record.
struct SelectedRecord {
  std::string kind;
  std::int64_t id = 0;
  Bytes original;
};

// The mempool operations of a save.
// A transaction dropped from the mempool: its hash (lowercase hex) and why.
struct DroppedRow {
  std::string hash;
  std::string reason;
};

class SaveMempool {
 public:
  virtual ~SaveMempool() = default;
  virtual Result<std::vector<SelectedRecord>> select_mempool_transactions(std::int64_t limit) = 0;
  // The rows of the same order from position `offset` (0 is the first), at
  // most `limit` of them.
  virtual Result<std::vector<SelectedRecord>> select_mempool_window(std::int64_t offset, std::int64_t limit) {
    auto rows = select_mempool_transactions(offset + limit);
    if (rows) rows->erase(rows->begin(), rows->begin() + std::min<std::int64_t>(offset, std::ssize(*rows)));
    return rows;
  }
  virtual Result<void> mark_rows_processed_by_id(const std::vector<SelectedRecord>& selection,
                                                 std::uint32_t height) = 0;
  virtual Result<void> unmark_rows_processed_by_id(const std::vector<SelectedRecord>& selection) = 0;
  virtual Result<void> mark_rows_processed_by_signature(std::uint32_t height,
                                                        std::span<const std::string> signatures) = 0;
  virtual Result<void> unmark_rows_processed_by_signature(std::span<const std::string> signatures) = 0;
  // Marks the pending rows whose txid (lowercase hex) a saved block holds:
  // a copy of a transaction signed again has a signature of its own and the
  // txid of the one the block holds, and can never be mined.
  virtual Result<void> mark_pending_rows_processed_by_txid(std::uint32_t height, std::span<const std::string> txids) = 0;
  // After a failed commit of a mined block: removes the pending rows of the
  // address a failed subtraction names (none when the text names none), and
  // logs the count or the failure.
  virtual void remove_rows_after_balance_failure(std::string_view commit_error) = 0;
  // Deletes pending rows that can never be staged (undecodable, not
  // re-encoding to their record, or a loan payment or claim whose contract is
  // not on chain), so they stop failing every later block.
  virtual Result<void> remove_unstageable_rows(const std::vector<SelectedRecord>& rows) = 0;
  // Keeps why the rows removed at block `height` were dropped, for lookups
  // of their transactions; nothing by default.
  virtual void record_dropped(std::uint32_t height, const std::vector<DroppedRow>& rows) {
    (void)height;
    (void)rows;
  }
  virtual void mempool_processing_task(std::uint32_t height) = 0;
};

// What the chain-state check says of one selected row.
struct SelectedRowVerdict {
  enum class Kind : std::uint8_t {
    Admitted,  // joins the block
    Deferred,  // valid on its own, but cannot share this block with a row admitted before it: stays pending
    Refused,   // fails against the chain state or the block so far: left out and removed from the mempool
  };
  Kind kind = Kind::Admitted;
  std::string reason;  // for Deferred and Refused
};

// The check of one mined block's selected rows, asked in selection order;
// an admitted row counts for every row after it (block-wide rules).
class SelectedBlockCheck {
 public:
  virtual ~SelectedBlockCheck() = default;
  virtual SelectedRowVerdict judge(const chain::BlockTransaction& tx, ByteView original) = 0;
  // The row alone against the chain state, no block-wide rule: Refused when
  // it can never be mined as things stand (nothing pending makes what it
  // lacks). Asked after a block from a peer is saved; admits all by default.
  virtual SelectedRowVerdict rejudge(const chain::BlockTransaction&, ByteView) { return {}; }
  // Once every row of the selection was rejudged: the rows deferred there as
  // waiting for other pending rows of which none can be mined either (they
  // wait on each other, or on rows the chain refuses), by transaction hash,
  // each with the chain's reason. Such a row can never be mined as things
  // stand. None by default.
  virtual std::map<std::string, std::string> dead_waits() { return {}; }
};

// The chain-state check of the rows selected for a mined block, before they
// are staged: each row judged as a peer will judge the block. Implemented by
// verification; a mined block is not saved without one.
class SelectedTransactionCheck {
 public:
  virtual ~SelectedTransactionCheck() = default;
  // A fresh check for the mined block at `height`, its own transactions
  // counted first; `selection` is every row that will be judged. A failure
  // (the check cannot run) fails the save.
  virtual Result<std::unique_ptr<SelectedBlockCheck>> begin_block(const chain::BlockRecord& block,
                                                                  std::uint32_t height,
                                                                  const std::vector<SelectedRecord>& selection) = 0;
};

// The latest rewards, oldest first, waiting to mature.
class ImmatureRewardWindow {
 public:
  std::mutex& mutex() { return mutex_; }
  std::deque<ImmatureReward>& entries() { return entries_; }  // under mutex()
  std::vector<ImmatureReward> snapshot();
  void replace(std::vector<ImmatureReward> entries);
  // The undo of a block: its entry leaves the window.
  void remove_height(std::uint32_t height);

 private:
  std::mutex mutex_;
  std::deque<ImmatureReward> entries_;
};

// The points of a save at which the test hook of SaveContext is asked.
enum class SaveStep : std::uint8_t {
  BlockFile,      // before the journal and the block file
  EffectsCommit,  // before the staged effects are applied
  EffectApplied,  // after each applied effect
  Marking,        // before the block's mempool rows are marked
  HeaderIndex,    // before the header is indexed
  Torrent,        // before the torrent is created
  Height,         // before the height and the save sequence are raised
  UnitCommit,     // before the database unit commits
  Committed,      // after it is flushed, before the journal goes
};

// Where the dead-row sweep stands between saves (they run one at a time):
// the position past the head its window starts at, and for a sync the clock
// of its last sweep.
struct DeadRowWindow {
  std::int64_t offset = 0;
  std::uint32_t last_sync_sweep = 0;
};

// What a save works on and with.
struct SaveContext {
  Store db;
  BlockFolder blocks;
  std::filesystem::path balance_root;
  std::filesystem::path torrent_folder;
  SavePeerNetwork* peers = nullptr;
  SaveTorrents* torrents = nullptr;
  SaveRollback* rollback = nullptr;
  SaveMempool* mempool = nullptr;
  SelectedTransactionCheck* selected_check = nullptr;  // required for a mined block
  ImmatureRewardWindow* rewards = nullptr;
  store::SaveLock* save_lock = nullptr;
  // The sweep's window; without one only the head of the pending rows is judged.
  DeadRowWindow* dead_rows = nullptr;
  // Unix seconds; the system clock when empty.
  std::function<std::uint32_t()> clock = nullptr;
  // Tests only: asked before each SaveStep; a text fails that step.
  std::function<std::optional<std::string>(SaveStep step)> step_hook;
};

// The block bytes (header, proof, the block's own records) and every staged
// effect of the block: its own transactions, for a mined block the mempool's
// selection numbered after them, then the governance tally, always last.
struct StagedBlock {
  Bytes bytes;
  PendingEffects effects;
  std::vector<SelectedRecord> selected;
  // For each row of `selected`, the range [first, second) of `effects` it staged.
  std::vector<std::pair<std::size_t, std::size_t>> row_effects;
  // The signatures (where they have one) and txids of the rows of
  // `selected`, from the decoding that staged them.
  std::vector<std::string> selected_signatures;
  std::vector<std::string> selected_txids;
  std::uint64_t records = 0;
};
// For a mined block: fails with kNoSelectedCheck without context.selected_check;
// `selected` holds the rows that joined the block. The rows of `left_out`
// (table and id) are not staged even when the mempool selects them again.
Result<StagedBlock> stage_block(Bytes header_and_proof, const chain::BlockRecord& block, const SaveContext& context,
                                std::uint32_t height, std::uint32_t time, bool discovered,
                                const std::vector<SelectedRecord>& left_out = {});

// `signatures`: for a discovered block the texts its verification returned.
Result<void> save_block(const chain::BlockRecord& block, const SaveContext& context, std::string_view block_hash,
                        std::span<const std::string> signatures, std::uint32_t time, bool discovered,
                        bool allow_during_reorganization);

// The balance file an update of (address, coin) writes, resolved as the
// balance sheet resolves it at this moment; none when the update would refuse.
std::optional<std::filesystem::path> balance_target(const ChainState& state, std::string_view address,
                                                    std::string_view coin);

// "%H:%M:%S" in UTC, or "invalid-time".
std::string format_time_hms(std::uint32_t time);
void remove_height_torrent_files(const std::filesystem::path& torrent_folder, std::uint32_t height);
// The height before ":" in the default tree's "snapshot" value; none when absent or unreadable.
std::optional<std::uint32_t> snapshot_tree_check(const Store& db);

}  // namespace tarnwickfell::store
