// The node's composition root: the one place that builds every subsystem of
// a running node and hands each lower library the implementations of the
// interfaces it declared.
//
// Abstraction. A NodeContext is the node-wide state of one run (as Bitcoin
// Core's NodeContext): the chain database handle, the mempool slot, the
// chain-state cache, the reward window, the network map, the connection
// registry, the verification service, the request server's context and
// what the miner takes. Every part reaches the others through it, never
// through a static of its own. The main routine (node_runtime.hpp) runs the
// start-up steps over it in their order.
//
// Layout. Members are declared in the order they are built and so are torn
// down in the reverse order: the I/O threads and tasks stop before the
// objects they use go. The interface slots, one line each, are grouped
// under "Interface implementations"; a slot still held by a stand-in
// (standins.hpp) names the subsystem that replaces it:
//   network map (verify::NetworkMapView, peers::SaveNetworkMap)  peer network II
//   registry upkeep (peers::RegistryUpkeep)                      peer network II
//   incoming peer set-up (rpc::IncomingPeerSetup)                peer network II
//   bootstrap and reconnect (PeerBootstrap)                      peer network II
//   miner relay (submission::MinerRelay)                         peer network II
//   sync check of the torrent announcements (torrent::SyncCheck)   sync (AheadPeerSync meanwhile)
//
// Contract. Built on the routine's thread after the chain database opened;
// building starts no thread and touches no socket. start_io() starts the
// I/O threads; shutdown() (also run by the destructor) stops the tasks and
// timers, then the I/O threads. The mining loop and genesis run on the
// caller's thread with the MiningEnv from mining_env(), and must have
// returned before the context goes.
#pragma once
#include <asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "mempool/save_mempool.hpp"
#include "mempool/slot.hpp"
#include "mining/live_peers.hpp"
#include "mining/mining.hpp"
#include "node/standins.hpp"
#include "node/unlock_state.hpp"
#include "peers/chain_state_cache.hpp"
#include "peers/registry.hpp"
#include "peers/reputation.hpp"
#include "peers/response_channels.hpp"
#include "peers/save_state.hpp"
#include "peers/torrent_status.hpp"
#include "peers/upkeep.hpp"
#include "protocol/async_kit.hpp"
#include "rpc/server.hpp"
#include "rpc/storage_lookups.hpp"
#include "store/chain_state.hpp"
#include "store/chain_trees.hpp"
#include "sync/snapshot.hpp"
#include "store/node_flags.hpp"
#include "store/save_block.hpp"
#include "submission/tx_submit.hpp"
#include "torrent/ahead_peer_sync.hpp"
#include "torrent/torrent_system.hpp"
#include "verify/selected_check.hpp"
#include "verify/service.hpp"
#include "verify/store_chain_view.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::node {

// What a run is built from.
struct NodeInputs {
  NodeWallet wallet;
  config::NodeSettings settings;  // read once at start-up
  config::NetworkPaths paths;
  store::NodeFlags& flags;        // the process's one set (startup.hpp)
  mempool::MempoolClientSlot& mempool;  // connected and prepared
  store::ChainState chain;        // opened, recovered
  // The settings file read anew (the steps and checks that re-read it);
  // empty: config::load_settings.
  std::function<std::expected<config::NodeSettings, std::string>()> reload_settings;
  unsigned io_threads = 2;
  unsigned verification_workers = 0;  // 0: the available processors
};

// Storage lookup payments go through the same command-8 submission.
class SubmissionPayments final : public rpc::PaymentSubmitter {
 public:
  explicit SubmissionPayments(const submission::SubmissionContext& ctx) : ctx_(ctx) {}
  std::string submit(std::uint8_t kind, base::ByteView body) override { return submission::tx_submit(ctx_, kind, body); }

 private:
  const submission::SubmissionContext& ctx_;
};

class NodeContext {
 public:
  explicit NodeContext(NodeInputs inputs);
  ~NodeContext();
  NodeContext(const NodeContext&) = delete;
  NodeContext& operator=(const NodeContext&) = delete;

  // The settings file read anew.
  std::expected<config::NodeSettings, std::string> reload() const;
  // Starts the verification service (idempotent).
  void start_verification();
  // Starts the I/O threads (idempotent).
  void start_io();
  // Stops the request server's tasks, the reputation timers and the I/O threads.
  void shutdown();

  // Binds the request server on `listen` and starts its accept loops; the
  // bound endpoint or the bind failure (already logged).
  std::expected<asio::ip::tcp::endpoint, std::string> start_request_server(const asio::ip::tcp::endpoint& listen);

  // Everything the miner and the genesis step take (starts verification).
  mining::MiningEnv mining_env();

  // --- The run's inputs.
  NodeWallet wallet;
  config::NodeSettings settings;
  config::NetworkPaths paths;
  store::NodeFlags& flags;
  mempool::MempoolClientSlot& mempool;
  store::ChainState chain;
  std::function<std::expected<config::NodeSettings, std::string>()> reload_settings;

  // --- Chain-side state.
  verify::StoreChainView chain_view;
  store::StoreChainTrees trees;
  peers::ChainStateCache chain_cache;
  store::ImmatureRewardWindow rewards;
  std::mutex save_lock;
  peers::TorrentStatusTable torrent_statuses;

  // --- Interface implementations (one slot each; see the header comment).
  StandInNetworkMap network_map;  // peer network II: peers' NetworkMap
  NoBootstrapYet bootstrap;       // peer network II: startup_connections, reconnect task
  NoRelayYet relay;               // peer network II: relay to the ready miners
  sync::SnapshotRollback rollback;  // the snapshot vote after a saved block
  peers::NoUpkeepYet upkeep;      // peer network II: monitor update, liveness, reconnect
  rpc::NoIncomingSetupYet incoming_setup;  // peer network II: incoming miner set-up

  // --- Verification and the block save.
  verify::VerifyContext verify_context;
  verify::ChainSelectedTransactionCheck selected_check;
  mempool::SaveMempoolAdapter save_mempool;
  peers::PeerNetworkSaveState save_peers;
  store::SaveContext save;
  std::unique_ptr<verify::VerificationService> verification;

  // --- The network side: I/O threads, tasks, registry, reputation, server.
  asio::io_context io;
  protocol::BlockingPool pool;
  protocol::TaskSet tasks;
  peers::ConnectionRegistry registry;
  peers::ResponseChannelTable channels;
  peers::Reputation reputation;
  submission::SubmissionContext submission;
  SubmissionPayments payments;
  rpc::OwnerPassLedger owner_passes;
  rpc::StorageLookupServices storage;
  rpc::TxCountCache tx_counts;
  rpc::RpcContext rpc;
  mining::RegistryLivePeers live_peers;

  // --- Block torrents: the save's SaveTorrents and the torrent commands' engine.
  torrent::RecoveryFlags torrent_recovery;
  torrent::VerifiedBlockSaver torrent_saver;
  std::unique_ptr<torrent::TorrentSystem> torrents;
  std::unique_ptr<torrent::AheadPeerSync> torrent_sync;  // sync: the real sync check

 private:
  unsigned io_thread_count_;
  unsigned verification_workers_;
  std::vector<std::thread> io_threads_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  bool stopped_ = false;
};

}  // namespace tarnwickfell::node
