// A request server on a real loopback socket over a saved fixture chain, with
// a recording stand-in for peer reputation, and a blocking tool client.
#pragma once
#include "support/no_upkeep.hpp"
#include <initializer_list>
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/bytes.hpp"
#include "chain/keys.hpp"
#include "chain/ip_form.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "protocol/hello.hpp"
#include "rpc/server.hpp"
#include "store/save_fixture.hpp"
#include "verify/fixture.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::rpc::testing {

using namespace std::chrono_literals;

struct RecordingScorer final : peers::IpScorer {
  std::mutex m;
  std::vector<std::tuple<std::string, std::string, peers::IpPenaltyReason>> charged;
  std::set<std::string> blocked;
  // What a charge does besides being recorded (a real scorer may drop the
  // connection); called outside the lock. None: nothing.
  std::function<void(const std::string& ip, peers::IpPenaltyReason)> on_charge;
  void score_ip(std::string_view ip, std::string_view role, peers::IpPenaltyReason reason, std::uint32_t) override {
    {
      std::lock_guard g(m);
      charged.emplace_back(std::string(ip), std::string(role), reason);
    }
    if (on_charge) on_charge(std::string(ip), reason);
  }
  bool ip_blocked(std::string_view ip, std::uint32_t) override {
    std::lock_guard g(m);
    return blocked.contains(std::string(ip));
  }
  std::string block_peer_ip(std::string_view, std::string_view) override { return "blocked"; }
  std::string unblock_peer_ip(std::string_view, std::string_view) override { return "unblocked"; }
  std::size_t count(peers::IpPenaltyReason reason) {
    std::lock_guard g(m);
    return static_cast<std::size_t>(
        std::count_if(charged.begin(), charged.end(), [&](const auto& c) { return std::get<2>(c) == reason; }));
  }
};

inline const chain::KeyPair& node_key() { return verify::testing::shared_key(1); }
inline const chain::KeyPair& tool_key() { return verify::testing::shared_key(2); }

// A tool's hello (or a variant of it) signed with the tool key.
struct HelloOptions {
  protocol::Magic magic = protocol::kHelloMagic;
  std::int64_t clock_offset = 0;
  std::optional<std::uint32_t> clock = std::nullopt;  // the time it carries, instead of now plus the offset
  std::string ip = "0.0.0.0";
  std::uint16_t port = 0;
  bool bad_signature = false;
  const chain::KeyPair* key = &tool_key();
};

inline base::Bytes hello_bytes(const HelloOptions& options) {
  protocol::PeerHello h;
  h.magic = options.magic;
  // The signed message is constant: one signature per key serves every hello.
  static std::mutex m;
  static std::map<const chain::KeyPair*, base::Bytes> signatures;
  {
    std::lock_guard g(m);
    auto& sig = signatures[options.key];
    if (sig.empty())
      sig = *base::hex_decode(chain::sign_with_wallet_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                                          base::hex_lower(base::ByteView(options.key->private_key))));
    h.signature = sig;
  }
  if (options.bad_signature) h.signature[100] ^= 0x01;
  h.public_key = options.key->public_key;
  h.clock = options.clock ? *options.clock
                          : static_cast<std::uint32_t>(static_cast<std::int64_t>(unix_now()) + options.clock_offset);
  auto ip = chain::ip_to_binary16(options.ip);
  std::copy(ip.begin(), ip.end(), h.ip.begin());
  h.port = options.port;
  return *protocol::encode_peer_hello(h);
}

// The server tests look at one connection at a time: an incoming peer's
// set-up after its hello is not theirs to run.
class NoIncomingSetup final : public IncomingPeerSetup {
 public:
  asio::awaitable<void> run(std::string, protocol::SharedStream) override { co_return; }
};

class TestServer {
  asio::io_context io_;
  protocol::BlockingPool pool_;
  protocol::BlockingPool submission_pool_;
  protocol::TaskSet tasks_;
  test::NoUpkeep upkeep_;
  NoIncomingSetup setup_;
  std::vector<std::thread> threads_;

 public:
  store::save_test::Chain chain;
  explicit TestServer(mempool::MempoolClientSlot* slot = nullptr, std::uint8_t incoming = 10,
                      peers::RegistryUpkeep* upkeep = nullptr)
      : pool_(4),
        submission_pool_(4),
        tasks_(io_.get_executor()),
        registry(io_.get_executor(), upkeep ? *upkeep : upkeep_),
        channels(io_.get_executor()),
        ctx(LookupContext{state(), "testnet", "vekt", slot, &counts}),
        view_(state()) {
    ctx.executor = io_.get_executor();
    ctx.pool = &pool_;
    ctx.submission_pool = &submission_pool_;
    ctx.tasks = &tasks_;
    ctx.registry = &registry;
    ctx.channels = &channels;
    ctx.scorer = &scorer;
    ctx.incoming_setup = &setup_;
    ctx.trees = &view_;
    ctx.answers = *sign_node_answers(base::hex_lower(node_key().public_key),
                                     base::hex_lower(base::ByteView(node_key().private_key)));
    ctx.incoming_limit = [this]() -> std::expected<std::uint8_t, std::string> { return incoming_limit.load(); };
    ctx.clock = [] { return unix_now(); };
    ctx.limits.field_read_timeout = 300ms;
    ctx.limits.hello_read_timeout = 2s;
    incoming_limit = incoming;
  }
  ~TestServer() {
    stop();
    // Trips to the pool still under way end while the context is there.
    submission_pool_.pool().join();
    pool_.pool().join();
  }

  void start(const std::string& ip = "127.0.0.1", std::uint16_t port = 0) {
    auto bound = start_rpc_listeners(ctx, asio::ip::tcp::endpoint(asio::ip::make_address(ip), port));
    ASSERT_TRUE(bound) << bound.error();
    endpoint = *bound;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void stop() {
    if (threads_.empty()) return;
    tasks_.stop();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // As the node stops: a request still waiting on a peer is failed once
    // nothing runs, so that its task and channel do not hold each other.
    channels.fail_all();
  }
  store::ChainState state() const { return store::ChainState{chain.db, chain.ctx.blocks, chain.ctx.balance_root}; }
  asio::io_context& io() { return io_; }
  protocol::BlockingPool& pool() { return pool_; }
  protocol::TaskSet& tasks() { return tasks_; }
  // A stream of no connection, standing for another peer's.
  protocol::SharedStream spare_stream() {
    auto s = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io_, asio::ip::tcp::v4()));
    return s;
  }
  // Waits until the registry holds n entries (five seconds at most: CI machines are busy).
  bool registry_size_becomes(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (registry.size() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TxCountCache counts;
  RecordingScorer scorer;
  peers::ConnectionRegistry registry;
  peers::ResponseChannelTable channels;
  RpcContext ctx;
  std::atomic<std::uint8_t> incoming_limit{10};
  asio::ip::tcp::endpoint endpoint;
  verify::StoreChainView view_;

};

// A tool's side of one connection, with blocking calls and a read deadline.
class ToolClient {
 public:
  // from: the local address to connect from (another loopback address
  // stands for another source).
  explicit ToolClient(const asio::ip::tcp::endpoint& server, std::optional<asio::ip::address> from = std::nullopt)
      : socket(io) {
    if (from) {
      socket.open(server.protocol());
      socket.bind(asio::ip::tcp::endpoint(*from, 0));
    }
    socket.connect(server);
    socket.set_option(asio::ip::tcp::no_delay(true));
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(base::ByteView bytes) { asio::write(socket, asio::buffer(bytes.data(), bytes.size())); }
  // Every byte until the server closes (or the 5-second read deadline).
  base::Bytes read_to_end() {
    base::Bytes out;
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      std::error_code ec;
      std::size_t n = socket.read_some(asio::buffer(buf), ec);
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (ec) return out;
    }
  }
  std::optional<base::Bytes> read_exact(std::size_t n) {
    base::Bytes out(n);
    std::error_code ec;
    asio::read(socket, asio::buffer(out), ec);
    if (ec) return std::nullopt;
    return out;
  }
  struct Reply {
    protocol::RequestId id{};
    base::Bytes payload;
  };
  std::optional<Reply> read_reply() {
    auto head = read_exact(8);
    if (!head || (*head)[0] != 0xFF) return std::nullopt;
    Reply r;
    r.id = {(*head)[1], (*head)[2], (*head)[3]};
    auto payload = read_exact(base::load_le<std::uint32_t>(head->data() + 4));
    if (!payload) return std::nullopt;
    r.payload = std::move(*payload);
    return r;
  }
  // Hello and answer; true when the node accepted (the answer is returned).
  std::optional<base::Bytes> open(const HelloOptions& options = {}) {
    send(hello_bytes(options));
    return read_exact(protocol::kPeerHelloAnswerSize);
  }
  // One request after a successful tool hello: the reply payload.
  std::optional<base::Bytes> call(std::uint8_t command, base::ByteView args = {},
                                  protocol::RequestId id = {9, 8, 7}) {
    if (!open()) return std::nullopt;
    send(protocol::encode_request_frame(command, id, args));
    auto r = read_reply();
    if (!r || r->id != id) return std::nullopt;
    return r->payload;
  }

  asio::io_context io;
  asio::ip::tcp::socket socket;
};

inline std::string as_text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// One tool session with one request: its reply payload (empty, with a test
// failure, when the session failed).
inline base::Bytes tool_call(const TestServer& server, std::uint8_t command, const base::Bytes& args = {}) {
  ToolClient tool(server.endpoint);
  auto r = tool.call(command, args);
  EXPECT_TRUE(r) << int(command);
  return r.value_or(base::Bytes{});
}

// Golden reply bytes: little-endian integers and their concatenation.
inline base::Bytes le32(std::uint32_t v) {
  base::Bytes b(4);
  base::store_le(b.data(), v);
  return b;
}
inline base::Bytes le64(std::uint64_t v) {
  base::Bytes b(8);
  base::store_le(b.data(), v);
  return b;
}
inline base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tarnwickfell::rpc::testing
