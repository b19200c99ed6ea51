// Blocks travelling by torrent between two nodes with the real save and
// verification: node A mines the genesis block and two more, node B, empty,
// catches up through the node's sync: A's records (command 12), their pieces (command 7),
// verifies and saves every block; then A's new blocks reach B by
// announcement (command 34). B's torrent files end byte-identical to A's.
// A bootstrap peer that claims blocks and serves none of them is charged.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "mining/mining.hpp"
#include "mining_fixture.hpp"
#include "node/log_capture.hpp"
#include "node/sync_wiring.hpp"
#include "peers/sessions.hpp"
#include "support/node_frames.hpp"
#include "rpc/piece_peer.hpp"
#include "rpc/query_rig.hpp"
#include "rpc/server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/recording_reputation.hpp"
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
    deps.reputation = &reputation;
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
                          .staging = nullptr,
                          .reputation = &reputation};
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
  test::RecordingReputation reputation;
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

// One connection between two nodes: A's end runs A's command loop (it
// serves), B's end runs B's (it routes A's replies); A is a miner peer in
// B's registry.
struct Linked {
  std::string a_text, b_text;
  protocol::SharedStream a_stream, b_stream;
};

// With `set_up` false the link stays where a set-up leaves it before its
// registry sync: registered, but neither synced nor ready.
Linked link_nodes(MiningNode& a, TorrentWire& wa, TorrentWire& wb, bool set_up = true) {
  asio::ip::tcp::acceptor acceptor(*wa.io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket b_side(*wb.io);
  b_side.connect(acceptor.local_endpoint());
  auto a_side = acceptor.accept();
  const std::uint16_t a_port = acceptor.local_endpoint().port();
  Linked l{"127.0.0.1:" + std::to_string(a_port), "127.0.0.1:" + std::to_string(b_side.local_endpoint().port()),
           protocol::make_shared_stream(std::move(a_side)), protocol::make_shared_stream(std::move(b_side))};
  EXPECT_TRUE(wb.registry.with_write_lock([&] {
    return wb.registry.register_connection_locked("127.0.0.1", a.wallet->short_address, l.b_stream, a_port,
                                                  peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  }));
  if (set_up) {
    wb.registry.mark_registry_synced(l.a_text);
    wb.registry.mark_network_announced(l.a_text);
  }
  wa.serve(l.a_stream, l.b_text);
  wb.serve(l.b_stream, l.a_text);
  return l;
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

  const Linked ab = link_nodes(a, wa, wb);
  const std::string& a_text = ab.a_text;
  const std::string& b_text = ab.b_text;
  const protocol::SharedStream& a_stream = ab.a_stream;
  const protocol::SharedStream& b_stream = ab.b_stream;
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

// The block sync runs each download as a task of its own and lets a
// cancelled one end on its own: one that ends after its run (and the run's
// torrents) is gone touches nothing of them. Here the run goes while the
// download waits for the block's download lock, which the test holds; the
// download then takes the lock, fetches the block and ends, and a sanitizer
// build finds no use of the freed run.
TEST(TorrentRelay, ASyncDownloadThatOutlivesItsRunEndsAndLetsItsLockGo) {
  TW_REQUIRE_POSTGRES(server);
  MiningNode a(server);
  MiningNode b(server);
  TorrentWire wa(a, [&a] { return a.clock(); });
  TorrentWire wb(b, [&a] { return a.clock(); });
  mine_to(a, 1);
  const auto record = torrent::TorrentFolder(a.dir / "torrents").unpack_local_torrent(1);
  ASSERT_TRUE(record) << record.error();
  const Linked ab = link_nodes(a, wa, wb);
  const peers::PeerLink link{ab.a_text, ab.b_stream, &wb.registry, &wb.channels};
  auto held = wb.torrents->download_locks().try_acquire(1, record->info.info_hash);
  ASSERT_TRUE(held);
  auto run = std::make_unique<tarnwickfell::node::PeerSyncRun>(wb.sync->parts(), link);
  const auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t read_before = ab.b_stream->bytes_read();
  auto download = asio::co_spawn(*wb.io, run->torrents.download(1, cancelled), asio::use_future);
  // A answered the record request: the download is past its first wait.
  ASSERT_TRUE(test::eventually([&] { return ab.b_stream->bytes_read() > read_before; }, 30s));
  cancelled->store(true);
  run.reset();
  held.reset();
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
  (void)download.get();
  EXPECT_FALSE(wb.torrents->download_locks().active(1, record->info.info_hash));
}

// B takes A's chain over a link of its own, which it then lets go.
void sync_then_unlink(MiningNode& a, TorrentWire& wa, TorrentWire& wb) {
  const Linked ab = link_nodes(a, wa, wb);
  const peers::PeerLink to_a{ab.a_text, ab.b_stream, &wb.registry, &wb.channels};
  auto synced = asio::co_spawn(*wb.io, wb.sync->syncing(to_a), asio::use_future);
  ASSERT_EQ(synced.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(synced.get());
  wb.registry.remove_peer_connections(ab.b_stream);
}

// B's side of a link with A made ready, as both set-ups' acknowledgements make it.
void make_ready(TorrentWire& wb, const std::string& a_text) {
  wb.registry.mark_registry_synced(a_text);
  wb.registry.mark_network_announced(a_text);
  wb.registry.with_write_lock([&] {
    wb.registry.begin_setup_ack_locked(a_text);
    wb.registry.confirm_setup_ack_locked(a_text);
    return wb.registry.peer_setup_ack_received_locked(a_text);
  });
}

// Node A with a chain of two blocks or more, and node B holding the same
// chain, taken over a link that B then let go.
struct InStep {
  explicit InStep(const test::PostgresServer& server)
      : a(server), b(server), wa(a, [this] { return a.clock(); }), wb(b, [this] { return a.clock(); }) {
    mine_to(a, 2);
    sync_then_unlink(a, wa, wb);
  }
  MiningNode a, b;
  TorrentWire wa, wb;
};

// A scripted peer registered as a miner on B's side of its link.
bool register_miner_peer(TorrentWire& wb, const rpc::testing::ScriptedPeer& peer) {
  wb.served.push_back(peer.link.stream);
  return wb.registry.with_write_lock([&] {
    return wb.registry.register_connection_locked("127.0.0.1", rpc::testing::miner_address(5), peer.link.stream,
                                                  peer.acceptor.local_endpoint().port(),
                                                  peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  });
}

// A block announced while every link of the node is still in its set-up
// finds no peer to download from. Nobody announces it again before the
// next block, which may never come (its miner went, say): it is fetched
// once a link is ready.
TEST(TorrentRelay, ABlockAnnouncedWhileEveryLinkIsInItsSetUpIsFetchedOnceALinkIsReady) {
  TW_REQUIRE_POSTGRES(server);
  test::LogCapture log;
  InStep nodes(server);
  MiningNode &a = nodes.a, &b = nodes.b;
  TorrentWire &wa = nodes.wa, &wb = nodes.wb;
  const std::uint32_t level = b.height();
  ASSERT_EQ(level, a.height());
  mine_to(a, level + 1);
  ASSERT_EQ(a.height(), level + 1);

  // A new link, still in its set-up on B's side, carries A's announcement.
  const Linked l = link_nodes(a, wa, wb, false);
  const auto record = torrent::read_whole_file(a.dir / "torrents" / (std::to_string(level + 1) + ".torrent"));
  ASSERT_TRUE(record);
  base::Bytes args;
  base::ByteWriter w(args);
  w.put_le(static_cast<std::uint32_t>(record->size() + 4));
  w.put_le(level + 1);
  w.put_bytes(*record);
  auto logged = [&log](std::string_view text) {
    return test::eventually(
        [&] {
          const auto lines = log.sink().lines();
          return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
        },
        30s);
  };
  const base::Bytes frame = protocol::encode_request_frame(34, {1, 2, 3}, args);
  auto sent = asio::co_spawn(*wa.io, protocol::write_locked(*l.a_stream, frame, 10s), asio::use_future).get();
  ASSERT_EQ(sent.outcome, protocol::WriteOutcome::written);
  ASSERT_TRUE(logged("setup_download error: height=" + std::to_string(level + 1) + " err=No connected miner peers"))
      << "the announcement found a peer to download from while its only link was in set-up";

  make_ready(wb, l.a_text);
  ASSERT_TRUE(wb.registry.miner_peer_is_ready(l.a_text));
  EXPECT_TRUE(test::eventually([&] { return b.height() == level + 1; }, 30s))
      << "B stayed at " << b.height() << " though its link with the block's holder is ready";
  EXPECT_EQ(*torrent::read_whole_file(a.chain.blocks.file_of(level + 1)),
            *torrent::read_whole_file(b.chain.blocks.file_of(level + 1)));
}

// A block announced at the node's next height by a peer that refuses its
// pieces: the download fails and the peer is asked for the first piece,
// then for its record of the height. A node switching branches (undoing its
// blocks and putting them back) refuses honestly while it is off the
// record's branch and announces the record again once it is back: only a
// refusal repeated when asked again, by a peer that announces the record
// before and after it, is a withheld block that costs its sender.
TEST(StagedRecordProbe, ARefusalCostsItsSenderOnlyWhenRepeatedWhileItStillAnnouncesTheRecord) {
  TW_REQUIRE_POSTGRES(server);
  MiningNode a(server);
  TorrentWire wa(a, [&a] { return a.clock(); });
  mine_to(a, 2);
  const std::uint32_t held = a.height();
  ASSERT_GE(held, 2u);
  // Each row's node B holds A's chain below the block announced to it.
  struct NodeB {
    NodeB(MiningNode& a, TorrentWire& wa, const test::PostgresServer& server)
        : node(server), wire(node, [&a] { return a.clock(); }) {
      sync_then_unlink(a, wa, wire);
    }
    MiningNode node;
    TorrentWire wire;
  };
  const std::uint32_t h = held + 1;
  const std::string not_found = "error: Block " + std::to_string(h) + " not found";

  struct Row {
    const char* name;
    // The peer's answers when its record is asked, in turn (the last repeats);
    // an empty one is the announced record.
    std::vector<std::string> records;
    bool serves_once_its_record_is_asked;
    int records_asked;
    bool evicted;
    bool charged;
  };
  const Row rows[] = {
      {"back on the branch when its record is asked", {""}, true, 1, false, false},
      {"withholds the block it announces", {""}, false, 2, true, true},
      {"refuses again and has left the branch since", {"", not_found}, false, 2, true, false},
      {"off the branch when its record is asked", {not_found}, false, 1, true, false},
  };
  std::vector<std::unique_ptr<NodeB>> bs;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    bs.push_back(std::make_unique<NodeB>(a, wa, server));
    ASSERT_EQ(bs.back()->node.height(), held);
  }
  mine_to(a, h);
  ASSERT_GE(a.height(), h);
  const base::Bytes record = *torrent::read_whole_file(a.dir / "torrents" / (std::to_string(h) + ".torrent"));
  const chain::Torrent parsed = *chain::parse_torrent_metadata(record);
  const base::Bytes block = *torrent::read_whole_file(a.chain.blocks.file_of(h));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    MiningNode& b = bs[i]->node;
    TorrentWire& wb = bs[i]->wire;

    std::atomic<int> records_asked{0};
    std::atomic<int> served{0};
    auto script = [&](const base::Bytes& request) -> std::optional<base::Bytes> {
      if (request[0] == 12) {
        const auto n = static_cast<std::size_t>(records_asked++);
        const std::string& answer = row.records[std::min(n, row.records.size() - 1)];
        return answer.empty() ? record : rpc::testing::text_bytes(answer);
      }
      if (request[0] != 7) return std::nullopt;
      if (records_asked == 0 || !row.serves_once_its_record_is_asked)
        return rpc::testing::text_bytes("error: Requested candidate not found");
      ++served;
      return rpc::testing::piece_of(block, parsed.info.piece_length, request[8]);
    };
    rpc::testing::ScriptedPeer peer(*wb.io, wb.ctx, wb.registry, wb.channels, script);
    ASSERT_TRUE(register_miner_peer(wb, peer));
    const std::string answer =
        asio::co_spawn(*wb.io, wb.torrents->receive_torrent(record, h, peer.link.peer, peer.link.stream),
                       asio::use_future)
            .get();
    EXPECT_EQ(answer, "Torrent accepted and saved.");
    auto staged = [&] {
      auto listed = wb.torrents->folder().list_staged_torrents();
      return listed && std::ranges::any_of(*listed, [&](const auto& entry) { return entry.first == h; });
    };
    EXPECT_TRUE(test::eventually(
        [&] {
          return records_asked == row.records_asked && staged() != row.evicted &&
                 row.charged == !wb.reputation.taken().empty() && (served > 0) == row.serves_once_its_record_is_asked;
        },
        30s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(records_asked, row.records_asked);
    EXPECT_EQ(staged(), !row.evicted);
    EXPECT_EQ(wb.reputation.taken(), row.charged ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{});
    EXPECT_EQ(b.height(), held) << "the probe saves nothing";
  }
}

// A sync check that only notes the peers it was asked to check.
struct NotingSyncCheck final : torrent::SyncCheck {
  std::mutex m;
  std::vector<std::string> asked;
  asio::awaitable<torrent::Result<void>> sync_check(const peers::PeerLink& link, std::uint32_t, std::uint32_t,
                                                    std::uint32_t, bool) override {
    std::lock_guard g(m);
    asked.push_back(link.peer);
    co_return torrent::Result<void>{};
  }
  asio::awaitable<torrent::Result<void>> syncing(const peers::PeerLink&) override { co_return torrent::Result<void>{}; }
  std::size_t count() {
    std::lock_guard g(m);
    return asked.size();
  }
};

// A ready member's record above the node's tip whose parent the node lacks
// comes from a branch longer than the node's: the sender's height is asked
// and the fork check runs, for a record at the next height as for one
// further up. A sender that announces such a record once and nothing after
// (a liar, or a peer that mines no more) is otherwise never looked into.
TEST(UnlinkedRecord, AboveTheTipItStartsACheckOfItsSender) {
  TW_REQUIRE_POSTGRES(server);
  InStep nodes(server);
  MiningNode &a = nodes.a, &b = nodes.b;
  TorrentWire& wb = nodes.wb;
  const std::uint32_t tip = b.height();
  ASSERT_EQ(tip, a.height());
  NotingSyncCheck checks;
  wb.torrents->set_sync_check(&checks);
  // A's tip record, moved onto a parent B never saw.
  chain::Torrent forged =
      *chain::parse_torrent_metadata(*torrent::read_whole_file(a.dir / "torrents" / (std::to_string(tip) + ".torrent")));
  forged.info.previous_hash = std::string(64, 'e');
  const base::Bytes record = chain::torrent_to_bytes(forged);
  const struct {
    const char* name;
    std::uint32_t above;  // the announced height, above the tip
  } rows[] = {{"at the next height", 1}, {"two above the next", 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint32_t h = tip + row.above;
    std::atomic<int> heights_asked{0};
    // The sender stands within the orphan window: the check is the fork check, not a catch-up.
    rpc::testing::ScriptedPeer peer(*wb.io, wb.ctx, wb.registry, wb.channels,
                                    [&](const base::Bytes& request) -> std::optional<base::Bytes> {
                                      if (request[0] != 2) return std::nullopt;
                                      ++heights_asked;
                                      return rpc::testing::le32(h + 1);
                                    });
    ASSERT_TRUE(register_miner_peer(wb, peer));
    make_ready(wb, peer.link.peer);
    ASSERT_TRUE(wb.registry.miner_peer_is_ready(peer.link.peer));
    const std::size_t before = checks.count();
    const std::string answer =
        asio::co_spawn(*wb.io, wb.torrents->receive_torrent(record, h, peer.link.peer, peer.link.stream),
                       asio::use_future)
            .get();
    EXPECT_EQ(answer, "Torrent rejected.");
    EXPECT_TRUE(test::eventually([&] { return checks.count() > before; }, 30s))
        << "no check of the sender ran; its height was asked " << heights_asked << " times";
    EXPECT_GT(heights_asked, 0);
    EXPECT_EQ(b.height(), tip);
    wb.registry.remove_peer_connections(peer.link.stream);
  }
}

// A bootstrap peer of the test's own on a real socket: it claims blocks
// above the node (command 2), shares any genesis with a node that has none
// (command 42), and, asked for a block's record (command 12), refuses it or
// hangs up, as its row says.
class ClaimingPeer {
 public:
  enum class OnRecord { refuse, hang_up };
  ClaimingPeer(std::uint32_t claimed, OnRecord on_record)
      : link_("127.0.0.1"), claimed_(claimed), on_record_(on_record),
        thread_([this] { link_.serve_one([this](asio::ip::tcp::socket& socket) { serve(socket); }); }) {}
  ~ClaimingPeer() {
    link_.shut_down();
    thread_.join();
  }
  asio::ip::tcp::endpoint endpoint() const { return link_.endpoint(); }
  int record_requests() const { return records_.load(); }

 private:
  void serve(asio::ip::tcp::socket& socket) {
    auto read_exact = [&](std::size_t n) -> std::optional<base::Bytes> {
      base::Bytes out(n);
      std::error_code ec;
      if (asio::read(socket, asio::buffer(out), ec) != n) return std::nullopt;
      return out;
    };
    auto text = [](std::string_view t) { return base::Bytes(t.begin(), t.end()); };
    using C = protocol::CommandCode;
    for (;;) {
      auto frame = test::read_node_frame(read_exact);
      if (!frame) return;
      if (frame->command == protocol::kReplyCommand) continue;
      base::Bytes answer;
      switch (static_cast<C>(frame->command)) {
        case C::block_height:
          answer.resize(4);
          base::store_le<std::uint32_t>(answer.data(), claimed_);
          break;
        case C::block_hash_at_height: answer = base::Bytes(32, 0x11); break;
        case C::torrent_by_block:
          ++records_;
          if (on_record_ == OnRecord::hang_up) {
            std::error_code ignored;
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            return;
          }
          answer = text("error: Block " + std::to_string(base::load_le<std::uint32_t>(frame->body.data())) +
                        " not found");
          break;
        default: break;  // nothing of use
      }
      std::error_code ec;
      asio::write(socket, asio::buffer(protocol::encode_reply_frame(frame->id, answer)), ec);
      if (ec) return;
    }
  }

  rpc::testing::OneConnection link_;
  std::uint32_t claimed_;
  OnRecord on_record_;
  std::atomic<int> records_{0};
  std::thread thread_;
};

// The peer sessions a bootstrap run reads: an empty network map, so its
// discovery dials nobody.
struct NoSessionServer final : peers::SessionServer {
  void start_command_loop(std::string, protocol::SharedStream) override {}
  asio::awaitable<bool> connection_memory_manager(std::string) override { co_return false; }
};

// A bootstrap peer that claims 30 blocks above an empty node and answers
// the run's record request with a refusal served nothing it claimed: the
// failed run charges it once (BadTorrent). One whose link ends when the run
// asks for a record, as an honest peer's does behind a cut, sent nothing
// since and is not charged.
TEST(BootstrapClaim, APeerThatClaimsBlocksAndServesNoneIsChargedOnceAndACutOffOneNever) {
  TW_REQUIRE_POSTGRES(server);
  struct Case {
    const char* name;
    ClaimingPeer::OnRecord on_record;
    std::size_t charged;
  };
  const Case cases[] = {
      {"refuses every record it claimed", ClaimingPeer::OnRecord::refuse, 1},
      {"its link ends at the first record request", ClaimingPeer::OnRecord::hang_up, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiningNode b(server);
    TorrentWire wb(b, [&b] { return b.clock(); });
    peers::NetworkMap map;
    peers::PeerNode node;
    node.executor = wb.io->get_executor();
    node.pool = &wb.pool;
    node.tasks = &wb.tasks;
    node.registry = &wb.registry;
    node.channels = &wb.channels;
    node.map = &map;
    node.public_ip = "127.0.0.1";
    node.port = 7000;
    NoSessionServer no_server;
    const peers::NodeHelloIdentity identity;
    peers::SessionNode sessions(node, no_server, *wb.sync, identity, {"127.0.0.1", "127.0.0.1:7000"},
                                [] { return std::expected<std::optional<std::string>, std::string>{}; });
    wb.sync->attach(sessions);
    ClaimingPeer peer(b.height() + 30, c.on_record);
    asio::ip::tcp::socket socket(*wb.io);
    socket.connect(peer.endpoint());
    auto stream = protocol::make_shared_stream(std::move(socket));
    const std::string text = "127.0.0.1:" + std::to_string(peer.endpoint().port());
    ASSERT_TRUE(wb.registry.with_write_lock([&] {
      return wb.registry.register_connection_locked("127.0.0.1", rpc::testing::miner_address(1), stream,
                                                    peer.endpoint().port(), peers::ConnectionDirection::Outgoing,
                                                    peers::PeerRole::Miner);
    }));
    wb.serve(stream, text);
    auto run = asio::co_spawn(*wb.io, wb.sync->run_bootstrap_sync(text, stream, false, true), asio::use_future);
    ASSERT_EQ(run.wait_for(120s), std::future_status::ready);
    const auto done = run.get();
    EXPECT_FALSE(done) << "the run took nothing and cannot have succeeded";
    EXPECT_GE(peer.record_requests(), 1) << "the run asked for a record";
    EXPECT_EQ(b.height(), 0u);
    const auto charged = wb.reputation.taken();
    EXPECT_EQ(static_cast<std::size_t>(std::count(charged.begin(), charged.end(), "127.0.0.1")), c.charged)
        << (done ? std::string() : done.error());
    wb.registry.remove_peer_connections(stream);
  }
}

}  // namespace
}  // namespace tarnwickfell::mining
