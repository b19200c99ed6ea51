// The snapshot: its record, the heights voted on, the two-thirds rule with
// the network majority, and the vote itself over ready miner peers on real
// connections.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "rpc/query_rig.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "sync/snapshot.hpp"

namespace tarnwickfell::sync {
namespace {

using rpc::testing::ScriptedPeer;
using rpc::testing::TestServer;
using rpc::testing::text_bytes;
using namespace std::chrono_literals;

TEST(SnapshotRecord, ParsesOnlyHeightColonHash) {
  struct Case {
    const char* value;
    std::optional<SnapshotRecord> expected;
  } cases[] = {
      {"9:abcd", SnapshotRecord{9, "abcd"}},
      {"0:", SnapshotRecord{0, ""}},
      {"12:ab:cd", SnapshotRecord{12, "ab:cd"}},
      {"12", std::nullopt},  // no colon: no snapshot, even though it reads as a number
      {"x9:abcd", std::nullopt},
      {"4294967296:ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_snapshot_value(c.value), c.expected) << c.value;
}

TEST(SnapshotVote, HeightsVotedOnAndTheTwoThirdsRule) {
  struct HeightCase {
    std::uint32_t saved;
    std::optional<std::uint32_t> voted;
  } heights[] = {{0, 0}, {20, std::nullopt}, {21, std::nullopt}, {25, std::nullopt}, {30, 9}, {40, 19}, {22, std::nullopt}};
  for (const auto& h : heights) EXPECT_EQ(snapshot_vote_height(h.saved), h.voted) << h.saved;

  // members 0: the network is not known, only the answers count.
  struct TallyCase {
    std::uint32_t responders, matching, members, required;
    bool reached;
  } tallies[] = {
      {0, 1, 0, 2, false}, {1, 2, 0, 2, true}, {1, 1, 0, 2, false}, {2, 2, 0, 2, true}, {3, 2, 0, 3, false},
      {3, 3, 0, 3, true},  {4, 3, 0, 4, false}, {5, 4, 0, 4, true},  {6, 5, 0, 5, true},
      // One half of a 4|4 partition agrees with itself: not a majority of 8.
      {3, 4, 8, 5, false}, {4, 5, 8, 5, true}, {3, 4, 7, 4, true}, {1, 2, 2, 2, true}, {1, 2, 4, 3, false},
  };
  for (const auto& t : tallies) {
    VoteTally v{t.responders, t.matching, t.members};
    EXPECT_EQ(v.required(), t.required) << t.responders;
    EXPECT_EQ(v.reached(), t.reached) << t.responders << "/" << t.matching;
  }
}

// The network counted for the majority: members not deleted at the height
// voted on and seen within the window (this node always counts, once).
TEST(SnapshotVote, TheNetworkCountsTheMembersSeenWithinTheWindow) {
  constexpr std::uint64_t kStart = 1'800'000'000, kWindow = 3600;
  constexpr std::uint32_t kHeight = 40;
  struct Case {
    const char* name;
    std::uint64_t joined_ms;          // the membership's joined time
    std::uint32_t deleted_block;      // 0: not deleted
    std::optional<std::uint64_t> seen;  // a sighting (link or block) noted then
    std::uint64_t now;
    bool counted;
  } cases[] = {
      {"never seen counts from the first start", 1000, 0, std::nullopt, kStart + kWindow, true},
      {"never seen, the window past the first start", 1000, 0, std::nullopt, kStart + kWindow + 1, false},
      {"joined after the first start counts from its joining", (kStart + 5000) * 1000, 0, std::nullopt,
       kStart + 5000 + kWindow, true},
      {"joined after the first start, the window past", (kStart + 5000) * 1000, 0, std::nullopt,
       kStart + 5001 + kWindow, false},
      {"seen lately", 1000, 0, kStart + 9000, kStart + 9000 + kWindow, true},
      {"seen, the window past", 1000, 0, kStart + 9000, kStart + 9001 + kWindow, false},
      {"seen now but deleted at the height", 1000, kHeight, kStart + 10, kStart + 10, false},
      {"deleted above the height", 1000, kHeight + 1, kStart + 10, kStart + 10, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    store::Store db = *store::Store::open(dir / "db");
    peers::NetworkMap map;
    map.insert_node_record("self", peers::NodeRecord{});
    peers::NodeRecord other;
    other.joined_at = c.joined_ms;
    if (c.deleted_block != 0) other.deleted_at = 1, other.deleted_block = c.deleted_block;
    map.insert_node_record("other", other);
    peers::MemberSightings sightings(db, map, kWindow, kStart);
    if (c.seen) sightings.note_seen("self", *c.seen, *c.seen);
    if (c.seen) sightings.note_seen("other", *c.seen, *c.seen);
    EXPECT_EQ(active_network_members(map, "self", kHeight, &sightings, c.now), c.counted ? 2u : 1u) << c.name;
    // Without sightings every member not deleted counts.
    EXPECT_EQ(active_network_members(map, "self", kHeight), c.deleted_block == kHeight ? 1u : 2u) << c.name;
  }
}

// Eight members, all seen when a partition cut them 4 | 4: a half cannot
// store a snapshot while the window has not passed since the cut; once it
// has, the other half no longer counts (the limit of the guarantee), and
// members gone for longer than the window never block a vote.
TEST(SnapshotVote, AHalfOfAPartitionShorterThanTheWindowHoldsNoMajority) {
  constexpr std::uint64_t kCut = 1'800'000'000, kWindow = 24 * 3600;
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  peers::NetworkMap map;
  for (char m = 'a'; m < 'a' + 8; ++m) map.insert_node_record(std::string(1, m), peers::NodeRecord{});
  peers::MemberSightings sightings(db, map, kWindow, kCut - 7 * 24 * 3600);
  for (char m = 'a'; m < 'a' + 8; ++m) sightings.note_seen(std::string(1, m), kCut, kCut);
  // Half a..d keeps seeing itself.
  const auto half_vote = [&](std::uint64_t now) {
    for (char m = 'a'; m < 'a' + 4; ++m) sightings.note_seen(std::string(1, m), now, now);
    VoteTally v{3, 4, active_network_members(map, "a", 100, &sightings, now)};
    return v;
  };
  for (std::uint64_t after : {std::uint64_t{60}, std::uint64_t{3600}, kWindow}) {
    const VoteTally v = half_vote(kCut + after);
    EXPECT_EQ(v.members, 8u) << after;
    EXPECT_EQ(v.required(), 5u) << after;
    EXPECT_FALSE(v.reached()) << after;
  }
  const VoteTally late = half_vote(kCut + kWindow + 1);
  EXPECT_EQ(late.members, 4u);
  EXPECT_EQ(late.required(), 3u);
  EXPECT_TRUE(late.reached());
}

// A server over a chain of ten saved blocks, whose ready miner peers answer
// the vote for height 9 as each case says.
struct VoteRig {
  TestServer server;
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  std::string local_hash;

  VoteRig() {
    for (std::uint32_t h = 0; h < 10; ++h) {
      auto r = server.chain.save(server.chain.block({}, 1'700'000'000 + 20 * h), true);
      EXPECT_TRUE(r) << r.error();
    }
    local_hash = chain::compute_block_hash(server.chain.headers[9]);
    server.start();
  }
  ~VoteRig() {
    peers.clear();
    server.stop();
  }
  // One ready miner peer answering every vote with `answer` (none: silent).
  void add_peer(std::optional<base::Bytes> answer) {
    add_peer(rpc::testing::PeerScript([answer](const base::Bytes&) { return answer; }));
  }
  void add_peer(rpc::testing::PeerScript script) {
    const std::string ip = "127.0.0." + std::to_string(peers.size() + 2);
    peers.push_back(std::make_unique<ScriptedPeer>(server, std::move(script)));
    auto& reg = server.registry;
    const bool registered = reg.with_write_lock([&] {
      return reg.register_connection_locked(ip, test::address_text(3), peers.back()->link.stream, 7000,
                                            peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
    });
    ASSERT_TRUE(registered);
    const std::string text = ip + ":7000";
    reg.mark_registry_synced(text);
    reg.mark_network_announced(text);
    reg.with_write_lock([&] {
      reg.begin_setup_ack_locked(text);
      reg.confirm_setup_ack_locked(text);
      return reg.peer_setup_ack_received_locked(text);
    });
  }
  // `members`: the active members the network map lists (0: no map).
  std::expected<void, std::string> check(std::uint32_t saved, store::NodeMode mode = store::NodeMode::Normal,
                                         std::uint32_t members = 0) {
    store::NodeFlags flags;
    flags.set_mode(mode);
    std::function<std::uint32_t(std::uint32_t)> network;
    if (members > 0) network = [members](std::uint32_t) { return members; };
    SnapshotContext ctx{server.state(), &flags, &server.registry, &server.channels, {300ms, 300ms}, network};
    return asio::co_spawn(server.io(), snapshot_check(ctx, saved), asio::use_future).get();
  }
};

TEST(SnapshotVote, StoresOnlyWhenTwoThirdsOfTheAnsweringPeersAndAMajorityOfTheNetworkAgree) {
  const base::Bytes other(32, 0x5A);
  const std::optional<base::Bytes> silent;
  const auto syncing = text_bytes("error: Node is syncing");
  struct Case {
    const char* name;
    std::vector<int> peers;  // 0 agrees, 1 disagrees, 2 silent, 3 syncing
    bool stored;
    std::uint32_t members = 0;  // the network map's active members (0: no map)
  } cases[] = {
      {"2 of 3 agree: 3 of 4 votes", {0, 0, 1}, true},
      {"1 of 3 agrees: 2 of 4 votes", {0, 1, 1}, false},
      {"no answer from anyone", {2, 2, 2}, false},
      {"one agrees, one syncing, one silent: 2 of 2", {3, 0, 2}, true},
      {"one peer disagrees", {1}, false},
      {"half of a partition: 4 of 4 agree, the map lists 8", {0, 0, 0}, false, 8},
      {"4 of 4 agree, the map lists 7: a majority", {0, 0, 0}, true, 7},
      {"one agrees, one syncing, one silent, the map lists 4: 2 of 4 is no majority", {3, 0, 2}, false, 4},
  };
  for (const auto& c : cases) {
    VoteRig rig;
    const base::Bytes local = *base::hex_decode(rig.local_hash);
    ASSERT_EQ(rig.server.registry.count_ready_miner_connections(), 0u);
    for (int p : c.peers) {
      rig.add_peer(p == 0 ? std::optional(local) : p == 1 ? std::optional(other) : p == 2 ? silent : std::optional(syncing));
    }
    ASSERT_EQ(rig.server.registry.count_ready_miner_connections(), c.peers.size()) << c.name;
    EXPECT_TRUE(rig.check(30, store::NodeMode::Normal, c.members).has_value()) << c.name;
    auto record = read_snapshot_record(rig.server.chain.db);
    if (c.stored) {
      EXPECT_EQ(record, (SnapshotRecord{9, rig.local_hash})) << c.name;
    } else {
      EXPECT_FALSE(record.has_value()) << c.name;
    }
  }
}

TEST(SnapshotVote, GenesisWithoutVotesAndNoCheckWhileSyncingOrOffHeight) {
  VoteRig rig;
  rig.add_peer(base::Bytes(32, 0x5A));  // would refuse every vote
  EXPECT_TRUE(rig.check(30, store::NodeMode::Syncing).has_value());
  EXPECT_TRUE(rig.check(25).has_value());
  EXPECT_FALSE(read_snapshot_record(rig.server.chain.db).has_value());
  EXPECT_EQ(rig.peers[0]->requests.load(), 0);

  EXPECT_TRUE(rig.check(0).has_value());
  EXPECT_EQ(read_snapshot_record(rig.server.chain.db),
            (SnapshotRecord{0, chain::compute_block_hash(rig.server.chain.headers[0])}));
  EXPECT_EQ(rig.peers[0]->requests.load(), 0);

  // The header under vote is missing: its read error is the result.
  EXPECT_FALSE(rig.check(40).has_value());
}

// The save's step hands the vote to the I/O threads and returns: a peer
// that holds its vote back holds no saving thread, and the vote still
// stores its record once the peer answers.
TEST(SnapshotVote, TheSavesStepReturnsWhileAPeerHoldsItsVoteBack) {
  VoteRig rig;
  std::mutex m;
  std::condition_variable answer_now;
  bool released = false;
  const base::Bytes local = *base::hex_decode(rig.local_hash);
  rig.add_peer(rpc::testing::PeerScript([&](const base::Bytes&) -> std::optional<base::Bytes> {
    std::unique_lock g(m);
    answer_now.wait(g, [&] { return released; });
    return local;
  }));
  store::NodeFlags flags;
  SnapshotContext ctx{rig.server.state(), &flags, &rig.server.registry, &rig.server.channels, {300ms, 60s}, {},
                      &rig.server.pool()};
  SnapshotRollback rollback(rig.server.io(), ctx);
  auto step = std::async(std::launch::async, [&] { rollback.snapshot_check(30); });
  EXPECT_TRUE(test::eventually([&] { return rig.peers[0]->requests.load() == 1; })) << "the vote was asked";
  EXPECT_TRUE(test::eventually([&] { return step.wait_for(0s) == std::future_status::ready; }))
      << "the save's step waits for the held vote";
  EXPECT_FALSE(read_snapshot_record(rig.server.chain.db).has_value());
  {
    std::lock_guard g(m);
    released = true;
  }
  answer_now.notify_all();
  EXPECT_TRUE(test::eventually([&] { return read_snapshot_record(rig.server.chain.db) == SnapshotRecord{9, rig.local_hash}; }))
      << "the vote stored its record when it ended";
  step.wait();
}

}  // namespace
}  // namespace tarnwickfell::sync
