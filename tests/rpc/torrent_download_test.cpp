// Block torrents over real sockets: a block fetched piece by piece from
// three miner peers in a loopback namespace (one sends bad data, one splits
// its replies), peers that stall or trickle meeting the deadlines, and the
// torrent commands a node serves from its saved blocks.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "chain/address.hpp"
#include "chain/torrent.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/piece_peer.hpp"
#include "rpc/query_rig.hpp"
#include "support/eventually.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

constexpr std::uint32_t kHeight = 1000;

base::Bytes test_block(std::size_t size) {
  base::Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}


struct Download {
  chain::Torrent torrent;
  std::shared_ptr<torrent::TorrentMap> map;
  torrent::Result<void> result;
  std::chrono::milliseconds took{0};
};

chain::Torrent torrent_of(const base::Bytes& block) {
  return *chain::build_torrent(block, miner_address(4), std::string(64, 'b'), std::string(64, 'a'), 1, 1);
}

Download run_download(TestServer& node, const base::Bytes& block, torrent::DownloadLimits limits,
                      const torrent::BlockHolders* holders = nullptr, torrent::PieceAsks* asks = nullptr) {
  Download d;
  d.torrent = torrent_of(block);
  d.map = *torrent::new_torrent_map(d.torrent, node.io().get_executor());
  const torrent::DownloadEnv env{node.state(), &node.registry, &node.channels, node.io().get_executor(), limits,
                                 holders, asks};
  const auto start = std::chrono::steady_clock::now();
  auto future = asio::co_spawn(node.io(),
                               torrent::download_pieces(d.torrent, kHeight, env, d.map,
                                                        std::make_shared<torrent::InMemoryPieces>(), false, false, true),
                               asio::use_future);
  if (future.wait_for(30s) != std::future_status::ready) {
    d.result = std::unexpected(std::string("download never ended"));
    return d;
  }
  d.result = future.get();
  d.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return d;
}

template <class F>
int in_namespace(F body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!test::enter_loopback_namespace({kServerIp, "198.18.0.2", "198.18.0.3", "198.18.0.4"})) ::_exit(2);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TorrentDownload, ABlockComesWholeFromThreePeersDespiteBadDataAndSplitReplies) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes block = test_block(2'500);  // pieces of 1,000, 1,000 and 500 bytes
    TestServer node;
    node.start(kServerIp);
    PiecePeer honest("198.18.0.2", block, 1'000, Serve::honest);
    PiecePeer bad("198.18.0.3", block, 1'000, Serve::bad_data);
    PiecePeer split("198.18.0.4", block, 1'000, Serve::split);
    ASSERT_TRUE(connect_miner(node, honest, 4, kServerIp));
    ASSERT_TRUE(connect_miner(node, bad, 5, kServerIp));
    ASSERT_TRUE(connect_miner(node, split, 6, kServerIp));

    Download d = run_download(node, block, {});
    ASSERT_TRUE(d.result) << d.result.error();
    auto joined = torrent::create_block_file(node.chain.db, kHeight, d.torrent.info.info_hash);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*joined, block);
    EXPECT_GE(bad.requests(), 1);
    EXPECT_GE(split.requests(), 1);
    // The piece the bad peer served went to another peer; the bad peer is on its failed list.
    const std::string bad_text = "198.18.0.3:" + std::to_string(bad.endpoint().port());
    int failed_by_bad = 0;
    for (const auto& [n, slot] : d.map->slots) {
      EXPECT_EQ(slot.status, torrent::PieceStatus::Done) << int(n);
      failed_by_bad += std::count(slot.failed.begin(), slot.failed.end(), bad_text) > 0 ? 1 : 0;
    }
    EXPECT_GE(failed_by_bad, 1);
    // The pieces are cleared with the block's prefix.
    ASSERT_TRUE(torrent::clear_block_pieces(node.chain.db, kHeight, d.torrent.info.info_hash));
    EXPECT_TRUE(torrent::create_block_file(node.chain.db, kHeight, d.torrent.info.info_hash)->empty());
    node.stop();
  }), 0);
}

TEST(TorrentDownload, StallingAndTricklingPeersEndTheDownloadWithinItsDeadlines) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes block = test_block(2'500);
    TestServer node;
    node.start(kServerIp);
    PiecePeer silent("198.18.0.2", block, 1'000, Serve::silent);
    PiecePeer trickle("198.18.0.3", block, 1'000, Serve::trickle);
    ASSERT_TRUE(connect_miner(node, silent, 4, kServerIp));
    ASSERT_TRUE(connect_miner(node, trickle, 5, kServerIp));
    torrent::DownloadLimits limits;
    limits.reply_wait = 300ms;       // the silent peer
    limits.piece_deadline = 800ms;   // the trickling one answers every 40 ms but never in time
    Download d = run_download(node, block, limits);
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.result.error(), "No available peer could provide remaining pieces for block 1000");
    EXPECT_LT(d.took, 10s);
    node.stop();
  }), 0);
}

// A download that every peer asked refused (each says it does not hold the
// pieces: it took another branch) says so, for its candidate is then not
// worth asking for again; one that a peer left unanswered does not.
TEST(TorrentDownload, ADownloadThatEveryPeerRefusedSaysSo) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes block = test_block(2'500);
    struct Row {
      const char* name;
      Serve second;
      bool every_peer_refused;
    } rows[] = {
        {"both peers refuse", Serve::refuse, true},
        {"one refuses, one is silent", Serve::silent, false},
        {"one refuses, one sends bad data", Serve::bad_data, false},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      TestServer node;
      node.start(kServerIp);
      PiecePeer refusing("198.18.0.2", block, 1'000, Serve::refuse);
      PiecePeer other("198.18.0.3", block, 1'000, row.second);
      ASSERT_TRUE(connect_miner(node, refusing, 4, kServerIp));
      ASSERT_TRUE(connect_miner(node, other, 5, kServerIp));
      torrent::DownloadLimits limits;
      limits.reply_wait = 300ms;
      Download d = run_download(node, block, limits);
      ASSERT_FALSE(d.result);
      EXPECT_TRUE(d.result.error().starts_with("No available peer could provide remaining pieces for block 1000"))
          << d.result.error();
      EXPECT_EQ(d.result.error().ends_with(torrent::kEveryPeerRefused), row.every_peer_refused) << d.result.error();
      node.stop();
    }
  }), 0);
}

// The downloads of one block that an orphan check's proofs and the
// announcements of its many holders start one after another ask each peer
// for a piece it failed once only, within the spacing: a refusal stands as
// a refusal, silence as silence, and a peer that serves it is still asked.
TEST(TorrentDownload, APeerThatFailedAPieceIsNotAskedForItAgainByTheNextDownloads) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes block = test_block(2'500);  // three pieces of 1,000 bytes at most
    TestServer node;
    node.start(kServerIp);
    PiecePeer refusing("198.18.0.2", block, 1'000, Serve::refuse);
    PiecePeer silent("198.18.0.3", block, 1'000, Serve::silent);
    ASSERT_TRUE(connect_miner(node, refusing, 4, kServerIp));
    ASSERT_TRUE(connect_miner(node, silent, 5, kServerIp));
    torrent::DownloadLimits limits;
    limits.reply_wait = 300ms;
    torrent::PieceAsks asks(1h);
    for (int proof = 1; proof <= 3; ++proof) {
      SCOPED_TRACE("download " + std::to_string(proof));
      Download d = run_download(node, block, limits, nullptr, &asks);
      ASSERT_FALSE(d.result);
      EXPECT_TRUE(d.result.error().starts_with("No available peer could provide remaining pieces for block 1000"))
          << d.result.error();
      EXPECT_EQ(refusing.requests(), 3) << "one ask a piece";
      EXPECT_EQ(silent.requests(), 3) << "one ask a piece";
    }
    // Past the spacing (none here) the peers are asked again.
    torrent::PieceAsks unspaced(0ms);
    EXPECT_FALSE(run_download(node, block, limits, nullptr, &unspaced).result);
    EXPECT_EQ(refusing.requests(), 6);
    EXPECT_EQ(silent.requests(), 6);
    // A peer that serves the block is asked, and it comes whole.
    PiecePeer honest("198.18.0.4", block, 1'000, Serve::honest);
    ASSERT_TRUE(connect_miner(node, honest, 6, kServerIp));
    Download served = run_download(node, block, limits, nullptr, &asks);
    EXPECT_TRUE(served.result) << served.result.error();
    EXPECT_EQ(honest.requests(), 3);
    EXPECT_EQ(refusing.requests() + silent.requests(), 12) << "the peers that failed were not asked again";
    node.stop();
  }), 0);
}

// A link can go silent (a cut the connection has not noticed) before it is
// ever probed for liveness: the next downloads ask it last, so a block does
// not wait out every silent peer before an answering one is asked. The
// answering peer holds another block than the first download's, so that
// download asks every peer once whatever their order; the silent peers
// connect last, which puts them first in the registry's order.
TEST(TorrentDownload, PeersThatLeftAPieceUnansweredAreAskedLastByTheNextDownload) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes first_block = test_block(1'000);  // one piece of 1,000 bytes
    base::Bytes second_block = first_block;
    second_block[0] ^= 0xFF;
    TestServer node;
    node.start(kServerIp);
    PiecePeer answering("198.18.0.4", second_block, 1'000, Serve::honest);
    PiecePeer silent_a("198.18.0.2", first_block, 1'000, Serve::silent);
    PiecePeer silent_b("198.18.0.3", first_block, 1'000, Serve::silent);
    ASSERT_TRUE(connect_miner(node, answering, 6, kServerIp));
    ASSERT_TRUE(connect_miner(node, silent_a, 4, kServerIp));
    ASSERT_TRUE(connect_miner(node, silent_b, 5, kServerIp));
    torrent::DownloadLimits limits;
    limits.reply_wait = 300ms;
    Download first = run_download(node, first_block, limits);
    ASSERT_FALSE(first.result);
    ASSERT_EQ(silent_a.requests(), 1);
    ASSERT_EQ(silent_b.requests(), 1);
    ASSERT_EQ(answering.requests(), 1);

    Download second = run_download(node, second_block, limits);
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(answering.requests(), 2);
    EXPECT_EQ(silent_a.requests(), 1);
    EXPECT_EQ(silent_b.requests(), 1);
    node.stop();
  }), 0);
}

// Pieces are asked only of the peers that announced the block (or served
// its record), when any did: a ready peer that has not taken the block yet
// is left alone. With no holder known every ready peer is asked.
TEST(TorrentDownload, PiecesAreAskedOnlyOfPeersKnownToHoldTheBlock) {
  EXPECT_EQ(in_namespace([] {
    const base::Bytes block = test_block(2'500);
    struct Row {
      const char* what;
      std::vector<std::string> holders;
      bool others_asked;
    };
    const std::vector<Row> rows = {
        {"the announcer holds it", {"198.18.0.2:7000"}, false},
        {"a second announcer came too", {"198.18.0.2:7000", "198.18.0.4"}, false},
        {"no holder known", {}, true},
    };
    for (const auto& r : rows) {
      TestServer node;
      node.start(kServerIp);
      PiecePeer holder("198.18.0.2", block, 1'000, Serve::honest);
      PiecePeer behind("198.18.0.3", block, 1'000, Serve::silent);
      ASSERT_TRUE(connect_miner(node, holder, 4, kServerIp)) << r.what;
      ASSERT_TRUE(connect_miner(node, behind, 5, kServerIp)) << r.what;
      torrent::BlockHolders holders;
      for (const auto& h : r.holders) holders.add(torrent_of(block).info.info_hash, h);
      torrent::DownloadLimits limits;
      limits.reply_wait = 300ms;
      Download d = run_download(node, block, limits, &holders);
      ASSERT_TRUE(d.result) << r.what << ": " << d.result.error();
      EXPECT_GE(holder.requests(), 1) << r.what;
      EXPECT_EQ(behind.requests() > 0, r.others_asked) << r.what;
      node.stop();
    }
  }), 0);
}

TEST(TorrentDownload, BlockHoldersAreBoundedAndForgetTheOldestBlocksFirst) {
  torrent::BlockHolders holders;
  for (std::size_t i = 0; i < torrent::BlockHolders::kHoldersPerBlock + 5; ++i)
    holders.add("h0", "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":7000");
  holders.add("h0", "198.18.0.0");  // the same address again
  EXPECT_EQ(holders.of("h0").size(), torrent::BlockHolders::kHoldersPerBlock);
  for (std::size_t i = 1; i < torrent::BlockHolders::kHeldBlocks; ++i) holders.add("h" + std::to_string(i), "198.18.0.1");
  EXPECT_FALSE(holders.of("h0").empty());
  holders.add("one more", "198.18.0.1");
  EXPECT_TRUE(holders.of("h0").empty());
  EXPECT_EQ(holders.of("h1").size(), 1u);
  holders.add("h2", "not an address");
  EXPECT_EQ(holders.of("h2").size(), 1u);
}

TEST(TorrentDownload, TheLockAdmitsOneDownloadOfABlockAndWaitsForItsRelease) {
  TestServer node;
  node.start();
  torrent::DownloadLocks locks;
  torrent::DownloadLimits limits;
  limits.lock_wait = 300ms;
  const torrent::DownloadEnv env{node.state(), &node.registry, &node.channels, node.io().get_executor(), limits};
  auto acquire = [&](bool wait) {
    return asio::co_spawn(node.io(), torrent::acquire_download_lock(locks, env, 7, "ab", wait), asio::use_future).get();
  };
  auto first = acquire(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(acquire(false).error(), "Candidate download already active for block 7");
  EXPECT_EQ(acquire(true).error(), "Timed out waiting for active candidate download at block 7");
  auto waiting = asio::co_spawn(node.io(), torrent::acquire_download_lock(locks, env, 7, "ab", true), asio::use_future);
  std::this_thread::sleep_for(100ms);
  first->release();
  EXPECT_TRUE(waiting.get());
  EXPECT_FALSE(locks.active(7, "ab"));  // the waiter's guard went with the future's value
  node.stop();
}

// A node whose saves make real torrent records, serving the torrent commands.
struct TorrentNode {
  TorrentNode() {
    torrent::TorrentDeps deps(server.state(), server.chain.dir / "torrents");
    deps.executor = server.io().get_executor();
    deps.registry = &server.registry;
    deps.channels = &server.channels;
    deps.flags = &flags;
    system = std::make_unique<torrent::TorrentSystem>(std::move(deps));
    server.chain.ctx.torrents = system.get();
    server.ctx.torrents = system.get();
    flags.set_mode(store::NodeMode::Normal);
  }
  // Saves the genesis block, starts serving and returns the block's record.
  base::Bytes start_with_genesis() {
    auto& c = server.chain;
    EXPECT_TRUE(c.save(c.block({store::save_test::genesis_tx()}, 1'700'000'000), false));
    server.start();
    return torrent::read_whole_file(system->folder().canonical_torrent_path(0)).value_or(base::Bytes{});
  }
  TestServer server;
  store::NodeFlags flags;
  std::unique_ptr<torrent::TorrentSystem> system;
};

base::Bytes piece_args(std::uint32_t height, std::uint8_t piece, base::ByteView info_hash) {
  return cat({le32(height), base::Bytes{piece}, base::Bytes(info_hash.begin(), info_hash.end())});
}

TEST(TorrentCommands, ServeTheSavedBlocksRecordPiecesAndHash) {
  TorrentNode node;
  auto& c = node.server.chain;
  const base::Bytes record = node.start_with_genesis();
  const chain::Torrent t = *chain::parse_torrent_metadata(record);
  const base::Bytes block = *torrent::read_whole_file(c.ctx.blocks.file_of(0));
  ASSERT_GT(t.info.pieces.size(), 1u) << "the genesis block spans more than one piece";
  const base::Bytes hash = *base::hex_decode(t.info.info_hash);

  EXPECT_EQ(tool_call(node.server, 12, le32(0)), record);
  EXPECT_EQ(as_text(tool_call(node.server, 12, le32(9))), "error: Block 9 not found");

  // Piece i starts at (i - 1) * piece_length.
  const std::size_t last = t.info.pieces.size();
  EXPECT_EQ(tool_call(node.server, 7, piece_args(0, 1, hash)),
            base::Bytes(block.begin(), block.begin() + t.info.piece_length));
  EXPECT_EQ(tool_call(node.server, 7, piece_args(0, static_cast<std::uint8_t>(last), hash)),
            base::Bytes(block.begin() + static_cast<std::ptrdiff_t>((last - 1) * t.info.piece_length), block.end()));
  struct Refusal {
    base::Bytes args;
    std::string text;
  };
  const Refusal refusals[] = {
      {piece_args(0, 0, hash), "error: Requested piece is out of bounds"},
      {piece_args(0, static_cast<std::uint8_t>(last + 1), hash), "error: Requested piece is out of bounds"},
      {piece_args(0, 1, base::Bytes(16, 0xEE)), "error: Requested candidate not found"},
      {piece_args(5, 1, hash), "error: piece not found"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(as_text(tool_call(node.server, 7, r.args)), r.text);

  // A piece held in the piece store is served from there.
  auto tree = c.db.open_tree(torrent::kBlockPiecesTree);
  ASSERT_TRUE(tree->insert(base::as_bytes(torrent::piece_key(5, t.info.info_hash, 2)), base::as_bytes(std::string_view("held"))));
  EXPECT_EQ(as_text(tool_call(node.server, 7, piece_args(5, 2, hash))), "held");

  EXPECT_EQ(base::hex_lower(tool_call(node.server, 42, le32(0))), chain::compute_block_hash(c.headers[0]));
  EXPECT_EQ(as_text(tool_call(node.server, 42, le32(3))), "error: Block 3 not found");

  // The candidate list: the canonical record of every height from the snapshot up.
  EXPECT_EQ(tool_call(node.server, 41), cat({le32(1), le32(0), le32(static_cast<std::uint32_t>(record.size())), record}));
  node.server.stop();
}

// A block saved while mining is paused (a sync, or a check's switch to the
// block that comes first at the tip's height) is announced by nobody then:
// once the pause ends the node announces its tip, so that the peers still
// on the branch it left hear of the one it took.
TEST(TorrentAnnouncement, ATipSavedWhileMiningIsPausedIsAnnouncedOnceThePauseEnds) {
  TorrentNode node;
  node.flags.mining_paused = true;
  const base::Bytes record = node.start_with_genesis();
  ASSERT_FALSE(record.empty());
  AnnouncementListener peer;
  ASSERT_TRUE(connect_miner(node.server, peer, 1, "127.0.0.1"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(peer.announced().empty()) << "announced while mining was paused";
  node.flags.mining_paused = false;
  EXPECT_TRUE(test::eventually([&] { return !peer.announced().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(peer.announced(), (std::vector<std::pair<std::uint32_t, base::Bytes>>{{0, record}}));
  node.server.stop();
}

TEST(TorrentCommands, AToolsAnnouncementIsRefusedAndStagesNothing) {
  TorrentNode node;
  const base::Bytes record = node.start_with_genesis();
  const base::Bytes args = cat({le32(static_cast<std::uint32_t>(record.size() + 4)), le32(1), record});
  EXPECT_EQ(as_text(tool_call(node.server, 34, args)), "Torrent ignored from non-operational peer.");
  EXPECT_FALSE(std::filesystem::exists(node.system->folder().staging_dir_path()));

  // Sizes are refused before the record is read: the connection ends unanswered.
  for (std::uint32_t length : {3u, 8'197u}) {
    ToolClient tool(node.server.endpoint);
    ASSERT_TRUE(tool.open());
    tool.send(protocol::encode_request_frame(34, {1, 2, 3}, cat({le32(length), le32(1)})));
    EXPECT_TRUE(tool.read_to_end().empty()) << length;
  }
  node.server.stop();
}

// A sync check that records its runs. Its first run ends as a recheck is
// queued after the check's own last look for one: another peer announced a
// block while the node still counted the check as running.
struct QueueingSyncCheck final : torrent::SyncCheck {
  torrent::RecoveryFlags* flags = nullptr;
  std::optional<peers::PeerLink> announcer;
  std::vector<std::uint32_t> recheck_froms;
  std::vector<std::string> asked;  // the peer each run asked
  bool queues = true;
  asio::awaitable<torrent::Result<void>> sync_check(const peers::PeerLink& link, std::uint32_t, std::uint32_t,
                                           std::uint32_t recheck_from, bool) override {
    recheck_froms.push_back(recheck_from);
    asked.push_back(link.peer);
    if (queues && recheck_froms.size() == 1) {
      flags->queue(4, *announcer);
      flags->recheck_queued = true;
    }
    co_return torrent::Result<void>{};
  }
  asio::awaitable<torrent::Result<void>> syncing(const peers::PeerLink&) override { co_return torrent::Result<void>{}; }
};

// The torrent system's parts an orphan recovery uses, over the test server.
torrent::TorrentDeps recovery_deps(TestServer& server, store::NodeFlags& flags, torrent::RecoveryFlags& recovery,
                                   torrent::SyncCheck& sync) {
  torrent::TorrentDeps deps(server.state(), server.chain.dir / "torrents");
  deps.executor = server.io().get_executor();
  deps.registry = &server.registry;
  deps.channels = &server.channels;
  deps.flags = &flags;
  deps.recovery = &recovery;
  deps.sync = &sync;
  return deps;
}

TEST(OrphanRecovery, ARecheckQueuedAsTheCheckEndsIsRunByIt) {
  TestServer server;
  store::NodeFlags flags;
  flags.set_mode(store::NodeMode::Normal);
  torrent::RecoveryFlags recovery;
  QueueingSyncCheck sync;
  sync.flags = &recovery;
  torrent::TorrentSystem system(recovery_deps(server, flags, recovery, sync));
  server.start();
  {
    // The peers stand at height 5, within the orphan window of the node's empty chain.
    auto at_five = [](const base::Bytes& request) -> std::optional<base::Bytes> {
      if (request[0] == 2) return le32(5);
      return std::nullopt;
    };
    ScriptedPeer peer(server, at_five), other(server, at_five);
    sync.announcer = other.link;
    asio::co_spawn(server.io(), system.run_orphan_recovery("test", 5, peer.link), asio::use_future).get();
    // The recheck asks the peer whose announcement queued it.
    EXPECT_EQ(sync.asked, (std::vector<std::string>{peer.link.peer, other.link.peer}));
  }
  EXPECT_EQ(sync.recheck_froms, (std::vector<std::uint32_t>{5, 4}));
  EXPECT_FALSE(recovery.recheck_queued);
  EXPECT_FALSE(recovery.orphan_check_running);
  server.stop();
}

// Each announcer keeps its own queued recheck, at its lowest height, and
// they are taken lowest first: a peer's claim is not pushed out by other
// peers' lower announcements (a liar announcing far ahead while honest
// peers announce the next blocks). Past the bound the highest heights go.
TEST(OrphanRecovery, QueuedRechecksAreKeptPerAnnouncerAndTakenLowestFirst) {
  torrent::RecoveryFlags flags;
  auto link = [](int n) { return peers::PeerLink{"198.18.0." + std::to_string(n) + ":9001", {}, nullptr, nullptr}; };
  flags.queue(247, link(51));
  flags.queue(241, link(4));
  flags.queue(240, link(2));
  flags.queue(239, link(4));
  flags.queue(250, link(2));  // not below its own queued height: kept at 240
  EXPECT_EQ(flags.queued_recheck_height, 239u);
  std::vector<std::pair<std::uint32_t, std::string>> taken;
  for (;;) {
    const std::uint32_t height = flags.queued_recheck_height;
    auto from = flags.take_queued_link();
    if (!from) break;
    taken.emplace_back(height, from->peer);
    EXPECT_EQ(flags.recheck_queued.load(), taken.size() < 3) << taken.size();
  }
  EXPECT_EQ(taken, (std::vector<std::pair<std::uint32_t, std::string>>{
                       {239, "198.18.0.4:9001"}, {240, "198.18.0.2:9001"}, {247, "198.18.0.51:9001"}}));
  EXPECT_EQ(flags.queued_recheck_height, 0u);

  for (int n = 0; n <= static_cast<int>(torrent::RecoveryFlags::kQueuedPeers); ++n)
    flags.queue(static_cast<std::uint32_t>(100 - n), link(n));
  std::size_t left = 0;
  while (auto from = flags.take_queued_link()) {
    EXPECT_NE(from->peer, link(0).peer) << "the highest height was kept past the bound";
    ++left;
  }
  EXPECT_EQ(left, torrent::RecoveryFlags::kQueuedPeers);
}

// A peer's announcement of a block this node already holds below its next
// height (a late relay, or a peer's tip announced once its sync ended) is
// already seen: it starts no orphan check, which would pause mining for
// nothing.
TEST(OrphanRecovery, AnAnnouncedBlockTheNodeHoldsStartsNoCheck) {
  TestServer server;
  store::NodeFlags flags;
  flags.set_mode(store::NodeMode::Normal);
  torrent::RecoveryFlags recovery;
  QueueingSyncCheck sync;
  sync.queues = false;
  torrent::TorrentSystem system(recovery_deps(server, flags, recovery, sync));
  auto& c = server.chain;
  c.ctx.torrents = &system;
  // Saved as a sync saves them: with mining paused, announced by nobody.
  flags.mining_paused = true;
  ASSERT_TRUE(c.save(c.block({store::save_test::genesis_tx()}, 1'700'000'000), false));
  for (std::uint32_t t : {1'700'000'015u, 1'700'000'030u})
    ASSERT_TRUE(c.save(c.block({store::save_test::rewards(0, t)}, t), false));
  server.start();
  AnnouncementListener peer;
  ASSERT_TRUE(connect_miner(server, peer, 1, "127.0.0.1"));
  std::this_thread::sleep_for(300ms);
  const std::string text = "127.0.0.1:" + std::to_string(peer.endpoint().port());
  const base::Bytes record = *torrent::read_whole_file(system.folder().canonical_torrent_path(1));
  const std::string answer =
      asio::co_spawn(server.io(), system.receive_torrent(record, 1, text, nullptr), asio::use_future).get();
  EXPECT_EQ(answer, "Torrent already seen.");
  std::this_thread::sleep_for(500ms);
  flags.mining_paused = false;
  EXPECT_TRUE(sync.asked.empty()) << "an orphan check ran for a block the node holds";
  EXPECT_FALSE(recovery.orphan_check_running);
  server.stop();
}

// A check that ready members' announcements call for while the node syncs
// is not lost: one waits for the normal mode and then asks each announcer,
// the lowest height first; the others only queue. A wait that ends before the mode
// comes back leaves the height queued for the next check.
TEST(OrphanRecovery, AnAnnouncementWhileTheNodeSyncsIsCheckedOnceTheNodeIsNormalAgain) {
  TestServer server;
  server.start();
  auto at_five = [](const base::Bytes& request) -> std::optional<base::Bytes> {
    if (request[0] == 2) return le32(5);
    return std::nullopt;
  };
  for (const bool comes_back : {true, false}) {
    store::NodeFlags flags;
    flags.set_mode(store::NodeMode::Syncing);
    torrent::RecoveryFlags recovery;
    QueueingSyncCheck sync;
    sync.queues = false;
    torrent::TorrentDeps deps = recovery_deps(server, flags, recovery, sync);
    deps.normal_mode_wait = comes_back ? std::chrono::milliseconds(10'000) : std::chrono::milliseconds(300);
    torrent::TorrentSystem system(std::move(deps));
    ScriptedPeer peer(server, at_five), other(server, at_five);
    auto waiting = asio::co_spawn(server.io(), system.run_orphan_recovery("test", 5, peer.link), asio::use_future);
    // The first announcement is the one that waits: the server's threads may
    // start the second first, whose caller would then block on the wait.
    ASSERT_TRUE(test::eventually([&] { return recovery.waiting_for_normal.load(); }, std::chrono::seconds(10),
                                 std::chrono::milliseconds(1)));
    asio::co_spawn(server.io(), system.run_orphan_recovery("test", 4, other.link), asio::use_future).get();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sync.asked.empty()) << "checked while the node synced";
    if (comes_back) flags.set_mode(store::NodeMode::Normal);
    waiting.get();
    if (comes_back) {
      EXPECT_EQ(sync.asked, (std::vector<std::string>{other.link.peer, peer.link.peer}));
      EXPECT_EQ(sync.recheck_froms, (std::vector<std::uint32_t>{4, 5}));
      EXPECT_FALSE(recovery.recheck_queued);
    } else {
      EXPECT_TRUE(sync.asked.empty());
      EXPECT_TRUE(recovery.recheck_queued);
      EXPECT_EQ(recovery.queued_recheck_height, 4u);
    }
    EXPECT_FALSE(recovery.orphan_check_running);
    EXPECT_FALSE(recovery.waiting_for_normal);
  }
  server.stop();
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
