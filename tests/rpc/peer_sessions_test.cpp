// Peer sessions between real request servers in a network namespace of their
// own: one node dials another from its bootstrap list; both sides run their
// set-up (registry exchange, enrollment, announcement, map import,
// acknowledgement) and become ready miners of one network; a forged registry
// entry does not travel; a submission is relayed to the ready peer; a node
// that goes away is redialled and taken back when it returns.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <barrier>
#include <thread>

#include "chain/address.hpp"
#include "peers/peer_exchange.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/miner_peer.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

int two_nodes_become_ready_miners() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  const auto& forged_key = verify::testing::shared_key(6);
  const auto& victim = verify::testing::shared_key(7);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  // A registry entry whose address is not its key's: served by a, refused by b.
  {
    const auto victim_address = *chain::short_address_from_public_key(victim.public_key);
    auto tree = *a->server.chain.db.open_tree(chain::kWalletRegistryTree);
    EXPECT_IN_CHILD(tree.insert(base::ByteView(victim_address), forged_key.public_key).has_value(), "forged entry");
  }

  EXPECT_IN_CHILD(b.startup({"10.0.0.1", std::string(kServerIp)}), "b connects to its bootstrap peer");
  EXPECT_IN_CHILD(eventually([&] {
                   return a->server.registry.count_ready_miner_connections() == 1 &&
                          b.server.registry.count_ready_miner_connections() == 1;
                 }),
                 "both sides ready: a=%llu b=%llu",
                 static_cast<unsigned long long>(a->server.registry.count_ready_miner_connections()),
                 static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
  EXPECT_IN_CHILD(b.flags.mode() == store::NodeMode::Normal, "b's bootstrap sync ended in normal mode");
  EXPECT_IN_CHILD(a->registered(kb) && b.registered(ka), "both wallets registered on both sides");
  EXPECT_IN_CHILD(!b.registered(victim), "the forged registry entry did not travel");
  // Each map holds the other node, sponsored by the node it announced itself
  // to over the ready link.
  EXPECT_IN_CHILD(eventually([&] {
                   auto b_on_a = a->map.record(address_of(kb));
                   return b_on_a && b_on_a->ip == kMinerIp && b_on_a->sponsor == address_of(ka);
                 }),
                 "a's map holds b");
  EXPECT_IN_CHILD(eventually([&] {
                   auto a_on_b = b.map.record(address_of(ka));
                   return a_on_b && a_on_b->ip == kServerIp && a_on_b->sponsor == address_of(kb);
                 }),
                 "b's map holds a");
  EXPECT_IN_CHILD(eventually([&] {
                   auto a_on_b = b.map.record(address_of(ka));
                   return a_on_b && a_on_b->monitors == std::vector<std::string>{address_of(kb)};
                 }),
                 "b monitors a once a announced itself over the ready link");
  EXPECT_IN_CHILD(eventually([&] {
                   auto r = a->map.record(address_of(kb));
                   return r && r->monitors == std::vector<std::string>{address_of(ka)};
                 }),
                 "a monitors b once the connection is ready");
  EXPECT_IN_CHILD(std::filesystem::file_size(a->snapshot.network_map_recovery_path()) >= peers::kNodeRecordSize,
                 "a saved its map");

  // A stored submission is relayed to the ready miner.
  peers::RegistryMinerRelay relay(a->server.registry, a->server.channels);
  base::Bytes record(store::tx_record_length(1), 0);
  record[0] = 1;
  relay.broadcast_transaction(record);
  EXPECT_IN_CHILD(eventually([&] { return b.submissions() == 1; }), "b received the relayed submission");

  // a goes away: b loses its ready peer, redials, and takes a back when it returns.
  a.reset();
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 0; }),
                 "b dropped the closed connection");
  std::this_thread::sleep_for(200ms);
  a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 15s),
                 "b reconnected to the returning node");
  EXPECT_IN_CHILD(eventually([&] { return a->server.registry.count_ready_miner_connections() == 1; }),
                 "the returning node took b back");
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerSessions, TwoNodesBecomeReadyMinersAndReconnect) {
  EXPECT_EQ(run_in_namespace(two_nodes_become_ready_miners), 0) << "see the peer sessions checks above";
}

// A dialled link whose bootstrap run failed (a cut made its sync peer
// silent) was acknowledged by nobody: the node came back to normal mode, yet
// the link stayed unready on both sides for good. Its acknowledgement now
// follows once the node is in normal mode.
int link_of_a_failed_bootstrap_run_becomes_ready() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  Node b(kMinerIp, verify::testing::shared_key(5), store::NodeMode::Starting);
  b.sync.fail_runs = true;
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to its bootstrap peer");
  EXPECT_IN_CHILD(eventually([&] { return b.flags.mode() == store::NodeMode::Normal; }),
                 "b's failed bootstrap run left it in normal mode");
  EXPECT_IN_CHILD(eventually([&] {
                   return a.server.registry.count_ready_miner_connections() == 1 &&
                          b.server.registry.count_ready_miner_connections() == 1;
                 }),
                 "both sides ready after the failed run: a=%llu b=%llu",
                 static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()),
                 static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerSessions, LinkOfAFailedBootstrapRunBecomesReadyInNormalMode) {
  EXPECT_EQ(run_in_namespace(link_of_a_failed_bootstrap_run_becomes_ready), 0) << "see the checks above";
}

// Two nodes that dial each other at the same instant each answer the other's
// hello before their own is answered, so each holds the other's incoming
// link in set-up when its own dialled link comes to register. They must keep
// one of the two links between them, the same one on both sides, and become
// ready on it; a probe of the other link cannot be answered there, and both
// links died, again at every redial. Several rounds, as the crossing is a
// matter of timing.
int nodes_dialling_each_other_at_once_keep_one_link() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  for (int round = 0; round < 5 && child_failures() == 0; ++round) {
    Node a(kServerIp, ka, store::NodeMode::Normal);
    Node b(kMinerIp, kb, store::NodeMode::Normal);
    std::barrier together(2);
    bool a_dialled = false;
    std::thread dial_b([&] {
      together.arrive_and_wait();
      a_dialled = a.startup({std::string(kMinerIp)});
    });
    together.arrive_and_wait();
    const bool b_dialled = b.startup({std::string(kServerIp)});
    dial_b.join();
    EXPECT_IN_CHILD(a_dialled || b_dialled, "round %d: one of the two dials went through", round);
    EXPECT_IN_CHILD(eventually([&] {
                     return a.server.registry.count_ready_miner_connections() == 1 &&
                            b.server.registry.count_ready_miner_connections() == 1;
                   }),
                   "round %d: one ready link on each side: a=%llu b=%llu", round,
                   static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()),
                   static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
    auto one_link = [](const Node& n) {
      const auto entries = n.server.registry.miner_entries();
      return entries.size() == 1 ? entries.front().direction : std::string("entries: ") + std::to_string(entries.size());
    };
    const std::string on_a = one_link(a), on_b = one_link(b);
    EXPECT_IN_CHILD(on_a != on_b && (on_a == "outgoing_connections" || on_a == "incoming_connections"),
                    "round %d: both sides hold the same one link: a=%s b=%s", round, on_a.c_str(), on_b.c_str());
  }
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerSessions, NodesDiallingEachOtherAtOnceKeepOneLinkAndBecomeReady) {
  EXPECT_EQ(run_in_namespace(nodes_dialling_each_other_at_once_keep_one_link), 0) << "see the checks above";
}

// A registered member whose link never answers the set-up acknowledgement:
// the link is ended once the acknowledgement has gone unanswered for its
// bound, not asked again for as long as the connection stays open.
TEST(PeerSessions, AnUnansweredSetUpAcknowledgementEndsItsLinkAfterItsBound) {
  Node node{"127.0.0.1", verify::testing::shared_key(1), store::NodeMode::Normal, 0};
  node.sessions->ack_reply = 100ms;
  node.sessions->ack_give_up = 500ms;
  const auto& key = verify::testing::shared_key(4);
  const auto address = *chain::short_address_from_public_key(key.public_key);
  ASSERT_TRUE(node.wallets.record_registry_mapping(base::ByteView(address), key.public_key));
  MinerPeer p(node.server, "127.0.0.2", key);  // reads the acknowledgement and never answers it
  node.server.registry.mark_registry_synced(p.peer);
  node.server.registry.mark_network_announced(p.peer);
  asio::post(node.server.io(), [&] { peers::spawn_connection_task(*node.sessions, p.peer); });
  EXPECT_TRUE(eventually([&] { return node.server.registry.size() == 0; }, 30s));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// a drops b's link as soon as it has one, as a node that charges b on every
// link would: b redials at once after the first drop, and after the second
// waits its back-off (3 s here) before it dials again.
int redials_after_drops_back_off() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  Node b(kMinerIp, verify::testing::shared_key(5), store::NodeMode::Starting);
  b.sessions->redials.set(3s, 24s, 10min);
  auto b_on_a = [&] { return !a.server.registry.miner_entries().empty(); };
  auto drop_b = [&] {
    for (const auto& e : a.server.registry.miner_entries()) a.server.registry.remove_peer_connections(e.stream);
  };
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 60s), "b is ready");
  drop_b();
  EXPECT_IN_CHILD(eventually(b_on_a, 30s), "b redialled at once after the first drop");
  // The redial's set-up ends first: a link dropped while b still sets it up
  // is retried by the same redial, not redialled after a wait.
  EXPECT_IN_CHILD(eventually([&] { return a.server.registry.count_ready_miner_connections() == 1; }, 60s),
                  "the redialled link is ready");
  drop_b();
  EXPECT_IN_CHILD(!eventually(b_on_a, 2s), "b waits before it redials after a second drop");
  EXPECT_IN_CHILD(eventually(b_on_a, 30s), "and redials after its wait");
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerSessions, RedialsAfterDropsBackOff) {
  EXPECT_EQ(run_in_namespace(redials_after_drops_back_off), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// The outgoing set-up has the incoming one's overall bound: with a bound
// too short for any reply, b's dial of a fails in its registry sync (each
// wait cut to what is left) instead of waiting 30 s for each reply; with
// the default bound it sets up.
int the_outgoing_set_up_keeps_its_bound() {
  Node a(kServerIp, verify::testing::shared_key(4), store::NodeMode::Normal);
  Node b(kMinerIp, verify::testing::shared_key(5), store::NodeMode::Starting);
  b.sessions->setup_deadline = 1ms;
  EXPECT_IN_CHILD(!b.startup({std::string(kServerIp)}), "b's dial failed within its bound");
  b.sessions->setup_deadline = 120s;
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a within the default bound");
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerSessions, TheOutgoingSetUpKeepsItsBound) {
  EXPECT_EQ(run_in_namespace(the_outgoing_set_up_keeps_its_bound), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
