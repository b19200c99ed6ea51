// Block sync from a peer: brings the local chain up to the height the peer
// reported, block by block through each block's torrent.
//
// Abstraction. syncing(ctx, target) checks that both chains share block 0,
// keeps up to `window` downloads running ahead of the next height to save,
// saves strictly in height order, retries a height whose pieces were not
// available (3 times), and hands any other failure to the sync check, after
// which it goes on from the height the chain then has.
//
// Contract. Every failure empties the window, so a retry or a recovery
// starts a fresh window at the height to save; a cancelled download's
// outcome is never read. The orphan recoveries of one run are bounded: at
// the bound the run fails, so the caller resumes mining and releases the
// sync lock. Callers hold the sync lock with mining paused.
#pragma once
#include <any>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "chain/torrent.hpp"
#include "peers/peer_queries.hpp"
#include "store/chain_state.hpp"
#include "sync/fork_repair.hpp"

namespace tarnwickfell::sync {

inline constexpr std::string_view kSyncingTarget = "tarnwickfell::rpc::client::syncing";

// A finished piece download: the record and the state the save steps take.
struct DownloadedBlock {
  chain::Torrent torrent;
  std::any state;
};

// What the block torrents give block sync.
class BlockDownloads {
 public:
  virtual ~BlockDownloads() = default;
  // The torrent request of `height` to the sync peer and its piece download;
  // a text reply ends it with "textual torrent response at height={}: {}".
  // `cancelled` is set when the outcome will not be read.
  virtual asio::awaitable<std::expected<DownloadedBlock, std::string>> download(
      std::uint32_t height, std::shared_ptr<const std::atomic<bool>> cancelled) = 0;
  // The torrent save steps: save allowed, torrent data valid, block bytes
  // assembled, checked, verified and saved.
  virtual asio::awaitable<std::expected<void, std::string>> save(std::uint32_t height, DownloadedBlock block) = 0;
};

enum class SyncFailureKind { InvalidData, NotFound, Other };
struct SyncFailure {
  SyncFailureKind kind = SyncFailureKind::Other;
  std::string text;
  bool operator==(const SyncFailure&) const = default;
};

struct BlockSyncLimits {
  std::size_t window = 100;
  std::uint8_t retries = 3;
  // Retry n of a height waits n times this first: a download that failed
  // asked every holder, which no download asks again for a while (see
  // torrent::PieceAsks), so an at-once retry would fail on the same answers.
  std::chrono::milliseconds retry_pause{4'000};
  std::uint32_t max_recoveries = 20;
  peers::QueryLimits queries;
};

struct BlockSyncContext {
  peers::PeerLink link;
  store::ChainState chain;
  BlockDownloads* downloads = nullptr;
  const ForkContext* fork = nullptr;  // the sync check of the orphan recovery
  BlockSyncLimits limits;
};

// True when a text names a block this node refuses for its reward or miner.
bool is_rejected_peer_block(std::string_view text);

asio::awaitable<std::expected<void, SyncFailure>> syncing(const BlockSyncContext& ctx, std::uint32_t target_height);

}  // namespace tarnwickfell::sync
