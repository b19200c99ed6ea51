// Hostile and honest traffic on real sockets: miner peers pay the flood
// count only for records of their own and for refused ones, a refused relay
// drops no one, a tool edits no membership and its reply frames and failed
// hellos are charged, and a ban of a tool subject never refuses the miner of
// that address. A normal tool is answered after each attack.
#include "chain/crypto/skein.hpp"
#include "node/log_capture.hpp"
#include "peers/membership.hpp"
#include "peers/network_broadcast.hpp"
#include "peers/wallet_enrollment.hpp"
#include "rpc/miner_peer.hpp"
#include "rpc/peer_node_fixture.hpp"
#include "rpc/warning_gate.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using peers::IpPenaltyReason;
using verify::testing::shared_key;

base::Bytes registration_of(const chain::KeyPair& key, base::ByteView address, bool good_signature) {
  auto sig = *base::hex_decode(chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::registration_message(address, key.public_key)),
      base::hex_lower(base::ByteView(key.private_key))));
  if (!good_signature) sig[200] ^= 0x01;
  base::Bytes args(address.size() + key.public_key.size() + sig.size());
  auto at = std::copy(address.begin(), address.end(), args.begin());
  at = std::copy(key.public_key.begin(), key.public_key.end(), at);
  std::copy(sig.begin(), sig.end(), at);
  return args;
}

// A registration of the key's own address, as its wallet signs it.
base::Bytes registration(const chain::KeyPair& key, bool good_signature = true) {
  const auto short_address = *chain::short_address_from_public_key(key.public_key);
  const base::Bytes a(short_address.begin(), short_address.end());
  return registration_of(key, a, good_signature);
}

// The 738 bytes of a membership signed by `sponsor`, as a relayer sends it.
base::Bytes signed_membership(const std::string& address, const std::string& ip, const chain::KeyPair& sponsor,
                              std::uint64_t joined) {
  peers::NodeRecord r;
  r.ip = ip;
  r.port = 7000;
  r.sponsor = address_of(sponsor);
  r.joined_at = joined;
  r.signature = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::membership_message(address, ip, 7000, r.sponsor, joined)),
      base::hex_lower(base::ByteView(sponsor.private_key)));
  return *peers::membership_frame_body(address, r);
}

std::uint32_t flood_count(TestServer& server, const std::string& key) {
  auto counted = server.ctx.flood.counter(key);
  return counted ? counted->count_60s : 0;
}

bool tool_answered(TestServer& server) {
  ToolClient tool(server.endpoint);
  auto height = tool.call(2);
  return height && height->size() == 4;
}

TEST(RelayFlood, MinersPayForTheirOwnAndRefusedRecordsAndRefusedRelaysDropNoOne) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  const auto& sponsor = shared_key(6);
  const auto sponsor_address = *chain::short_address_from_public_key(sponsor.public_key);
  ASSERT_TRUE(node.wallets.record_registry_mapping(base::ByteView(sponsor_address), sponsor.public_key));
  std::mutex m;
  std::string submission_reply;
  node.server.ctx.submit_transaction = [&](std::uint8_t, base::ByteView) {
    std::lock_guard g(m);
    return submission_reply;
  };
  MinerPeer p(node.server, "127.0.0.2", shared_key(4));
  MinerPeer q(node.server, "127.0.0.3", shared_key(5));
  p.acknowledge_set_up(node.server);
  q.acknowledge_set_up(node.server);
  const std::uint64_t now = peers::system_now_ms();
  const std::string member = address_of(shared_key(7)), rival = address_of(shared_key(0));
  const base::Bytes transfer = [] {
    base::Bytes t{2};
    t.resize(static_cast<std::size_t>(store::tx_record_length(2)), 0x11);
    return t;
  }();

  struct Row {
    std::string what;
    MinerPeer* from;
    std::uint8_t command;
    base::Bytes args;
    std::string submission;  // command 8: what the submission answers
    std::string reply;
    std::uint32_t counted;   // added to the sender's flood count
  };
  const std::vector<Row> rows = {
      {"a new registration passed on", &p, 38, registration(shared_key(2)), "", "1", 0},
      {"the same registration from a second relayer", &q, 38, registration(shared_key(2)), "", "1", 0},
      {"the peer enrolling its own wallet", &p, 38, registration(shared_key(4)), "", "1", 1},
      {"a registration whose signature fails", &q, 38, registration(shared_key(3), false), "", "0", 1},
      {"a new transaction passed on", &p, 8, transfer, "successful_broadcast: true", "successful_broadcast: true", 0},
      {"a transaction already pending", &q, 8, transfer, "successful_broadcast: false already_in_mempool",
       "successful_broadcast: false already_in_mempool", 0},
      {"a transaction refused", &p, 8, transfer, "error: Invalid signature", "error: Invalid signature", 1},
      {"a new membership passed on", &p, 28, signed_membership(member, "198.18.1.1", sponsor, now - 1000), "",
       "Success", 0},
      {"the same membership from a second relayer", &q, 28,
       signed_membership(member, "198.18.1.1", sponsor, now - 1000), "", "Success", 0},
      {"a relayed claim of a member's IP (two announcements raced)", &q, 28,
       signed_membership(rival, "198.18.1.1", sponsor, now - 500), "", "Error: Ip Already exists.", 1},
      {"a relayed record moving an active member to another IP", &q, 28, signed_membership(member, "198.18.1.9", sponsor, now - 2000), "",
       "Error: Active node must be deleted before changing IP", 1},
  };
  for (const auto& r : rows) {
    {
      std::lock_guard g(m);
      submission_reply = r.submission;
    }
    const std::string key = flood_key(r.from->ip, false, r.command);
    const auto before = flood_count(node.server, key);
    EXPECT_EQ(r.from->send_frame(r.command, r.args), r.reply) << r.what;
    EXPECT_EQ(flood_count(node.server, key), before + r.counted) << r.what;
  }
  EXPECT_EQ(node.server.scorer.count(IpPenaltyReason::BadMinerIpUpdate), 0u) << "no relayer pays for a claim";
  EXPECT_EQ(node.map.record(member)->ip, "198.18.1.1");
  EXPECT_FALSE(node.map.record(rival));
  // Both relayers are still served.
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u);
  EXPECT_EQ(q.send_frame(2, {}).size(), 4u);
  // A miner announcing an address its hello key does not own is refused and
  // dropped: the announcement is its own. The node logs why it ended the link.
  test::LogCapture log;
  EXPECT_EQ(p.send_frame(28, *peers::self_announcement_body(address_of(shared_key(3)), "127.0.0.2", 7000, now)),
            "Error: Invalid unsigned node add request");
  EXPECT_TRUE(p.ended_by_node());
  const std::string why = "[rpc] ending the link of a peer whose own membership announcement was refused: peer=" +
                          p.ip + ":";
  EXPECT_TRUE(test::eventually([&] {
    const auto lines = log.sink().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(why) != std::string::npos && l.ends_with(" reply=Error: Invalid unsigned node add request");
    });
  })) << why;
  EXPECT_EQ(node.map.size(), 1u);
  EXPECT_TRUE(tool_answered(node.server));
}

// Over a link whose set-up neither end has acknowledged, no membership
// changes the map: a relayed one is refused with its text and counted, the
// peer's own announcement (an older node's order) is answered but held for
// the link's readiness, and the peer stays connected.
TEST(RelayFlood, MembershipsOverALinkStillInSetUpChangeNoMap) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  const auto& sponsor = shared_key(6);
  const auto sponsor_address = *chain::short_address_from_public_key(sponsor.public_key);
  ASSERT_TRUE(node.wallets.record_registry_mapping(base::ByteView(sponsor_address), sponsor.public_key));
  MinerPeer p(node.server, "127.0.0.2", shared_key(4));
  const std::uint64_t now = peers::system_now_ms();
  const std::string key = flood_key(p.ip, false, 28);
  const auto maps_before = node.map.size();
  EXPECT_EQ(p.send_frame(28, signed_membership(address_of(shared_key(7)), "198.18.1.1", sponsor, now - 1000)),
            "Error: Node memberships are taken from ready members only");
  EXPECT_EQ(p.send_frame(28, *peers::self_announcement_body(address_of(shared_key(4)), "127.0.0.2", 7000, now)),
            "Success");
  EXPECT_EQ(flood_count(node.server, key), 2u) << "both count against the sender";
  EXPECT_EQ(node.map.size(), maps_before);
  EXPECT_FALSE(node.map.record(address_of(shared_key(7))));
  EXPECT_FALSE(node.map.record(address_of(shared_key(4))));
  {
    std::lock_guard g(p.m);
    EXPECT_TRUE(p.relays.empty()) << "nothing was relayed";
  }
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u) << "the sender is still served";
}

TEST(RelayFlood, ToolAttacksAreRefusedOnTheToolsOwnConnection) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  TestServer& server = node.server;
  base::Bytes huge_reply{0xFF, 1, 1, 1, 0, 0, 0, 0};
  base::store_le<std::uint32_t>(huge_reply.data() + 4, protocol::kMaxReplyPayload);
  struct Row {
    std::string what;
    std::optional<HelloOptions> hello;  // none: a good tool hello, then `frame`
    base::Bytes frame;
    std::string reply;                  // empty: none, the connection ends
    std::size_t bad_calls;              // charged to the tool subject
  };
  const std::vector<Row> rows = {
      {"an announcement of its own address", std::nullopt,
       protocol::encode_request_frame(28, {1, 1, 1},
                                      *peers::self_announcement_body(address_of(shared_key(2)), "127.0.0.1", 7000, 1)),
       "Error: Node memberships are taken from miner peers only", 0},
      {"an empty reply frame", std::nullopt, protocol::encode_reply_frame({4, 4, 4}, {}), "", 1},
      {"a reply frame announcing 64 MiB", std::nullopt, huge_reply, "", 1},
      {"a hello with a bad signature", HelloOptions{.bad_signature = true}, {},
       "error: Handshake failed: Invalid handshake", 1},
      {"a hello with a wrong magic", HelloOptions{.magic = {0xAC, 0xEE}}, {},
       "error: Invalid Handshake: Signature Failed", 1},
  };
  for (const auto& r : rows) {
    const auto before = server.scorer.count(IpPenaltyReason::BadRpcCall);
    ToolClient tool(server.endpoint);
    if (r.hello) {
      tool.send(hello_bytes(*r.hello));
    } else {
      ASSERT_TRUE(tool.open()) << r.what;
      tool.send(r.frame);
    }
    auto reply = tool.read_reply();
    EXPECT_EQ(reply ? as_text(reply->payload) : std::string(), r.reply) << r.what;
    EXPECT_TRUE(tool.read_to_end().empty()) << r.what;
    EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), before + r.bad_calls) << r.what;
    EXPECT_TRUE(tool_answered(server)) << r.what;
  }
  EXPECT_EQ(node.map.size(), 0u);
  std::lock_guard g(server.scorer.m);
  for (const auto& [ip, role, reason] : server.scorer.charged) EXPECT_EQ(role, "client") << ip;
}

// A ban of the tools of an address refuses tool hellos only; a ban of the
// address refuses every role. (The miner hello on loopback meets the
// public-address refusal: it got past the ban.)
TEST(RelayFlood, BansAreCheckedForTheRoleTheHelloClaims) {
  TestServer server;
  server.start();
  const std::string public_ip_refusal = "error: Handshake Failed: You must use a public IP";
  struct Row {
    std::string banned;
    bool miner;
    std::string answer;  // empty: nothing at all
  };
  const std::vector<Row> rows = {
      {"client:127.0.0.1", false, ""},
      {"client:127.0.0.1", true, public_ip_refusal},
      {"127.0.0.1", true, ""},
      {"127.0.0.1", false, ""},
  };
  for (const auto& r : rows) {
    {
      std::lock_guard g(server.scorer.m);
      server.scorer.blocked = {r.banned};
    }
    ToolClient tool(server.endpoint);
    tool.send(hello_bytes(r.miner ? HelloOptions{.ip = "127.0.0.1", .port = 7000} : HelloOptions{}));
    const std::string got = as_text(tool.read_to_end());
    const std::string what = r.banned + (r.miner ? " / miner hello" : " / tool hello");
    if (r.answer.empty())
      EXPECT_TRUE(got.empty()) << what;
    else
      EXPECT_NE(got.find(r.answer), std::string::npos) << what << ": " << got;
  }
}

// A peer that makes the node warn on every frame gets one line a second,
// and that line says how many were left out before it.
TEST(WarningGate, OneLineAnIntervalCarryingTheCountLeftOut) {
  WarningGate gate{1s};
  const auto t0 = WarningGate::Clock::time_point{} + 10s;
  const std::vector<std::pair<WarningGate::Clock::duration, std::optional<std::uint64_t>>> rows = {
      {0ms, 0}, {100ms, std::nullopt}, {999ms, std::nullopt}, {1000ms, 2}, {1500ms, std::nullopt}, {5000ms, 1},
  };
  for (const auto& [at, admitted] : rows)
    EXPECT_EQ(gate.admit(t0 + at), admitted) << std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// The command whose count reaches the flood limit is answered before the
// charge drops its connection: its work was done, so its sender is told so
// rather than seeing the link fail (and paying again when it retries). The
// scorer here drops the connections of the charged address, as a real one
// does once the score is high enough.
TEST(RelayFlood, TheCommandThatReachesTheLimitIsAnsweredBeforeTheDrop) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  TestServer& server = node.server;
  server.scorer.on_charge = [&](const std::string& ip, IpPenaltyReason reason) {
    if (reason != IpPenaltyReason::RpcFloodAttack) return;
    for (const auto& e : server.registry.entries())
      if (e.ip == chain::ip_to_binary16(ip)) server.registry.remove_peer_connections(e.stream);
  };
  const std::uint8_t difficulty = static_cast<std::uint8_t>(protocol::CommandCode::difficulty);
  // A miner peer: one connection carries every command.
  MinerPeer p(server, "127.0.0.2", shared_key(2));
  for (std::uint32_t i = 1; i < kFloodLimit60s; ++i) ASSERT_NE(p.send_frame(difficulty, {}), "no reply") << i;
  EXPECT_NE(p.send_frame(difficulty, {}), "no reply") << "the command that reached the limit was answered";
  EXPECT_TRUE(p.ended_by_node()) << "and the connection dropped after it";
  // A tool: a session for each command, counted under its address.
  for (std::uint32_t i = 1; i < kFloodLimit60s; ++i) {
    ToolClient tool(server.endpoint);
    ASSERT_TRUE(tool.call(difficulty).has_value()) << i;
  }
  ToolClient last(server.endpoint);
  auto answered = last.call(difficulty);
  EXPECT_TRUE(answered && !answered->empty()) << "the tool command that reached the limit was answered";
  // The charge follows the reply.
  EXPECT_TRUE(eventually([&] { return server.scorer.count(IpPenaltyReason::RpcFloodAttack) == 2; }, 30s));
  std::lock_guard g(server.scorer.m);
  std::vector<std::string> flooded;
  for (const auto& [ip, role, reason] : server.scorer.charged)
    if (reason == IpPenaltyReason::RpcFloodAttack) flooded.push_back(ip + " " + role);
  EXPECT_EQ(flooded, (std::vector<std::string>{"127.0.0.2 miner", "127.0.0.1 client"}));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// Registry pages and cell lists between nodes are free up to what one sync
// needs on a link (5 here) and counted past it; a new link starts afresh.
// A tool's are counted from the first.
TEST(RelayFlood, RegistryRequestsPastWhatOneSyncNeedsAreCounted) {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  TestServer& server = node.server;
  server.ctx.limits.registry_requests_per_link = 5;
  const base::Bytes bucket{0, 0};
  const auto page = peers::encode_page_request({{}, 0, 1});
  {
    MinerPeer p(server, "127.0.0.2", shared_key(2));
    for (int i = 0; i < 4; ++i) ASSERT_NE(p.send_frame(60, bucket), "no reply") << i;
    ASSERT_NE(p.send_frame(59, page), "no reply");
    EXPECT_EQ(flood_count(server, "miner:127.0.0.2:rpc"), 0u) << "one sync's worth is free";
    for (int i = 0; i < 3; ++i) ASSERT_NE(p.send_frame(i % 2 ? 59 : 60, i % 2 ? page : bucket), "no reply") << i;
    EXPECT_EQ(flood_count(server, "miner:127.0.0.2:rpc"), 3u) << "past it each request counts";
  }
  // The node lets the closed link go once its command loop sees the end;
  // until then the same miner's new link would be refused as a second one.
  ASSERT_TRUE(test::eventually([&] { return server.registry.miner_entries().empty(); }, 30s))
      << "the closed link is still registered";
  MinerPeer again(server, "127.0.0.2", shared_key(2));
  ASSERT_NE(again.send_frame(60, bucket), "no reply");
  EXPECT_EQ(flood_count(server, "miner:127.0.0.2:rpc"), 3u) << "a new link starts afresh";
  ToolClient tool(server.endpoint);
  ASSERT_TRUE(tool.call(60, bucket).has_value());
  EXPECT_EQ(flood_count(server, "client:127.0.0.1"), 1u);
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
