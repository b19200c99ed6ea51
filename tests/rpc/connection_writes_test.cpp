// Full-duplex connections on real sockets with small buffers: a peer that
// writes a large reply to the node's request before it reads the node's
// large reply to its own is served, replies keep their order, and a peer
// that never reads is closed at its deadline while the node goes on
// answering and relaying to the others.
#include <fstream>

#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "rpc/miner_peer.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/peer_node_fixture.hpp"
#include "peers/peer_exchange.hpp"
#include "support/node_frames.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

// Small socket buffers (the kernel doubles them): a few kilobytes left
// unread stop the writer on the other side.
constexpr int kSmallBuffer = 16 * 1024;

template <class Socket>
void shrink_buffers(Socket& s) {
  s.set_option(asio::socket_base::send_buffer_size(kSmallBuffer));
  s.set_option(asio::socket_base::receive_buffer_size(kSmallBuffer));
}

// A miner peer's side of one connection that reads and writes only when the
// test says so; both ends have small buffers. The node's side is registered
// as a miner's and runs the node's command loop.
struct QuietPeer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::ip::tcp::socket socket{io};
  std::string peer;
  protocol::SharedStream stream;  // the node's end

  QuietPeer(TestServer& server, const std::string& ip, const chain::KeyPair& key) {
    acceptor.open(asio::ip::tcp::v4());
    shrink_buffers(acceptor);
    acceptor.bind({asio::ip::make_address(ip), 0});
    acceptor.listen();
    asio::ip::tcp::socket node_side(server.io());
    node_side.open(asio::ip::tcp::v4());
    shrink_buffers(node_side);
    node_side.connect(acceptor.local_endpoint());
    socket = acceptor.accept();
    // Deadlines of the test's own calls: a node that stops reading fails the
    // test instead of holding it.
    timeval tv{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::uint16_t port = acceptor.local_endpoint().port();
    peer = ip + ":" + std::to_string(port);
    stream = protocol::make_shared_stream(std::move(node_side));
    EXPECT_TRUE(server.registry.with_write_lock([&] {
      return server.registry.register_connection_locked(ip, address_of(key), stream, port,
                                                        peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
    }));
    asio::co_spawn(server.io(), rpc_command_loop(server.ctx, peer, stream), asio::detached);
  }
  ~QuietPeer() {
    std::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  // Plain blocking calls, so the socket's own deadlines apply.
  bool write(base::ByteView bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::optional<test::NodeFrame> read_frame() {
    return test::read_node_frame([this](std::size_t n) -> std::optional<base::Bytes> {
      base::Bytes out(n);
      for (std::size_t at = 0; at < n;) {
        const ssize_t got = ::recv(socket.native_handle(), out.data() + at, n - at, 0);
        if (got <= 0) return std::nullopt;
        at += static_cast<std::size_t>(got);
      }
      return out;
    });
  }
};

bool registered(TestServer& server, const protocol::SharedStream& stream) {
  const auto entries = server.registry.entries();
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.stream == stream; });
}

// Fills the network map with `n` members: the member list (command 30) is
// then n records long, far more than the small buffers hold.
void fill_map(Node& node, std::size_t n) {
  // Addresses of the map's own form; no key behind them is needed to list them.
  auto bytes = *chain::short_address_from_public_key(shared_key(7).public_key);
  for (std::size_t i = 0; i < n; ++i) {
    base::store_le<std::uint32_t>(bytes.data(), static_cast<std::uint32_t>(i));
    const auto address = *chain::format_short_address(bytes);
    peers::NodeRecord r;
    r.ip = "198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    r.port = 7000;
    r.joined_at = 1;
    r.signature = std::string(1332, '0');
    node.map.insert_node_record(address, r);
  }
}

constexpr std::size_t kMembers = 3000;

TEST(ConnectionWrites, APeerWritingALargeReplyBeforeReadingOursIsServedAndRepliesKeepTheirOrder) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  fill_map(node, kMembers);
  QuietPeer p(node.server, "127.0.0.2", shared_key(4));

  // The node asks the peer for its registry, as a set-up does.
  const peers::PeerLink link = node.node.link(p.peer, p.stream);
  auto asked = asio::co_spawn(node.server.io(), peers::exchange(link, 39, {}, 30s), asio::use_future);
  auto request = p.read_frame();
  ASSERT_TRUE(request);
  ASSERT_EQ(request->command, 39);

  // The peer asks for the large member list and the height at the same
  // moment, then writes its own large reply before it reads anything: the
  // node must read that reply while its own is still being written.
  base::Bytes asks = protocol::encode_request_frame(30, {1, 1, 1}, {});
  const base::Bytes height = protocol::encode_request_frame(2, {2, 2, 2}, {});
  asks.insert(asks.end(), height.begin(), height.end());
  ASSERT_TRUE(p.write(asks));
  base::Bytes registry(2'000'000);
  for (std::size_t i = 0; i < registry.size(); ++i) registry[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
  ASSERT_TRUE(p.write(protocol::encode_reply_frame(request->id, registry))) << "the node stopped reading";

  const auto got = asked.get();
  ASSERT_EQ(got.wait, peers::ReplyWait::payload);
  EXPECT_TRUE(got.payload == registry);
  // Both replies, whole and in the order asked.
  auto members = p.read_frame();
  ASSERT_TRUE(members);
  EXPECT_EQ(members->command, protocol::kReplyCommand);
  EXPECT_EQ(members->id, (protocol::RequestId{1, 1, 1}));
  EXPECT_EQ(members->body.size(), kMembers * peers::kNodeRecordSize);
  auto tip = p.read_frame();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->id, (protocol::RequestId{2, 2, 2}));
  EXPECT_EQ(tip->body.size(), 4u);
  EXPECT_TRUE(registered(node.server, p.stream));
}

TEST(ConnectionWrites, APeerThatNeverReadsIsClosedAtItsDeadlineAndDelaysNoOne) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  fill_map(node, kMembers);
  const auto& watched = shared_key(2);
  const auto& watcher = shared_key(3);
  ASSERT_TRUE(node.add_member(watched, "198.18.0.2"));
  ASSERT_TRUE(node.add_member(watcher, "198.18.0.3"));
  peers::MonitorRecord record{address_of(watched), address_of(watcher), "198.18.0.2", "", 10, 1, peers::kMonitorAdd};
  record.signature = peers::sign_monitor_action(record.kind, record.monitored, record.monitor, record.ip, record.time,
                                                record.block, base::hex_lower(base::ByteView(watcher.private_key)));

  // The stuck peer asks for the member list and never reads a byte.
  QuietPeer stuck(node.server, "127.0.0.4", shared_key(6));
  ASSERT_TRUE(stuck.write(protocol::encode_request_frame(30, {1, 1, 1}, {})));
  MinerPeer p(node.server, "127.0.0.2", shared_key(4));
  MinerPeer q(node.server, "127.0.0.3", shared_key(5));

  // A new monitor record is answered and relayed to q while the stuck peer's
  // reply still waits for its deadline: no relay to it holds anyone up.
  EXPECT_EQ(p.send(record), "Success");
  EXPECT_TRUE(registered(node.server, stuck.stream)) << "the sender waited for the stuck peer's deadline";
  EXPECT_EQ(q.relayed_when(1), std::vector<peers::MonitorRecord>{record});
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u);
  ToolClient tool(node.server.endpoint);
  auto tip = tool.call(2);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->size(), 4u);

  // The write deadline ends the stuck peer's connection; the others stay.
  EXPECT_TRUE(eventually([&] { return !registered(node.server, stuck.stream); }, 30s));
  EXPECT_TRUE(stuck.stream->closed());
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u);
  EXPECT_EQ(q.send_frame(2, {}).size(), 4u);
}

// `n` registry entries of keys that meet the address rule (no signing key
// behind them is needed to list them): the registry reply (command 39) is
// then n × 919 bytes.
void fill_registry(Node& node, std::size_t n) {
  base::Bytes key(chain::kPublicKeySize, 0);
  key[0] = chain::kPublicKeyHeader;
  for (std::uint32_t i = 0, found = 0; found < n; ++i) {
    base::store_le<std::uint32_t>(key.data() + 1, i);
    if (!chain::meets_wallet_key_rule(key)) continue;
    const auto address = *chain::short_address_from_public_key(key);
    if (node.wallets.record_registry_mapping(base::ByteView(address), key)) ++found;
  }
}

// Small socket buffers for every connection of this namespace's nodes, so
// that a set-up's replies outgrow them as a real network's do.
bool shrink_namespace_buffers() {
  for (const char* name : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
    std::ofstream out(name);
    out << "4096 16384 16384";
    if (!out.flush()) return false;
  }
  return true;
}

// A tool's session ends after its one reply: a large reply still being
// written when the loop ends goes out whole before the connection closes.
int tools_large_reply_before_its_end() {
  EXPECT_IN_CHILD(shrink_namespace_buffers(), "the namespace's socket buffers could not be set");
  Node node(kServerIp, shared_key(4), store::NodeMode::Normal);
  fill_map(node, kMembers);
  ToolClient tool(node.server.endpoint, asio::ip::make_address(kMinerIp));
  auto members = tool.call(30);
  EXPECT_IN_CHILD(members && members->size() == kMembers * peers::kNodeRecordSize, "the whole member list: %zu bytes",
                  members ? members->size() : 0);
  EXPECT_IN_CHILD(tool.read_to_end().empty(), "nothing follows the reply but the end");
  return child_failures() == 0 ? 0 : 1;
}

TEST(ConnectionWrites, AToolsLargeReplyIsWrittenWholeBeforeItsSessionEnds) {
  EXPECT_EQ(run_in_namespace(tools_large_reply_before_its_end), 0) << "see the checks above";
}

// Both ends of a new link ask each other for the registry, the member list
// and the monitor state at the same moment, each reply larger than the
// socket buffers: each end answers while it reads the other's answer.
int large_replies_both_ways_at_set_up() {
  EXPECT_IN_CHILD(shrink_namespace_buffers(), "the namespace's socket buffers could not be set");
  const auto& ka = shared_key(4);
  const auto& kb = shared_key(5);
  Node a(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Normal);
  for (Node* n : {&a, &b}) {
    fill_registry(*n, 200);
    fill_map(*n, 300);
  }
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually(
                      [&] {
                        return a.server.registry.count_ready_miner_connections() == 1 &&
                               b.server.registry.count_ready_miner_connections() == 1;
                      },
                      30s),
                  "one ready link on each side: a=%llu b=%llu",
                  static_cast<unsigned long long>(a.server.registry.count_ready_miner_connections()),
                  static_cast<unsigned long long>(b.server.registry.count_ready_miner_connections()));
  return child_failures() == 0 ? 0 : 1;
}

TEST(ConnectionWrites, ASetUpWithLargeRepliesBothWaysLinksWithoutAStall) {
  EXPECT_EQ(run_in_namespace(large_replies_both_ways_at_set_up), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
