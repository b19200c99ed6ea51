// Monitor actions between miner peers on real sockets: a new record is
// relayed to every peer but the one it came from, the same record arriving
// over a second link (or an older one) is neither relayed again nor charged, and news is
// charged to the member that signed it, never to the peer that relayed it.
#include "rpc/miner_peer.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

std::uint32_t control_count(Node& node, std::string_view ip, std::uint8_t command) {
  auto counted = node.server.ctx.flood.counter(flood_key(ip, false, command));
  return counted ? counted->count_60s : 0;
}

std::size_t floods_charged(Node& node, std::string_view ip) {
  std::lock_guard g(node.server.scorer.m);
  return static_cast<std::size_t>(std::count_if(
      node.server.scorer.charged.begin(), node.server.scorer.charged.end(), [&](const auto& c) {
        return std::get<0>(c) == ip && std::get<2>(c) == peers::IpPenaltyReason::RpcFloodAttack;
      }));
}

// A node whose map holds `watched` (198.18.0.2), the member `watcher`
// (198.18.0.3) and the member behind miner peer p (127.0.0.2).
struct MonitorRig {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  const chain::KeyPair& watched = shared_key(2);
  const chain::KeyPair& watcher = shared_key(3);
  const chain::KeyPair& p_key = shared_key(4);

  MonitorRig() {
    for (const auto& [k, ip] : {std::pair{&watched, "198.18.0.2"}, {&watcher, "198.18.0.3"}, {&p_key, "127.0.0.2"}})
      EXPECT_TRUE(node.add_member(*k, ip));
  }
  // An add of `watched` (or of another member) signed by `signer`.
  peers::MonitorRecord action(const chain::KeyPair& signer, std::uint64_t time) const {
    return action_on(watched, signer, time);
  }
  peers::MonitorRecord action_on(const chain::KeyPair& on, const chain::KeyPair& signer, std::uint64_t time) const {
    peers::MonitorRecord r{address_of(on), address_of(signer), "198.18.0.2", "", time, 1, peers::kMonitorAdd};
    r.signature = peers::sign_monitor_action(r.kind, r.monitored, r.monitor, r.ip, r.time, r.block,
                                             base::hex_lower(base::ByteView(signer.private_key)));
    return r;
  }
};

TEST(MonitorRelay, ARecordTravelsOnceOverEachLinkAndNewsIsChargedToItsSigner) {
  MonitorRig rig;
  Node& node = rig.node;
  MinerPeer p(node.server, "127.0.0.2", rig.p_key);
  MinerPeer q(node.server, "127.0.0.3", shared_key(5));
  const auto first = rig.action(rig.watcher, 10), second = rig.action(rig.watcher, 20);

  // New from p: stored and relayed to q only.
  EXPECT_EQ(p.send(first), "Success");
  EXPECT_EQ(q.relayed_when(1), std::vector<peers::MonitorRecord>{first});
  // The same record from q, which relays what it got: answered, not relayed
  // back to p. The next new record from q shows p's link carried nothing before it.
  EXPECT_EQ(q.send(first), "Success");
  EXPECT_EQ(q.send(second), "Success");
  EXPECT_EQ(p.relayed_when(1), std::vector<peers::MonitorRecord>{second});
  EXPECT_EQ(q.relayed_when(1).size(), 1u) << "nothing goes back to where it came from";
  EXPECT_EQ(control_count(node, "198.18.0.3", 50), 2u) << "both records are the watcher's";

  auto bad_signature = rig.action(rig.watcher, 40);
  bad_signature.signature[100] = bad_signature.signature[100] == '0' ? '1' : '0';
  struct Row {
    std::string what;
    MinerPeer* from;
    peers::MonitorRecord record;
    std::string reply;
    std::uint32_t sender_counted, watcher_counted;
  };
  const std::vector<Row> rows = {
      {"a copy of a record held here", &q, second, "Success", 0, 0},
      {"news signed by another member", &q, rig.action(rig.watcher, 30), "Success", 0, 1},
      {"the peer's own record", &p, rig.action(rig.p_key, 30), "Success", 1, 0},
      {"a record older than the one held (a copy that came the long way)", &q, rig.action(rig.watcher, 5), "Success",
       0, 0},
      {"a record whose signature fails", &q, bad_signature, "Error: Could not validate monitor signature", 1, 0},
      // Maps differ while a network forms: a member's record about a member
      // only the relayer's map holds shows nothing against the relayer, but
      // the peer's own such record counts as its own records do.
      {"news about a member this node's map lacks, signed by another member", &q,
       rig.action_on(shared_key(7), rig.watcher, 50), "Error: monitored address not found", 0, 0},
      {"the peer's own record about a member this node's map lacks", &p, rig.action_on(shared_key(7), rig.p_key, 50),
       "Error: monitored address not found", 1, 0},
  };
  for (const auto& r : rows) {
    const auto sender = control_count(node, r.from->ip, 50), signer = control_count(node, "198.18.0.3", 50);
    EXPECT_EQ(r.from->send(r.record), r.reply) << r.what;
    EXPECT_EQ(control_count(node, r.from->ip, 50), sender + r.sender_counted) << r.what;
    EXPECT_EQ(control_count(node, "198.18.0.3", 50), signer + r.watcher_counted) << r.what;
  }
}

// A member floods through a relayer past the limit: the relayer is never
// charged and stays connected. The member's address is charged once when
// this node can check the records; a member this node holds no key for (it
// joined through another node's set-up and registered only there) makes
// records refused here that prove nothing against anyone.
TEST(MonitorRelay, AFloodPassedOnByARelayerNeverChargesTheRelayer) {
  enum class Entry { registered, held_unvouched, missing };
  struct Row {
    std::string what;
    Entry entry;
    std::string reply;
    std::size_t signer_charged;
  };
  const std::vector<Row> rows = {
      {"a signer registered here", Entry::registered, "Success", 1},
      {"a signer whose entry a sync brought in unvouched", Entry::held_unvouched, "Success", 1},
      {"a signer this node holds no key for", Entry::missing, "Error: Could not validate monitor signature", 0},
  };
  for (const auto& row : rows) {
    MonitorRig rig;
    const chain::KeyPair& signer = shared_key(6);
    rig.node.add_map_record(signer, "198.18.0.6");
    const auto a = *chain::short_address_from_public_key(signer.public_key);
    if (row.entry == Entry::registered) {
      ASSERT_TRUE(rig.node.wallets.record_registry_mapping(base::ByteView(a), signer.public_key)) << row.what;
    }
    if (row.entry == Entry::held_unvouched) {
      peers::SyncIntake intake{"203.0.113.9", true, 0, 0, 0};
      ASSERT_TRUE(rig.node.wallets.record_synced_entry(base::ByteView(a), signer.public_key, intake)) << row.what;
      ASSERT_TRUE(rig.node.wallets.is_unvouched(base::ByteView(a))) << row.what;
    }
    MinerPeer p(rig.node.server, "127.0.0.2", rig.p_key);
    for (std::uint64_t t = 1; t <= kFloodLimit60s + 9; ++t) ASSERT_EQ(p.send(rig.action(signer, t)), row.reply) << row.what;
    EXPECT_EQ(floods_charged(rig.node, "127.0.0.2"), 0u) << row.what;
    EXPECT_EQ(control_count(rig.node, "127.0.0.2", 50), 0u) << row.what;
    EXPECT_EQ(floods_charged(rig.node, "198.18.0.6"), row.signer_charged) << row.what;
    EXPECT_EQ(p.send_frame(2, {}).size(), 4u) << row.what << ": the relayer stays connected";
  }
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
