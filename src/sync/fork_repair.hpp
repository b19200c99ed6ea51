// Fork repair against one peer: the sync check with its genesis fetch,
// snapshot check, deep rollback, window check (orphan checkup) and the
// replay of staged block torrents.
//
// Abstraction. sync_check(ctx, request) runs passes while command-34
// announcements queue rechecks, under the sync lock with mining paused
// (taken here unless the caller holds it). A pass repairs what it can and
// logs the rest; the only failure it returns is a window adoption that
// lowered the chain and cannot pass by itself.
//
// Layout. Candidate statuses live in the node's torrent status table under
// "<height>:<info hash>" (failure_classes.hpp). Staged torrents and block
// downloads belong to the block torrents, reached through ForkTorrents.
//
// Contract (what a peer must show before anything local is undone).
// - Deep rollback: a claimed height alone never undoes a block. The peer's
//   records from the fork point up to one above the local tip must prove a
//   valid competing branch (competing_chain.hpp); then the peer must hand
//   over the branch itself before anything is undone: the first block above
//   the fork point in full (proven as the window check proves a competitor)
//   and the header and miner proof of every block above it up to one beyond
//   the local tip, each judged against the header below it (registered,
//   active miner, its signature, the timestamps and the retarget). A peer
//   that fails this proof is penalised. The fork point never lies below the
//   snapshot height, never at genesis; without a snapshot above block 0 the
//   walk down is bounded by ForkLimits::deep_rollback_depth (the snapshot
//   "0:<genesis hash>" that a node which mined or seeded block 0 stores
//   counts as none, so every node decides alike however block 0 came).
// - Deadlines: the walk down with its proof (ForkLimits::walk), the check as
//   a whole (ForkLimits::check) and the replacement fetch after an undo
//   (ForkLimits::replacement_fetch) each have one deadline of their own. A
//   walk or branch proof cut off by its deadline costs the peer, and the
//   peer is held (ForkMemory::hold_peer): no claim of it, however high, is
//   walked for kStallHold.
// - A claim whose walk ended refused or unserved is remembered (ForkMemory)
//   and not walked again for that peer up to that height; one whose branch
//   forks where no rollback may reach (a different genesis, at or below the
//   snapshot, past the depth limit) leaves every claim of that peer alone
//   for kClaimHold, however high: such halves only grow further apart, and
//   the refusal is logged once per peer, not at every block; a branch holding a
//   block that failed verification is dead: nothing is undone for it again,
//   and the peer that offers it again is charged.
// - The deep rollback also runs for a peer fewer than ten ahead whose record
//   at the window's lowest height differs from the node's: the fork of a
//   long partition lies below any window.
// - It also runs, after the window check, for a peer ahead when a staged
//   record of the window (not dead) builds on no local block: that branch is
//   staged only above its fork point, or its first block lost the window's
//   order to the local one, so the window check can prove none of it; the
//   walk down still follows it when it is proven longer.
// - Whenever an undo for a peer's branch leaves the chain lower than it
//   stood (the replacement did not arrive, or only part of it), the undone
//   blocks are put back: the node never ends shorter because of a claim.
//   The claim is then remembered (nothing is undone for it again), and when
//   the replacement fetch ran past its deadline the peer is held as one past
//   a deadline. A peer that still announces the record of the first block
//   that did not come is charged; one that left the branch, or does not
//   answer, is not.
// - Window check: a competitor that beats the local block is downloaded,
//   its bytes checked against its record, and its header judged against the
//   local parent (HeaderJudge) before the local blocks are undone; when the
//   replacement then does not arrive, the undone blocks are put back.
// - A rollback height of 0 is refused before anything is undone.
#pragma once
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chain/torrent.hpp"
#include "peers/peer_queries.hpp"
#include "peers/torrent_status.hpp"
#include "protocol/async_kit.hpp"
#include "rollback/undo_block.hpp"
#include "sync/fork_memory.hpp"
#include "store/chain_state.hpp"
#include "store/node_flags.hpp"
#include "torrent/torrent_system.hpp"
#include "verify/block_checks.hpp"
#include "verify/torrent_validation.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::sync {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kSyncCheckTarget = "tarnwickfell::orphans::sync_check";
inline constexpr std::string_view kDeepRollbackTarget = "tarnwickfell::orphans::deep_sync_rollback";
inline constexpr std::string_view kCheckupTarget = "tarnwickfell::orphans::orphan_checkup";

// A staged torrent as the staging listing gives it, in listing order.
struct StagedEntry {
  std::uint32_t height = 0;
  std::string file_name;
};

// What the block torrents give fork repair.
class ForkTorrents {
 public:
  virtual ~ForkTorrents() = default;
  // The record of a saved local block.
  virtual Result<chain::Torrent> local_torrent(std::uint32_t height) = 0;
  // The sync peer's record of a height (command 12).
  virtual asio::awaitable<Result<chain::Torrent>> remote_torrent(std::uint32_t height) = 0;
  // Downloads the block of the record and saves it through the torrent save steps.
  virtual asio::awaitable<Result<void>> fetch_and_save(std::uint32_t height, const chain::Torrent& torrent,
                                                       bool sync_replay, bool wide_peers) = 0;
  // Downloads a candidate's pieces into the piece store (holding its download
  // lock meanwhile) and assembles its bytes; nothing enters the chain.
  virtual asio::awaitable<Result<base::Bytes>> download_candidate(std::uint32_t height, const chain::Torrent& torrent,
                                                                  bool wide_peers) = 0;
  virtual void clear_candidate_pieces(std::uint32_t height, std::string_view info_hash) = 0;
  // The first bytes of the record's block, through its miner proof, from the
  // sync peer alone (each piece checked against the record's digest).
  virtual asio::awaitable<Result<base::Bytes>> fetch_header(std::uint32_t height, const chain::Torrent& torrent) = 0;
  virtual Result<std::vector<StagedEntry>> list_staged() = 0;
  virtual Result<base::Bytes> read_staged(const StagedEntry& entry) = 0;
  virtual void remove_staged(const StagedEntry& entry) = 0;
  // The branch an undo is about to be made for, by height (empty: none).
  // The replacement fetch tries its record of a height first, then the
  // other staged candidates in block order: those are mostly the node's own
  // undone blocks, which rank first when they are older, and taking them
  // back undid for nothing and left the branch to be walked again.
  virtual void prefer_branch(std::map<std::uint32_t, chain::Torrent> records) { (void)records; }
  // The peer whose records, headers and blocks are asked from here on: a
  // queued recheck asks the peer that announced it.
  virtual void follow(peers::PeerLink link) { (void)link; }
};

// The replacement blocks of an undo, fetched from the peer and saved: awaited
// on the I/O threads, so no pool thread waits on the network.
class ReplacementSource {
 public:
  virtual ~ReplacementSource() = default;
  virtual asio::awaitable<rollback::Result<void>> fetch_replacements(std::uint32_t from, std::uint32_t upper) = 0;
};

// The undo of local blocks, and the putting back of blocks undone for a
// replacement that did not arrive. All blocking but the undo itself, whose
// blocking steps run on the pool it was given.
class ChainUndo {
 public:
  virtual ~ChainUndo() = default;
  // Undoes the tip down to and including `rollback_height`, then fetches the
  // replacements up to `replay_ceiling`.
  virtual asio::awaitable<Result<void>> undo_block(std::uint32_t rollback_height, std::uint32_t replay_ceiling) = 0;
  // The bytes of the local blocks from `from` to the tip, before an undo.
  virtual Result<std::vector<base::Bytes>> keep_blocks(std::uint32_t from) = 0;
  // Saves kept blocks again on the block they were cut from (height from - 1),
  // first taking off what a partial replacement saved above it; a kept block
  // that no longer links to the chain below ends the restore.
  virtual Result<void> restore_blocks(std::uint32_t from, const std::vector<base::Bytes>& blocks) = 0;
  // The kept blocks are no longer needed (the chain stands at least as high).
  virtual void release_kept() = 0;
};

// Judges a competing block's header against the local block below it.
class HeaderJudge {
 public:
  virtual ~HeaderJudge() = default;
  virtual Result<void> judge(const chain::BlockRecord& block, std::uint32_t height) = 0;
  // The same rules against a parent header that is not stored (the block
  // below it on the peer's branch).
  virtual Result<void> judge_on(const chain::BlockRecord& block, std::uint32_t height,
                                const chain::VrfBlock& parent) = 0;
};

// Verification's header rules against the parent at height - 1 (genesis:
// the genesis threshold), the fairness gate aside: it is a rule of the tip.
class VerifyHeaderJudge final : public HeaderJudge {
 public:
  VerifyHeaderJudge(const verify::VerifyContext& ctx, std::function<std::uint32_t()> now)
      : ctx_(ctx), now_(std::move(now)) {}
  Result<void> judge(const chain::BlockRecord& block, std::uint32_t height) override;
  Result<void> judge_on(const chain::BlockRecord& block, std::uint32_t height, const chain::VrfBlock& parent) override;

 private:
  Result<void> judge_against(const chain::BlockRecord& block, std::uint32_t height,
                             const std::optional<verify::ParentHeader>& parent);
  const verify::VerifyContext& ctx_;
  std::function<std::uint32_t()> now_;
};

// Rechecks that command-34 announcements queue while a check runs: the
// torrent system's recovery flags, which its announcement handler fills.
using RecheckQueue = torrent::RecoveryFlags;

struct ForkLimits {
  // Local blocks the deep rollback may walk down when no snapshot bounds it:
  // an hour of blocks at the 15 s target. The snapshot confirms a block every
  // ten blocks while a majority of the network agrees; a fork deeper than an
  // hour without one is a partition that long, and a branch that deep is
  // proven header by header before anything is undone.
  std::uint32_t deep_rollback_depth = 240;
  // The whole header proof of a branch (each piece has its own deadlines too).
  std::chrono::milliseconds branch_proof{180'000};
  // The whole walk down to a fork point: the peer's records, the proof of
  // its branch. An honest peer hands over 240 records and headers in seconds;
  // one that answers each request just within its own limit is cut off here
  // and charged. A request under way when it passes runs to its own limit.
  std::chrono::milliseconds walk{180'000};
  // One sync check as a whole: no walk, replayed height or queued recheck is
  // started past it (an undo under way finishes, with its replacement fetch
  // bounded by replacement_fetch).
  std::chrono::milliseconds check{300'000};
  // The replacement fetch after an undo, for all its heights together.
  std::chrono::milliseconds replacement_fetch{120'000};
  // A peer's refusal of a block it announces is asked once more after this
  // pause before it counts against the peer: an honest peer that is moving
  // to another branch itself answers for a moment that it lacks a block
  // whose record it still serves.
  std::chrono::milliseconds refusal_recheck{3'000};
  peers::QueryLimits queries;
};

struct ForkContext {
  store::ChainState chain;
  store::NodeFlags* flags = nullptr;
  RecheckQueue* recheck = nullptr;
  peers::TorrentStatusTable* statuses = nullptr;
  ForkTorrents* torrents = nullptr;
  ChainUndo* undo = nullptr;
  HeaderJudge* judge = nullptr;
  protocol::BlockingPool* pool = nullptr;  // none: blocking calls run in place (tests)
  ForkLimits limits;
  // Charged when a peer's claimed branch fails its proof; none: nobody.
  verify::ReputationSink* reputation = nullptr;
  // Refused claims and dead branches, node-wide; none: nothing remembered.
  ForkMemory* memory = nullptr;
};

struct SyncCheckRequest {
  peers::PeerLink link;
  std::uint32_t local_height = 0;
  std::uint32_t remote_height = 0;
  std::optional<std::uint32_t> recheck_from;
  bool lock_held = false;
  // Set by sync_check from ForkLimits::check when absent.
  std::optional<std::chrono::steady_clock::time_point> until;
};

asio::awaitable<Result<void>> sync_check(const ForkContext& ctx, SyncCheckRequest request);

// The steps of a pass, each usable alone.
asio::awaitable<void> deep_sync_rollback(const ForkContext& ctx, const SyncCheckRequest& request);
asio::awaitable<Result<void>> run_orphan_checkup(const ForkContext& ctx, const SyncCheckRequest& request,
                                                 std::uint32_t window_start, std::uint32_t window_end);
asio::awaitable<Result<void>> replay_staged_torrents(const ForkContext& ctx, const SyncCheckRequest& request);

}  // namespace tarnwickfell::sync
