// Monitor actions between miner peers on real sockets: a new record is
// relayed to every peer but the one it came from, the same record arriving
// over a second link is neither relayed again nor charged to that link's
// flood count.
#include <condition_variable>
#include <deque>

#include "peers/monitors.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

// A miner peer on a loopback address of its own. The node's side of the
// socket runs the node's command loop; this side keeps the monitor records
// the node relays to it and the replies to its own requests.
struct MinerPeer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket socket{io};
  std::string ip;
  std::thread reader;
  std::mutex m;
  std::condition_variable changed;
  std::vector<peers::MonitorRecord> relayed;
  std::deque<std::string> replies;

  MinerPeer(Node& node, std::string own_ip, const chain::KeyPair& key)
      : acceptor(io, {asio::ip::make_address(own_ip), 0}), ip(std::move(own_ip)) {
    asio::ip::tcp::socket node_side(node.server.io());
    node_side.connect(acceptor.local_endpoint());
    socket = acceptor.accept();
    const std::uint16_t port = acceptor.local_endpoint().port();
    const std::string peer = ip + ":" + std::to_string(port);
    auto stream = protocol::make_shared_stream(std::move(node_side));
    EXPECT_TRUE(node.server.registry.with_write_lock([&] {
      return node.server.registry.register_connection_locked(ip, address_of(key), stream, port,
                                                             peers::ConnectionDirection::Outgoing,
                                                             peers::PeerRole::Miner);
    }));
    asio::co_spawn(node.server.io(), rpc_command_loop(node.server.ctx, peer, stream), asio::detached);
    reader = std::thread([this] { read_frames(); });
  }
  ~MinerPeer() {
    std::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    reader.join();
  }

  void read_frames() {
    for (;;) {
      std::error_code ec;
      base::Bytes head(4);
      asio::read(socket, asio::buffer(head), ec);
      if (ec) return;
      if (head[0] == protocol::kReplyCommand) {
        base::Bytes length(4);
        asio::read(socket, asio::buffer(length), ec);
        base::Bytes payload(base::load_le<std::uint32_t>(length.data()));
        if (!ec) asio::read(socket, asio::buffer(payload), ec);
        if (ec) return;
        std::lock_guard g(m);
        replies.emplace_back(payload.begin(), payload.end());
      } else if (head[0] == 50 || head[0] == 51) {
        base::Bytes body(peers::kMonitorRecordSize);
        asio::read(socket, asio::buffer(body), ec);
        if (ec) return;
        std::lock_guard g(m);
        relayed.push_back(*peers::decode_monitor_record(body));
      } else {
        return;  // nothing else is sent to a peer that is not ready
      }
      changed.notify_all();
    }
  }

  // Sends a monitor action as this peer and waits for the node's reply text.
  std::string send(const peers::MonitorRecord& r) {
    const auto frame = protocol::encode_request_frame(r.kind == peers::kMonitorAdd ? 50 : 51, {1, 2, 3},
                                                      *peers::encode_monitor_record(r));
    asio::write(socket, asio::buffer(frame));
    std::unique_lock g(m);
    if (!changed.wait_for(g, 10s, [&] { return !replies.empty(); })) return "no reply";
    std::string text = std::move(replies.front());
    replies.pop_front();
    return text;
  }
  // The records relayed here once `count` have arrived (or after 10 s).
  std::vector<peers::MonitorRecord> relayed_when(std::size_t count) {
    std::unique_lock g(m);
    changed.wait_for(g, 10s, [&] { return relayed.size() >= count; });
    return relayed;
  }
};

std::optional<std::uint32_t> control_count(Node& node, std::string_view ip, std::uint8_t command) {
  const std::string key = "miner:" + std::string(ip) + ":control:" + std::to_string(command);
  auto stored = node.server.chain.db.open_tree(kFloodTree)->get(base::as_bytes(key));
  if (!stored || !*stored) return std::nullopt;
  return decode_flood_counter(**stored)->count_60s;
}

TEST(MonitorRelay, ARecordTravelsOnceOverEachLinkAndCopiesAreNotCharged) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  const auto& watched = shared_key(2);
  const auto& watcher = shared_key(3);
  for (const auto* k : {&watched, &watcher}) {
    const auto a = *chain::short_address_from_public_key(k->public_key);
    ASSERT_TRUE(node.wallets.record_registry_mapping(base::ByteView(a), k->public_key));
    peers::NodeRecord r;
    r.ip = k == &watched ? "198.18.0.2" : "198.18.0.3";
    r.port = 7000;
    r.joined_at = 1;
    r.signature = std::string(1332, '0');
    node.map.insert_node_record(address_of(*k), r);
  }
  auto action = [&](std::uint64_t time) {
    peers::MonitorRecord r{address_of(watched), address_of(watcher), "198.18.0.2", "", time, 1, peers::kMonitorAdd};
    r.signature = peers::sign_monitor_action(r.kind, r.monitored, r.monitor, r.ip, r.time, r.block,
                                             base::hex_lower(base::ByteView(watcher.private_key)));
    return r;
  };
  MinerPeer p(node, "127.0.0.2", shared_key(4));
  MinerPeer q(node, "127.0.0.3", shared_key(5));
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
