// Monitor actions between miner peers on real sockets: a new record is
// relayed to every peer but the one it came from, the same record arriving
// over a second link is neither relayed again nor charged to that link's
// flood count.
#include "rpc/miner_peer.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

std::optional<std::uint32_t> control_count(Node& node, std::string_view ip, std::uint8_t command) {
  const std::string key = "miner:" + std::string(ip) + ":control:" + std::to_string(command);
  auto counted = node.server.ctx.flood.counter(key);
  if (!counted) return std::nullopt;
  return counted->count_60s;
}

TEST(MonitorRelay, ARecordTravelsOnceOverEachLinkAndCopiesAreNotCharged) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  const auto& watched = shared_key(2);
  const auto& watcher = shared_key(3);
  ASSERT_TRUE(node.add_member(watched, "198.18.0.2"));
  ASSERT_TRUE(node.add_member(watcher, "198.18.0.3"));
  auto action = [&](std::uint64_t time) {
    peers::MonitorRecord r{address_of(watched), address_of(watcher), "198.18.0.2", "", time, 1, peers::kMonitorAdd};
    r.signature = peers::sign_monitor_action(r.kind, r.monitored, r.monitor, r.ip, r.time, r.block,
                                             base::hex_lower(base::ByteView(watcher.private_key)));
    return r;
  };
  MinerPeer p(node.server, "127.0.0.2", shared_key(4));
  MinerPeer q(node.server, "127.0.0.3", shared_key(5));
  const auto first = action(10), second = action(20);

  // New from p: stored and relayed to q only.
  EXPECT_EQ(p.send(first), "Success");
  EXPECT_EQ(q.relayed_when(1), std::vector<peers::MonitorRecord>{first});
  // The same record from q, which relays what it got: answered, not relayed
  // back to p. The next new record from q shows p's link carried nothing before it.
  EXPECT_EQ(q.send(first), "Success");
  EXPECT_EQ(q.send(second), "Success");
  EXPECT_EQ(p.relayed_when(1), std::vector<peers::MonitorRecord>{second});
  EXPECT_EQ(q.relayed_when(1).size(), 1u) << "nothing goes back to where it came from";

  // Each link is charged for the news it brought, not for the copy.
  EXPECT_EQ(control_count(node, "127.0.0.2", 50), 1u);
  EXPECT_EQ(control_count(node, "127.0.0.3", 50), 1u);
  // A record that is no copy is charged even when it changes nothing (an older one).
  EXPECT_EQ(q.send(action(5)), "Success");
  EXPECT_EQ(control_count(node, "127.0.0.3", 50), 2u);
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
