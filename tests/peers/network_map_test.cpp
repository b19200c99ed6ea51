// The network map and its rules on a real store with registered wallets: mined
// counts and voters, the node-record and monitor-record byte forms, member
// imports and command 28's membership rules, monitor actions with their
// standing and deletion cascade, the recovery files, and the wallet registry.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "chain/crypto/skein.hpp"
#include "peers/member_sightings.hpp"
#include "peers/membership.hpp"
#include "peers/monitors.hpp"
#include "peers/wallet_enrollment.hpp"
#include "store/chain_trees.hpp"
#include "support/temp_dir.hpp"
#include "verify/fixture.hpp"

namespace tarnwickfell::peers {
namespace {

using verify::testing::shared_key;

// The text of a well-formed address no key belongs to.
std::string synthetic_address(std::uint8_t n) {
  base::Bytes raw(20, n);
  raw.push_back(chain::kAddressDot);
  raw.push_back(chain::kTestNetworkByte);
  return *chain::format_short_address(raw);
}

struct Member {
  std::string address;
  std::string private_hex;
  const chain::KeyPair* key;
};

// A store whose wallet registry holds the shared keys' wallets.
struct Fixture {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  store::StoreChainTrees trees{db};
  WalletRegistry wallets{db};
  NetworkMap map;
  MonitorMap monitors;

  Member member(std::size_t n, bool registered = true) {
    const auto& key = shared_key(n);
    const auto a = *chain::short_address_from_public_key(key.public_key);
    if (registered) {
      EXPECT_TRUE(wallets.record_registry_mapping(base::ByteView(a), key.public_key));
    }
    return Member{*chain::format_short_address(a), base::hex_lower(base::ByteView(key.private_key)), &key};
  }
  MemberRecordIn signed_membership(const Member& who, std::string ip, std::uint16_t port, const Member& sponsor,
                                   std::uint64_t joined) {
    MemberRecordIn in{who.address, std::move(ip), port, sponsor.address, joined, ""};
    in.signature = chain::sign_with_wallet_key(
        chain::crypto::skein_hex(membership_message(in.address, in.ip, in.port, in.sponsor, in.joined_at)),
        sponsor.private_hex);
    return in;
  }
  void put(const Member& who, std::string ip, std::uint64_t joined = 1, std::uint8_t mined = 0) {
    NodeRecord r;
    r.ip = std::move(ip);
    r.joined_at = joined;
    r.mined = mined;
    r.port = 7000;
    r.signature = std::string(1332, '0');
    map.insert_node_record(who.address, r);
  }
  MonitorRecord action(std::uint8_t kind, const Member& monitored, const Member& monitor, std::uint64_t time,
                       std::string ip = "198.18.0.1") {
    MonitorRecord r{monitored.address, monitor.address, ip, "", time, 5, kind};
    r.signature = sign_monitor_action(kind, r.monitored, r.monitor, r.ip, r.time, r.block, monitor.private_hex);
    return r;
  }
  MonitorContext context(std::string own = "") { return MonitorContext{map, monitors, trees, std::move(own)}; }
};

TEST(NetworkMapCounts, MinedCountsSaturateAndUnknownMinersAreNotCounted) {
  NetworkMap map;
  NodeRecord r;
  r.mined = 249;
  map.insert_node_record("a", r);
  map.increment_mined_count("a");
  map.increment_mined_count("a");
  EXPECT_EQ(map.mined_count_of("a"), 250);
  map.increment_mined_count("nobody");
  EXPECT_EQ(map.mined_count_of("nobody"), 0);
  EXPECT_EQ(map.size(), 1u);
  // An undone block takes one back, never below 0, and adds no record.
  map.decrement_mined_count("a");
  EXPECT_EQ(map.mined_count_of("a"), 249);
  map.insert_node_record("z", NodeRecord{});
  map.decrement_mined_count("z");
  EXPECT_EQ(map.mined_count_of("z"), 0);
  map.decrement_mined_count("nobody");
  EXPECT_EQ(map.size(), 2u);

  MinedTally tally;
  bump_mined_count(tally, "a");
  EXPECT_EQ(tally["a"], 1);
  tally["b"] = 250;
  bump_mined_count(tally, "b");
  EXPECT_EQ(tally["b"], 250);
  map.insert_node_record("c", r);
  map.rebuild_mined_counts(tally);
  EXPECT_EQ(map.mined_count_of("a"), 1);
  EXPECT_EQ(map.mined_count_of("c"), 0) << "a record absent from the tally is reset";
}

TEST(NetworkMapCounts, ActivityAndVoterRuleAtTheirBoundaries) {
  NetworkMap map;
  NodeRecord r;
  r.deleted_block = 100;
  r.deleted_at = 1;
  map.insert_node_record("d", r);
  EXPECT_TRUE(map.node_active_at_height("d", 99));
  EXPECT_FALSE(map.node_active_at_height("d", 100));
  EXPECT_FALSE(map.node_active_at_height("none", 0));

  const std::uint64_t now = 10'000'000;
  struct Case {
    std::uint64_t joined;
    std::uint32_t deleted_block, height;
    std::uint8_t mined;
    bool eligible;
  } cases[] = {
      {now - kHourMs, 0, 5, 100, true},     {now - kHourMs + 1, 0, 5, 100, false},
      {now + 5, 0, 5, 100, false},          {now - kHourMs, 0, 5, 99, false},
      {now - kHourMs, 100, 99, 100, true},  {now - kHourMs, 100, 100, 100, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(node_record_is_eligible({"x", "", c.joined, c.deleted_block, c.mined}, now, c.height), c.eligible)
        << c.joined << " " << c.deleted_block << " " << c.height << " " << int(c.mined);

  map.insert_node_record("b", NodeRecord{});
  map.insert_node_record("a", NodeRecord{});
  auto list = map.list_summaries();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, "a");
  EXPECT_EQ(list[2].address, "d");
}

TEST(IpRules, PublicIpv4Table) {
  for (auto ok : {"8.8.8.8", "8.8.8.8:4000", "100.128.0.1", "172.32.0.1", "0.1.2.3", "240.0.0.1", "198.18.0.1"})
    EXPECT_TRUE(parse_public_ipv4(ok)) << ok;
  for (auto bad : {"10.1.2.3", "172.20.0.1", "192.168.1.1", "169.254.0.1", "100.64.0.1", "127.0.0.1", "224.0.0.1",
                   "255.255.255.255", "0.0.0.0", "::1", "2001:db8::1", "[2001:db8::1]:70", "host", ""})
    EXPECT_FALSE(parse_public_ipv4(bad)) << bad;
}

TEST(RecordForms, NodeAndMonitorRecordsRoundTripAndRefuseWhatCannotTravel) {
  Fixture f;
  auto a = f.member(0), s = f.member(1);
  NodeRecord r{"198.18.0.7", s.address, std::string(1332, 'a'), {}, 123, 456, 7, 7000, 9};
  auto bytes = encode_node_record(a.address, r, false);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), kNodeRecordSize);
  std::size_t used = 0;
  auto d = decode_node_record(*bytes, used);
  ASSERT_TRUE(d);
  EXPECT_EQ(used, kNodeRecordSize);
  EXPECT_EQ(d->address, a.address);
  EXPECT_EQ(d->record, r);
  auto wire = encode_node_record(a.address, r, true);
  d = decode_node_record(*wire, used);
  EXPECT_EQ(d->record.deleted_at, 0u);
  EXPECT_EQ(d->record.deleted_block, 0u);
  r.signature = "abc";
  EXPECT_FALSE(encode_node_record(a.address, r, false));
  EXPECT_FALSE(encode_node_record("nonsense", NodeRecord{}, false));

  auto m = f.action(kMonitorRemove, a, s, 42);
  auto mb = encode_monitor_record(m);
  ASSERT_TRUE(mb);
  ASSERT_EQ(mb->size(), kMonitorRecordSize);
  EXPECT_EQ(decode_monitor_record(*mb), m);
  mb->pop_back();
  EXPECT_FALSE(decode_monitor_record(*mb));
  EXPECT_TRUE(encode_monitor_records(f.monitors).empty());
}

TEST(MemberImport, SignedRecordsAreCheckedAndReplacedWhole) {
  Fixture f;
  auto s = f.member(0), a = f.member(1), b = f.member(2), unregistered = f.member(3, false);
  auto first = f.signed_membership(a, "198.18.0.2", 7000, s, 5000);
  EXPECT_EQ(import_member_record(first, f.map, f.trees), "import add");
  EXPECT_EQ(import_member_record(first, f.map, f.trees), "") << "the same record changes nothing";

  auto private_ip = f.signed_membership(b, "10.0.0.2", 7000, s, 5000);
  EXPECT_EQ(import_member_record(private_ip, f.map, f.trees).error(), "invalid network address");
  auto by_stranger = f.signed_membership(b, "198.18.0.3", 7000, unregistered, 5000);
  EXPECT_EQ(import_member_record(by_stranger, f.map, f.trees).error(), "could not resolve signer");
  auto forged = f.signed_membership(b, "198.18.0.3", 7000, s, 5000);
  forged.port = 7001;
  EXPECT_EQ(import_member_record(forged, f.map, f.trees).error(), "could not validate signature");
  auto same_ip = f.signed_membership(b, "198.18.0.2", 7000, s, 5000);
  EXPECT_EQ(import_member_record(same_ip, f.map, f.trees).error(), "ip already exists");
  auto moved = f.signed_membership(a, "198.18.0.9", 7000, s, 5000);
  EXPECT_EQ(import_member_record(moved, f.map, f.trees).error(), "active node must be deleted before changing IP");

  // An earlier join with another port: the whole signed membership is taken,
  // so the stored record still verifies over its own fields.
  auto earlier = f.signed_membership(a, "198.18.0.2", 7100, s, 4000);
  EXPECT_EQ(import_member_record(earlier, f.map, f.trees), "import existing");
  auto stored = *f.map.record(a.address);
  EXPECT_EQ(stored.port, 7100);
  EXPECT_EQ(stored.joined_at, 4000u);
  EXPECT_TRUE(signed_by_registered(f.trees, stored.sponsor,
                                   membership_message(a.address, stored.ip, stored.port, stored.sponsor, stored.joined_at),
                                   stored.signature));
  auto later_same_port = f.signed_membership(a, "198.18.0.2", 7100, s, 9000);
  EXPECT_EQ(import_member_record(later_same_port, f.map, f.trees), "");
  EXPECT_EQ(f.map.record(a.address)->joined_at, 4000u);

  // A deleted member takes the new membership and stays deleted; its IP no longer blocks others.
  f.map.with_lock([&](NetworkMap::Table& t) { return t[a.address].deleted_at = 77; });
  auto readd = f.signed_membership(a, "198.18.0.9", 7000, s, 6000);
  EXPECT_EQ(import_member_record(readd, f.map, f.trees), "import deleted membership");
  EXPECT_EQ(f.map.record(a.address)->ip, "198.18.0.9");
  EXPECT_EQ(f.map.record(a.address)->deleted_at, 77u);
  auto takes_ip = f.signed_membership(b, "198.18.0.9", 7000, s, 6000);
  EXPECT_EQ(import_member_record(takes_ip, f.map, f.trees), "import add");
}

struct AddNode {
  Fixture& f;
  Member own;
  std::uint64_t now = 100'000'000;
  std::uint32_t height = 5;
  int charged = 0;
  AddNodeOutcome operator()(MemberRecordIn in, std::string_view origin) {
    MembershipNode node{f.map, f.trees, own.address,
                        [this](std::string_view d) { return chain::sign_with_wallet_key(d, own.private_hex); },
                        now, now - 2 * kHourMs, height, [this] { ++charged; }};
    return add_network_node(std::move(in), origin, origin, node);
  }
};

TEST(AddNetworkNode, UnsignedAnnouncementsAreSponsoredByTheNodeFromTheirOwnIp) {
  Fixture f;
  auto own = f.member(0), a = f.member(1);
  AddNode add{f, own};
  MemberRecordIn announce{a.address, "198.18.0.2", 7000, "", 1, std::string(1332, '0')};
  EXPECT_EQ(add(announce, "198.18.0.3").reply, "Error: Invalid unsigned node add request");
  auto first = add(announce, "198.18.0.2");
  EXPECT_EQ(first.reply, "Success");
  ASSERT_TRUE(first.relay);
  EXPECT_EQ(first.relay->size(), 738u);
  EXPECT_EQ(f.map.record(a.address)->sponsor, own.address);
  auto again = add(announce, "198.18.0.2");
  EXPECT_EQ(again.reply, "Success");
  EXPECT_FALSE(again.changed);
  auto moved = announce;
  moved.ip = "198.18.0.4";
  EXPECT_EQ(add(moved, "198.18.0.4").reply, "Error: Active node must be deleted before changing IP");
  auto private_ip = announce;
  private_ip.ip = "192.168.0.4";
  EXPECT_EQ(add(private_ip, "192.168.0.4").reply, "Error: Invalid network address");
}

// A peer's set-up may announce itself before the node's first enrollment is
// answered (its own wallet not yet in its registry): the node sponsors the
// record with its own signature all the same; a signed record still needs
// its sponsor registered.
TEST(AddNetworkNode, TheNodeSponsorsAnnouncementsBeforeItsOwnWalletIsRecorded) {
  Fixture f;
  auto own = f.member(0, false), a = f.member(1), b = f.member(2);
  AddNode add{f, own};
  MemberRecordIn announce{a.address, "198.18.0.2", 7000, "", 1, std::string(1332, '0')};
  EXPECT_EQ(add(announce, "198.18.0.2").reply, "Success");
  EXPECT_EQ(f.map.record(a.address)->sponsor, own.address);
  EXPECT_EQ(add(f.signed_membership(b, "198.18.0.3", 7000, own, 1), "198.18.0.3").reply,
            "Error: Could not validate signature");
}

TEST(AddNetworkNode, RateLimitIpClaimsAndSponsorEligibility) {
  Fixture f;
  auto own = f.member(0), s = f.member(1);
  AddNode add{f, own};
  std::vector<MemberRecordIn> ten(10);
  // Members need only well-formed addresses; only their sponsor signs.
  for (int i = 0; i < 10; ++i) {
    auto m = f.signed_membership(Member{synthetic_address(static_cast<std::uint8_t>(i + 1)), "", nullptr}, "198.18.1." + std::to_string(i), 7000, s, add.now - 10);
    EXPECT_EQ(add(m, "198.18.9.9").reply, "Success") << i;
    ten[i] = m;
  }
  auto a = f.member(2);
  auto eleventh = f.signed_membership(a, "198.18.2.1", 7000, s, add.now - 5);
  EXPECT_EQ(add(eleventh, "198.18.9.9").reply, "Error: Cannot add more than 10 nodes in 60 minutes");
  // An honest relay of a record already stored is no new membership.
  EXPECT_EQ(add(ten[3], "198.18.9.9").reply, "Success");

  // A claim of an active member's IP: refused; a relayer passing on a signed
  // record is charged nothing, the member announcing itself is.
  auto other = f.member(3);
  auto claim = f.signed_membership(other, "198.18.1.4", 7000, own, add.now);
  EXPECT_EQ(add(claim, "198.18.9.9").reply, "Error: Ip Already exists.");
  EXPECT_EQ(add.charged, 0);
  MemberRecordIn own_claim{other.address, "198.18.1.4", 7000, "", 1, std::string(1332, '0')};
  EXPECT_EQ(add(own_claim, "198.18.1.4").reply, "Error: Ip Already exists.");
  EXPECT_EQ(add.charged, 1);

  add.height = 10'001;
  auto late = f.signed_membership(other, "198.18.3.1", 7000, own, add.now);
  auto refused = add(late, "198.18.9.9").reply;
  EXPECT_TRUE(refused.starts_with("Error: This address cannot add nodes. It must exist for at least 60 minutes"))
      << refused;
  EXPECT_NE(refused.find("signer_exists=false"), std::string::npos) << refused;
  f.put(own, "198.18.0.1", add.now - 2 * kHourMs, 99);
  EXPECT_EQ(add(late, "198.18.9.9").reply,
            "Error: This address cannot add nodes. It must mined 100 blocks before adding new nodes to the network");
  f.put(own, "198.18.0.1", add.now - 2 * kHourMs, 100);
  EXPECT_EQ(add(late, "198.18.9.9").reply, "Success");
}

TEST(MonitorActions, SignaturesTargetsAndOrder) {
  Fixture f;
  auto x = f.member(0), m = f.member(1), stranger = f.member(2, false);
  f.put(x, "198.18.0.1");
  f.put(m, "198.18.0.2");
  auto ctx = f.context();
  auto bad_kind = f.action(3, x, m, 10);
  EXPECT_EQ(apply_monitor_action(bad_kind, ctx).error(), "Invalid monitor action");
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, x, stranger, 10), ctx).error(),
            "Could not validate monitor signature");
  auto tampered = f.action(kMonitorAdd, x, m, 10);
  tampered.time = 11;
  EXPECT_EQ(apply_monitor_action(tampered, ctx).error(), "Could not validate monitor signature");
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, x, m, 10, "198.18.0.9"), ctx).error(),
            "monitor target IP mismatch");
  auto y = f.member(3);
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, y, m, 10), ctx).error(), "monitored address not found");

  auto add = f.action(kMonitorAdd, x, m, 10);
  EXPECT_EQ(apply_monitor_action(add, ctx), true);
  EXPECT_EQ(apply_monitor_action(add, ctx), false) << "the same record again changes nothing";
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, x, m, 9), ctx), false) << "an older record loses";
  EXPECT_EQ(f.map.record(x.address)->monitors, std::vector<std::string>{m.address});
}

// Only an action that is stored shows its members active, at its own time.
TEST(MonitorActions, AStoredActionShowsItsSignerAndItsMemberActiveAtItsTime) {
  Fixture f;
  auto x = f.member(0), m = f.member(1), y = f.member(2);
  f.put(x, "198.18.0.1");
  f.put(m, "198.18.0.2");
  f.put(y, "198.18.0.3");
  constexpr std::uint64_t kStart = 1000, kNow = 1'000'000;
  MemberSightings sightings(f.db, f.map, 3600, kStart);
  auto ctx = f.context();
  ctx.sightings = &sightings;
  auto tampered = f.action(kMonitorAdd, y, m, 900'000'000);
  tampered.time = 900'000'001;
  EXPECT_FALSE(apply_monitor_action(tampered, ctx));
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, x, m, 5'000'000), ctx), true);
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, x, m, 4'000'000), ctx), false) << "an older record loses";
  EXPECT_EQ(sightings.last_seen(x.address, 0, kNow), 5000u);
  EXPECT_EQ(sightings.last_seen(m.address, 0, kNow), 5000u);
  EXPECT_EQ(sightings.last_seen(y.address, 0, kNow), kStart) << "a refused action shows nobody";
  // A remove: the member was linked until its time.
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorRemove, x, m, 7'000'000), ctx), true);
  EXPECT_EQ(sightings.last_seen(x.address, 0, kNow), 7000u);
}

TEST(MonitorActions, RemovesNeedStandingAndCascadeExceptTheNodeItself) {
  Fixture f;
  auto own = f.member(0), b = f.member(1), c = f.member(2), d = f.member(3), outsider = f.member(4);
  f.put(own, "198.18.0.1");
  f.put(b, "198.18.0.2");
  f.put(c, "198.18.0.3");
  f.put(d, "198.18.0.4");
  auto ctx = f.context(own.address);
  // own monitors b; b monitors c; b monitors own.
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, b, own, 10, "198.18.0.2"), ctx), true);
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, c, b, 10, "198.18.0.3"), ctx), true);
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, own, b, 10, "198.18.0.1"), ctx), true);

  // A signer that does not monitor c, or is no member, cannot remove c.
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorRemove, c, d, 20, "198.18.0.3"), ctx).error(),
            "monitor does not monitor this node");
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, c, outsider, 20, "198.18.0.3"), ctx).error(),
            "monitor is not an active member");
  EXPECT_EQ(f.map.record(c.address)->deleted_at, 0u);

  // Removing b's last monitor deletes b; c loses its only monitor b and is
  // deleted with the same stamp; the node itself is never marked.
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorRemove, b, own, 30, "198.18.0.2"), ctx), true);
  EXPECT_EQ(f.map.record(b.address)->deleted_at, 30u);
  EXPECT_EQ(f.map.record(b.address)->deleted_block, 5u);
  EXPECT_EQ(f.map.record(c.address)->deleted_at, 30u);
  EXPECT_EQ(f.map.record(own.address)->deleted_at, 0u);

  // A deleted member no longer has standing; an add older than a deletion does not clear it.
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, d, b, 40, "198.18.0.4"), ctx).error(),
            "monitor is not an active member");
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, c, own, 25, "198.18.0.3"), ctx), true);
  EXPECT_EQ(f.map.record(c.address)->deleted_at, 30u);
  EXPECT_EQ(apply_monitor_action(f.action(kMonitorAdd, c, own, 35, "198.18.0.3"), ctx), true);
  EXPECT_EQ(f.map.record(c.address)->deleted_at, 0u);
}

TEST(MonitorActions, OnlyNewsIsVerifiedStoredAndSignedAgain) {
  Fixture f;
  auto own = f.member(0), x = f.member(1), m = f.member(2);
  f.put(own, "198.18.0.1");
  f.put(x, "198.18.0.2");
  f.put(m, "198.18.0.3");
  auto ctx = f.context(own.address);

  // A copy of the stored record (the same record over a second link) is
  // recognised whole; any other field or signature is another record.
  auto add = f.action(kMonitorAdd, x, m, 10, "198.18.0.2");
  ASSERT_EQ(apply_monitor_action(add, ctx), true);
  EXPECT_TRUE(monitor_record_held(f.monitors, add));
  auto later = f.action(kMonitorAdd, x, m, 11, "198.18.0.2");
  auto resigned = add;
  resigned.signature = later.signature;
  EXPECT_FALSE(monitor_record_held(f.monitors, later));
  EXPECT_FALSE(monitor_record_held(f.monitors, resigned));
  EXPECT_EQ(apply_monitor_action(add, ctx), false);
  EXPECT_EQ(apply_monitor_action(resigned, ctx).error(), "Could not validate monitor signature")
      << "a changed copy is verified again";

  // The node's own relation to x, step by step: a local action of a kind
  // that would change nothing is current (not signed again).
  struct Step {
    const char* what;
    std::optional<MonitorRecord> apply;  // the node's own action first applied, if any
    bool add_current;
    bool remove_current;
  };
  const Step steps[] = {
      {"no action of the node yet", std::nullopt, false, false},
      {"after its add", f.action(kMonitorAdd, x, own, 20, "198.18.0.2"), true, false},
      {"after its remove", f.action(kMonitorRemove, x, own, 30, "198.18.0.2"), false, true},
      {"after a new add", f.action(kMonitorAdd, x, own, 40, "198.18.0.2"), true, false},
  };
  for (const auto& step : steps) {
    if (step.apply) {
      ASSERT_EQ(apply_monitor_action(*step.apply, ctx), true) << step.what;
    }
    EXPECT_EQ(own_monitor_action_current(ctx, x.address, "198.18.0.2", kMonitorAdd), step.add_current) << step.what;
    EXPECT_EQ(own_monitor_action_current(ctx, x.address, "198.18.0.2", kMonitorRemove), step.remove_current)
        << step.what;
  }
  EXPECT_FALSE(own_monitor_action_current(ctx, x.address, "198.18.0.9", kMonitorAdd)) << "another IP is another relation";

  // After a restart the lists are empty and only removes are kept: the add
  // is signed anew, and so is an add for a node still marked deleted.
  Fixture g;
  (void)g.member(0);
  (void)g.member(1);
  g.put(own, "198.18.0.1");
  g.put(x, "198.18.0.2");
  auto restarted = g.context(own.address);
  ASSERT_EQ(apply_monitor_action(g.action(kMonitorAdd, x, own, 20, "198.18.0.2"), restarted), true);
  g.map.with_lock([&](NetworkMap::Table& t) {
    t[x.address].monitors.clear();
    t[x.address].deleted_at = 25;
    return 0;
  });
  EXPECT_FALSE(own_monitor_action_current(restarted, x.address, "198.18.0.2", kMonitorAdd));
  g.map.with_lock([&](NetworkMap::Table& t) {
    t[x.address].monitors = {own.address};
    return 0;
  });
  EXPECT_FALSE(own_monitor_action_current(restarted, x.address, "198.18.0.2", kMonitorAdd))
      << "the add may clear the deletion";
}

TEST(RecoveryFiles, SaveAndLoadKeepRecordsAndRemovesAndSkipWhatIsBroken) {
  Fixture f;
  auto own = f.member(0), b = f.member(1);
  f.put(own, "198.18.0.1");
  f.put(b, "198.18.0.2");
  auto ctx = f.context(own.address);
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, b, own, 10, "198.18.0.2"), ctx), true);
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorRemove, b, own, 20, "198.18.0.2"), ctx), true);
  ASSERT_EQ(apply_monitor_action(f.action(kMonitorAdd, own, b, 20, "198.18.0.1"), ctx).error(),
            "monitor is not an active member");
  NetworkSnapshot snapshot(f.dir / "data");
  ASSERT_TRUE(snapshot.save("test", f.map, f.monitors));
  EXPECT_FALSE(std::filesystem::exists(snapshot.network_map_recovery_path().string() + ".tmp"));

  NetworkMap map;
  MonitorMap monitors;
  EXPECT_EQ(snapshot.load(map, monitors), 2u);
  EXPECT_EQ(map.record(b.address)->deleted_at, 20u);
  EXPECT_TRUE(map.record(b.address)->monitors.empty());
  auto kept = monitors.records();
  ASSERT_EQ(kept.size(), 1u) << "only remove records survive";
  EXPECT_EQ(kept[0].kind, kMonitorRemove);

  // A record with three monitor addresses loads with an empty list; a file
  // with trailing bytes loads its whole records.
  auto bytes = *encode_node_record(own.address, *f.map.record(own.address), false);
  base::store_le<std::uint16_t>(bytes.data() + 749, 3);
  bytes.resize(kNodeRecordSize + 66, 1);
  test::write_file(snapshot.network_map_recovery_path(), std::string(bytes.begin(), bytes.end()) + std::string(200, 'x'));
  NetworkMap again;
  MonitorMap none;
  EXPECT_EQ(snapshot.load(again, none), 1u);
  EXPECT_TRUE(again.record(own.address)->monitors.empty());
}

TEST(RecoveryFiles, SavesAfterChangesFromManyThreadsEndWithTheLatestState) {
  Fixture f;
  NetworkSnapshot snapshot(f.dir / "data");
  std::vector<Member> members;
  for (std::size_t n = 0; n < 8; ++n) members.push_back(f.member(n));
  std::vector<std::thread> threads;
  for (std::size_t n = 0; n < members.size(); ++n)
    threads.emplace_back([&, n] {
      for (int round = 1; round <= 20; ++round) {
        f.put(members[n], "198.18.1." + std::to_string(n + 1), static_cast<std::uint64_t>(round));
        snapshot.save_after_change("change", f.map, f.monitors);
      }
    });
  for (auto& t : threads) t.join();
  // The changes left within the save interval are written by the deferred save.
  (void)snapshot.save_deferred(f.map, f.monitors);
  NetworkMap loaded;
  MonitorMap monitors;
  ASSERT_EQ(snapshot.load(loaded, monitors), members.size());
  for (const auto& m : members) EXPECT_EQ(loaded.record(m.address)->joined_at, 20u) << "a merged request was lost";
}

TEST(RecoveryFiles, AChangeWithinTheSaveIntervalWaitsForOneDeferredSave) {
  Fixture f;
  NetworkSnapshot snapshot(f.dir / "data");
  const Member m = f.member(0);
  const auto joined = [&] {
    NetworkMap loaded;
    MonitorMap monitors;
    return snapshot.load(loaded, monitors) == 1 ? loaded.record(m.address)->joined_at : 0;
  };
  f.put(m, "198.18.1.1", 1);
  EXPECT_FALSE(snapshot.save_after_change("change", f.map, f.monitors)) << "the first change is saved at once";
  EXPECT_EQ(joined(), 1u);
  f.put(m, "198.18.1.1", 2);
  const auto delay = snapshot.save_after_change("change", f.map, f.monitors);
  ASSERT_TRUE(delay);
  EXPECT_LE(*delay, NetworkSnapshot::kSaveInterval);
  f.put(m, "198.18.1.1", 3);
  EXPECT_FALSE(snapshot.save_after_change("change", f.map, f.monitors)) << "one deferred save is asked for";
  EXPECT_EQ(joined(), 1u) << "a change within the interval was written at once";
  EXPECT_FALSE(snapshot.save_deferred(f.map, f.monitors));
  EXPECT_EQ(joined(), 3u);
  EXPECT_FALSE(snapshot.save_deferred(f.map, f.monitors)) << "nothing is left to save";
}

TEST(RecoveryFiles, AKilledRewriteLeavesTheOldOrTheNewFile) {
  Fixture f;
  NetworkSnapshot snapshot(f.dir / "data");
  for (int i = 0; i < 200; ++i) {
    NodeRecord r;
    r.ip = "198.18.4." + std::to_string(i);
    r.signature = std::string(1332, '1');
    f.map.insert_node_record(synthetic_address(static_cast<std::uint8_t>(i)), r);
  }
  ASSERT_TRUE(snapshot.save("first", f.map, f.monitors));
  const auto path = snapshot.network_map_recovery_path();
  const auto size = std::filesystem::file_size(path);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)snapshot.save("loop", f.map, f.monitors);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 700));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(std::filesystem::file_size(path), size) << "round " << round;
  }
}

TEST(WalletRegistryRecords, MappingsAreNeverReplacedAndThePayloadSkipsBadEntries) {
  Fixture f;
  const auto& k0 = shared_key(0);
  const auto& k1 = shared_key(1);
  const auto a0 = *chain::short_address_from_public_key(k0.public_key);
  EXPECT_EQ(f.wallets.record_registry_mapping(base::ByteView(a0), k0.public_key), RegistryRecordOutcome::recorded);
  EXPECT_EQ(f.wallets.record_registry_mapping(base::ByteView(a0), k0.public_key), RegistryRecordOutcome::unchanged);
  EXPECT_EQ(f.wallets.record_registry_mapping(base::ByteView(a0), k1.public_key), RegistryRecordOutcome::conflict);
  const auto a1 = *chain::short_address_from_public_key(k1.public_key);
  EXPECT_EQ(f.wallets.record_registry_mapping(base::ByteView(a1), k1.public_key), RegistryRecordOutcome::recorded);
  auto tree = *f.db.open_tree(chain::kWalletRegistryTree);
  ASSERT_TRUE(tree.insert(base::as_bytes(std::string_view("short")), k0.public_key));
  const auto payload = f.wallets.registry_payload();
  ASSERT_EQ(payload.size(), 2 * kRegistryEntrySize);
  EXPECT_TRUE(std::lexicographical_compare(payload.begin(), payload.begin() + 22, payload.begin() + kRegistryEntrySize,
                                           payload.begin() + kRegistryEntrySize + 22))
      << "entries in key order";
}

TEST(WalletRegistryRecords, RegistrationIsRefusedUnlessTheKeySignedItsOwnAddress) {
  Fixture f;
  const auto& key = shared_key(5);
  const auto& other = shared_key(6);
  const auto address = *chain::short_address_from_public_key(key.public_key);
  const auto other_address = *chain::short_address_from_public_key(other.public_key);
  auto sign = [](base::ByteView address, const chain::KeyPair& k, bool with_prefix) {
    base::Bytes m = registration_message(address, k.public_key);
    if (!with_prefix) m.erase(m.begin());
    return chain::sign_with_wallet_key(chain::crypto::skein_hex(m), base::hex_lower(base::ByteView(k.private_key)));
  };
  struct Case {
    const char* name;
    base::ByteView address;
    const chain::KeyPair* key;
    std::string signature;
    bool accepted, recorded;
  } cases[] = {
      {"not the key's address", base::ByteView(other_address), &key, sign(base::ByteView(other_address), key, true),
       false, false},
      {"signed without the command byte", base::ByteView(address), &key, sign(base::ByteView(address), key, false),
       false, false},
      {"valid", base::ByteView(address), &key, sign(base::ByteView(address), key, true), true, true},
      {"valid again", base::ByteView(address), &key, sign(base::ByteView(address), key, true), true, false},
  };
  for (const auto& c : cases) {
    auto v = wallet_register(f.wallets, c.address, c.key->public_key, c.signature);
    EXPECT_EQ(v.accepted, c.accepted) << c.name;
    EXPECT_EQ(v.recorded, c.recorded) << c.name;
  }
  EXPECT_FALSE(*chain::is_registered_wallet(f.trees, base::ByteView(other_address)));
}

}  // namespace
}  // namespace tarnwickfell::peers
