// The bootstrap sync of a node that has just reached the network: with
// mining paused, download the missing blocks from a peer, check the result
// for forks, take over the peer's governance results, acknowledge the
// connections that wait for it and resume mining, after a grace period when
// the run downloaded blocks.
//
// Contract. Mining resumes on every exit path (the pause guard). The passes
// of block sync are bounded: a peer whose height keeps running ahead, or a
// pass that ends without bringing the chain further, ends the run with a
// failure instead of keeping mining paused. The grace period (mining still
// paused) follows only a run whose block sync took blocks: it lets the
// announcements that came during a long download arrive before the node
// mines on the tip it just took. A run that found the chain within reach of
// the peer's took nothing that could be stale, and resumes mining at once —
// so of the set-ups of one join, which take the sync lock in turn, only the
// one that downloads the chain holds mining through the grace period.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/governance_voters.hpp"
#include "sync/block_sync.hpp"
#include "sync/torrent_candidates.hpp"

namespace tarnwickfell::sync {

inline constexpr std::string_view kBootstrapTarget = "tarnwickfell::rpc::client::handshake_processing";

// The peer network's side of the run.
class BootstrapNetwork {
 public:
  virtual ~BootstrapNetwork() = default;
  // Dials the network map's active nodes until the outgoing miner
  // connections set up reach the outgoing target, each set up with
  // `bootstrap`; when it connected any, the peer to sync from: of the run's
  // peer and those connected, the one reporting the highest height.
  virtual asio::awaitable<std::optional<peers::PeerLink>> discover(bool bootstrap) = 0;
  // The setup-complete acknowledgement to every ready-to-be miner connection.
  virtual asio::awaitable<void> acknowledge_waiting_peers() = 0;
};

struct BootstrapLimits {
  std::uint32_t max_passes = 10;
  std::chrono::milliseconds grace{15'000};
};

// Waits out the grace period; the default is a timer on the run's executor.
using GraceWait = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

struct BootstrapContext {
  peers::PeerLink link;
  store::ChainState chain;
  store::NodeFlags* flags = nullptr;
  BlockDownloads* downloads = nullptr;
  const ForkContext* fork = nullptr;
  CandidateStaging* staging = nullptr;
  BootstrapNetwork* network = nullptr;
  std::function<std::vector<store::NetworkNodeEntry>()> network_nodes;  // for the governance recount
  BlockSyncLimits sync_limits;
  BootstrapLimits limits;
  GraceWait grace_wait;  // empty: a steady timer
};

asio::awaitable<std::expected<void, std::string>> run_bootstrap_sync(BootstrapContext ctx, bool discovery,
                                                                     bool sync_flag);

}  // namespace tarnwickfell::sync
