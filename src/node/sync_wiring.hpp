// The sync wired into the node: adapters from the block torrents, the peer
// network and the block undo to the interfaces the sync library declares.
//
// Abstraction. NodeSync is the node's one sync: the peer sessions' bootstrap
// sync, catch-up and post-sync check (peers::BootstrapSync) and the torrent
// announcements' sync check and live catch-up (torrent::SyncCheck). Each run
// against a peer builds a PeerSyncRun: the block torrents bound to that peer
// (PeerTorrents: the sync's ForkTorrents and BlockDownloads and the undo's
// replacement fetch), a RollbackChainUndo whose replacements come from it,
// and the fork context over both.
//
// Contract.
// - The mining pause and the sync lock are the node's flags (store::NodeFlags,
//   the ones the miner reads), taken through peers::pause_mining.
// - Block sync downloads pieces into memory and stages, validates and saves a
//   block only when it is the next height, in height order.
// - The replacement fetch is awaited by the undo on the I/O executor, between
//   its blocking steps on the pool: no pool thread waits on the network.
// - Before the sync check of an announcement the peer's candidates are
//   staged, so that a short fork is seen from its first differing height.
// - A bootstrap run that ends while the chain moved on (announcements during
//   its grace period are only staged) runs one sync check more.
#pragma once
#include <asio/any_io_executor.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/chain_state_cache.hpp"
#include "peers/network_map.hpp"
#include "peers/sessions.hpp"
#include "rollback/restore_mempool.hpp"
#include "rollback/undo_block.hpp"
#include "sync/block_sync.hpp"
#include "sync/bootstrap_sync.hpp"
#include "sync/chain_undo.hpp"
#include "sync/fork_repair.hpp"
#include "sync/torrent_candidates.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::node {

// The node state an undo updates: mined counts, the chain-state cache and
// the torrent statuses.
class UndoNodeState final : public rollback::UndoNode {
 public:
  UndoNodeState(store::ChainState chain, peers::NetworkMap& map, peers::ChainStateCache& cache,
                peers::TorrentStatusTable& statuses)
      : chain_(std::move(chain)), map_(map), cache_(cache), statuses_(statuses) {}
  void decrement_mined_count(std::string_view miner) override { map_.decrement_mined_count(miner); }
  rollback::Result<void> rebuild_chain_state_cache() override {
    cache_.rebuild_chain_state_cache(chain_);
    return {};
  }
  void reset_torrent_statuses() override { statuses_.reset_torrent_statuses(); }

 private:
  store::ChainState chain_;
  peers::NetworkMap& map_;
  peers::ChainStateCache& cache_;
  peers::TorrentStatusTable& statuses_;
};

// What every sync run is built from (all owned by the composition root).
struct SyncParts {
  store::ChainState chain;
  store::NodeFlags* flags = nullptr;
  torrent::TorrentSystem* torrents = nullptr;
  peers::TorrentStatusTable* statuses = nullptr;
  sync::RecheckQueue* recheck = nullptr;
  sync::HeaderJudge* judge = nullptr;
  protocol::BlockingPool* pool = nullptr;
  rollback::UndoContext undo;  // its replacement fetch is set per run
  const store::SaveContext* save = nullptr;
  asio::any_io_executor executor;
  std::function<std::vector<store::NetworkNodeEntry>()> network_nodes;
  sync::CandidateStaging* staging = nullptr;  // the NodeSync itself
  verify::ReputationSink* reputation = nullptr;  // charged for a branch that fails its proof
  sync::ForkMemory* memory = nullptr;            // refused claims and dead branches, node-wide
};

// The block torrents as one sync peer serves them.
class PeerTorrents final : public sync::ForkTorrents, public sync::BlockDownloads, public sync::ReplacementSource {
 public:
  PeerTorrents(const SyncParts& parts, peers::PeerLink link) : parts_(parts), link_(std::move(link)) {}
  // Discovery may hand the run another sync peer.
  void follow(peers::PeerLink link) override;
  peers::PeerLink link() const;

  // sync::ForkTorrents.
  sync::Result<chain::Torrent> local_torrent(std::uint32_t height) override;
  asio::awaitable<sync::Result<chain::Torrent>> remote_torrent(std::uint32_t height) override;
  asio::awaitable<sync::Result<void>> fetch_and_save(std::uint32_t height, const chain::Torrent& torrent,
                                                     bool sync_replay, bool wide_peers) override;
  asio::awaitable<sync::Result<base::Bytes>> download_candidate(std::uint32_t height, const chain::Torrent& torrent,
                                                                bool wide_peers) override;
  void clear_candidate_pieces(std::uint32_t height, std::string_view info_hash) override;
  asio::awaitable<sync::Result<base::Bytes>> fetch_header(std::uint32_t height, const chain::Torrent& torrent) override;
  sync::Result<std::vector<sync::StagedEntry>> list_staged() override;
  sync::Result<base::Bytes> read_staged(const sync::StagedEntry& entry) override;
  void remove_staged(const sync::StagedEntry& entry) override;
  void prefer_branch(std::map<std::uint32_t, chain::Torrent> records) override;

  // sync::BlockDownloads.
  asio::awaitable<std::expected<sync::DownloadedBlock, std::string>> download(
      std::uint32_t height, std::shared_ptr<const std::atomic<bool>> cancelled) override;
  asio::awaitable<std::expected<void, std::string>> save(std::uint32_t height, sync::DownloadedBlock block) override;

  // sync::ReplacementSource.
  asio::awaitable<rollback::Result<void>> fetch_replacements(std::uint32_t from, std::uint32_t upper) override;

  // True when the block sync asked the sync peer for blocks, no download
  // brought a whole block, and the peer's stream carried bytes since the
  // first ask: it answered, and its answers served nothing. A peer that
  // went silent (cut off, or gone) sent nothing since.
  bool answered_and_served_no_block() const;

 private:
  std::optional<std::string> sender_ip() const;
  std::optional<chain::Torrent> preferred_record(std::uint32_t height) const;
  // The proofs judge a header by its miner's map record: one this node
  // lacks is asked of the sync peer, which serves the branch, first.
  asio::awaitable<void> fetch_lacking_miner_record(const chain::Torrent& torrent);
  const SyncParts& parts_;
  mutable std::mutex m_;
  peers::PeerLink link_;  // under m_
  std::map<std::uint32_t, chain::Torrent> preferred_;  // under m_
  // The sync peer's stream and its bytes read at the first block download;
  // whether any download brought a whole block. Shared with the downloads:
  // the block sync runs them as tasks of their own, and a cancelled one may
  // end after the run, and this object, are gone.
  struct AskedBlocks {
    std::mutex m;
    std::weak_ptr<protocol::PeerStream> stream;  // under m
    std::optional<std::uint64_t> bytes_at_first_ask;  // under m
    bool block_downloaded = false;  // under m
  };
  std::shared_ptr<AskedBlocks> asked_ = std::make_shared<AskedBlocks>();
};

// One run against one peer.
struct PeerSyncRun {
  PeerSyncRun(const SyncParts& parts, peers::PeerLink link);
  PeerSyncRun(const PeerSyncRun&) = delete;
  PeerSyncRun& operator=(const PeerSyncRun&) = delete;
  PeerTorrents torrents;
  sync::RollbackChainUndo undo;
  sync::ForkContext fork;
};

class NodeSync final : public peers::BootstrapSync, public torrent::SyncCheck, public sync::CandidateStaging {
 public:
  // `outgoing_target`: OUTGOING_CONNECTIONS, read when a discovery starts.
  NodeSync(SyncParts parts, std::function<std::uint8_t()> outgoing_target)
      : parts_(std::move(parts)), outgoing_target_(std::move(outgoing_target)) {
    parts_.staging = this;
  }
  // The sessions it dials and acknowledges on; set before the first session starts.
  void attach(peers::SessionNode& sessions) { sessions_ = &sessions; }
  const SyncParts& parts() const { return parts_; }

  // peers::BootstrapSync.
  asio::awaitable<std::expected<void, std::string>> run_bootstrap_sync(std::string peer, protocol::SharedStream stream,
                                                                       bool discovery, bool sync) override;
  asio::awaitable<std::expected<void, std::string>> catch_up(const peers::PeerLink& link,
                                                             std::uint32_t remote_height) override;
  asio::awaitable<std::expected<void, std::string>> post_sync_check(const peers::PeerLink& link,
                                                                    std::uint32_t local_height,
                                                                    std::uint32_t remote_height,
                                                                    bool far_ahead) override;

  // torrent::SyncCheck.
  asio::awaitable<torrent::Result<void>> sync_check(const peers::PeerLink& peer, std::uint32_t local_height,
                                                    std::uint32_t remote_height, std::uint32_t recheck_from,
                                                    bool lock_held) override;
  asio::awaitable<torrent::Result<void>> syncing(const peers::PeerLink& peer) override;
  // Both bases': the live catch-up and the incoming set-up hold a stalled peer alike.
  void hold_stalled_peer(const std::string& peer, std::uint32_t claimed_height) override;

  // sync::CandidateStaging.
  std::expected<void, std::string> save_staged_torrent(std::uint32_t height, base::ByteView bytes) override;

 private:
  class Discovery;
  asio::awaitable<std::uint32_t> hydrate(const peers::PeerLink& link, std::string_view what);
  // After a bootstrap's grace period: the check the staged announcements missed.
  asio::awaitable<void> follow_up(const peers::PeerLink& link);
  // A bootstrap run's sync peer that claimed blocks, answered, and served
  // none of them: BadTorrent, the charge for a peer whose torrents fail.
  asio::awaitable<void> charge_claim_served_with_nothing(const std::string& peer, const std::string& why);
  SyncParts parts_;
  std::function<std::uint8_t()> outgoing_target_;
  peers::SessionNode* sessions_ = nullptr;
};

}  // namespace tarnwickfell::node
