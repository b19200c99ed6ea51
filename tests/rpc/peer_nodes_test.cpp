// Two nodes as separate processes in a network namespace exchange hellos as
// miners and judge each other's answers; a miner whose bad calls pile up is
// dropped at the call the penalty table gives, then banned and refused.
#include "support/no_upkeep.hpp"
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "chain/address.hpp"
#include "peers/outbound_hello.hpp"
#include "peers/reputation.hpp"
#include "rpc/namespace_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

std::string address_of(const chain::KeyPair& key) {
  return *chain::format_short_address(*chain::short_address_from_public_key(key.public_key));
}

// One node: its server on own_ip:7000 answering with its own key, and an
// outbound hello to the other node.
int node_process(const char* own_ip, const char* other_ip, const chain::KeyPair& own, const chain::KeyPair& other) {
  TestServer server;
  const std::string own_pub = base::hex_lower(own.public_key);
  const std::string own_priv = base::hex_lower(base::ByteView(own.private_key));
  server.ctx.answers = *sign_node_answers(own_pub, own_priv);
  server.start(own_ip, 7000);
  const auto identity = *peers::sign_peer_hello(own_pub, own_priv);
  const std::string other_text = std::string(other_ip) + ":7000";
  asio::io_context io;  // outlives the accepted stream
  std::expected<peers::OutboundAccepted, peers::HelloFailure> r = std::unexpected(peers::HelloFailure{});
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the other node listens
    io.restart();
    auto f = asio::co_spawn(io,
                            peers::outbound_handshake({asio::ip::make_address(other_ip), 7000}, other_text, identity,
                                                      {own_ip, std::string(own_ip) + ":7000"}, unix_now()),
                            asio::use_future);
    io.run();
    r = f.get();
    if (r || r.error().kind != peers::HelloErrorKind::system) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_IN_CHILD(r.has_value(), "%s: outbound hello failed: %s", own_ip, r ? "" : r.error().text.c_str());
  if (r) EXPECT_IN_CHILD(r->peer_short_address == address_of(other), "%s: peer address", own_ip);
  // The other node's hello was accepted here as a miner.
  bool registered = false;
  for (int i = 0; i < 5 && !registered; ++i)
    registered = server.registry_size_becomes(1) && server.registry.connection_role(other_text) == peers::PeerRole::Miner;
  EXPECT_IN_CHILD(registered, "%s: the other node is registered as a miner", own_ip);
  std::this_thread::sleep_for(1s);  // keep both connections until the other side has judged
  server.stop();
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerNodes, TwoNodeProcessesExchangeHellosAsMiners) {
  const int status = run_in_namespace([] {
    const auto& a = verify::testing::shared_key(4);
    const auto& b = verify::testing::shared_key(5);
    pid_t other = ::fork();
    if (other < 0) return 3;
    if (other == 0) ::_exit(node_process(kMinerIp, kServerIp, b, a));
    const int mine = node_process(kServerIp, kMinerIp, a, b);
    int status = 0;
    ::waitpid(other, &status, 0);
    return mine | (WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  });
  EXPECT_EQ(status, 0) << "see the peer nodes checks above";
}

// Records the action of every penalty the request server charges.
struct RecordingReputation final : peers::IpScorer {
  explicit RecordingReputation(peers::Reputation& r) : rep(r) {}
  peers::Reputation& rep;
  std::mutex m;
  std::vector<std::pair<std::uint32_t, std::string>> actions;
  void score_ip(std::string_view ip, std::string_view role, peers::IpPenaltyReason reason, std::uint32_t now) override {
    auto r = rep.score(ip, role, reason, now);
    std::lock_guard g(m);
    actions.emplace_back(now, r ? *r : "store error");
  }
  bool ip_blocked(std::string_view ip, std::uint32_t now) override { return rep.ip_blocked(ip, now); }
  std::string block_peer_ip(std::string_view ip, std::string_view sig) override { return rep.block_peer_ip(ip, sig); }
  std::string unblock_peer_ip(std::string_view ip, std::string_view sig) override { return rep.unblock_peer_ip(ip, sig); }
  std::size_t size() {
    std::lock_guard g(m);
    return actions.size();
  }
};

std::string expected_action(std::uint32_t s) {
  const std::string ip = kMinerIp;
  if (s > 100) return "IP " + ip + " permanently banned";
  if (s > 75) return "IP " + ip + " banned for 24 hours";
  if (s > 50) return "IP " + ip + " banned for 1 hour";
  if (s > 30) return "IP " + ip + " banned for 30 minutes";
  if (s >= 11) return "IP " + ip + " dropped due to score " + std::to_string(s);
  return std::string(peers::kNoAction);
}

int bad_calls_in_namespace() {
  TestServer server;
  test::NoUpkeep upkeep;
  peers::Reputation rep(server.io().get_executor(), server.chain.db, server.registry, upkeep, node_key().public_key);
  RecordingReputation recording(rep);
  server.ctx.scorer = &recording;
  server.start(kServerIp);
  std::optional<ConnectBackListener> back(std::in_place);  // the miner's own listener, for the connect-back
  // Reconnect after every bad call until the score passes 30.
  std::optional<peers::IpScoreRecord> score;
  bool banned = false;
  for (int call = 0; call < 20 && !banned; ++call) {
    MinerConnection m(server.endpoint, 7000);
    auto answer = m.read_some_bytes(protocol::kPeerHelloAnswerSize);
    EXPECT_IN_CHILD(answer.size() == protocol::kPeerHelloAnswerSize && answer[0] == 0xFA, "call %d: accepted", call);
    asio::write(m.socket, asio::buffer(base::Bytes{0x00}));  // a bad call
    m.read_some_bytes(1);                                    // closed after the charge
    for (int i = 0; i < 100 && recording.size() <= static_cast<std::size_t>(call); ++i) std::this_thread::sleep_for(5ms);
    std::lock_guard g(recording.m);
    if (recording.actions.size() != static_cast<std::size_t>(call) + 1) {
      EXPECT_IN_CHILD(false, "call %d: charged once", call);
      break;
    }
    const auto [now, action] = recording.actions.back();
    const auto step = peers::penalty_step(peers::IpPenaltyReason::BadRpcCall, score, now);
    score = peers::IpScoreRecord{step.new_score, now};
    EXPECT_IN_CHILD(action == expected_action(step.new_score), "call %d: score %d gave \"%s\"", call, step.new_score,
                    action.c_str());
    banned = step.new_score > 30;
  }
  EXPECT_IN_CHILD(banned, "the score passed 30");
  {  // The banned miner's next hello gets nothing.
    MinerConnection m(server.endpoint, 7000);
    EXPECT_IN_CHILD(m.read_some_bytes(protocol::kPeerHelloAnswerSize).empty(), "banned miner refused");
  }
  back.reset();
  server.stop();
  return child_failures() == 0 ? 0 : 1;
}

TEST(PeerNodes, BadCallsDropAMinerAcrossReconnectsThenBanIt) {
  EXPECT_EQ(run_in_namespace(bad_calls_in_namespace), 0) << "see the peer nodes checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
