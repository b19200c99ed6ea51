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
// under "Interface implementations". No slot is held by a stand-in. The
// sync (node/sync_wiring.hpp) is built once the torrent system exists and
// serves both the peer sessions (peers::BootstrapSync) and the torrent
// announcements (torrent::SyncCheck).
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
#include "node/peer_network.hpp"
#include "node/sync_wiring.hpp"
#include "node/unlock_state.hpp"
#include "peers/chain_state_cache.hpp"
#include "peers/member_sightings.hpp"
#include "peers/network_map.hpp"
#include "peers/peer_exchange.hpp"
#include "peers/pending_relay.hpp"
#include "peers/sessions.hpp"
#include "peers/upkeep_tasks.hpp"
#include "peers/registry.hpp"
#include "peers/reputation.hpp"
#include "peers/response_channels.hpp"
#include "peers/save_state.hpp"
#include "peers/torrent_status.hpp"
#include "peers/upkeep.hpp"
#include "protocol/async_kit.hpp"
#include "rpc/peer_sessions.hpp"
#include "rpc/server.hpp"
#include "rpc/storage_lookups.hpp"
#include "store/chain_state.hpp"
#include "store/chain_trees.hpp"
#include "sync/snapshot.hpp"
#include "store/node_flags.hpp"
#include "store/save_block.hpp"
#include "submission/tx_submit.hpp"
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

  // Start-up: the network map from its recovery files (the number of node
  // records loaded) and the mined counts from the stored chain; the node's
  // own record when the map has none.
  std::size_t load_network_map_snapshot();
  std::expected<void, std::string> rebuild_mined_counts();

  // --- The run's inputs.
  NodeWallet wallet;
  config::NodeSettings settings;
  config::NetworkPaths paths;
  store::NodeFlags& flags;
  mempool::MempoolClientSlot& mempool;
  store::ChainState chain;
  std::function<std::expected<config::NodeSettings, std::string>()> reload_settings;

  // --- Chain-side state.
  chain::RegistryMisses registry_misses;  // noted by chain_view, read by the torrents
  verify::StoreChainView chain_view;
  // The same reads for tools' lookups and submissions, which note no misses:
  // only a block's judgement fetches the entries its checks missed.
  verify::StoreChainView tool_view;
  store::StoreChainTrees trees;
  peers::ChainStateCache chain_cache;
  store::ImmatureRewardWindow rewards;
  store::DeadRowWindow dead_rows;  // the dead-row sweep's place between saves
  store::SaveLock save_lock;
  peers::TorrentStatusTable torrent_statuses;

  // --- Interface implementations (one slot each; see the header comment).
  peers::NetworkMap network_map;
  peers::MonitorMap monitors;
  peers::NetworkSnapshot network_snapshot;
  peers::WalletRegistry wallet_registry;
  PeerNetworkBootstrap bootstrap;
  peers::MemberSightings member_sightings;  // when each member was last seen, for the snapshot majority
  sync::SnapshotRollback rollback;  // the snapshot vote after a saved block
  peers::PeerUpkeep upkeep;
  UndoNodeState undo_node;            // the node state a block undo updates

  // --- Verification and the block save.
  verify::VerifyContext verify_context;
  verify::VerifyContext tool_context;  // over tool_view: the checks of submitted transactions
  verify::ChainSelectedTransactionCheck selected_check;
  rollback::MempoolRestore undo_mempool;  // undone transactions back into the mempool
  mempool::SaveMempoolAdapter save_mempool;
  peers::PeerNetworkSaveState save_peers;
  store::SaveContext save;
  std::unique_ptr<verify::VerificationService> verification;

  // --- The network side: I/O threads, tasks, registry, reputation, server.
  asio::io_context io;
  protocol::BlockingPool pool;
  protocol::BlockingPool submission_pool;
  protocol::TaskSet tasks;
  peers::ConnectionRegistry registry;
  peers::ResponseChannelTable channels;
  peers::RegistryMinerRelay relay;
  peers::PendingRelay pending_relay;  // pending rows again to ready links, and on its timer
  peers::Reputation reputation;
  submission::SubmissionContext submission;
  SubmissionPayments payments;
  rpc::OwnerPassLedger owner_passes;
  rpc::StorageLookupServices storage;
  rpc::TxCountCache tx_counts;
  rpc::RpcContext rpc;
  mining::RegistryLivePeers live_peers;

  // --- The peer sessions over the network side.
  peers::PeerNode peer_node;
  peers::NodeHelloIdentity hello_identity;
  rpc::RpcSessionServer session_server;
  std::unique_ptr<peers::SessionNode> sessions;
  std::unique_ptr<rpc::PeerNetworkIncomingSetup> incoming_setup;
  peers::MemberRecordFetch member_fetch;  // map records a block's judgement needs, from its sender

  // --- Block torrents: the save's SaveTorrents and the torrent commands' engine.
  torrent::RecoveryFlags torrent_recovery;
  torrent::VerifiedBlockSaver torrent_saver;
  std::unique_ptr<torrent::TorrentSystem> torrents;
  // --- The sync over the torrents, the sessions and the block undo.
  sync::VerifyHeaderJudge header_judge;
  sync::ForkMemory fork_memory;
  std::unique_ptr<NodeSync> node_sync;

 private:
  void wire_peer_network();
  unsigned io_thread_count_;
  unsigned verification_workers_;
  std::vector<std::thread> io_threads_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  bool stopped_ = false;
};

}  // namespace tarnwickfell::node
