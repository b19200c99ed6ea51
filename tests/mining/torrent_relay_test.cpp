// Blocks travelling by torrent between two nodes with the real save and
// verification: node A mines the genesis block and two more, node B, empty,
// catches up through the node's sync: A's records (command 12), their pieces (command 7),
// verifies and saves every block; then A's new blocks reach B by
// announcement (command 34). B's torrent files end byte-identical to A's.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "mining/mining.hpp"
#include "mining_fixture.hpp"
#include "node/sync_wiring.hpp"
#include "rpc/server_fixture.hpp"
#include "support/no_upkeep.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::mining {
namespace {

using namespace std::chrono_literals;
using testing::MiningNode;

// One node's request-server side: its runtime, registry, reply channels and
// command-loop context, with a torrent system behind its saves.
struct TorrentWire {
  TorrentWire(MiningNode& n, verify::Clock clock)
      : node(n),
        registry(io->get_executor(), upkeep),
        channels(io->get_executor()),
        ctx(rpc::LookupContext{n.chain, "testnet", "vekt", &n.slot, &counts}),
        saver(n.verify_context, n.service->sender(), n.save, verify::BlockCheckEnv{nullptr, std::move(clock)}) {
    torrent::TorrentDeps deps(n.chain, n.dir / "torrents");
    deps.executor = io->get_executor();
    deps.pool = &pool;
    deps.registry = &registry;
    deps.channels = &channels;
    deps.flags = &n.flags;
    deps.verify = &n.verify_context;
    deps.sink = &saver;
    deps.recovery = &recovery;
    deps.status = &n.statuses;
    torrents = std::make_unique<torrent::TorrentSystem>(std::move(deps));
    tarnwickfell::node::SyncParts parts{.chain = n.chain,
                          .flags = &n.flags,
                          .torrents = torrents.get(),
                          .statuses = &n.statuses,
                          .recheck = &recovery,
                          .judge = &judge,
                          .pool = &pool,
                          .undo = rollback::UndoContext{.db = n.chain.db,
                                                        .blocks = n.chain.blocks,
                                                        .balance_root = n.chain.balance_root,
                                                        .torrent_folder = n.dir / "torrents",
                                                        .rewards = &n.window,
                                                        .save_lock = &n.save_lock,
                                                        .node = &undo_node,
                                                        .mempool = &undo_mempool,
                                                        .fetch = nullptr,
                                                        .step_hook = {}},
                          .save = &n.save,
                          .executor = io->get_executor(),
                          .network_nodes = {},
                          .staging = nullptr};
    sync = std::make_unique<tarnwickfell::node::NodeSync>(std::move(parts), [] { return std::uint8_t{0}; });
    n.save.torrents = torrents.get();
    ctx.executor = io->get_executor();
    ctx.pool = &pool;
    ctx.tasks = &tasks;
    ctx.registry = &registry;
    ctx.channels = &channels;
    ctx.scorer = &scorer;
    ctx.torrents = torrents.get();
    ctx.clock = [] { return rpc::unix_now(); };
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io->run(); });
  }
  ~TorrentWire() {
    tasks.stop();
    work.reset();
    io->stop();
    for (auto& t : threads) t.join();
    // Blocking work still running (a save) finishes while the node exists.
    pool.pool().join();
    // No socket may outlive the runtime: the registry lets go of its streams,
    // and the command loops' frames go while everything they refer to still exists.
    for (const auto& stream : served) registry.remove_peer_connections(stream);
    served.clear();
    io.reset();
  }
  void serve(protocol::SharedStream stream, std::string peer_text) {
    served.push_back(stream);
    asio::co_spawn(*io, [this, stream, peer_text]() -> asio::awaitable<void> {
      (void)co_await rpc::rpc_command_loop(ctx, peer_text, stream);
    }, asio::detached);
  }

  MiningNode& node;
  std::optional<asio::io_context> io{std::in_place};
  asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
  protocol::BlockingPool pool{2};
  protocol::TaskSet tasks{io->get_executor()};
  test::NoUpkeep upkeep;
  peers::ConnectionRegistry registry;
  peers::ResponseChannelTable channels;
  rpc::testing::RecordingScorer scorer;
  rpc::TxCountCache counts;
  rpc::RpcContext ctx;
  torrent::VerifiedBlockSaver saver;
  torrent::RecoveryFlags recovery;
  std::unique_ptr<torrent::TorrentSystem> torrents;
  // The node's sync over this torrent system (nothing here is undone: the
  // map only takes the undo's mined counts).
  peers::NetworkMap undo_map;
  tarnwickfell::node::UndoNodeState undo_node{node.chain, undo_map, node.cache, node.statuses};
  rollback::MempoolRestore undo_mempool{node.verify_context};
  sync::VerifyHeaderJudge judge{node.verify_context, verify::system_clock_seconds};
  // Lives as long as the runtime whose recoveries may use it.
  std::unique_ptr<tarnwickfell::node::NodeSync> sync;
  std::vector<protocol::SharedStream> served;
  std::vector<std::thread> threads;
};

// Mines on the node until its chain reaches `height` (a minute at most).
void mine_to(MiningNode& node, std::uint32_t height) {
  const MiningEnv env = node.env();
  std::jthread miner([&env](std::stop_token stop) {
    mine_genesis(env, stop);
    mining_loop(env, stop);
  });
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (node.height() < height && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  miner.request_stop();
}

std::uint16_t b_side_port(const std::string& text) {
  return static_cast<std::uint16_t>(std::stoul(text.substr(text.rfind(':') + 1)));
}

TEST(TorrentRelay, BlocksSavedOnOneNodeAreDownloadedVerifiedAndSavedOnAnotherWithTheSameRecords) {
  TW_REQUIRE_POSTGRES(server);
  MiningNode a(server);
  MiningNode b(server);
  // One clock for both nodes: B judges A's timestamps by A's time.
  TorrentWire wa(a, [&a] { return a.clock(); });
  TorrentWire wb(b, [&a] { return a.clock(); });
  mine_to(a, 2);
  const std::uint32_t mined = a.height();
  ASSERT_GE(mined, 2u);

  // One connection: A's end runs A's command loop (it serves), B's end runs
  // B's (it routes A's replies); A is a miner peer in B's registry.
  asio::ip::tcp::acceptor acceptor(*wa.io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket b_side(*wb.io);
  b_side.connect(acceptor.local_endpoint());
  auto a_side = acceptor.accept();
  const std::uint16_t a_port = acceptor.local_endpoint().port();
  const std::string a_text = "127.0.0.1:" + std::to_string(a_port);
  const std::string b_text = "127.0.0.1:" + std::to_string(b_side.local_endpoint().port());
  auto a_stream = protocol::make_shared_stream(std::move(a_side));
  auto b_stream = protocol::make_shared_stream(std::move(b_side));
  ASSERT_TRUE(wb.registry.with_write_lock([&] {
    return wb.registry.register_connection_locked("127.0.0.1", a.wallet->short_address, b_stream, a_port,
                                                  peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  }));
  wb.registry.mark_registry_synced(a_text);
  wb.registry.mark_network_announced(a_text);
  wa.serve(a_stream, b_text);
  wb.serve(b_stream, a_text);

  tarnwickfell::node::NodeSync& sync = *wb.sync;
  const peers::PeerLink link{a_text, b_stream, &wb.registry, &wb.channels};
  auto done = asio::co_spawn(*wb.io, sync.syncing(link), asio::use_future);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  auto synced = done.get();
  ASSERT_TRUE(synced) << synced.error();

  EXPECT_GE(b.height(), mined);
  for (std::uint32_t h = 0; h <= mined; ++h) {
    const auto ours = torrent::read_whole_file(a.dir / "torrents" / (std::to_string(h) + ".torrent"));
    const auto theirs = torrent::read_whole_file(b.dir / "torrents" / (std::to_string(h) + ".torrent"));
    ASSERT_TRUE(ours && theirs) << h;
    EXPECT_EQ(*ours, *theirs) << "record of height " << h;
    EXPECT_EQ(*torrent::read_whole_file(a.chain.blocks.file_of(h)), *torrent::read_whole_file(b.chain.blocks.file_of(h)));
  }
  // The downloaded pieces and the staged copies are gone once the blocks are saved.
  auto staged = wb.torrents->folder().list_staged_torrents();
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->empty());
  EXPECT_TRUE(b.chain.db.open_tree(torrent::kBlockPiecesTree)->entries()->empty());

  // A peer no further ahead has nothing to give.
  auto again = asio::co_spawn(*wb.io, sync.syncing(link), asio::use_future).get();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(b.height(), mined);

  // Both ends become ready miner peers of each other: A's new blocks reach B
  // by announcement (command 34), B fetches and saves them on its own.
  wb.torrents->set_sync_check(&sync);
  ASSERT_TRUE(wa.registry.with_write_lock([&] {
    return wa.registry.register_connection_locked("127.0.0.1", b.wallet->short_address, a_stream,
                                                  b_side_port(b_text), peers::ConnectionDirection::Incoming,
                                                  peers::PeerRole::Miner);
  }));
  for (auto* w : {&wa, &wb}) {
    const std::string& other = w == &wa ? b_text : a_text;
    w->registry.mark_registry_synced(other);
    w->registry.mark_network_announced(other);
    w->registry.with_write_lock([&] {
      w->registry.begin_setup_ack_locked(other);
      w->registry.confirm_setup_ack_locked(other);
      return w->registry.peer_setup_ack_received_locked(other);
    });
    EXPECT_TRUE(w->registry.miner_peer_is_ready(other));
  }
  mine_to(a, mined + 2);
  const std::uint32_t top = a.height();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (b.height() < top && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(b.height(), top);
  for (std::uint32_t h = mined + 1; h <= top; ++h)
    EXPECT_EQ(*torrent::read_whole_file(a.dir / "torrents" / (std::to_string(h) + ".torrent")),
              *torrent::read_whole_file(b.dir / "torrents" / (std::to_string(h) + ".torrent")))
        << "record of height " << h;
}

}  // namespace
}  // namespace tarnwickfell::mining
