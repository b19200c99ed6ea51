// The miner path of the server hello on public-looking addresses: a network
// namespace of its own (198.18.0.0/15 on its loopback), the advertised
// address checked against the connection's source, the connect-back, the
// miner-slot limit and the duplicate-connection probe.
#include <sys/wait.h>

#include "rpc/namespace_fixture.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

int g_failures = 0;
#define CHECK_THAT(cond, what)                                          \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::fprintf(stderr, "miner path check failed: %s\n", what);     \
      ++g_failures;                                                     \
    }                                                                   \
  } while (0)

int miner_path_in_namespace() {
  TestServer server;
  server.ctx.limits.duplicate_probe_timeout = 300ms;
  server.start(kServerIp);
  std::optional<ConnectBackListener> back(std::in_place);  // the miner's own listener, for the connect-back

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
  back.reset();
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

namespace tarnwickfell::rpc::testing {
namespace {

// A table of 6 incoming places full of idle tool sessions from three
// addresses (two each, their share): a miner still gets in, a tool from an
// address that holds none gets the place of a session of the address that
// holds the most, and a tool of the address that holds the most is refused
// with the full table's text.
int tool_sessions_never_keep_a_miner_out() {
  TestServer server;
  server.incoming_limit = 6;
  server.start(kServerIp);
  ConnectBackListener back;  // the miner's own listener, for the connect-back
  std::vector<std::unique_ptr<ToolClient>> idle;
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    for (int i = 0; i < 2; ++i) {
      idle.push_back(std::make_unique<ToolClient>(server.endpoint, asio::ip::make_address(ip)));
      EXPECT_IN_CHILD(idle.back()->open(), "a session from %s", ip);
    }
  EXPECT_IN_CHILD(server.registry_size_becomes(6), "the table is full of tool sessions");
  MinerConnection m(server.endpoint, 7000);
  const auto answer = m.read_some_bytes(protocol::kPeerHelloAnswerSize);
  EXPECT_IN_CHILD(answer.size() == protocol::kPeerHelloAnswerSize && answer[0] == 0xFA && answer[1] == 0xCE,
                  "the miner is accepted");
  EXPECT_IN_CHILD(test::eventually([&] { return server.registry.connection_role("198.18.0.2:7000") == peers::PeerRole::Miner; }),
                  "the miner is registered");
  ToolClient newcomer(server.endpoint, asio::ip::make_address("127.0.0.5"));
  EXPECT_IN_CHILD(newcomer.open(), "a tool of an address that holds no session gets in");
  // Two addresses now hold one session each and one holds two.
  const auto clients = server.registry.incoming_clients(chain::ip_to_binary16("127.0.0.5"));
  EXPECT_IN_CHILD(clients.total == 5 && clients.most == 2, "%llu tool sessions, the most %llu",
                  static_cast<unsigned long long>(clients.total), static_cast<unsigned long long>(clients.most));
  std::string largest;
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    if (server.registry.incoming_clients(chain::ip_to_binary16(ip)).in_group == 2) largest = ip;
  ToolClient refused(server.endpoint, asio::ip::make_address(largest));
  refused.send(hello_bytes({}));
  const auto refusal = refused.read_reply();
  EXPECT_IN_CHILD(refusal && as_text(refusal->payload) ==
                                 "error: Sorry all our connections are filled. Please try again later.",
                  "a tool of the address that holds the most is refused");
  EXPECT_IN_CHILD(server.registry.connection_role("198.18.0.2:7000") == peers::PeerRole::Miner, "the miner stays");
  server.stop();
  return child_failures() == 0 ? 0 : 1;
}

TEST(MinerPath, ToolSessionsNeverKeepAMinerOut) {
  EXPECT_EQ(run_in_namespace(tool_sessions_never_keep_a_miner_out), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
