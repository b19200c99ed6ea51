// The node session against a real TCP server: the hello as written, every
// failure text of the answer and the reply, the reply id check, the bounded
// connect; and the endpoint list from the settings.
#include "client/node_session.hpp"

#include <gtest/gtest.h>

#include "chain/crypto/skein.hpp"
#include "client/scripted_node.hpp"

namespace tarnwickfell::client {
namespace {

using test::Peer;
using test::ScriptedNode;

// These bytes follow the command byte in the request and the 0xFF byte in the reply header, so a
// correct reply starts ff 01 02 03.
constexpr protocol::RequestId kId{0x01, 0x02, 0x03};

// Key 0 plays the tool and key 1 the node throughout, so a mix-up of the two sides shows as a
// failed check.
WalletKeys tool_keys() {
  const auto& key = test::rule_key(0);
  return WalletKeys{base::hex_lower(key.public_key), base::SecretString(test::private_hex(key))};
}

// The id is fixed to kId so that a script can build its reply without first parsing the request.
NodeCall call_to(const ScriptedNode& node, std::uint64_t command = 2, std::string input = "") {
  return NodeCall{tool_keys(), std::move(input), *parse_endpoint_text(node.endpoint()), command, kId};
}

// Short enough for the time-out cases, long enough for a loaded machine.
SessionLimits quick() { return SessionLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)}; }

// A failed ASSERT returns from this helper alone; the script that called it goes on with its next
// step.
void accept_hello(Peer& p) { ASSERT_TRUE(p.accept_client_hello()); }

TEST(NodeSession, HelloRequestAndReply) {
  // Declared before the node so that they outlive the script that fills them. Both are filled
  // before the reply is written, so they are complete once the call has returned.
  base::Bytes hello, request;
  ScriptedNode node({[&](Peer& p) {
    ASSERT_TRUE(p.read_exact(protocol::kPeerHelloSize, &hello));
    p.write(Peer::answer(protocol::kClientVerdict, test::rule_key(1)));
    // The request is one command byte, three id bytes and a four-byte number. The input "+7"
    // becomes 7, sent in little-endian order as 07 00 00 00, behind the command 9.
    ASSERT_TRUE(p.read_exact(8, &request));
    p.write(test::reply_frame(kId, base::as_bytes(std::string_view("abc"))));
  }});
  const auto payload = node_call_blocking(call_to(node, 9, "+7"), quick());
  ASSERT_TRUE(payload.has_value()) << payload.error().text;
  EXPECT_EQ(*payload, (base::Bytes{'a', 'b', 'c'}));

  const auto decoded = protocol::decode_peer_hello(hello);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->magic, protocol::kHelloMagic);
  EXPECT_EQ(decoded->public_key, test::rule_key(0).public_key);
  EXPECT_TRUE(chain::verify_signature_raw_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                              base::hex_lower(decoded->signature), decoded->public_key));
  // The hello carries the sender's clock in seconds; five seconds of slack cover the time the
  // exchange itself takes.
  EXPECT_NEAR(static_cast<double>(decoded->clock), static_cast<double>(std::time(nullptr)), 5.0);
  // The hello is 1587 bytes long, so 18 bytes remain from offset 1569, and all of them must be
  // zero: 36 hex digits.
  EXPECT_EQ(base::hex_lower(base::ByteView(hello).subspan(1569)), std::string(36, '0'));
  EXPECT_EQ(request, (base::Bytes{9, 1, 2, 3, 7, 0, 0, 0}));
}

// A scripted node and the exact failure the caller must see. The command differs from 2 only where
// the request itself is to be refused.
struct FailureCase {
  std::string name;
  test::Script script;
  SessionFailure expected;
  std::uint64_t command = 2;
};

TEST(NodeSession, FailureTexts) {
  const auto& node_key = test::rule_key(1);
  // This answer is wrong twice, in its verdict and in its key. Getting the key's failure shows
  // that the key is tested first.
  base::Bytes bad_key_answer = Peer::answer(protocol::kMinerVerdict, node_key);
  bad_key_answer[668] ^= 0xFF;  // the key's header byte: no wallet key any more
  const std::string refusal = "error: Invalid Handshake: Signature Failed";
  // Most scripts read the whole 1587-byte hello first, because closing a socket with unread data
  // can reset the connection and lose the answer. How the peer ends matters: one that closes early
  // gives UnexpectedEof, one that stays silent gives TimedOut. A refusal text is reported only
  // after the close, so the same text on an open connection times out. A length of 67108865, one
  // over the limit, is refused although no payload follows.
  const std::vector<FailureCase> cases = {
      {"miner verdict", [&](Peer& p) { p.read_exact(1587); p.write(Peer::answer(protocol::kMinerVerdict, node_key)); },
       {FailureCategory::Other, "Handshake failed: Invalid response"}},
      {"key tested before magic", [&](Peer& p) { p.read_exact(1587); p.write(bad_key_answer); },
       {FailureCategory::InvalidData, "Handshake returned an invalid public key"}},
      {"bad signature", [&](Peer& p) {
         // Verdict and key are right here and a single bit at offset 10 is flipped, so only the
         // signature check can refuse this answer.
         p.read_exact(1587);
         auto a = Peer::answer(protocol::kClientVerdict, node_key);
         a[10] ^= 1;
         p.write(a);
       }, {FailureCategory::Other, "Handshake failed: Invalid response"}},
      {"refusal text", [&](Peer& p) { p.read_exact(1587); p.write(std::string("\0\0 \n", 4) + refusal + "\n\0"); },
       {FailureCategory::Other, refusal}},
      {"duplicate text", [&](Peer& p) { p.read_exact(1587); p.write(std::string(kDuplicateConnectionText)); },
       {FailureCategory::Other, std::string(kDuplicateConnectionText)}},
      {"refusal with escapes", [&](Peer& p) { p.read_exact(1587); p.write("error: \x1b[2Jgone"); },
       {FailureCategory::Other, "error: \\x1b[2Jgone"}},
      {"refusal kept open", [&](Peer& p) { p.read_exact(1587); p.write(refusal); p.wait_for_close(); },
       {FailureCategory::TimedOut, "Timed out waiting for handshake response"}},
      {"ten letters", [&](Peer& p) { p.read_exact(1587); p.write("abcdefghij"); },
       {FailureCategory::UnexpectedEof,
        "Incomplete handshake response: received 10 of 1565 bytes. Text='abcdefghij' Hex='6162636465666768696a'"}},
      {"closed at once", [&](Peer& p) { p.read_exact(1587); },
       {FailureCategory::UnexpectedEof, "Peer closed handshake without sending a response"}},
      {"reply id of another request", [&](Peer& p) { accept_hello(p); p.read_exact(4); p.write(test::reply_frame({9, 9, 9}, {})); },
       {FailureCategory::InvalidData, "RPC reply does not answer this request: header ff090909, expected ff010203"}},
      {"no reply header", [&](Peer& p) { accept_hello(p); p.wait_for_close(); },
       {FailureCategory::TimedOut, "Timed out waiting for RPC reply header"}},
      {"no reply length", [&](Peer& p) { accept_hello(p); p.write(base::Bytes{0xFF, 1, 2, 3}); p.wait_for_close(); },
       {FailureCategory::TimedOut, "Timed out waiting for RPC reply length"}},
      {"short payload", [&](Peer& p) {
         // The frame announces five bytes and carries two. The connection stays open, so the
         // reader waits for the other three until its time runs out.
         accept_hello(p);
         p.write(test::reply_frame(kId, base::Bytes{1, 2}, 5));
         p.wait_for_close();
       }, {FailureCategory::TimedOut, "Timed out waiting for RPC reply payload"}},
      {"end inside the length", [&](Peer& p) { accept_hello(p); p.write(base::Bytes{0xFF, 1, 2, 3, 0}); },
       {FailureCategory::UnexpectedEof, "early eof"}},
      {"payload too large", [&](Peer& p) { accept_hello(p); p.write(test::reply_frame(kId, {}, 67108865)); p.wait_for_close(); },
       {FailureCategory::InvalidData, "RPC reply payload too large: len=67108865 max=67108864"}},
      {"builder refusal after the hello", [&](Peer& p) { accept_hello(p); p.wait_for_close(); },
       {FailureCategory::InvalidInput, "Unsupported standalone RPC command: 3"}, 3},
  };
  for (const auto& c : cases) {
    // Each case has its own node with a single script, so nothing left over from one connection
    // reaches the next.
    ScriptedNode node({c.script});
    const auto result = node_call_blocking(call_to(node, c.command), quick());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().text;
  }
}

TEST(NodeSession, EmptyPayloadAndConnectFailures) {
  {
    // A reply of length zero is a success with no bytes, not a failure; what it means is left to
    // the caller.
    ScriptedNode node({[](Peer& p) { accept_hello(p); p.read_exact(4); p.write(test::reply_frame(kId, {})); }});
    const auto empty = node_call_blocking(call_to(node), quick());
    ASSERT_TRUE(empty.has_value()) << empty.error().text;
    EXPECT_TRUE(empty->empty());
  }
  // Nobody listens: the system's text, nothing else tried.
  std::uint16_t closed_port = 0;
  { ScriptedNode gone({}); closed_port = gone.port(); }
  // The port belonged to a node that has just been destroyed, so nothing listens there and the
  // loopback interface refuses at once instead of timing out.
  NodeCall call{tool_keys(), "", asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), closed_port), 2, kId};
  const auto refused = node_call_blocking(std::move(call), quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().category, FailureCategory::System);
  EXPECT_EQ(refused.error().text, "Connection refused");
  // An own public key that is no wallet key: nothing is sent after the connect.
  {
    ScriptedNode node({[](Peer& p) { p.wait_for_close(); }});
    NodeCall wrong_key = call_to(node);
    // The key is replaced after the call was built, so everything else in it is still valid.
    std::get<WalletKeys>(wrong_key.wallet).public_key = "00";
    const auto result = node_call_blocking(std::move(wrong_key), quick());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (SessionFailure{FailureCategory::InvalidData, "Invalid wallet public key"}));
  }
  // A bad private key is refused before any connection.
  ScriptedNode untouched({[](Peer&) {}});
  // "zz" has no hex digits. The count of accepted connections at the end shows that the key was
  // parsed before any connect.
  NodeCall bad = call_to(untouched);
  std::get<WalletKeys>(bad.wallet).private_key = base::SecretString("zz");
  const auto key_refused = node_call_blocking(std::move(bad), quick());
  ASSERT_FALSE(key_refused.has_value());
  EXPECT_EQ(key_refused.error().text, "Invalid hex string for private key");
  EXPECT_EQ(untouched.accepted(), 0);
}

TEST(NodeSession, EndpointListFromTheSettings) {
  config::NodeSettings settings;
  settings.testnet_rpc_port = "24000";
  // One entry for each rule: blanks are trimmed and the default port added; the private address is
  // dropped; a bracketed IPv6 address keeps its own port; an unreadable port drops its entry; a
  // name is resolved.
  settings.piggyback = {" 203.0.113.5 ", "10.0.0.7", "[2001:db8::5]:9000", "198.51.100.9:notaport", "node.example"};
  // Stands in for DNS, so the test needs no network. Of the two addresses for the name, the
  // loopback one must be dropped.
  const auto resolver = [](const std::string& host) {
    std::vector<asio::ip::address> out;
    if (host == "node.example") {
      out.push_back(asio::ip::make_address("127.0.0.1"));
      out.push_back(asio::ip::make_address("203.0.113.7"));
    }
    return out;
  };
  // The results keep the order of the settings.
  EXPECT_EQ(resolve_node_address(settings, resolver),
            (std::vector<std::string>{"203.0.113.5:24000", "[2001:db8::5]:9000", "203.0.113.7:24000"}));
  // An unreadable default port empties the whole list, even though the one entry names its own
  // port.
  settings.testnet_rpc_port = "abc";
  settings.piggyback = {"203.0.113.5:24000"};
  EXPECT_TRUE(resolve_node_address(settings, resolver).empty());
}

}  // namespace
}  // namespace tarnwickfell::client

namespace tarnwickfell::client {
namespace {

// A listener that never accepts, its queue filled: further connection
// attempts get no answer, so only the connect limit ends the wait.
TEST(NodeSession, ConnectAttemptIsBounded) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Even with a backlog of 0, Linux holds a completed connection in the queue, so the queue has to
  // be filled before attempts go unanswered.
  ASSERT_EQ(::listen(listener, 0), 0);
  // The port was left at 0 for the system to choose, so it is read back here for the fillers and
  // the call.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  // The sockets are non-blocking, so the connects that get no answer return at once. They stay
  // open during the call, since closing them could free the queue.
  for (int i = 0; i < 4; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  // Gives the first handshakes time to finish, so the queue is full when the call starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  NodeCall call{tool_keys(), "", asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), ntohs(addr.sin_port)), 2, kId};
  const auto result = node_call_blocking(std::move(call), SessionLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  // Closed before the checks, because a failed ASSERT returns at once and would leave the sockets
  // open for the rest of the program.
  for (int s : fillers) ::close(s);
  ::close(listener);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (SessionFailure{FailureCategory::TimedOut, "Timed out connecting to node"}));
}

}  // namespace
}  // namespace tarnwickfell::client
