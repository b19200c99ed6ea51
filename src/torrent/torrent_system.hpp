// Block torrents: the node's one torrent system, which makes and announces
// the record of every saved block, stages and validates the records peers
// announce or send, downloads the block a record describes and saves it.
//
// Abstraction. TorrentSystem is the store's SaveTorrents (record creation,
// announcement, pruning) and the engine behind the torrent commands: it
// holds the TorrentCache, the download locks and the torrent folder, and
// reaches the rest of the node through what TorrentDeps names. The block's
// verification and save and the sync check are interfaces that node/ fills.
//
// Contract.
// - The saving thread calls the SaveTorrents methods (blocking); the
//   announcement's sends run as a task of their own and are not awaited.
//   A block saved while mining is paused is not announced then; once the
//   pause ends, the node's tip is (announce_tip_once_resumed).
// - The TorrentCache mutex is held for one lookup, mark or prune.
// - After a downloaded block is saved, the canonical record is the one the
//   save built from the block itself; the peer's staged copy is only removed
//   when it is byte-identical, and never renamed over it.
// - The save receives the block's verified signatures (so its pending
//   copies are marked) and the header's own timestamp.
// - Orphan recovery admits one run at a time (compare-and-swap) and asks the
//   peer's height before it pauses mining on any number. An announcement
//   starts one only from a ready link (a registered member's): any other
//   connection's records are staged at most.
// - Staging: a peer's record takes a slot only once it validates (piece
//   table, length, miner, and its header against a stored block or a staged
//   record below it); each sender holds at most kStagedPerSenderPerHeight
//   records of a height. At a full cap, records that no longer validate give
//   way first; a record the sync or the replacement fetch asked for
//   (`fetched`) then takes the slot of one that was only announced, and an
//   announced one takes the slot of a sender that holds at least two more
//   records of the height than its own sender (announced_slot_victim). An
//   announced record staged for later is evicted, its sender charged, when
//   the sender does not serve the block's first piece (probe_staged_sender).
//   The
//   records this process validated are the only staged ones command 41
//   serves; start-up removes the staged files that fail validation.
#pragma once
#include <asio/awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "chain/torrent.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/network_broadcast.hpp"
#include "peers/peer_queries.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "peers/sessions.hpp"
#include "peers/torrent_status.hpp"
#include "protocol/async_kit.hpp"
#include "store/node_flags.hpp"
#include "store/save_block.hpp"
#include "torrent/piece_download.hpp"
#include "torrent/torrent_files.hpp"
#include "verify/block_checks.hpp"
#include "verify/torrent_validation.hpp"

namespace tarnwickfell::peers {
class WalletRegistry;
}

namespace tarnwickfell::torrent {

inline constexpr std::uint32_t kOrphanWindow = 10;
inline constexpr std::size_t kMaxTorrentSubmission = 8192;
inline constexpr std::size_t kStagedPerSenderPerHeight = 4;
// How long a download that found no ready link waits for one before its one retry.
inline constexpr std::chrono::milliseconds kReadyLinkWait{120'000};

// Of the announced records (path and sender) that fill a height, the one an
// incoming record takes the place of: for a fetched record, one of the
// sender that holds most; for one announced by `sender`, one of the sender
// that holds most when that sender holds at least two more than `sender`
// (none otherwise). So records without blocks behind them, sent from a few
// addresses, give way to every other announcer in turn, and no sender takes
// a slot from one that holds as many as it does.
std::optional<std::filesystem::path> announced_slot_victim(
    const std::vector<std::pair<std::filesystem::path, std::string>>& announced, std::string_view sender,
    bool fetched);

// Records known to the node, by the piece digest of their bytes.
class TorrentCache {
 public:
  bool contains(const std::string& key) const;
  // Marks the record announced; false when it already was (nothing to send).
  bool mark_announced(const std::string& key, std::uint32_t height);
  // A record received from a peer: inserted not announced, or its height set.
  void record_received(const std::string& key, std::uint32_t height);
  void prune(std::uint32_t height);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint32_t height = 0;
    bool announced = false;
  };
  mutable std::mutex m_;
  std::map<std::string, Entry> entries_;
};

// The verification and the save of a downloaded block (blocking; node/
// wires verification's verify_block and the store's save_block).
class DownloadedBlockSink {
 public:
  virtual ~DownloadedBlockSink() = default;
  virtual bool verification_ready() = 0;
  // The block's transaction signatures, or the verification's failure text.
  virtual Result<std::vector<std::string>> verify_block(const chain::BlockRecord& block) = 0;
  virtual Result<void> save_block(const chain::BlockRecord& block, std::string_view block_hash,
                                  std::span<const std::string> signatures, std::uint32_t time,
                                  bool allow_during_reorganization) = 0;
};

// The real sink: the block verification service, then the store's save of a
// discovered block.
class VerifiedBlockSaver final : public DownloadedBlockSink {
 public:
  // `sender`: the verification service's queue once it runs, else none.
  using SenderSource = std::function<std::optional<verify::VerificationSender>()>;
  VerifiedBlockSaver(const verify::VerifyContext& verify, SenderSource sender, const store::SaveContext& save,
                     verify::BlockCheckEnv check = {})
      : verify_(verify), sender_(std::move(sender)), save_(save), check_(std::move(check)) {}
  VerifiedBlockSaver(const verify::VerifyContext& verify, verify::VerificationSender sender,
                     const store::SaveContext& save, verify::BlockCheckEnv check = {})
      : VerifiedBlockSaver(verify, [sender] { return std::optional(sender); }, save, std::move(check)) {}
  bool verification_ready() override { return sender_ && sender_().has_value(); }
  Result<std::vector<std::string>> verify_block(const chain::BlockRecord& block) override;
  Result<void> save_block(const chain::BlockRecord& block, std::string_view block_hash,
                          std::span<const std::string> signatures, std::uint32_t time,
                          bool allow_during_reorganization) override;

 private:
  const verify::VerifyContext& verify_;
  SenderSource sender_;
  const store::SaveContext& save_;
  verify::BlockCheckEnv check_;
};

// The sync check and the catch-up sync, which the rollback and peer network
// subsystems own.
class SyncCheck {
 public:
  virtual ~SyncCheck() = default;
  virtual asio::awaitable<Result<void>> sync_check(const peers::PeerLink& peer, std::uint32_t local_height,
                                                   std::uint32_t remote_height, std::uint32_t recheck_from,
                                                   bool lock_held) = 0;
  virtual asio::awaitable<Result<void>> syncing(const peers::PeerLink& peer) = 0;
  // A peer whose catch-up ran past its bound, its answers serving no block:
  // none of its claims is walked for the stall hold, whatever height it
  // names next (a fork repair cut off with the connection saw only a closed
  // stream). Without a fork memory, nothing.
  virtual void hold_stalled_peer(const std::string& peer, std::uint32_t claimed_height) {
    (void)peer;
    (void)claimed_height;
  }
};

// The node's recheck queue and the one-recovery-at-a-time flag.
struct RecoveryFlags {
  std::atomic<bool> orphan_check_running{false};
  std::atomic<bool> recheck_queued{false};
  // One recovery waits for the node's normal mode on behalf of those
  // announced while it synced (the others only queue).
  std::atomic<bool> waiting_for_normal{false};
  // The lowest queued height (0: none).
  std::atomic<std::uint32_t> queued_recheck_height{0};
  // The most announcers whose rechecks wait at once.
  static constexpr std::size_t kQueuedPeers = 8;
  // Each announcer's lowest queued height with its link: a recheck asks
  // the peer whose announcement queued it, not the one the running check
  // asks, so one peer's claim is never walked on another's chain (nor left
  // unanswered by its sender), and other peers' lower announcements do not
  // push it out. Past kQueuedPeers announcers the highest heights go.
  void queue(std::uint32_t height, const peers::PeerLink& link) {
    std::lock_guard g(queued_m_);
    auto [it, fresh] = queued_.try_emplace(link.peer, height, link);
    if (!fresh && height < it->second.first) it->second = {height, link};
    if (queued_.size() > kQueuedPeers) queued_.erase(highest());
    publish();
  }
  // The link of the lowest queued height, taken out of the queue;
  // `recheck_queued` then tells whether more wait.
  std::optional<peers::PeerLink> take_queued_link() {
    std::lock_guard g(queued_m_);
    if (queued_.empty()) return std::nullopt;
    const auto first = lowest();
    peers::PeerLink link = std::move(first->second.second);
    queued_.erase(first);
    publish();
    recheck_queued.store(!queued_.empty());
    return link;
  }

 private:
  using Queued = std::map<std::string, std::pair<std::uint32_t, peers::PeerLink>>;
  // The callers hold queued_m_.
  static bool lower(const Queued::value_type& a, const Queued::value_type& b) {
    return a.second.first < b.second.first;
  }
  Queued::iterator lowest() { return std::min_element(queued_.begin(), queued_.end(), lower); }
  Queued::iterator highest() { return std::max_element(queued_.begin(), queued_.end(), lower); }
  void publish() { queued_recheck_height.store(queued_.empty() ? 0 : lowest()->second.first); }
  std::mutex queued_m_;
  Queued queued_;
};

struct TorrentDeps {
  TorrentDeps(store::ChainState c, std::filesystem::path folder)
      : chain(std::move(c)), torrent_folder(std::move(folder)) {}
  store::ChainState chain;
  std::filesystem::path torrent_folder;
  StagingLimits staging;
  asio::any_io_executor executor;
  protocol::BlockingPool* pool = nullptr;
  protocol::TaskSet* tasks = nullptr;
  peers::ConnectionRegistry* registry = nullptr;
  peers::ResponseChannelTable* channels = nullptr;
  peers::TorrentStatusTable* status = nullptr;
  store::NodeFlags* flags = nullptr;
  const verify::VerifyContext* verify = nullptr;
  verify::ReputationSink* reputation = nullptr;
  const verify::ChainTipCache* tip_cache = nullptr;
  DownloadedBlockSink* sink = nullptr;
  // Registry entries a judgement missed are fetched from peers into this
  // registry before the record or block is judged again (none: not fetched).
  peers::WalletRegistry* wallets = nullptr;
  chain::RegistryMisses* registry_misses = nullptr;
  // The map record of a block's miner this node lacks is fetched from the
  // block's sender through this before the block is judged (none: not fetched).
  peers::MemberRecordFetch* members = nullptr;
  SyncCheck* sync = nullptr;
  RecoveryFlags* recovery = nullptr;
  DownloadLimits limits;
  std::chrono::milliseconds torrent_reply_wait{30'000};
  // A live catch-up from an announcing peer ends within this deadline, and
  // sooner when it takes no block for `catch_up_stall`.
  std::chrono::milliseconds catch_up_deadline{120'000};
  std::chrono::milliseconds catch_up_stall{30'000};
  // How long a check a ready member's announcement calls for while the node
  // syncs waits for the normal mode; past it, it stays queued for the next.
  std::chrono::milliseconds normal_mode_wait{120'000};
};

struct StagedRecord {
  chain::Torrent torrent;
  std::filesystem::path staged_path;
};

class TorrentSystem final : public store::SaveTorrents {
 public:
  explicit TorrentSystem(TorrentDeps deps);

  const TorrentFolder& folder() const { return folder_; }
  TorrentCache& cache() { return cache_; }
  DownloadLocks& download_locks() { return locks_; }
  const TorrentDeps& deps() const { return deps_; }
  // The sync check is built over this system, so it joins after construction.
  void set_sync_check(SyncCheck* sync) { deps_.sync = sync; }
  DownloadEnv download_env() const;

  // store::SaveTorrents.
  Result<chain::Torrent> create_torrent_metadata(const std::filesystem::path& block_file, std::string_view miner,
                                                 std::string_view block_hash, std::string_view previous_hash,
                                                 std::uint64_t difficulty, std::uint32_t height,
                                                 std::uint32_t time) override;
  void announce_torrent(const chain::Torrent& torrent, std::uint32_t height) override;
  void prune_cached_torrents(std::uint32_t height) override;
  void prune_staged_torrents(std::uint32_t height) override;

  // Sends the record to every miner peer with registry sync and network
  // announcement done, unless it was announced before. While mining is
  // paused it sends nothing, and the tip is announced once the pause ends.
  asio::awaitable<void> announce(base::Bytes record, std::uint32_t height);

  // Command 12 to one peer: its record of that height, or a failure text.
  asio::awaitable<Result<chain::Torrent>> unpack_remote_torrent(const peers::PeerLink& peer, std::uint32_t height);
  // Stages the record and, with `validate`, validates it (sender_ip pays for
  // a malformed one).
  // `fetched`: the sync or the replacement fetch asked for it (a staging
  // slot is made for it). With `fetch_miner`, the entry of a miner this node
  // lacks is first asked of the sender (or the ready miners): never from a
  // handler of the sender's own link, whose reply that handler holds up.
  asio::awaitable<Result<std::optional<StagedRecord>>> accept_peer_torrent(const chain::Torrent& torrent,
                                                                           std::uint32_t height,
                                                                           std::optional<std::string> sender_ip,
                                                                           bool validate, bool fetched = false,
                                                                           bool fetch_miner = true);
  // Whether the record's miner has no entry in this node's registry.
  asio::awaitable<bool> lacks_miner_entry(const chain::Torrent& torrent);
  // Whether this node's network map has no record of the record's miner.
  bool lacks_miner_record(const chain::Torrent& torrent) const;
  // The map record of the record's miner, when this node lacks it, asked of
  // `links` in turn until one gives a record that proves itself.
  asio::awaitable<void> fetch_miner_record(const chain::Torrent& torrent, std::vector<peers::PeerLink> links);
  asio::awaitable<Result<void>> process_torrent_response(const chain::Torrent& torrent, std::uint32_t height,
                                                         std::optional<std::string> sender_ip, bool sync_replay,
                                                         bool wide_peers, bool announce_after, bool fetched = false);

  // Validates a peer's record and stages it (blocking): the staged path, or
  // why it takes no slot.
  Result<std::filesystem::path> stage_record(const chain::Torrent& torrent, std::uint32_t height,
                                             std::optional<std::string> sender_ip, bool fetched);
  // Start-up: every staged file is validated in height order; those that
  // fail are removed. The number removed.
  std::size_t sweep_staged_torrents();
  // The staged records validated by this process, of heights from `from` up,
  // in listing order.
  std::vector<std::pair<std::uint32_t, base::Bytes>> validated_staged_records(std::uint32_t from) const;
  asio::awaitable<Result<void>> setup_block_download(const chain::Torrent& torrent, std::uint32_t height,
                                                     std::filesystem::path staged_path, bool sync_replay,
                                                     bool wide_peers);
  // Runs `save` (a block's checks and save) on the pool; a save refused
  // while its checks missed registry entries runs again once they are
  // fetched from the ready miners (three rounds at most).
  asio::awaitable<Result<void>> save_fetching_missed_entries(std::uint32_t height, std::function<Result<void>()> save);
  // The checks, verification and save of joined block bytes (blocking).
  // Registry entries this node lacks, fetched from the peer at `sender_ip`
  // when it is linked as a miner, else from the ready miner peers; the number recorded.
  asio::awaitable<std::size_t> fetch_missed_entries(std::vector<base::Bytes> addresses,
                                                    std::optional<std::string> sender_ip);
  // The link of the miner peer at `sender_ip`, else every ready miner peer's.
  std::vector<peers::PeerLink> sender_links(const std::optional<std::string>& sender_ip) const;
  Result<void> save_downloaded_block(const chain::Torrent& torrent, std::uint32_t height, base::ByteView bytes,
                                     const std::filesystem::path& staged_path, bool sync_replay, bool in_memory,
                                     InMemoryPieces& memory);

  // Command 34 from the connection of `peer_text`: the reply text.
  asio::awaitable<std::string> receive_torrent(base::Bytes record, std::uint32_t height, std::string peer_text,
                                               protocol::SharedStream stream);
  asio::awaitable<void> run_torrent_download(StagedRecord record, std::uint32_t height, peers::PeerLink peer);
  // The one retry of a download that found no ready link: once a link is
  // ready (within kReadyLinkWait), while the record is still staged.
  asio::awaitable<void> download_once_linked(StagedRecord record, std::uint32_t height);
  asio::awaitable<void> run_orphan_recovery(std::string reason, std::uint32_t height, peers::PeerLink peer);
  // BadTorrent for the peer of this address text.
  asio::awaitable<void> charge_bad_torrent(const std::string& peer_text);

 private:
  // The orphan recovery for a peer's announcement, started only for a ready
  // link, which only a registered member becomes: a walk, a check and a
  // replacement fetch hold the sync lock with mining paused, and a
  // connection that has not joined could start them for free.
  asio::awaitable<void> recover_for_peer(std::string reason, std::uint32_t height, peers::PeerLink peer);
  // A record its sender announced and this node staged without downloading
  // it now, or whose download failed: the sender is asked for the block's
  // first piece on the link it announced on. A piece that differs from the
  // record, or a refusal repeated when asked again while the sender still
  // announces the record (before and after it), shows a record with no
  // block behind it: it is evicted from staging and the sender charged
  // BadTorrent. A sender that no longer announces the record loses it at no
  // cost; a reply that does not come in time shows nothing and changes nothing.
  asio::awaitable<void> probe_staged_sender(chain::Torrent torrent, std::uint32_t height, peers::PeerLink peer);
  // One recovery, the node's one-at-a-time flag held.
  asio::awaitable<void> orphan_recovery_pass(std::string reason, std::uint32_t height, peers::PeerLink peer);
  void spawn(std::function<asio::awaitable<void>()> task);
  // An announced record (command 34) as its handler found it.
  struct AnnouncedRecord {
    std::uint32_t height = 0;
    std::optional<std::string> sender_ip;
    bool download_now = false;
    peers::PeerLink link;
    std::string key;            // the record's digest, in the cache once it is taken
    std::uint32_t expected = 0;  // the next height then
    std::uint32_t local = 0;     // the local height then
  };
  // Stages and judges the record, starts its download and the orphan checks
  // its height calls for; false when it was refused.
  asio::awaitable<bool> judge_announced(const chain::Torrent& torrent, const AnnouncedRecord& record,
                                        bool fetch_miner);
  // The same in a task of its own, the miner's entry fetched first; frees the sender's claim.
  asio::awaitable<void> judge_announced_later(chain::Torrent torrent, AnnouncedRecord record, std::string sender);
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F f);

  struct StagedOrigin {
    std::uint32_t height = 0;
    std::string sender;  // empty: unknown (start-up, or no peer)
    bool fetched = false;
  };
  Result<void> validate_for_staging(const chain::Torrent& torrent, std::uint32_t height,
                                    std::optional<std::string> sender_ip) const;
  std::optional<chain::VrfBlock> staged_parent(std::uint32_t height, std::string_view block_hash) const;
  std::optional<std::filesystem::path> evict_for(const std::vector<std::filesystem::path>& competing, bool fetched,
                                                 std::string_view sender) const;

  // A block saved while a sync or a check held mining paused (a check's
  // switch to the block that comes first at the tip's height above all) is
  // announced by nobody: one watch, at most, waits for the pause to end and
  // then announces the node's tip, so that peers still on the branch it
  // left hear of the one it took.
  void announce_tip_once_resumed();

  TorrentDeps deps_;
  std::atomic<bool> tip_watch_{false};
  TorrentFolder folder_;
  TorrentCache cache_;
  DownloadLocks locks_;
  BlockHolders holders_;
  // Every download, proof and probe of this node asks its pieces through it.
  mutable PieceAsks piece_asks_;
  mutable std::mutex staged_m_;
  std::map<std::string, StagedOrigin> staged_;  // validated staged files by path, under staged_m_
  peers::ClaimSet judging_later_;  // senders whose record waits for its miner's entry
};

// True for the failure texts that mean the peer's chain and ours differ.
bool is_chain_mismatch_error(std::string_view text);

}  // namespace tarnwickfell::torrent
