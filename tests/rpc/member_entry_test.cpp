// How a member's registry entry reaches the network on real sockets: a
// registration that vouches for an entry held unvouched is relayed as a new
// one is, and the entry of a member this node lacks is taken from the peer
// that sent its record and served from here on.
#include "chain/crypto/skein.hpp"
#include "rpc/miner_peer.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

base::Bytes short_address(const chain::KeyPair& k) {
  const auto a = *chain::short_address_from_public_key(k.public_key);
  return base::Bytes(a.begin(), a.end());
}

// The arguments of a signed registration (command 38) of `k`.
base::Bytes registration(const chain::KeyPair& k) {
  const base::Bytes address = short_address(k);
  base::Bytes args = address;
  args.insert(args.end(), k.public_key.begin(), k.public_key.end());
  const auto sig = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::registration_message(address, k.public_key)),
      base::hex_lower(base::ByteView(k.private_key)));
  const auto raw = *base::hex_decode(sig);
  args.insert(args.end(), raw.begin(), raw.end());
  return args;
}

bool record_unvouched(Node& n, const chain::KeyPair& k) {
  peers::SyncIntake intake{"203.0.113.9", true, 0, 0, 0};
  const base::Bytes a = short_address(k);
  return n.wallets.record_synced_entry(a, k.public_key, intake).has_value() && n.wallets.is_unvouched(a);
}

// Registrations from peer p, in order; q sees what the node relays. A
// registration the node already holds vouched for goes nowhere; one it held
// unvouched is served from now on and goes on as a new one does.
TEST(MemberEntry, ARegistrationThatVouchesForAnEntryIsRelayedAsANewOne) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  MinerPeer p(node.server, "127.0.0.2", shared_key(2));
  MinerPeer q(node.server, "127.0.0.3", shared_key(3));
  const chain::KeyPair& vouched = shared_key(4);
  const chain::KeyPair& unvouched = shared_key(5);
  const chain::KeyPair& fresh = shared_key(6);
  ASSERT_TRUE(node.wallets.record_registry_mapping(short_address(vouched), vouched.public_key));
  ASSERT_TRUE(record_unvouched(node, unvouched));
  struct Row {
    std::string what;
    const chain::KeyPair* key;
    bool relayed;
  };
  const std::vector<Row> rows = {
      {"an entry held and served", &vouched, false},
      {"an entry a sync brought in unvouched", &unvouched, true},
      {"an entry new here", &fresh, true},
  };
  std::vector<base::Bytes> expected;
  for (const auto& r : rows) {
    const base::Bytes args = registration(*r.key);
    EXPECT_EQ(p.send_frame(38, args), "1") << r.what;
    EXPECT_FALSE(node.wallets.is_unvouched(short_address(*r.key))) << r.what;
    if (r.relayed) expected.push_back(args);
    EXPECT_EQ(q.relayed_of({38}, expected.size()), expected) << r.what;
  }
  EXPECT_TRUE(p.relayed_of({38}, 0).empty()) << "nothing goes back to where it came from";
}

// b links to a, then learns of members whose entries a holds: a member's
// entry is taken from a, whether b lacks it or holds it unvouched, and b
// serves it afterwards; an address that is no member of b's map is not asked.
int member_entries_come_from_the_sender() {
  const auto& ka = shared_key(1);
  const auto& kb = shared_key(2);
  const auto& lacked = shared_key(3);
  const auto& held_unvouched = shared_key(6);
  const auto& stranger = shared_key(7);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 60s), "b is ready");
  for (const auto* k : {&lacked, &held_unvouched, &stranger})
    (void)a->wallets.record_registry_mapping(short_address(*k), k->public_key);
  EXPECT_IN_CHILD(record_unvouched(b, held_unvouched), "b holds one entry unvouched");
  b.add_map_record(lacked, "198.18.0.6");
  b.add_map_record(held_unvouched, "198.18.0.7");
  auto peers = b.server.registry.ready_miner_peers();
  EXPECT_IN_CHILD(peers.size() == 1, "b has one ready peer");
  if (peers.size() != 1) return 1;
  const peers::PeerLink link{peers[0].first, peers[0].second, &b.server.registry, &b.server.channels};
  auto take = [&](const chain::KeyPair& k) {
    return asio::co_spawn(b.server.io(), peers::take_member_entry(b.node, link, address_of(k)), asio::use_future).get();
  };
  struct Row {
    const char* what;
    const chain::KeyPair* key;
    bool served;
  };
  const std::vector<Row> rows = {
      {"a member b lacks", &lacked, true},
      {"a member b holds unvouched", &held_unvouched, true},
      {"an address no member of b's map", &stranger, false},
  };
  for (const auto& r : rows) {
    const bool taken = take(*r.key);
    const base::Bytes address = short_address(*r.key);
    const bool served = b.wallets.holds_own_key(address) && !b.wallets.is_unvouched(address);
    EXPECT_IN_CHILD(taken == r.served && served == r.served, "%s: taken %d, served %d", r.what, taken, served);
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(MemberEntry, AMembersEntryIsTakenFromTheSenderAndServedOnward) {
  EXPECT_EQ(run_in_namespace(member_entries_come_from_the_sender), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
