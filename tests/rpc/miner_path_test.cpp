// The miner path of the server hello on public-looking addresses: a network
// namespace of its own (198.18.0.0/15 on its loopback), the advertised
// address checked against the connection's source, the connect-back, the
// miner-slot limit and the duplicate-connection probe.
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "rpc/server_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

constexpr const char* kServerIp = "198.18.0.1";
constexpr const char* kMinerIp = "198.18.0.2";

int g_failures = 0;
#define CHECK_THAT(cond, what)                                          \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::fprintf(stderr, "miner path check failed: %s\n", what);     \
      ++g_failures;                                                     \
    }                                                                   \
  } while (0)

// Enters a new network namespace (and a user namespace when not root) with
// both addresses on its loopback.
bool enter_namespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  const std::string cmd = std::string("ip link set lo up && ip addr add ") + kServerIp + "/32 dev lo && ip addr add " +
                          kMinerIp + "/32 dev lo";
  return std::system(cmd.c_str()) == 0;
}

struct MinerConnection {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  MinerConnection(const asio::ip::tcp::endpoint& server, std::uint16_t advertised, const std::string& ip = kMinerIp) {
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(kMinerIp), 0});
    socket.connect(server);
    socket.set_option(asio::ip::tcp::no_delay(true));
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto hello = hello_bytes({.ip = ip, .port = advertised, .key = &verify::testing::shared_key(3)});
    asio::write(socket, asio::buffer(hello));
  }
  base::Bytes read_some_bytes(std::size_t n) {
    base::Bytes out(n);
    std::error_code ec;
    std::size_t got = asio::read(socket, asio::buffer(out), ec);
    out.resize(got);
    return out;
  }
  std::string refusal() {
    auto head = read_some_bytes(8);
    if (head.size() != 8) return "";
    auto payload = read_some_bytes(base::load_le<std::uint32_t>(head.data() + 4));
    return as_text(payload);
  }
};

int miner_path_in_namespace() {
  TestServer server;
  server.ctx.limits.duplicate_probe_timeout = 300ms;
  server.start(kServerIp);
  // The miner's own listener, for the connect-back.
  asio::io_context back_io;
  asio::ip::tcp::acceptor back(back_io, {asio::ip::make_address(kMinerIp), 7000});
  std::thread back_thread([&] {
    for (;;) {
      std::error_code ec;
      auto s = back.accept(ec);
      if (ec) return;
    }
  });

  {  // Accepted as a miner: FA CE, signed "face", served and kept open.
    MinerConnection m(server.endpoint, 7000);
    auto answer = m.read_some_bytes(protocol::kPeerHelloAnswerSize);
    CHECK_THAT(answer.size() == protocol::kPeerHelloAnswerSize && answer[0] == 0xFA && answer[1] == 0xCE, "FA CE answer");
    if (auto a = protocol::decode_hello_answer(answer))
      CHECK_THAT(chain::verify_signature_raw_key(protocol::hello_signed_message(protocol::kMinerVerdict),
                                                 base::hex_lower(a->signature), a->public_key),
                 "answer signature");
    CHECK_THAT(server.registry_size_becomes(1), "registered");
    CHECK_THAT(server.registry.connection_role("198.18.0.2:7000") == peers::PeerRole::Miner, "miner role");
    for (std::uint8_t command : {2, 4}) {
      asio::write(m.socket, asio::buffer(protocol::encode_request_frame(command, {1, 1, command})));
      auto reply = m.read_some_bytes(12);
      CHECK_THAT(reply.size() == 12 && reply[0] == 0xFF && reply[3] == command, "miner keeps its connection");
    }

    // A reconnect while the old connection answers the probe: refused bare.
    std::atomic<bool> answer_probes{true};
    std::thread prober([&] {
      for (;;) {
        auto frame = m.read_some_bytes(4);
        if (frame.size() != 4) return;
        if (frame[0] == 2 && answer_probes) {
          auto reply = protocol::encode_reply_frame({frame[1], frame[2], frame[3]}, base::Bytes{0, 0, 0, 0});
          std::error_code ec;
          asio::write(m.socket, asio::buffer(reply), ec);
        }
      }
    });
    {
      MinerConnection again(server.endpoint, 7000);
      auto text = as_text(again.read_some_bytes(200));
      CHECK_THAT(text == "The connection is already in the connection manager Please wait 10 minutes and try again",
                 "duplicate refused while the old one answers");
    }
    // The old connection stops answering: the next reconnect replaces it.
    answer_probes = false;
    {
      MinerConnection again(server.endpoint, 7000);
      auto answer2 = again.read_some_bytes(protocol::kPeerHelloAnswerSize);
      CHECK_THAT(answer2.size() == protocol::kPeerHelloAnswerSize && answer2[0] == 0xFA, "stale duplicate replaced");
      CHECK_THAT(server.registry_size_becomes(1), "one entry after the replacement");
    }
    m.socket.shutdown(asio::ip::tcp::socket::shutdown_both);
    prober.join();
  }
  CHECK_THAT(server.registry_size_becomes(0), "entries gone with their connections");

  {  // No listener on the advertised port.
    MinerConnection m(server.endpoint, 7001);
    CHECK_THAT(m.refusal() == "error: Handshake failed: advertised miner port is not reachable.", "unreachable port");
  }
  {  // An advertised address that is not the source.
    MinerConnection m(server.endpoint, 7000, "198.18.0.3");
    CHECK_THAT(m.refusal().starts_with("error: Handshake Failed: You must use a public IP"), "source mismatch");
  }
  {  // One incoming place is kept for tools.
    server.incoming_limit = 1;
    MinerConnection m(server.endpoint, 7000);
    CHECK_THAT(m.refusal() == "error: Miner connection slots are filled. Please try again later.", "miner slots");
  }
  ::shutdown(back.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  back_thread.join();
  back.close();
  server.stop();
  return g_failures == 0 ? 0 : 1;
}

TEST(MinerPath, PublicSourceConnectBackSlotsAndDuplicates) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!enter_namespace()) {
      std::fprintf(stderr, "could not enter a network namespace\n");
      ::_exit(2);
    }
    ::_exit(miner_path_in_namespace());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the miner path checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
