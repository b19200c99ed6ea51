// The peer network's in-memory and stored state: the penalty table, the
// score and ban records, reputation on a real store and registry, the
// mining pause and sync lock, the chain-state cache and the torrent status.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <thread>

#include "peers/chain_state_cache.hpp"
#include "peers/mining_flags.hpp"
#include "peers/reputation.hpp"
#include "peers/save_state.hpp"
#include "peers/torrent_status.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "support/chain_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::peers {
namespace {

using R = IpPenaltyReason;
using namespace std::chrono_literals;

// Each row feeds penalty_step either no earlier record or a score of 20 of a given age, then
// checks all four results. No store or registry is involved, so the rows are checked as plain
// arithmetic.
TEST(PenaltyTable, PointsByKindAndElapsedBandAndTheDecayAmount) {
  const std::uint32_t now = 1'000'000;
  const IpScoreRecord at20{20, now};
  struct Case {
    R reason;
    std::optional<std::uint32_t> elapsed;  // none: no record
    // The decay equals the points until the new score gets high enough to come off whole. In these
    // rows 20 + 10 = 30 still decays by 10, while 20 + 15 = 35 decays by 35.
    std::uint8_t points, new_score, decay;
    // Seconds until the decay is due. Within this table it depends on the reason alone, not on the
    // score or the elapsed time.
    std::uint32_t delay;
  } cases[] = {
      {R::BadRpcCall, std::nullopt, 1, 1, 1, 300},
      {R::BadRpcCall, 0, 3, 23, 3, 300},
      {R::BadRpcCall, 1, 3, 23, 3, 300},
      {R::BadRpcCall, 2, 2, 22, 2, 300},
      {R::BadRpcCall, 14, 2, 22, 2, 300},
      {R::BadRpcCall, 15, 1, 21, 1, 300},
      {R::BadRpcCall, 16, 1, 21, 1, 300},
      {R::BadMinerIpUpdate, std::nullopt, 1, 1, 1, 600},
      {R::BadMinerIpUpdate, 1, 7, 27, 7, 600},
      {R::BadMinerIpUpdate, 2, 5, 25, 5, 600},
      {R::BadMinerIpUpdate, 15, 3, 23, 3, 600},
      {R::BadMinerIpUpdate, 60, 2, 22, 2, 600},
      {R::BadMinerIpUpdate, 120, 1, 21, 1, 600},
      {R::BadTorrent, std::nullopt, 15, 15, 15, 3600},
      {R::BadTorrent, 1, 15, 35, 35, 3600},  // the whole score reached
      {R::RpcFloodAttack, std::nullopt, 10, 10, 10, 600},
      {R::RpcFloodAttack, 500, 10, 30, 10, 600},
      {R::BadBlock, std::nullopt, 40, 40, 40, 172'800},
      {R::BadBlock, 1, 40, 60, 60, 172'800},
  };
  for (const auto& c : cases) {
    std::optional<IpScoreRecord> old;
    // The record is backdated by the elapsed time. With elapsed 2 the old record is {20, 999'998},
    // so BadRpcCall costs 2 points and gives 22. Rows without an elapsed time leave old empty and
    // start from zero.
    if (c.elapsed) old = IpScoreRecord{at20.score, now - *c.elapsed};
    const auto s = penalty_step(c.reason, old, now);
    const std::string what = std::string(penalty_reason_name(c.reason)) + " elapsed " +
                             (c.elapsed ? std::to_string(*c.elapsed) : "none");
    EXPECT_EQ(s.points, c.points) << what;
    EXPECT_EQ(s.new_score, c.new_score) << what;
    EXPECT_EQ(s.decay_amount, c.decay) << what;
    EXPECT_EQ(s.decay_delay, c.delay) << what;
  }
  // A stored time after now counts as no time passed; scores stop at 255.
  EXPECT_EQ(penalty_step(R::BadRpcCall, IpScoreRecord{5, now + 50}, now).points, 3);
  // 250 + 40 is 290, which would wrap to 34 in a byte and turn a heavy offender into a mild one.
  EXPECT_EQ(penalty_step(R::BadBlock, IpScoreRecord{250, now}, now).new_score, 255);
}

TEST(ScoreRecords, FiveByteScoresAndBothBanForms) {
  // The score comes first, then the time with its lowest byte first, so 0x01020304 is stored as 4,
  // 3, 2, 1.
  EXPECT_EQ(encode_score_record({10, 0x01020304}), (base::Bytes{10, 4, 3, 2, 1}));
  EXPECT_EQ(decode_score_record(base::Bytes{10, 4, 3, 2, 1}), (IpScoreRecord{10, 0x01020304}));
  EXPECT_FALSE(decode_score_record(base::Bytes{10, 4, 3, 2}));  // 4 bytes: no record
  // A default BanRecord carries no expiry and stands for a permanent ban, so an entry holding this
  // bare text blocks without end.
  EXPECT_EQ(decode_ban_record(base::as_bytes(std::string_view("blocked"))), BanRecord{});  // an existing entry
  EXPECT_EQ(decode_ban_record(encode_ban_record({1234})), BanRecord{1234});
  EXPECT_FALSE(decode_ban_record(base::as_bytes(std::string_view("nope"))));
  // The "client" role gets a prefix of its own; "miner" and an unknown role text share the bare
  // IP. Scores and bans are both kept under this subject.
  EXPECT_EQ(score_subject("203.0.113.5", "client"), "client:203.0.113.5");
  EXPECT_EQ(score_subject("203.0.113.5", "miner"), "203.0.113.5");
  EXPECT_EQ(score_subject("203.0.113.5", "other"), "203.0.113.5");
}

// Stands in for the registry's background work: monitor updates and liveness checks do nothing,
// and reconnect requests are noted for the test to read. The IP arrives as a view, so it is copied
// into a string that outlives the call.
struct RecordingUpkeep final : RegistryUpkeep {
  std::vector<std::string> reconnects;
  void spawn_monitor_update(std::string_view, std::uint8_t, std::string_view, std::uint16_t) override {}
  void liveness_check_task(std::string_view, std::uint16_t, ConnectionDirection, protocol::SharedStream) override {}
  void reconnect_dropped_peer(std::string_view ip, std::uint16_t) override { reconnects.emplace_back(ip); }
};

// The members are built in the order they are declared: db needs the path of dir, registry needs
// io and upkeep, and rep needs all of these. Moving a field above one it uses would hand over an
// object that does not exist yet.
struct ReputationTest : ::testing::Test {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  // The tests of this fixture never run this context, so a timer waiting on it cannot fire. Decays
  // and ban expiries are driven by hand, with the time passed in.
  asio::io_context io;
  RecordingUpkeep upkeep;
  ConnectionRegistry registry{io.get_executor(), upkeep};
  Reputation rep{io.get_executor(), db, registry, upkeep, {}};
  // Penalties and bans are dated with this fixed number of seconds, while the decay schedule goes
  // by the steady clock. Moving one of the two does not move the other.
  const std::uint32_t now = 1'700'000'000;

  // Registers an open but unconnected socket, under the registry's write lock. A failed
  // ASSERT_TRUE here ends this helper alone, and the calling test goes on.
  void connect(std::string_view ip, ConnectionDirection d, PeerRole role, std::uint16_t port = 7000) {
    auto s = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
    ASSERT_TRUE(registry.with_write_lock(
        [&] { return registry.register_connection_locked(ip, test::address_text(3), s, port, d, role); }));
  }
  // Returns 0 for a store error and for a missing record as well as for a stored zero, so an
  // expected 0 does not tell these apart.
  std::uint8_t score_of(std::string_view subject) {
    auto r = get_score(db, subject);
    return r && *r ? (*r)->score : 0;
  }
  // Folds a store error into the returned text, so a failed write shows up as a readable mismatch
  // and the error is not dereferenced.
  std::string charge(std::string_view ip, std::string_view role, R reason, std::uint32_t at) {
    auto r = rep.score(ip, role, reason, at);
    return r ? *r : "store error: " + r.error();
  }
};

TEST_F(ReputationTest, FloodOfAClientScoresTheClientSubjectAndDecaysBackToZero) {
  EXPECT_EQ(charge("203.0.113.9", "client", R::RpcFloodAttack, now), kNoAction);  // no entry
  EXPECT_EQ(score_of("client:203.0.113.9"), 10);
  EXPECT_EQ(score_of("203.0.113.9"), 0);
  // The flood's decay is due 600 seconds after the charge by the steady clock. At 599 seconds
  // nothing may change yet; 601 leaves a second for the time the test itself takes.
  rep.apply_due_decays(std::chrono::steady_clock::now() + 599s);
  EXPECT_EQ(score_of("client:203.0.113.9"), 10);
  rep.apply_due_decays(std::chrono::steady_clock::now() + 601s);
  EXPECT_EQ(score_of("client:203.0.113.9"), 0);
  // An applied decay also leaves the schedule, so it cannot be taken off a second time.
  EXPECT_EQ(rep.pending_decay_entries(), 0u);
}

TEST_F(ReputationTest, WholeScoreDecayAndOneScheduleEntryPerSecond) {
  auto t = *db.open_tree(kScoreTree);
  // Seeds a score of 20 that is 100 seconds old, so the 15 points of BadTorrent make 35: enough
  // for a ban, and for a decay of the whole score. No connection is registered for this address.
  ASSERT_TRUE(t.insert(base::as_bytes(std::string_view("198.51.100.4")), encode_score_record({20, now - 100})));
  EXPECT_EQ(charge("198.51.100.4", "miner", R::BadTorrent, now), "IP 198.51.100.4 banned for 30 minutes");
  EXPECT_EQ(score_of("198.51.100.4"), 35);
  // A hundred penalties in the same second are one entry of the schedule.
  for (int i = 0; i < 100; ++i) (void)charge("198.51.100.77", "weird", R::BadRpcCall, now);
  // One entry belongs to the BadTorrent charge and the loop adds at least one more. The bound of 4
  // leaves room for a loop that runs across a second boundary; one entry per penalty would give
  // 101.
  EXPECT_LE(rep.pending_decay_entries(), 4u);
  rep.apply_due_decays(std::chrono::steady_clock::now() + 3601s);
  EXPECT_EQ(score_of("198.51.100.4"), 0);  // took off 35, not 15
  // The loop asks for 1 + 99 * 3 = 298 points and the score stops at 255. The merged decays must
  // still bring it to exactly 0, without wrapping below it.
  EXPECT_EQ(score_of("198.51.100.77"), 0);
}

TEST_F(ReputationTest, ThresholdsDropBanAndEndTheConnection) {
  using D = ConnectionDirection;
  // 11 drops an outgoing miner (and asks for its reconnection); 10 does nothing.
  connect("203.0.113.1", D::Outgoing, PeerRole::Miner);
  // The first flood gives 10 points, one short of the drop threshold, so the connection must stay.
  EXPECT_EQ(charge("203.0.113.1", "miner", R::RpcFloodAttack, now), kNoAction);
  EXPECT_EQ(registry.size(), 1u);
  // After 100 seconds BadRpcCall is back to 1 point, which makes exactly 11.
  EXPECT_EQ(charge("203.0.113.1", "miner", R::BadRpcCall, now + 100), "IP 203.0.113.1 dropped due to score 11");
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(upkeep.reconnects, std::vector<std::string>{"203.0.113.1"});
  // A drop ends the connection but records no ban, so the address may come back at once.
  EXPECT_FALSE(rep.ip_blocked("203.0.113.1", now));
  // 31 records a 30-minute ban and removes the connection.
  connect("203.0.113.2", D::Incoming, PeerRole::Miner);
  // Writes a score of 30 straight into the tree. One more BadRpcCall, 2000 seconds later, costs 1
  // point and lands exactly on 31.
  ASSERT_TRUE(db.open_tree(kScoreTree)->insert(base::as_bytes(std::string_view("203.0.113.2")),
                                              encode_score_record({30, now})));
  EXPECT_EQ(charge("203.0.113.2", "miner", R::BadRpcCall, now + 2000), "IP 203.0.113.2 banned for 30 minutes");
  EXPECT_EQ(registry.size(), 0u);
  // The ban runs from the time of the penalty and its end is exclusive: second 1799 is still
  // blocked, second 1800 is free.
  EXPECT_TRUE(rep.ip_blocked("203.0.113.2", now + 2000 + 1799));
  EXPECT_FALSE(rep.ip_blocked("203.0.113.2", now + 2000 + 1800));
  // A ban needs no registry entry; a drop does.
  EXPECT_EQ(charge("203.0.113.3", "miner", R::BadBlock, now), "IP 203.0.113.3 banned for 30 minutes");
  // Each bad block adds 40, so the three charges reach 40, 80 and 120 and climb from 30 minutes
  // over 24 hours to a permanent ban.
  EXPECT_EQ(charge("203.0.113.3", "miner", R::BadBlock, now + 1), "IP 203.0.113.3 banned for 24 hours");
  EXPECT_EQ(charge("203.0.113.3", "miner", R::BadBlock, now + 2), "IP 203.0.113.3 permanently banned");
  EXPECT_TRUE(rep.ip_blocked("203.0.113.3", now + 10'000'000));
  // A client entry is not the miner subject's.
  connect("203.0.113.4", D::Incoming, PeerRole::Client, 50000);
  // 15 points are above the drop threshold, but the connection at this address is registered as a
  // client, so no miner entry is found to drop.
  EXPECT_EQ(charge("203.0.113.4", "miner", R::BadTorrent, now), kNoAction);
  EXPECT_EQ(registry.size(), 1u);
  // An unknown role text is scored under the bare IP and acts never.
  EXPECT_EQ(charge("203.0.113.4", "tool", R::BadBlock, now), kNoAction);
  // The bare IP already holds 15 from the charge above, so these two calls bring it to 55 and 95.
  // Both would mean a ban for a miner; the unknown role is what keeps them from acting.
  EXPECT_EQ(charge("203.0.113.4", "tool", R::BadBlock, now), kNoAction);
  EXPECT_FALSE(rep.ip_blocked("203.0.113.4", now));
}

// A tool flood from a miner's own address bans that address's tools and
// ends the tool's connection only; the miner keeps its connection and may
// connect again. A miner's ban is the address's, for every role.
TEST_F(ReputationTest, BansAreTheSubjectsAToolsBanNeverReachesTheMinerOnItsAddress) {
  using D = ConnectionDirection;
  struct Row {
    std::string ip;
    std::string role;
    std::vector<std::string> banned, free;  // ban subjects after the penalty
    std::size_t entries_left;               // of the miner and the tool connected there
  };
  // The rows mirror each other: one role is charged, the other must stay unblocked and connected.
  const std::vector<Row> rows = {
      {"203.0.113.30", "client", {"client:203.0.113.30"}, {"203.0.113.30"}, 1},
      {"203.0.113.31", "miner", {"203.0.113.31"}, {"client:203.0.113.31"}, 1},
  };
  for (const auto& r : rows) {
    connect(r.ip, D::Incoming, PeerRole::Miner);
    connect(r.ip, D::Incoming, PeerRole::Client, 50000);
    // The score is seeded under the charged role's own subject. The flood's 10 points then make
    // 40, which is within the 30-minute band.
    ASSERT_TRUE(db.open_tree(kScoreTree)->insert(base::as_bytes(score_subject(r.ip, r.role)),
                                                encode_score_record({30, now})));
    EXPECT_EQ(charge(r.ip, r.role, R::RpcFloodAttack, now + 1000), "IP " + r.ip + " banned for 30 minutes") << r.ip;
    for (const auto& subject : r.banned) EXPECT_TRUE(rep.ip_blocked(subject, now + 1001)) << subject;
    for (const auto& subject : r.free) EXPECT_FALSE(rep.ip_blocked(subject, now + 1001)) << subject;
    // This is a copy of the entries, so the loop below can remove connections from the registry
    // while walking it.
    auto left = registry.entries();
    ASSERT_EQ(left.size(), r.entries_left) << r.ip;
    // The survivor must be the role that was not charged; the count alone would also pass if the
    // wrong connection had been closed.
    EXPECT_EQ(left[0].role, r.role == "client" ? "miner" : "client") << r.ip;
    // Empties the registry for the next row, since the count above covers all addresses together.
    for (const auto& e : left) registry.remove_peer_connections(e.stream);
  }
}

TEST_F(ReputationTest, PermanentBanOutlivesTheTimerOfAnEarlierTimedBanAndExpiriesSurviveARestart) {
  // Three bans of one subject in a row: timed, permanent, timed again. The permanent one has to
  // win over both what came before it and what follows.
  ASSERT_TRUE(rep.record_ban("192.0.2.8", now + 1800));
  ASSERT_TRUE(rep.record_ban("192.0.2.8", std::nullopt));
  ASSERT_TRUE(rep.record_ban("192.0.2.8", now + 3600));  // shorter than what stands: ignored
  EXPECT_EQ(rep.ban_of("192.0.2.8"), BanRecord{});
  // The expiry passed in is the first ban's. The record that stands by now is the permanent one,
  // and a late timer must not remove it.
  rep.lift_timed_ban("192.0.2.8", now + 1800);  // what the earlier ban's timer does
  EXPECT_TRUE(rep.ip_blocked("192.0.2.8", now + 100'000));
  // A timed ban keeps its expiry in the store.
  ASSERT_TRUE(rep.record_ban("192.0.2.9", now + 3600));
  // A second Reputation on the same store. It never saw the bans being recorded, so what it
  // answers has to come from the stored records.
  Reputation after_restart{io.get_executor(), db, registry, upkeep, {}};
  EXPECT_TRUE(after_restart.ip_blocked("192.0.2.9", now + 3599));
  EXPECT_FALSE(after_restart.ip_blocked("192.0.2.9", now + 3600));
  ASSERT_TRUE(rep.record_ban("192.0.2.11", now + 7200));
  ASSERT_TRUE(after_restart.restore_timed_bans(now + 3600));  // ended bans go, the others wait for their timer
  EXPECT_FALSE(after_restart.ban_of("192.0.2.9"));
  EXPECT_EQ(after_restart.ban_of("192.0.2.11"), BanRecord{now + 7200});
  EXPECT_EQ(after_restart.ban_of("192.0.2.8"), BanRecord{});
  // Start-up empties the scores only.
  (void)charge("192.0.2.10", "miner", R::BadRpcCall, now);
  ASSERT_TRUE(clear_ip_scores(db));
  EXPECT_EQ(score_of("192.0.2.10"), 0);
  EXPECT_TRUE(rep.ip_blocked("192.0.2.8", now));
}

TEST_F(ReputationTest, ConcurrentPenaltiesOfOneSubjectAreAllCounted) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) (void)charge("198.51.100.200", "miner", R::BadRpcCall, now);
    });
  for (auto& t : threads) t.join();
  // Whichever thread comes first pays 1 point and the other 39 charges pay 3 each, as no time
  // passes between them: 118 in all. A lost update would give less, and the total stays below the
  // cap of 255 that could hide one.
  EXPECT_EQ(score_of("198.51.100.200"), 1 + 3 * 39);
}

TEST(MiningPause, ConcurrentPausesSerializeAndTheGuardReleasesOnEveryPath) {
  asio::io_context io;
  MiningFlags flags;
  flags.set_mode(NodeMode::Normal);
  flags.mining_attempt_active = true;  // an attempt runs
  std::vector<std::string> order;
  // Each call starts a coroutine that reaches the captured variables through this lambda object,
  // so holder must stay alive until io.run() returns. The name is taken by value and lives in the
  // coroutine itself.
  auto holder = [&](std::string name, bool fail) -> asio::awaitable<void> {
    auto guard = co_await pause_mining(flags);
    // Runs once the pause is granted, so the order of these entries is the order in which the
    // guards were held.
    order.push_back(name + " holds in " + std::to_string(flags.mining_state.load()));
    asio::steady_timer t(io, 20ms);
    co_await t.async_wait(asio::use_awaitable);
    if (fail) throw std::runtime_error("holder failed");  // the guard still releases
    order.push_back(name + " done");
  };
  // The handler takes the exception of the failing holder and drops it; the test looks at the
  // flags and the order instead.
  asio::co_spawn(io, holder("first", true), [](std::exception_ptr) {});
  asio::co_spawn(io, holder("second", false), asio::detached);
  // Ends the running attempt after 30 ms. A pause that did not wait for it would have written its
  // "holds" entry by then and fail the check below.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io, 30ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_TRUE(order.empty());  // both wait for the running attempt
    EXPECT_TRUE(flags.mining_paused.load());
    flags.mining_attempt_active = false;
  }, asio::detached);
  io.run();
  // "first done" is absent because the first holder throws before it gets there. The second still
  // gets its turn, which shows that unwinding released the guard.
  EXPECT_EQ(order, (std::vector<std::string>{"first holds in 1", "second holds in 1", "second done"}));
  EXPECT_FALSE(flags.sync_lock.load());
  EXPECT_FALSE(flags.mining_paused.load());
  EXPECT_EQ(flags.mode(), NodeMode::Normal);
  // Guards that did not pause, or were released, change nothing.
  flags.set_mode(NodeMode::Reorganizing);
  // Sets the lock as if another task held it. The guard's destructor must leave a lock alone that
  // it did not take.
  flags.sync_lock = true;
  { auto g = MiningPauseGuard::not_paused(flags); }
  EXPECT_EQ(flags.mode(), NodeMode::Reorganizing);
  EXPECT_TRUE(flags.sync_lock.load());
}

// Makes a header whose fields all depend on the height, so a header returned for the wrong height
// compares unequal. Height 0 gives timestamp 1000 and difficulty 500, the values the anchor checks
// expect.
HeaderRecord header(std::uint32_t h) {
  HeaderRecord r;
  r.unmined_block.timestamp = 1000 + h;
  r.unmined_block.next_block_difficulty = 500 + h;
  r.vrf = h;
  return r;
}

TEST(ChainStateCacheTest, HoldsGenesisAndTheLastWindowAndAnswersOnlyForItsHeight) {
  ChainStateCache cache;
  EXPECT_FALSE(cache.chain_state_status());
  for (std::uint32_t h = 0; h <= 40; ++h) cache.chain_state_store(header(h), "hash" + std::to_string(h), h);
  std::vector<std::uint32_t> expected{0};
  // With the tip at 40 the window reaches back to 40 - 32 = 8. Genesis is kept beside it, and
  // heights 1 to 7 have been pushed out.
  for (std::uint32_t h = 8; h <= 40; ++h) expected.push_back(h);
  EXPECT_EQ(cache.held_heights(), expected);
  EXPECT_EQ(cache.chain_state_cached_value(40), "hash40");
  // The header of 39 is still held, but the cached value belongs to the tip alone; an older height
  // gets no answer and not the tip's hash.
  EXPECT_FALSE(cache.chain_state_cached_value(39));
  EXPECT_EQ(cache.chain_state_cached_record(40), header(40));
  EXPECT_FALSE(cache.chain_state_cached_record(41));
  EXPECT_EQ(cache.cached_header_at(8), header(8));
  EXPECT_FALSE(cache.cached_header_at(7));
  // The anchor comes from the store at height 0 only.
  const auto anchor = cache.held_difficulty_anchor();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->timestamp, 1000u);
  EXPECT_EQ(anchor->difficulty, 500u);
  // Verification reads the same instance.
  const verify::ChainTipCache& tip = cache;
  EXPECT_EQ(tip.cached_height(), 40u);
}

// Block files of heights [0, top] (minus the skipped ones) and the height key.
store::ChainState stored_chain(const test::TempDir& dir, std::uint32_t top, std::vector<std::uint32_t> skipped = {}) {
  store::ChainState chain{*store::Store::open(dir / "db"), store::BlockFolder{dir / "blocks", "vekt"}, dir / "bal"};
  std::filesystem::create_directories(chain.blocks.dir);
  for (std::uint32_t h = 0; h <= top; ++h) {
    if (std::find(skipped.begin(), skipped.end(), h) != skipped.end()) continue;
    chain::BlockRecord b;
    // Uses the same difficulty and timestamp per height as header(), so the genesis anchor has
    // difficulty 500 here too.
    b.header = chain::new_vrf_block(chain::new_unmined_block(test::address_text(0x10), std::string(64, '0'), 500 + h,
                                                             1000 + h, 3));
    b.miner_proof = base::hex_lower(base::Bytes(chain::kMinerProofSize, 0x42));
    // Checked with EXPECT because this function returns a value, and a fatal ASSERT works in void
    // functions only.
    EXPECT_TRUE(store::write_block_file(chain.blocks, h, *chain::block_to_bytes(b)));
  }
  // Written even if the file of the top height was skipped; that is how a stored height without a
  // readable tip header comes about.
  EXPECT_TRUE(store::set_block_height(chain.db, top));
  return chain;
}

TEST(ChainStateCacheTest, RebuildHoldsGenesisAndTheWindowBelowTheStoredHeight) {
  struct Case {
    std::uint32_t top;
    std::vector<std::uint32_t> skipped;
    std::uint32_t first;  // of the window
    // Whether the tip's header is on disk. With top 5 the window begins at 1, as genesis is held
    // separately; with top 100 it begins at 100 - 32 = 68.
    bool tip;
  } cases[] = {{5, {}, 1, true}, {100, {}, 68, true}, {40, {40}, 8, false}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto chain = stored_chain(dir, c.top, c.skipped);
    ChainStateCache cache;
    // Leaves height 0 as the cache's tip. After the rebuild the status must be the stored height
    // and not this one.
    cache.chain_state_store(header(0), "stale", 0);
    cache.rebuild_chain_state_cache(chain);
    std::vector<std::uint32_t> expected{0};
    // A skipped file leaves a gap and does not stretch the window: with top 40 missing, heights 8
    // to 39 are held.
    for (std::uint32_t h = c.first; h <= c.top; ++h)
      if (std::find(c.skipped.begin(), c.skipped.end(), h) == c.skipped.end()) expected.push_back(h);
    EXPECT_EQ(cache.held_heights(), expected) << c.top;
    EXPECT_EQ(cache.chain_state_status(), c.top);
    EXPECT_EQ(cache.chain_state_cached_value(c.top).has_value(), c.tip) << c.top;  // a missing tip header: none
    ASSERT_TRUE(cache.load_genesis_anchor(chain));
    EXPECT_EQ(cache.load_genesis_anchor(chain)->difficulty, 500u);
  }
  // Without a genesis header the anchor is read from disk every time (none here).
  test::TempDir dir;
  auto chain = stored_chain(dir, 3, {0});
  ChainStateCache cache;
  cache.rebuild_chain_state_cache(chain);
  // Heights 1 to 3 are cached by now, but none of them may take the place of the missing genesis
  // as the anchor.
  EXPECT_FALSE(cache.held_difficulty_anchor());
  EXPECT_FALSE(cache.load_genesis_anchor(chain));
}

// A map without nodes, which gives PeerNetworkSaveState the network side it needs to be built.
struct NoMap final : SaveNetworkMap {
  std::vector<std::string> mined;
  void increment_mined_count(std::string_view m) override { mined.emplace_back(m); }
  std::vector<store::NetworkNodeEntry> list_network_nodes() override { return {}; }
};

TEST(ChainStateCacheTest, TheSaveAndVerificationShareOneCache) {
  test::TempDir dir;
  auto chain = stored_chain(dir, 2);
  MiningFlags flags;
  ChainStateCache cache;
  TorrentStatusTable statuses;
  NoMap map;
  PeerNetworkSaveState state(flags, cache, statuses, chain, map);
  // The test writes through the save interface and reads through the verification one. Equal
  // answers mean both reach the same cache object, with no copy to fall behind.
  store::SavePeerNetwork& save = state;
  const verify::ChainTipCache& verification = cache;
  // Before any store the anchor comes from the genesis file.
  EXPECT_EQ(save.block_time_averages()->difficulty, 500u);
  save.chain_state_store(header(3), "hash3", 3);
  EXPECT_EQ(verification.chain_state_cached_value(3), "hash3");
  EXPECT_EQ(verification.chain_state_cached_record(3), header(3));
  EXPECT_EQ(save.chain_state_cached_value(3), "hash3");
  statuses.store_torrent_status(3, "x", 2);
  statuses.store_torrent_status(4, "y", 2);
  save.prune_torrent_status(3);
  EXPECT_EQ(statuses.size(), 1u);
  flags.set_mode(NodeMode::Reorganizing);
  EXPECT_EQ(save.node_mode(), NodeMode::Reorganizing);
  EXPECT_FALSE(save.mining_running());
}

TEST(TorrentStatus, ReadsStoresAndPrunesByHeight) {
  TorrentStatusTable t;
  EXPECT_EQ(torrent_status_key(812, "abc"), "812:abc");
  EXPECT_EQ(t.torrent_status_of(5, "never"), 0);
  t.store_torrent_status(100, "x", 2);
  t.store_torrent_status(100, "x", 0);
  EXPECT_EQ(t.torrent_status_of(100, "x"), 0);
  // One entry after a read of an unknown key and two stores under one key: reading inserts
  // nothing, and the second store replaces the first, even with status 0.
  EXPECT_EQ(t.size(), 1u);
  t.store_torrent_status(99, "y", 3);
  t.store_torrent_status(101, "z", 3);
  t.store_torrent_status(+102, "w", 1);
  // Drops heights up to and including the given one: 99 and 100 go, 101 and 102 stay. A dropped
  // entry then reads as 0, like one never stored.
  t.update_torrent_status(100);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.torrent_status_of(101, "z"), 3);
  EXPECT_EQ(t.torrent_status_of(99, "y"), 0);
  // After an undo every candidate may be tried again.
  t.reset_torrent_statuses();
  // The reset sets the statuses back to 0 but keeps the entries, so the size does not change.
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.torrent_status_of(101, "z"), 0);
  EXPECT_EQ(t.torrent_status_of(102, "w"), 0);
}

TEST(TorrentStatus, FailedPieceIsFlaggedOnceListedPerPeerAndUnknownPiecesNamed) {
  asio::io_context io;
  PieceTable table(io.get_executor());
  // Piece 3 starts unflagged, with two bytes of data and no peers listed.
  table.pieces[3] = PieceEntry{0, base::Bytes{1, 2}, {}};
  std::vector<std::expected<void, std::string>> results;
  // The lookups are awaited one after another, so the position in results tells which call gave
  // which answer.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    results.push_back(co_await torrentmap_lookup(table, "peer-a", 3));
    results.push_back(co_await torrentmap_lookup(table, "peer-a", 3));
    results.push_back(co_await torrentmap_lookup(table, "peer-b", 3));
    results.push_back(co_await torrentmap_lookup(table, "peer-a", 9));
  }, asio::detached);
  io.run();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0] && results[1] && results[2]);
  EXPECT_EQ(results[3].error(), "Piece number 9 not found");
  EXPECT_EQ(table.pieces[3].flag, 1);
  // The failed piece's data is discarded along with the flagging, so its bytes are no longer in
  // the table.
  EXPECT_FALSE(table.pieces[3].data);
  // peer-a reported piece 3 twice and is listed once; its lookup of the unknown piece 9 adds
  // nothing here.
  EXPECT_EQ(table.pieces[3].peers, (std::vector<std::string>{"peer-a", "peer-b"}));
}

}  // namespace
}  // namespace tarnwickfell::peers
