// Hostile and awkward peers against a node's peer set-up, on real sockets in
// a network namespace of their own: a miner that is no registered member
// (or answers slowly) never holds the sync lock nor votes; registry replies
// that no node serves are refused and charged; a peer the network map does
// not vouch for adds only its own registry entry; an honest peer still sets
// up afterwards; a node that dials itself refuses; a link set up while the
// node syncs becomes ready once the node is back in normal mode, and one
// whose set-up cannot get the sync lock is kept passive, not ended.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <random>
#include <thread>

#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "rpc/hostile_miner.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

std::optional<base::Bytes> genesis_of(Node& n) {
  auto hash = peers::local_genesis_hash(n.server.state());
  if (!hash || !*hash) return std::nullopt;
  return *base::hex_decode(**hash);
}

void register_wallet(Node& n, const chain::KeyPair& k) {
  const auto a = *chain::short_address_from_public_key(k.public_key);
  (void)n.wallets.record_registry_mapping(base::ByteView(a), k.public_key);
}

bool is_voter(Node& n, const std::string& peer) {
  for (const auto& [name, stream] : n.server.registry.ready_miner_peers())
    if (name == peer) return true;
  return false;
}

// What the node's flags showed while the miner's requests came in.
struct Seen {
  std::atomic<bool> lock{false};
  std::atomic<bool> paused{false};
};

int set_up_takes_the_lock_only_for_registered_members() {
  struct Case {
    const char* name;
    bool registered;
    std::chrono::milliseconds delay;     // before each answer
    std::chrono::milliseconds deadline;  // of the whole set-up
    bool lock_seen;                      // the set-up paused mining
    bool stays;                          // the connection stays in the registry
    bool votes;                          // ready, and so a voter
  };
  const Case cases[] = {
      // Each answer comes just before the node's 1-second time-outs.
      {"unregistered miner answering late", false, 700ms, 120s, false, true, false},
      {"registered member answering at once", true, 0ms, 120s, true, true, true},
      // The six requests before the lock at 450 ms each outlast a 2-second
      // deadline (the announcement and the map follow the acknowledgements).
      {"registered member answering slowly", true, 450ms, 2s, false, false, false},
  };
  const std::string peer = std::string(kMinerIp) + ":7100";
  for (const Case& c : cases) {
    Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
    a.sessions->queries.height = 1s;
    a.sessions->queries.vote = 1s;
    a.sessions->enrollment.reply = 1s;
    a.sessions->enrollment.retry_pause = 100ms;
    a.sessions->imports.reply = 1s;
    a.sessions->setup_deadline = c.deadline;
    // No case takes blocks from the miner, so no set-up may hold mining
    // after its acknowledgement: the lock comes free long before this.
    a.sessions->post_ack_hold = std::chrono::hours(1);
    const auto& key = verify::testing::shared_key(6);
    if (c.registered) register_wallet(a, key);
    Seen seen;
    MinerScript script;
    script.height = a.node.height();
    script.genesis_hash = genesis_of(a);
    script.delay = c.delay;
    script.on_request = [&](std::uint8_t) {
      if (a.flags.sync_lock.load()) seen.lock = true;
      if (a.flags.mining_paused.load()) seen.paused = true;
    };
    HostileMiner miner(key, 7100, script);
    EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 60s), "%s: the node took the hello as a miner's", c.name);
    // The set-up is over once the node acknowledged (a member), asks for
    // heights as the passive watcher (not a member), or hung up.
    const bool settled = eventually(
        [&] {
          return miner.requests(55) > 0 || miner.requests(2) >= 3 || a.server.registry.size() == 0;
        },
        30s);
    EXPECT_IN_CHILD(settled, "%s: the set-up came to an end", c.name);
    if (c.votes) EXPECT_IN_CHILD(eventually([&] { return is_voter(a, peer); }), "%s: ready and a voter", c.name);
    if (!c.stays)
      EXPECT_IN_CHILD(a.server.registry_size_becomes(0), "%s: the connection was removed", c.name);
    EXPECT_IN_CHILD(eventually([&] { return !a.flags.sync_lock.load() && !a.flags.mining_paused.load(); }),
                    "%s: the sync lock is free again", c.name);
    EXPECT_IN_CHILD(seen.lock.load() == c.lock_seen && seen.paused.load() == c.lock_seen,
                    "%s: sync lock seen=%d paused seen=%d, expected %d", c.name, seen.lock.load(),
                    seen.paused.load(), c.lock_seen);
    EXPECT_IN_CHILD((a.server.registry.size() == 1) == c.stays, "%s: %zu registry entries", c.name,
                    a.server.registry.size());
    EXPECT_IN_CHILD(is_voter(a, peer) == c.votes && (a.server.registry.count_ready_miner_connections() == 1) == c.votes,
                    "%s: voter=%d ready=%llu", c.name, is_voter(a, peer),
                    static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()));
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, OnlyRegisteredMembersPauseMiningAndVote) {
  EXPECT_EQ(run_in_namespace(set_up_takes_the_lock_only_for_registered_members), 0) << "see the checks above";
}

// A miner that announces itself before the set-up's acknowledgements (as an
// older node does) is answered at once but recorded only once its link is
// ready, sponsored by the node as if it had announced then; one that never
// acknowledges is never recorded.
int an_announcement_before_the_acknowledgements_waits_for_the_ready_link() {
  struct Case {
    const char* name;
    bool acknowledges;
  };
  for (const Case c : {Case{"an older node's order", true}, Case{"a miner that never acknowledges", false}}) {
    Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
    const auto& key = verify::testing::shared_key(6);
    const std::string member = address_of(key);
    register_wallet(a, key);
    std::atomic<bool> recorded_in_set_up{false};
    MinerScript script;
    script.height = a.node.height();
    script.genesis_hash = genesis_of(a);
    script.acknowledge = c.acknowledges;
    script.announce_first = true;
    // The announcement came in ahead of every answer of the set-up: when
    // the node acknowledges, it has long been handled.
    script.on_request = [&](std::uint8_t command) {
      if (command == static_cast<std::uint8_t>(protocol::CommandCode::setup_complete_ack) && a.map.record(member))
        recorded_in_set_up = true;
    };
    HostileMiner miner(key, 7100, script);
    EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 60s), "%s: the node took the hello as a miner's", c.name);
    EXPECT_IN_CHILD(eventually([&] { return miner.requests(55) >= (c.acknowledges ? 1 : 3); }, 30s),
                    "%s: the node acknowledged the set-up", c.name);
    EXPECT_IN_CHILD(!recorded_in_set_up.load(), "%s: recorded while the link was in set-up", c.name);
    if (c.acknowledges) {
      EXPECT_IN_CHILD(eventually([&] {
                        auto r = a.map.record(member);
                        return r && r->ip == kMinerIp && r->sponsor == a.node.own_address();
                      }),
                      "%s: recorded, sponsored by the node, once the link was ready", c.name);
    } else {
      EXPECT_IN_CHILD(!a.map.record(member) && a.server.registry.count_ready_miner_connections() == 0,
                      "%s: never ready and never recorded", c.name);
    }
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, AnAnnouncementBeforeTheAcknowledgementsWaitsForTheReadyLink) {
  EXPECT_EQ(run_in_namespace(an_announcement_before_the_acknowledgements_waits_for_the_ready_link), 0)
      << "see the checks above";
}

base::Bytes entry_of(const chain::KeyPair& k);

std::size_t charged_with(Node& n, std::string_view ip, peers::IpPenaltyReason reason) {
  std::lock_guard g(n.server.scorer.m);
  return static_cast<std::size_t>(std::count_if(n.server.scorer.charged.begin(), n.server.scorer.charged.end(),
                                                [&](const auto& c) {
                                                  return std::get<0>(c) == ip && std::get<2>(c) == reason;
                                                }));
}

// A miner that registers through its registry reply, claims 30 blocks
// above the node and serves none of them.
MinerScript claiming_script(Node& a, const chain::KeyPair& key) {
  MinerScript script;
  script.registry_reply = entry_of(key);
  script.height = a.node.height() + 30;
  // The node has no block 0 yet: any genesis of the peer's will do.
  script.genesis_hash = genesis_of(a).value_or(base::Bytes(32, 0x11));
  script.unanswered = {12};
  return script;
}

// A miner that claims 30 blocks more than the node and serves no block of
// them: a key the node learns only from the peer's own registry reply never
// takes the sync lock; a member's catch-up ends at its bound (here no block
// for 2 s, or the 4-second set-up deadline), the peer is dropped and mining
// resumes. The peer is charged, and held as the live catch-up holds such a
// peer, when it answered the catch-up's requests with records that serve no
// block; one whose stream simply stopped (as an honest peer's does behind a
// cut) is neither.
int a_claimed_height_served_by_nobody_holds_the_lock_no_longer_than_its_bound() {
  struct Case {
    const char* name;
    bool known_before;  // registered before the set-up
    std::chrono::milliseconds stall;
    bool answers_records;  // answers the record requests (with nothing of use)
    bool lock_seen;
    bool charged;
  };
  const Case cases[] = {
      {"a fresh key registered by its own registry reply", false, 2s, false, false, false},
      {"a member that answers its catch-up with nothing of use", true, 2s, true, true, true},
      {"a member whose catch-up, answered with nothing of use, meets the set-up deadline", true, 1h, true, true,
       true},
      {"a member whose stream stops as its catch-up begins", true, 2s, false, true, false},
      {"a member whose stream stops, the catch-up meeting the set-up deadline", true, 1h, false, true, false},
  };
  for (const Case& c : cases) {
    Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
    a.sessions->setup_deadline = 4s;
    a.sessions->catch_up_stall = c.stall;
    a.sessions->post_ack_hold = std::chrono::hours(1);
    a.sync.fetch_ahead = true;
    const auto& key = verify::testing::shared_key(6);
    if (c.known_before) register_wallet(a, key);
    Seen seen;
    MinerScript script = claiming_script(a, key);
    if (c.answers_records) script.unanswered.clear();
    script.on_request = [&](std::uint8_t) {
      if (a.flags.sync_lock.load()) seen.lock = true;
      if (a.flags.mining_paused.load()) seen.paused = true;
    };
    HostileMiner miner(key, 7100, script);
    EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 60s), "%s: the node took the hello as a miner's", c.name);
    if (c.lock_seen) {
      EXPECT_IN_CHILD(eventually([&] { return miner.requests(12) > 0; }), "%s: the catch-up asked for a block",
                      c.name);
      EXPECT_IN_CHILD(a.flags.sync_lock.load() && a.flags.mining_paused.load(), "%s: mining paused for the catch-up",
                      c.name);
      EXPECT_IN_CHILD(a.server.registry_size_becomes(0), "%s: the connection was ended", c.name);
    } else {
      EXPECT_IN_CHILD(eventually([&] { return miner.requests(55) > 0; }),
                      "%s: acknowledged by the passive watcher", c.name);
      EXPECT_IN_CHILD(miner.requests(12) == 0, "%s: no catch-up ran", c.name);
    }
    EXPECT_IN_CHILD(eventually([&] { return !a.flags.sync_lock.load() && !a.flags.mining_paused.load(); }),
                    "%s: the sync lock is free again", c.name);
    EXPECT_IN_CHILD(seen.lock.load() == c.lock_seen && seen.paused.load() == c.lock_seen,
                    "%s: sync lock seen=%d paused seen=%d, expected %d", c.name, seen.lock.load(), seen.paused.load(),
                    c.lock_seen);
    const std::size_t expected = c.charged ? 1 : 0;
    EXPECT_IN_CHILD(eventually([&] { return charged_with(a, kMinerIp, peers::IpPenaltyReason::BadTorrent) == expected; }),
                    "%s: charged BadTorrent %zu times", c.name,
                    charged_with(a, kMinerIp, peers::IpPenaltyReason::BadTorrent));
    // Held with its claim as it is charged: none of its claims is walked
    // for the stall hold, however high it claims on its next link.
    const auto holds = a.sync.holds();
    EXPECT_IN_CHILD(holds.size() == expected && (holds.empty() || (holds[0].first.starts_with(kMinerIp) &&
                                                                   holds[0].second == script.height)),
                    "%s: held %zu times (claim %u)", c.name, holds.size(), holds.empty() ? 0u : holds[0].second);
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, AClaimedHeightServedByNobodyHoldsTheLockNoLongerThanItsBound) {
  EXPECT_EQ(run_in_namespace(a_claimed_height_served_by_nobody_holds_the_lock_no_longer_than_its_bound), 0)
      << "see the checks above";
}

// A member whose set-up finds the sync lock held by others (the checks and
// set-ups of other peers, one at a time) past its wait keeps its link:
// passive, acknowledged by the passive watcher, not ended at the set-up's
// deadline, and mining is never paused for it.
int a_set_up_that_cannot_get_the_sync_lock_keeps_its_link() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  a.sessions->setup_deadline = 4s;
  a.sessions->setup_lock_wait = 1s;
  a.sessions->passive_watch = 200ms;
  a.sync.fetch_ahead = true;
  const auto& key = verify::testing::shared_key(6);
  register_wallet(a, key);
  std::atomic<bool> paused{false};
  MinerScript script = claiming_script(a, key);
  script.on_request = [&](std::uint8_t) {
    if (a.flags.mining_paused.load()) paused = true;
  };
  // Another peer's check holds the lock throughout.
  a.flags.sync_lock = true;
  HostileMiner miner(key, 7100, script);
  EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 60s), "the node took the hello as a miner's");
  EXPECT_IN_CHILD(eventually([&] { return miner.requests(55) > 0; }), "acknowledged by the passive watcher");
  std::this_thread::sleep_for(a.sessions->setup_deadline + 1s);
  EXPECT_IN_CHILD(a.server.registry.size() == 1, "the link was ended: %zu registry entries",
                  a.server.registry.size());
  EXPECT_IN_CHILD(!paused.load() && !a.flags.mining_paused.load(), "mining was paused for the set-up");
  a.flags.sync_lock = false;
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, ASetUpThatCannotGetTheSyncLockKeepsItsLinkPassive) {
  EXPECT_EQ(run_in_namespace(a_set_up_that_cannot_get_the_sync_lock_keeps_its_link), 0) << "see the checks above";
}

// A passive peer that stands at the node's height when its set-up begins is
// acknowledged at the watcher's first look, though the node found a block
// meanwhile: that block the peer can fetch only once its link is ready.
int a_passive_peer_level_at_its_set_up_is_acknowledged_though_the_node_mined_since() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  a.sessions->passive_watch = 200ms;
  a.sessions->passive_grace = std::chrono::hours(1);
  // The node's height, raised by one block when the set-up asks the peer's.
  const std::uint32_t stored = a.node.height();
  std::atomic<std::uint32_t> mined{0};
  a.node.height = [stored, &mined] { return stored + mined.load(); };
  const auto& key = verify::testing::shared_key(6);
  MinerScript script = claiming_script(a, key);
  script.height = stored;
  script.unanswered.clear();
  script.on_request = [&](std::uint8_t command) {
    if (command == 2) mined = 1;
  };
  HostileMiner miner(key, 7100, script);
  EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 60s), "the node took the hello as a miner's");
  EXPECT_IN_CHILD(eventually([&] { return miner.requests(55) > 0; }), "acknowledged by the passive watcher");
  EXPECT_IN_CHILD(a.node.height() == stored + 1, "the node's height was raised during the set-up");
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, APassivePeerLevelAtItsSetUpIsAcknowledgedThoughTheNodeMinedSince) {
  EXPECT_EQ(run_in_namespace(a_passive_peer_level_at_its_set_up_is_acknowledged_though_the_node_mined_since), 0)
      << "see the checks above";
}

// n made-up entries (random bytes), in ascending address order.
base::Bytes made_up_entries(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<base::Bytes> entries(n, base::Bytes(peers::kRegistryEntrySize));
  for (auto& e : entries)
    for (auto& b : e) b = static_cast<std::uint8_t>(random());
  std::sort(entries.begin(), entries.end());
  base::Bytes out;
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

base::Bytes entry_of(const chain::KeyPair& k) {
  const auto a = *chain::short_address_from_public_key(k.public_key);
  base::Bytes out(a.begin(), a.end());
  out.insert(out.end(), k.public_key.begin(), k.public_key.end());
  return out;
}

std::size_t registry_entries(Node& n) { return n.wallets.registry_payload().size() / peers::kRegistryEntrySize; }

int poisoned_registry_replies_are_refused() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal, 7000);
  a.sessions->enrollment.retry_pause = 100ms;
  const auto& liar = verify::testing::shared_key(6);
  const base::Bytes own = entry_of(liar);
  struct Case {
    const char* name;
    base::Bytes reply;  // to command 39, or with digests to command 59
    bool paged = false;
  };
  const base::Bytes three = made_up_entries(3, 2);
  base::Bytes descending(three.end() - static_cast<long>(peers::kRegistryEntrySize), three.end());
  descending.insert(descending.end(), three.begin(), three.begin() + static_cast<long>(peers::kRegistryEntrySize));
  base::Bytes repeated = own;
  repeated.insert(repeated.end(), own.begin(), own.end());
  auto page = [](std::uint8_t more, const base::Bytes& entries) {
    base::Bytes p{more};
    p.insert(p.end(), entries.begin(), entries.end());
    return p;
  };
  const Case cases[] = {
      {"addresses in descending order", descending},
      {"one entry twice", repeated},
      {"a page of addresses in descending order", page(0, descending), true},
      {"a page that says more but is not full", page(1, own), true},
      {"a page of no size", {}, true},
  };
  const std::size_t before = registry_entries(a);
  for (const Case& c : cases) {
    const std::size_t charged = a.server.scorer.count(peers::IpPenaltyReason::BadRpcCall);
    MinerScript script;
    const std::uint8_t asked = c.paged ? 59 : 39;
    if (c.paged) {
      script.digests_reply = base::Bytes(peers::kRegistryDigestsSize, 0xEE);
      script.cells_reply = base::Bytes(peers::kCellDigestsSize, 0xEE);
      script.page_reply = c.reply;
    } else {
      script.registry_reply = c.reply;
    }
    script.height = a.node.height();
    script.genesis_hash = genesis_of(a);
    HostileMiner miner(liar, 7100, script);
    EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 30s), "%s: the node took the hello as a miner's", c.name);
    EXPECT_IN_CHILD(eventually([&] { return miner.requests(asked) > 0 && a.server.registry.size() == 0; }),
                    "%s: the set-up ended with the reply", c.name);
    EXPECT_IN_CHILD(miner.requests(asked) == 1 && miner.requests(58) == 1, "%s: asked %d times for the registry",
                    c.name, miner.requests(asked));
    EXPECT_IN_CHILD(a.server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == charged + 1,
                    "%s: the sender was charged once", c.name);
    EXPECT_IN_CHILD(registry_entries(a) == before, "%s: %zu registry entries, %zu before", c.name,
                    registry_entries(a), before);
  }
  // An honest peer still sets up with the node afterwards.
  Node b(kMinerIp, verify::testing::shared_key(5), store::NodeMode::Starting);
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects after the refused replies");
  EXPECT_IN_CHILD(eventually([&] {
                    return a.server.registry.count_ready_miner_connections() == 1 &&
                           b.server.registry.count_ready_miner_connections() == 1;
                  }),
                  "a and b ready: a=%llu b=%llu",
                  static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()),
                  static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, RegistryRepliesNoNodeServesAreRefusedAndCharged) {
  EXPECT_EQ(run_in_namespace(poisoned_registry_replies_are_refused), 0) << "see the checks above";
}

// A synced entry proves nothing beyond its address rule: only a peer the
// network map vouches for adds other wallets' entries; any other peer adds
// its own, which its hello proves, and is not charged for the rest.
int a_peer_that_is_no_member_adds_only_its_own_entry() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal, 7000);
  const auto& peer = verify::testing::shared_key(6);
  const auto& others = {&verify::testing::shared_key(2), &verify::testing::shared_key(7)};
  struct Case {
    const char* name;
    bool member;  // the map holds an active record of the peer's wallet
  };
  const Case cases[] = {
      {"a peer that is no member of the map", false},
      {"a member of the map", true},
  };
  const auto holds = [&a](const chain::KeyPair& k) {
    const auto address = *chain::short_address_from_public_key(k.public_key);
    return a.wallets.holds_own_key(base::ByteView(address));
  };
  for (const Case& c : cases) {
    std::vector<base::Bytes> entries{entry_of(peer)};
    for (const auto* k : others) entries.push_back(entry_of(*k));
    std::sort(entries.begin(), entries.end());
    MinerScript script;
    for (const auto& e : entries) script.registry_reply.insert(script.registry_reply.end(), e.begin(), e.end());
    script.height = a.node.height();
    script.genesis_hash = genesis_of(a);
    if (c.member) {
      peers::NodeRecord r;
      r.ip = "198.18.0.9";
      r.port = 7100;
      r.sponsor = address_of(verify::testing::shared_key(4));
      r.joined_at = 5;
      r.signature = std::string(1332, 'c');
      a.map.insert_node_record(address_of(peer), r);
    }
    const std::size_t charged = a.server.scorer.count(peers::IpPenaltyReason::BadRpcCall);
    {
      HostileMiner miner(peer, 7100, script);
      EXPECT_IN_CHILD(miner.connect(a.server.endpoint, 30s), "%s: the node took the hello as a miner's", c.name);
      EXPECT_IN_CHILD(eventually([&] { return miner.requests(38) > 0 || miner.requests(2) > 0; }),
                      "%s: the set-up went past the registry sync (39 asked %d times)", c.name, miner.requests(39));
    }
    EXPECT_IN_CHILD(holds(peer), "%s: the peer's own entry was taken", c.name);
    for (const auto* k : others)
      EXPECT_IN_CHILD(holds(*k) == c.member, "%s: another wallet's entry %s", c.name,
                      holds(*k) ? "was taken" : "was left");
    EXPECT_IN_CHILD(a.server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == charged, "%s: the peer was charged",
                    c.name);
    EXPECT_IN_CHILD(a.server.registry_size_becomes(0), "%s: the peer's connection ended with it", c.name);
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, APeerThatIsNoMemberOfTheMapAddsOnlyItsOwnRegistryEntry) {
  EXPECT_EQ(run_in_namespace(a_peer_that_is_no_member_adds_only_its_own_entry), 0) << "see the checks above";
}

// An older node knows no digest request and hangs up on it, as on every
// command it does not know: the node remembers it, and from the next set-up
// on asks it for the whole registry (command 39), whose entries it takes.
int an_older_peer_is_asked_for_its_whole_registry() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal, 7000);
  a.sessions->enrollment.retry_pause = 100ms;
  const auto& peer = verify::testing::shared_key(6);
  const auto& other = verify::testing::shared_key(7);
  peers::NodeRecord r;
  r.ip = std::string(kMinerIp);
  r.port = 7100;
  r.sponsor = address_of(verify::testing::shared_key(4));
  r.joined_at = 5;
  r.signature = std::string(1332, 'c');
  a.map.insert_node_record(address_of(peer), r);
  std::vector<base::Bytes> entries{entry_of(peer), entry_of(other)};
  std::sort(entries.begin(), entries.end());
  MinerScript script;
  for (const auto& e : entries) script.registry_reply.insert(script.registry_reply.end(), e.begin(), e.end());
  script.hang_up_on = 58;
  script.height = a.node.height();
  script.genesis_hash = genesis_of(a);
  {
    HostileMiner first(peer, 7100, script);
    EXPECT_IN_CHILD(first.connect(a.server.endpoint, 30s), "the node took the first hello as a miner's");
    EXPECT_IN_CHILD(eventually([&] { return first.requests(58) == 1 && a.server.registry.size() == 0; }),
                    "the first set-up ended when the peer hung up on the digest request");
    EXPECT_IN_CHILD(first.requests(39) == 0, "the whole registry was asked on a closed link");
  }
  {
    HostileMiner second(peer, 7100, script);
    EXPECT_IN_CHILD(second.connect(a.server.endpoint, 30s), "the node took the second hello as a miner's");
    EXPECT_IN_CHILD(eventually([&] { return second.requests(38) > 0 || second.requests(2) > 0; }),
                    "the second set-up went past the registry sync");
    EXPECT_IN_CHILD(second.requests(58) == 0 && second.requests(39) == 1,
                    "the second set-up asked 58 %d and 39 %d times", second.requests(58), second.requests(39));
  }
  const auto address = *chain::short_address_from_public_key(other.public_key);
  EXPECT_IN_CHILD(a.wallets.holds_own_key(base::ByteView(address)), "the older peer's registry was taken");
  EXPECT_IN_CHILD(a.server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == 0, "the older peer was charged");
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, AnOlderPeerThatHangsUpOnTheDigestRequestIsAskedForItsWholeRegistry) {
  EXPECT_EQ(run_in_namespace(an_older_peer_is_asked_for_its_whole_registry), 0) << "see the checks above";
}

int full_registry_refuses_registrations_with_a_text() {
  // Room for the node's own wallet and one more.
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal, 7000, 2);
  register_wallet(a, verify::testing::shared_key(5));
  const auto& k = verify::testing::shared_key(6);
  const auto address = *chain::short_address_from_public_key(k.public_key);
  const std::string sig = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::registration_message(base::ByteView(address), k.public_key)),
      base::hex_lower(base::ByteView(k.private_key)));
  base::Bytes args(address.begin(), address.end());
  args.insert(args.end(), k.public_key.begin(), k.public_key.end());
  const auto raw = *base::hex_decode(sig);
  args.insert(args.end(), raw.begin(), raw.end());
  const std::string reply = as_text(tool_call(a.server, 38, args));
  EXPECT_IN_CHILD(reply == peers::kRegistryFullText, "registration past the limit answered \"%s\"", reply.c_str());
  EXPECT_IN_CHILD(!a.registered(k), "the wallet was not recorded");
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, AFullRegistryRefusesRegistrationsWithAText) {
  EXPECT_EQ(run_in_namespace(full_registry_refuses_registrations_with_a_text), 0) << "see the checks above";
}

int a_node_dialling_itself_refuses() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  auto outcome = asio::co_spawn(a.server.io(),
                                peers::handshake_with_sponsor_redirect(
                                    *a.sessions, asio::ip::tcp::endpoint(asio::ip::make_address(kServerIp), 7000),
                                    std::string(kServerIp) + ":7000", false),
                                asio::use_future)
                     .get();
  EXPECT_IN_CHILD(!outcome && outcome.error() == peers::kSelfConnectionText, "the dial ended with \"%s\"",
                  outcome ? "success" : outcome.error().c_str());
  EXPECT_IN_CHILD(a.server.registry_size_becomes(0), "no connection stays: %zu entries", a.server.registry.size());
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, ANodeDiallingItselfRefuses) {
  EXPECT_EQ(run_in_namespace(a_node_dialling_itself_refuses), 0) << "see the checks above";
}

int links_set_up_outside_normal_mode_become_ready() {
  for (store::NodeMode mode : {store::NodeMode::Syncing, store::NodeMode::Reorganizing}) {
    const int m = static_cast<int>(mode);
    Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
    Node b(kMinerIp, verify::testing::shared_key(5), mode);
    auto outcome = asio::co_spawn(b.server.io(),
                                  peers::handshake_with_sponsor_redirect(
                                      *b.sessions, asio::ip::tcp::endpoint(asio::ip::make_address(kServerIp), 7000),
                                      std::string(kServerIp) + ":7000", false),
                                  asio::use_future)
                       .get();
    EXPECT_IN_CHILD(outcome.has_value(), "mode %d: b set the link up: %s", m, outcome ? "" : outcome.error().c_str());
    // a acknowledged its side; b owes its acknowledgement until normal mode.
    EXPECT_IN_CHILD(eventually([&] {
                      auto e = b.server.registry.entries();
                      return e.size() == 1 && e[0].peer_setup_ack_received;
                    }),
                    "mode %d: a's acknowledgement reached b", m);
    EXPECT_IN_CHILD(b.server.registry.count_ready_miner_connections() == 0 &&
                        a.server.registry.count_ready_miner_connections() == 0,
                    "mode %d: not ready while b is not in normal mode", m);
    b.flags.set_mode(store::NodeMode::Normal);
    EXPECT_IN_CHILD(eventually([&] {
                      return a.server.registry.count_ready_miner_connections() == 1 &&
                             b.server.registry.count_ready_miner_connections() == 1;
                    }),
                    "mode %d: both ready once b is back in normal mode: a=%llu b=%llu", m,
                    static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()),
                    static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(HostilePeers, ALinkSetUpOutsideNormalModeBecomesReadyInNormalMode) {
  EXPECT_EQ(run_in_namespace(links_set_up_outside_normal_mode_become_ready), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
