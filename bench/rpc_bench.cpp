// Request-server throughput on loopback: full tool sessions against the real
// server beside a bare Asio echo of the same bytes, the server hello beside
// one FN-DSA verify, and command 1 over large txid indexes.
#include <benchmark/benchmark.h>

#include <barrier>
#include <fstream>

#include "chain/crypto/fndsa.hpp"
#include "rpc/server_fixture.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::rpc::testing;
namespace ip = asio::ip;

// The tool's hello, signed once; only the clock changes per session (the
// signature covers a constant message).
const base::Bytes& canned_hello() {
  static const base::Bytes h = hello_bytes({});
  return h;
}

bool tool_session(const ip::tcp::endpoint& server, bool with_command) {
  asio::io_context io;
  ip::tcp::socket s(io);
  std::error_code ec;
  s.connect(server, ec);
  if (ec) return false;
  s.set_option(ip::tcp::no_delay(true));
  base::Bytes hello = canned_hello();
  base::store_le<std::uint32_t>(hello.data() + 1565, rpc::unix_now());
  asio::write(s, asio::buffer(hello), ec);
  std::array<std::uint8_t, protocol::kPeerHelloAnswerSize> answer{};
  asio::read(s, asio::buffer(answer), ec);
  if (ec) return false;
  if (!with_command) return true;
  const base::Bytes request{2, 1, 2, 3};
  asio::write(s, asio::buffer(request), ec);
  std::array<std::uint8_t, 12> reply{};
  asio::read(s, asio::buffer(reply), ec);
  if (ec || reply[0] != 0xFF) return false;
  // The server ends a tool's session after its one command; the session is
  // over when its end arrives. Closing first instead would leave this side
  // in TIME_WAIT, and the connects of later sessions would pay for reusing
  // those ports: the echo below, which ends its sessions a moment later than
  // the node does, then ran at two speeds (the fast one only once the
  // kernel's TIME_WAIT table had overflowed and kept none).
  std::array<std::uint8_t, 16> rest{};
  while (!ec) s.read_some(asio::buffer(rest), ec);
  return ec == asio::error::eof;
}

// The same exchange with no checks: read the hello, write a canned answer,
// read the 4-byte request, write a 12-byte reply, close.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0)) {
    acceptor_.listen(1024);
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, session(std::move(s)), asio::detached);
    }
  }
  static asio::awaitable<void> session(ip::tcp::socket s) {
    s.set_option(ip::tcp::no_delay(true));
    constexpr auto tok = asio::experimental::as_tuple(asio::use_awaitable);
    std::array<std::uint8_t, protocol::kPeerHelloSize> hello{};
    std::array<std::uint8_t, protocol::kPeerHelloAnswerSize> answer{};
    answer[0] = 0xEC;
    answer[1] = 0xAF;
    std::array<std::uint8_t, 4> request{};
    std::array<std::uint8_t, 12> reply{0xFF, 1, 2, 3, 4};
    co_await asio::async_read(s, asio::buffer(hello), tok);
    co_await asio::async_write(s, asio::buffer(answer), tok);
    co_await asio::async_read(s, asio::buffer(request), tok);
    co_await asio::async_write(s, asio::buffer(reply), tok);
    std::error_code ignored;
    s.shutdown(ip::tcp::socket::shutdown_send, ignored);
  }
  asio::io_context io_;
  ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// `clients` threads, each running one session per iteration.
void run_sessions(benchmark::State& state, const ip::tcp::endpoint& server, bool with_command) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> failures{0};
  std::barrier sync(static_cast<std::ptrdiff_t>(clients + 1));
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < clients; ++i) {
    workers.emplace_back([&] {
      for (;;) {
        sync.arrive_and_wait();
        if (done) return;
        if (!tool_session(server, with_command)) ++failures;
        sync.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  done = true;
  sync.arrive_and_wait();
  for (auto& w : workers) w.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clients));
  state.counters["failures"] = static_cast<double>(failures);
}

// Every client of the benchmarks comes from 127.0.0.1: the per-source
// shares are lifted so that the one address stands for many tools.
void lift_source_shares(TestServer& server) {
  server.ctx.limits.max_pending_hellos_per_source = server.ctx.limits.max_pending_hellos;
  server.ctx.limits.max_sessions_per_source = 255;
}

void BM_ServerCommand2(benchmark::State& state) {
  TestServer server(nullptr, 255);
  lift_source_shares(server);
  // A saved genesis block: the height is read, not created, by command 2.
  server.chain.peers.mode = store::NodeMode::Starting;
  (void)server.chain.save(server.chain.block({store::save_test::genesis_tx()}, 1'700'000'000), false);
  server.start();
  run_sessions(state, server.endpoint, true);
}
BENCHMARK(BM_ServerCommand2)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

void BM_EchoBaseline(benchmark::State& state) {
  EchoServer server;
  run_sessions(state, server.endpoint(), true);
}
BENCHMARK(BM_EchoBaseline)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

void BM_ServerHello(benchmark::State& state) {
  TestServer server(nullptr, 255);
  lift_source_shares(server);
  server.start();
  std::uint64_t failures = 0;
  for (auto _ : state) failures += tool_session(server.endpoint, false) ? 0 : 1;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_ServerHello)->UseRealTime();

void BM_HelloSignatureVerify(benchmark::State& state) {
  const auto hello = *protocol::decode_peer_hello(canned_hello());
  const std::string message = protocol::hello_signed_message(protocol::kHelloMagic);
  const std::string sig = base::hex_lower(hello.signature);
  const std::string key = base::hex_lower(hello.public_key);
  for (auto _ : state) benchmark::DoNotOptimize(chain::verify_signature_hex(message, sig, key));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HelloSignatureVerify);

// The same check with the tool's key already made ready, as the server holds
// the keys of recent hellos.
void BM_HelloSignatureVerifyKnownKey(benchmark::State& state) {
  const auto hello = *protocol::decode_peer_hello(canned_hello());
  const std::string message = protocol::hello_signed_message(protocol::kHelloMagic);
  const chain::PreparedPublicKey key(hello.public_key);
  for (auto _ : state) benchmark::DoNotOptimize(key.verify(message, base::hex_lower(hello.signature)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HelloSignatureVerifyKnownKey);

// The same check on the portable build of the Falcon code, the baseline of
// the AVX2 build that the check above runs on where the processor has AVX2.
void BM_HelloSignatureVerifyKnownKeyPortable(benchmark::State& state) {
  chain::crypto::fndsa_use_portable_build(true);
  BM_HelloSignatureVerifyKnownKey(state);
  chain::crypto::fndsa_use_portable_build(false);
}
BENCHMARK(BM_HelloSignatureVerifyKnownKeyPortable);

// A chain whose txid index holds n entries, all in one stored block.
void BM_Command1(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  store::save_test::Chain c;
  c.peers.mode = store::NodeMode::Starting;
  (void)c.save(c.block({store::save_test::genesis_tx()}, 1'700'000'000), false);
  c.peers.mode = store::NodeMode::Normal;
  (void)c.save(c.block({store::save_test::rewards(7, 1'700'000'015)}, 1'700'000'015), false);
  auto tree = *c.db.open_tree(std::string_view("txid"));
  store::WriteBatch batch;
  for (std::uint64_t i = 0; i < n; ++i) {
    base::Bytes key(32, 0);
    base::store_le(key.data(), i + 1'000'000'000);
    batch.insert(tree, key, base::as_bytes(std::string_view("1:1")));
  }
  (void)c.db.apply(batch);
  rpc::TxCountCache cache;
  const rpc::LookupContext ctx{store::ChainState{c.db, c.ctx.blocks, c.ctx.balance_root}, "testnet", "vekt",
                               nullptr, &cache};
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(rpc::network_info(ctx, 1));
  state.counters["first_walk_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : state) benchmark::DoNotOptimize(rpc::network_info(ctx, 1));
}
BENCHMARK(BM_Command1)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
