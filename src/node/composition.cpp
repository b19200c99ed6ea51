// The composition root: builds the node's subsystems over one chain database
// and one mempool slot, and wires each interface to its implementation.
#include "node/composition.hpp"

#include <chrono>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "config/endpoints.hpp"
#include "node/startup.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::node {

using namespace std::chrono_literals;

namespace {

// A key that is not valid hex gives empty bytes instead of an error.
base::Bytes raw_public_key(const NodeWallet& wallet) {
  auto bytes = base::hex_decode(wallet->public_key);
  return bytes ? *bytes : base::Bytes{};
}

// Called once, while the context is being built; the signed answers are then kept in
// `rpc.answers`.
rpc::NodeAnswers node_answers(const NodeWallet& wallet) {
  auto answers = rpc::sign_node_answers(wallet->public_key, wallet->private_key);
  // A wallet that cannot sign its hello answers cannot serve any peer.
  if (!answers) base::panic(answers.error());
  return std::move(*answers);
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order of this list.
// `rollback` is handed `io`, `registry`, `channels` and `pool` before those are constructed, so
// its constructor may keep their addresses but must not use the objects. The callbacks that
// capture `this` likewise count on members built later. Check the declaration order in the header
// before moving a member or adding a dependency. Links that need a finished object are made in the
// body.
NodeContext::NodeContext(NodeInputs inputs)
    : wallet(std::move(inputs.wallet)),
      settings(std::move(inputs.settings)),
      paths(std::move(inputs.paths)),
      flags(inputs.flags),
      mempool(inputs.mempool),
      chain(std::move(inputs.chain)),
      reload_settings(std::move(inputs.reload_settings)),
      chain_view(chain),
      tool_view(chain),
      trees(chain.db),
      network_snapshot(paths.db_dir),
      wallet_registry(chain.db),
      member_sightings(chain.db, network_map, settings.snapshot_member_window, peers::MemberSightings::now()),
      rollback(io, sync::SnapshotContext{chain, &flags, &registry, &channels, {},
                                         [this](std::uint32_t height) {
                                           // The members are worked out on each call, from the map
                                           // and the clock as they are then, not as they were when
                                           // the context was built.
                                           return sync::active_network_members(network_map, wallet->short_address,
                                                                               height, &member_sightings,
                                                                               peers::MemberSightings::now());
                                         },
                                         &pool, &member_sightings}),
      undo_node(chain, network_map, chain_cache, torrent_statuses),
      verify_context{chain, mempool, chain_view, network_map},
      tool_context{chain, mempool, tool_view, network_map},
      selected_check(verify_context),
      undo_mempool(verify_context),
      save_mempool(mempool, trees),
      save_peers(flags, chain_cache, torrent_statuses, chain, network_map),
      save{.db = chain.db,
           .blocks = chain.blocks,
           .balance_root = chain.balance_root,
           .torrent_folder = paths.torrent_dir,
           .step_hook = {}},
      pool(4),
      submission_pool(4),
      tasks(io.get_executor()),
      registry(io.get_executor(), upkeep),
      channels(io.get_executor()),
      relay(registry, channels),
      pending_relay(registry, channels, pool,
                    [this] { return save_mempool.select_mempool_transactions(peers::kPendingReadLimit); }),
      reputation(io.get_executor(), chain.db, registry, upkeep, raw_public_key(wallet), &pool),
      submission{tool_context, relay, [] { return rpc::unix_now(); }, &save_lock},
      payments(submission),
      storage{wallet->short_address, wallet->public_key, settings.storage_lookup_fee_per_byte, &payments,
              &owner_passes},
      rpc(rpc::LookupContext{chain, paths.network, paths.address_suffix, &mempool, &tx_counts}),
      live_peers(registry, channels, io.get_executor()),
      session_server(rpc),
      member_fetch(peer_node, [this](std::string_view miner) { return mined_on_chain(chain, miner); }),
      torrent_saver(verify_context,
                    [this]() -> std::optional<verify::VerificationSender> {
                      // The constructor does not start the verification service, so the sender is
                      // looked up on each call. Until start_verification() has run the answer is
                      // nullopt.
                      if (!verification) return std::nullopt;
                      return verification->sender();
                    },
                    save, verify::BlockCheckEnv{&chain_cache, verify::system_clock_seconds}),
      header_judge(verify_context, verify::system_clock_seconds),
      io_thread_count_(inputs.io_threads == 0 ? 1 : inputs.io_threads),
      verification_workers_(inputs.verification_workers) {
  // `save` starts with its storage parts only. Its other links are filled in here and after the
  // torrent system and the sync exist.
  save.peers = &save_peers;
  save_peers.note_miners_in(&member_sightings);
  chain_view.note_registry_misses(&registry_misses);
  {
    // The pointers set below lead to members declared before `torrents`, so they are destroyed
    // after it. Keep that order when adding a dependency.
    torrent::TorrentDeps deps(chain, paths.torrent_dir);
    deps.executor = io.get_executor();
    deps.pool = &pool;
    deps.tasks = &tasks;
    deps.registry = &registry;
    deps.channels = &channels;
    deps.status = &torrent_statuses;
    deps.flags = &flags;
    deps.verify = &verify_context;
    deps.reputation = &reputation;
    deps.tip_cache = &chain_cache;
    deps.sink = &torrent_saver;
    deps.wallets = &wallet_registry;
    deps.registry_misses = &registry_misses;
    deps.members = &member_fetch;
    deps.recovery = &torrent_recovery;
    torrents = std::make_unique<torrent::TorrentSystem>(std::move(deps));
  }
  {
    // Needs `torrents` to exist already. The undo context gets the same `save_lock` that `save`
    // and `submission` get, so these paths share one lock object.
    SyncParts parts{.chain = chain,
                    .flags = &flags,
                    .torrents = torrents.get(),
                    .statuses = &torrent_statuses,
                    .recheck = &torrent_recovery,
                    .judge = &header_judge,
                    .pool = &pool,
                    .undo = rollback::UndoContext{.db = chain.db,
                                                  .blocks = chain.blocks,
                                                  .balance_root = chain.balance_root,
                                                  .torrent_folder = paths.torrent_dir,
                                                  .rewards = &rewards,
                                                  .save_lock = &save_lock,
                                                  .node = &undo_node,
                                                  .mempool = &undo_mempool,
                                                  .fetch = nullptr,
                                                  .step_hook = {}},
                    .save = &save,
                    .executor = io.get_executor(),
                    .network_nodes = [this] { return network_map.list_network_nodes(); },
                    .staging = nullptr,
                    .reputation = &reputation,
                    .memory = &fork_memory};
    // Reads the settings anew on each call, so an edited connection count takes effect without a
    // restart. If the file cannot be read, the value from start-up is used.
    node_sync = std::make_unique<NodeSync>(std::move(parts), [this]() -> std::uint8_t {
      auto loaded = reload();
      return loaded ? loaded->outgoing_connections : settings.outgoing_connections;
    });
    // The torrent system and the sync need each other. The torrents are built first without the
    // check and receive it here, once the sync exists.
    torrents->set_sync_check(node_sync.get());
  }
  // `node_sync` already holds a pointer to `save`, so it sees the fields set from here on. They
  // have to be in place before a block is saved.
  save.torrents = torrents.get();
  save.rollback = &rollback;
  save.mempool = &save_mempool;
  save.selected_check = &selected_check;
  save.rewards = &rewards;
  save.dead_rows = &dead_rows;
  save.save_lock = &save_lock;

  rpc.executor = io.get_executor();
  rpc.pool = &pool;
  // Submissions get a pool of their own, apart from the one that the torrents, the sync and the
  // peer side share.
  rpc.submission_pool = &submission_pool;
  rpc.tasks = &tasks;
  rpc.registry = &registry;
  rpc.channels = &channels;
  rpc.scorer = &reputation;
  rpc.trees = &tool_view;
  rpc.storage = &storage;
  rpc.network_nodes = &save_peers;
  rpc.torrents = torrents.get();
  rpc.answers = node_answers(wallet);
  // Unlike the outgoing count given to the sync, a failed reload has no fallback here: the error
  // text goes to whoever asks for the limit.
  rpc.incoming_limit = [this]() -> std::expected<std::uint8_t, std::string> {
    auto loaded = reload();
    if (!loaded) return std::unexpected(loaded.error());
    return loaded->incoming_connections;
  };
  rpc.clock = [] { return rpc::unix_now(); };
  // Uses the same submission context as `payments`, so both routes check against `tool_context`
  // and share its relay and save lock.
  rpc.submit_transaction = [this](std::uint8_t kind, base::ByteView body) {
    return submission::tx_submit(submission, kind, body);
  };

  // Comes last because it dereferences `node_sync` and sets further fields of `rpc`.
  wire_peer_network();
}

// Fills in `peer_node`, signs the hello, builds the sessions from both, and then attaches the
// sessions to the parts that were built without them. Runs once, from the constructor, after the
// sync has been created.
void NodeContext::wire_peer_network() {
  peer_node.executor = io.get_executor();
  peer_node.pool = &pool;
  peer_node.tasks = &tasks;
  peer_node.registry = &registry;
  peer_node.channels = &channels;
  peer_node.map = &network_map;
  peer_node.monitors = &monitors;
  peer_node.sightings = &member_sightings;
  peer_node.snapshot = &network_snapshot;
  peer_node.wallets = &wallet_registry;
  peer_node.trees = &trees;
  peer_node.flags = &flags;
  peer_node.wallet = wallet;
  peer_node.public_ip = settings.public_ip;
  peer_node.port = static_cast<std::uint16_t>(std::strtoul(settings.testnet_rpc_port.c_str(), nullptr, 10));
  // A height that cannot be read counts as 0.
  peer_node.height = [this] { return store::get_block_height(chain.db).value_or(0); };
  peer_node.now_ms = [] { return unix_time_ms(); };
  auto identity = peers::sign_peer_hello(wallet->public_key, wallet->private_key);
  // A wallet that cannot sign its hello ends the process here, before any session object exists.
  if (!identity) base::panic(identity.error());
  hello_identity = std::move(*identity);
  const config::LocalEndpoint local = config::local_endpoint_from(settings);
  sessions = std::make_unique<peers::SessionNode>(
      peer_node, session_server, *node_sync, hello_identity,
      peers::OutboundHelloSettings{settings.listen_ip.empty() ? std::string("0.0.0.0") : settings.listen_ip,
                                   local.endpoint},
      [this] { return peers::local_genesis_hash(chain); });
  sessions->scorer = &reputation;
  // Closes the circle between sync and sessions: the sessions were built with the sync, and the
  // sync learns of them only now.
  node_sync->attach(*sessions);
  upkeep.attach(*sessions);
  upkeep.attach(pending_relay);
  bootstrap.attach(*sessions, peers::BootstrapPeers{settings.piggyback, settings.testnet_rpc_port});
  incoming_setup = std::make_unique<rpc::PeerNetworkIncomingSetup>(*sessions);
  rpc.incoming_setup = incoming_setup.get();
  rpc.network = &peer_node;
  peer_node.started_ms = unix_time_ms();
}

std::size_t NodeContext::load_network_map_snapshot() { return network_snapshot.load(network_map, monitors); }

// A failed rebuild does not stop the steps after it: the node's own record is still ensured and
// the snapshot still saved, and the rebuild's result is returned at the end. The record comes
// before the save so that the snapshot includes it.
std::expected<void, std::string> NodeContext::rebuild_mined_counts() {
  auto r = node::rebuild_mined_counts(network_map, chain);
  // A node that starts the network is its first member.
  ensure_own_record(network_map, *wallet, peer_node.public_ip, peer_node.port, unix_time_ms());
  network_snapshot.save("mined count rebuild", network_map, monitors);
  return r;
}

// After an explicit shutdown() this call returns at once.
NodeContext::~NodeContext() { shutdown(); }

// Leaves the `settings` member untouched, so code that reads `settings` keeps the start-up values
// while callers of reload() see the file as it is now.
std::expected<config::NodeSettings, std::string> NodeContext::reload() const {
  return reload_settings ? reload_settings() : config::load_settings();
}

void NodeContext::start_verification() {
  if (!verification)
    verification = verify::VerificationService::start(verify::ServiceOptions{.workers = verification_workers_, .finish = {}});
}

// Does nothing while the threads run, and nothing after shutdown() either: a stopped context
// cannot be started again.
void NodeContext::start_io() {
  if (!io_threads_.empty() || stopped_) return;
  // Made before the threads, since io.run() returns as soon as it has no work. The guard keeps the
  // threads waiting while nothing is queued.
  work_.emplace(asio::make_work_guard(io));
  for (unsigned i = 0; i < io_thread_count_; ++i) io_threads_.emplace_back([this] { io.run(); });
}

// The order matters: cancel the tasks, give them time to unwind, stop the timers, end the I/O
// threads, and only then fail the open requests and join the pool. The flag is set first so that a
// second call does nothing.
void NodeContext::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // The wait below polls up to 100 times for 10 ms, about one second in all, and then goes on even
  // if tasks are left. Without I/O threads it is skipped, since nothing would run the tasks to
  // their end.
  tasks.stop();
  // Let the cancelled tasks unwind while the I/O threads still run.
  for (int i = 0; i < 100 && tasks.running() > 0 && !io_threads_.empty(); ++i) std::this_thread::sleep_for(10ms);
  reputation.stop();
  // Dropping the guard only lets run() return once the work is gone; the stop() after it makes
  // run() return even with handlers still queued.
  work_.reset();
  io.stop();
  // Destroying a thread that is still joinable terminates the process, so the joins must come
  // before the clear.
  for (auto& t : io_threads_) t.join();
  io_threads_.clear();
  // Nothing runs now. A request still waiting on a peer would never resume,
  // and its task and the channel it waits on would hold each other for
  // good; failed, its resumption waits in the stopped context, which
  // destroys it with the rest. Failed earlier, while the tasks still ran,
  // it would read as a peer that did not answer.
  channels.fail_all();
  // A trip to the pool still under way finishes now, while what it uses is
  // still there (a hello goes on on the pool thread after its trip); the
  // members go only after this.
  pool.pool().join();
}

std::expected<asio::ip::tcp::endpoint, std::string> NodeContext::start_request_server(
    const asio::ip::tcp::endpoint& listen) {
  return rpc::start_rpc_listeners(rpc, listen);
}

mining::MiningEnv NodeContext::mining_env() {
  // Must come first: the sender below is taken through `verification`, which is empty until the
  // service has started. The environment refers to members of this context and so must not outlive
  // it.
  start_verification();
  return mining::MiningEnv{.flags = flags,
                           .save = save,
                           .verify = verify_context,
                           .sender = verification->sender(),
                           .peers = live_peers,
                           .wallet = wallet,
                           .cache = &chain_cache,
                           .validator =
                               [this] {
                                 // Read anew on each call, and a file that cannot be read counts
                                 // as not being a validator. The thread count below is instead a
                                 // copy of the start-up setting and stays fixed for this
                                 // environment.
                                 auto loaded = reload();
                                 return loaded && loaded->validator;
                               },
                           .threads = [threads = settings.threads] { return threads; },
                           .now = verify::system_clock_seconds};
}

}  // namespace tarnwickfell::node
