// The peer network over real sockets: the owner's signed block and unblock
// (commands 26, 27) refusing and admitting a source, command 55, the
// outbound hello against answers, refusals and stalling peers, and the
// height and block-hash requests with the genesis comparison over a real
// command loop.
#include "support/no_upkeep.hpp"
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "chain/address.hpp"
#include "peers/outbound_hello.hpp"
#include "peers/peer_queries.hpp"
#include "peers/reputation.hpp"
#include "rpc/query_rig.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

// Spawns the task on the given context and runs the context until it is out of work, so the result
// is ready when the future is read. An exception from the coroutine is rethrown by the final get.
// The restart lets one context serve several tasks in a row, as the two calls on a shared context
// at the end of the outbound hello test need; a stopped context would return from run at once.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  io.restart();
  return f.get();
}

// Builds the argument bytes for commands 26 and 27: the 16-byte binary form of the address, then
// the raw signature. The signature is made over the textual address, not over the 16 bytes placed
// in front of it.
base::Bytes ban_args(std::string_view ip, const chain::KeyPair& key) {
  base::Bytes args = chain::ip_to_binary16(ip);
  // The signing helper takes the private key as hex and its result is decoded from hex here,
  // because the arguments carry the signature as raw bytes.
  auto sig = *base::hex_decode(chain::sign_with_wallet_key(ip, base::hex_lower(base::ByteView(key.private_key))));
  args.insert(args.end(), sig.begin(), sig.end());
  return args;
}

// A tool connection from a chosen loopback source address.
struct SourcedClient {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // Binding before connecting fixes the source address the server sees, and port 0 leaves the
  // choice of port to the system. The hello goes out here, so the object is ready for answer_bytes
  // as soon as it is built.
  SourcedClient(const asio::ip::tcp::endpoint& server, const std::string& from) {
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect(server);
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto hello = hello_bytes({});
    asio::write(socket, asio::buffer(hello));
  }
  // Reads until the buffer is full or the connection fails, and drops the error on purpose. The
  // count alone tells the outcome: the full answer size for an admitted source, 0 for one that was
  // closed without an answer.
  std::size_t answer_bytes() {
    base::Bytes out(protocol::kPeerHelloAnswerSize);
    std::error_code ec;
    return asio::read(socket, asio::buffer(out), ec);
  }
};

TEST(PeerControl, SignedBlockRefusesTheSourceAndTheUnblockLiftsItAndSetupAckAnswers) {
  TestServer server;
  test::NoUpkeep upkeep;
  peers::Reputation rep(server.io().get_executor(), server.chain.db, server.registry, upkeep,
                        node_key().public_key);
  // Set before the server starts, so no connection is handled before this Reputation is in place.
  // The test asks the same object for the ban record.
  server.ctx.scorer = &rep;
  server.start();
  // Opens a new connection for each command. A missing reply becomes a text of its own, so it
  // shows up as a plain mismatch in the comparisons.
  auto call = [&](std::uint8_t command, base::ByteView args) {
    ToolClient tool(server.endpoint);
    auto r = tool.call(command, args);
    return r ? as_text(*r) : std::string("no reply");
  };
  EXPECT_EQ(call(26, ban_args("127.0.0.2", tool_key())), "error: Only the node owner can block a peer");
  EXPECT_FALSE(rep.ban_of("127.0.0.2"));
  EXPECT_EQ(SourcedClient(server.endpoint, "127.0.0.2").answer_bytes(), protocol::kPeerHelloAnswerSize);

  EXPECT_EQ(call(26, ban_args("127.0.0.2", node_key())), "blocked");
  // A signed block leaves a record equal to a default-built BanRecord; comparing with the optional
  // also fails if no record exists.
  EXPECT_EQ(rep.ban_of("127.0.0.2"), peers::BanRecord{});
  EXPECT_EQ(SourcedClient(server.endpoint, "127.0.0.2").answer_bytes(), 0u);  // refused, nothing sent

  EXPECT_EQ(call(27, ban_args("127.0.0.2", tool_key())), "error: Only the node owner can unblock a peer");
  EXPECT_EQ(call(27, ban_args("127.0.0.2", node_key())), "unblocked");
  EXPECT_EQ(SourcedClient(server.endpoint, "127.0.0.2").answer_bytes(), protocol::kPeerHelloAnswerSize);

  EXPECT_EQ(call(55, {}), "setup_complete_ack");
  server.stop();
}

// A peer that reads the hello and answers with fixed bytes, optionally
// dripping them, then closes.
struct FakePeer {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which endpoint() then reports. The acceptor listens
  // from construction, so a client may connect before the thread has reached accept.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  // Filled before the first answer byte is sent, so a caller that has received the whole answer
  // can look at the complete hello.
  base::Bytes hello_seen;
  // The thread is started in the constructor body, not in the initialiser list, because it uses
  // hello_seen, which is declared after the thread member.
  FakePeer(base::Bytes answer, std::chrono::milliseconds drip = {}) {
    thread = std::thread([this, answer = std::move(answer), drip] {
      std::error_code ec;
      auto s = acceptor.accept(ec);
      if (ec) return;
      hello_seen.resize(protocol::kPeerHelloSize);
      asio::read(s, asio::buffer(hello_seen), ec);
      if (drip.count() == 0) {
        asio::write(s, asio::buffer(answer), ec);
      } else {
        // Stops at the first failed write. Once the client has given up and closed, the remaining
        // bytes are not waited for, which keeps the join in the destructor short.
        for (std::size_t i = 0; i < answer.size() && !ec; ++i) {
          std::this_thread::sleep_for(drip);
          asio::write(s, asio::buffer(&answer[i], 1), ec);
        }
      }
      s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    });
  }
  // Joining blocks until the thread has accepted a connection and finished with it, so each
  // FakePeer must be connected to once or its destructor waits in accept.
  ~FakePeer() { thread.join(); }
  asio::ip::tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }
};

// Runs the outbound handshake against one scripted peer per table row. An empty expected text
// means the handshake must succeed, and the other rows compare the complete error text.
TEST(OutboundHello, JudgesAnswersRefusalsAndStallingPeers) {
  const auto& peer_key = verify::testing::shared_key(4);
  auto answers = *sign_node_answers(base::hex_lower(peer_key.public_key),
                                    base::hex_lower(base::ByteView(peer_key.private_key)));
  auto identity = *peers::sign_peer_hello(base::hex_lower(node_key().public_key),
                                          base::hex_lower(base::ByteView(node_key().private_key)));
  // One flipped bit spoils the answer while its leading bytes stay intact. The two kinds then fail
  // differently: the spoiled client answer is reported as an unexpected message, the spoiled miner
  // answer as a failed signature verification.
  auto bad_sig = answers.client;
  bad_sig[10] ^= 0x01;
  auto miner_bad_sig = answers.miner;
  miner_bad_sig[10] ^= 0x01;
  const std::string dup = "The connection is already in the connection manager Please wait 10 minutes and try again";
  base::Bytes bare_dup(dup.begin(), dup.end());
  // Two zero bytes in front and a newline behind surround the text. The expected error is the text
  // alone, so the handshake has to strip both.
  bare_dup.insert(bare_dup.begin(), {0, 0});
  bare_dup.push_back('\n');
  const std::string refusal = "error: Sorry all our connections are filled. Please try again later.";
  const std::string peer_address = *chain::format_short_address(*chain::short_address_from_public_key(peer_key.public_key));
  struct Case {
    const char* name;
    base::Bytes answer;
    std::string expected;  // empty: accepted
    std::chrono::milliseconds drip{};
  } cases[] = {
      {"FA CE", answers.miner, ""},
      {"EC AF", answers.client,
       "Handshake accepted as client, not miner. The remote node could not verify your advertised public endpoint is "
       "reachable."},
      {"EC AF, bad signature", bad_sig, "Handshake failed: unexpected response message ecaf"},
      {"FA CE, bad signature", miner_bad_sig, "Handshake failed: response signature verification failed"},
      {"refusal frame", protocol::encode_reply_frame({1, 2, 3}, base::as_bytes(refusal)), refusal},
      {"bare duplicate text", bare_dup, dup},
      {"bare other text", base::Bytes(refusal.begin(), refusal.end()),
       "Incomplete handshake response: received " + std::to_string(refusal.size()) + " of 1565 bytes"},
      {"1,000 bytes", base::Bytes(1000, 0x41), "Incomplete handshake response: received 1000 of 1565 bytes"},
      {"nothing", {}, "Peer closed handshake without sending a response"},
      {"drip", base::Bytes(40, 0x41), "Timed out waiting for handshake response from drip-peer after 0.6 seconds",
       std::chrono::milliseconds(50)},
  };
  for (auto& c : cases) {
    FakePeer peer(c.answer, c.drip);
    asio::io_context io;
    peers::OutboundHelloLimits limits;
    // The dripping peer sends 40 bytes 50 ms apart, about 2 seconds in all. Each byte arrives well
    // within 600 ms, so the row passes only if the deadline covers the whole answer and is not
    // renewed by each byte.
    limits.answer_deadline = 600ms;
    auto r = run_on(io, peers::outbound_handshake(peer.endpoint(), c.drip.count() ? "drip-peer" : "peer", identity,
                                                  {"0.0.0.0", "203.0.113.7:7000"}, unix_now(), limits));
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_EQ(r->peer_short_address, peer_address);
      // The hello: magic, then the advertised endpoint as its 18 last bytes.
      ASSERT_EQ(peer.hello_seen.size(), protocol::kPeerHelloSize);
      EXPECT_EQ(base::hex_lower(base::ByteView(peer.hello_seen).last(18)), "000000000000000000000000cb007107581b");
      auto hello = *protocol::decode_peer_hello(peer.hello_seen);
      // Checks the signature with the public key carried in the hello itself, over the message
      // derived from the hello magic.
      EXPECT_TRUE(chain::verify_signature_raw_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                                  base::hex_lower(hello.signature), hello.public_key));
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.expected) << c.name;
    }
  }
  // Settings refused before any socket.
  asio::io_context io;
  auto v6 = run_on(io, peers::outbound_handshake({asio::ip::make_address("::1"), 1}, "p", identity,
                                                 {"10.0.0.5", "203.0.113.7:7000"}, 0));
  EXPECT_EQ(v6.error().text, "Configured listen IP and remote peer IP use different address families");
  // The peer address is IPv6 here as well, so the listen address must be parsed before the address
  // families are compared. Only the start of the error text is checked.
  auto bad_listen = run_on(io, peers::outbound_handshake({asio::ip::make_address("::1"), 1}, "p", identity,
                                                         {"nonsense", "203.0.113.7:7000"}, 0));
  EXPECT_TRUE(bad_listen.error().text.starts_with("Invalid configured listen IP: "));
}

TEST(OutboundHello, EndpointFormsAndReplyFrameTexts) {
  // Without brackets the last colon has to separate the port, so both spellings must give the same
  // endpoint.
  EXPECT_EQ(peers::parse_socket_address("[2001:db8::1]:7000"), peers::parse_socket_address("2001:db8::1:7000"));
  EXPECT_EQ(peers::parse_socket_address("203.0.113.7").error(), "Invalid format");
  // 70000 does not fit in 16 bits, whose largest value is 65535.
  EXPECT_EQ(peers::parse_socket_address("203.0.113.7:70000").error(), "Invalid port");
  EXPECT_EQ(peers::parse_socket_address("[2001:db8::1:7000").error(), "Invalid IP address");
  EXPECT_TRUE(peers::parse_socket_address("203.0.113.7:+7000"));
  EXPECT_EQ(peers::reply_frame_text(protocol::encode_reply_frame({1, 2, 3}, base::as_bytes(std::string_view("hi")))), "hi");
  // The length bytes 2, 0 are little-endian for 2, which matches the two characters that follow.
  EXPECT_EQ(peers::reply_frame_text(base::Bytes{0xFF, 1, 2, 3, 2, 0, 'o', 'k'}), "ok");  // u16 length
  EXPECT_FALSE(peers::reply_frame_text(base::Bytes{0xFE, 1, 2, 3, 0, 0, 0, 0}));
}


TEST(PeerQueries, RemoteHeightMapsEveryOutcome) {
  // Short limits keep the case with no reply from slowing the test.
  const peers::QueryLimits fast{300ms, 300ms};
  {
    // Little-endian 10 27 00 00 is 0x2710, or 10000.
    QueryRig rig([](const base::Bytes&) { return base::Bytes{0x10, 0x27, 0, 0}; });
    EXPECT_EQ(rig.run(peers::remote_height(rig.link, fast)), 10000u);
  }
  {
    QueryRig rig([](const base::Bytes&) { return base::Bytes(8, 0); });
    EXPECT_EQ(rig.run(peers::remote_height(rig.link, fast)).error(), "Invalid height response length: expected 4, got 8");
  }
  {
    // Returning no value leaves the request unanswered, so the query has to end by its own time
    // limit.
    QueryRig rig([](const base::Bytes&) { return std::nullopt; });
    EXPECT_EQ(rig.run(peers::remote_height(rig.link, fast)).error(), "Timed out waiting for height response");
  }
}

TEST(PeerQueries, BlockHashVoteAndGenesisCompatibility) {
  const peers::QueryLimits fast{300ms, 300ms};
  const base::Bytes hash(32, 0xAB);
  const std::string hash_hex = base::hex_lower(hash);
  // The script captures this by reference, so each loop below chooses the next answer by assigning
  // to it before running a query.
  std::optional<base::Bytes> reply;
  QueryRig rig([&](const base::Bytes& request) -> std::optional<base::Bytes> {
    // Only an 8-byte request with command 42 is answered. A wrongly built request therefore
    // surfaces as a timeout in the rows that expect an answer.
    if (request.size() != 8 || request[0] != 42) return std::nullopt;
    return reply;
  });
  struct VoteCase {
    std::optional<base::Bytes> reply;
    std::expected<std::string, std::string> expected;
  } votes[] = {
      {hash, hash_hex},
      {text_bytes("  error: Node is syncing\n"), std::unexpected(std::string("error: Node is syncing"))},
      {base::Bytes(31, 0x01), std::unexpected(std::string("Invalid block hash vote length: expected 32, got 31"))},
      {text_bytes("error: a 32 byte text is an error"), std::unexpected(std::string("error: a 32 byte text is an error"))},
      {std::nullopt, std::unexpected(std::string("Timed out waiting for block hash vote at height 7"))},
  };
  for (const auto& v : votes) {
    reply = v.reply;
    EXPECT_EQ(rig.run(peers::request_block_hash_vote(rig.link, 7, fast)), v.expected);
  }
  EXPECT_TRUE(peers::is_node_syncing_reply("  error: Node is syncing\n"));
  // The syncing reply is matched as a whole after trimming, not by its beginning, so one extra
  // word makes it a different reply.
  EXPECT_FALSE(peers::is_node_syncing_reply("error: Node is syncing now"));

  using Local = std::expected<std::optional<std::string>, std::string>;
  const std::string p = rig.link.peer;
  const std::string other(64, '0');
  // The local side has three states: a hash, no genesis yet (an empty optional), or an error
  // reading it, which must be passed on unchanged. The height is the one attributed to the peer,
  // and it decides whether a missing block 0 is acceptable: at 0 it is, at 5 it is an error.
  struct GenesisCase {
    const char* name;
    Local local;
    std::optional<base::Bytes> reply;
    std::uint32_t height;
    std::string expected;  // empty: compatible
  } cases[] = {
      {"no local, peer empty: nothing asked", Local{std::nullopt}, std::nullopt, 0, ""},
      {"no local, peer has block 0", Local{std::nullopt}, hash, 1000, ""},
      {"no local, peer has no block 0", Local{std::nullopt}, text_bytes("error: Block 0 not found"), 1000,
       "peer " + p + " reports height 1000 but has no genesis"},
      {"local, peer at 0 without genesis", Local{hash_hex}, text_bytes("error: Block 0 not found"), 0, ""},
      {"local, peer above 0 without genesis", Local{hash_hex}, text_bytes("error: Block 0 not found"), 5,
       "peer " + p + " has no genesis while local chain already has one"},
      {"syncing peer", Local{hash_hex}, text_bytes("error: Node is syncing"), 5,
       "remote peer " + p + " is syncing; cannot verify genesis before sync"},
      {"same genesis", Local{hash_hex}, hash, 5, ""},
      {"other genesis", Local{other}, hash, 5,
       "incompatible genesis from peer " + p + ": local=" + other + " remote=" + hash_hex},
      {"unreadable local header", Local{std::unexpected(std::string("header unreadable"))}, hash, 5, "header unreadable"},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    // Taken before the query so that the row with both chains empty can prove that no request was
    // sent at all.
    const int before = rig.requests();
    auto r = rig.run(peers::genesis_compat(rig.link, c.height, c.local, fast));
    if (c.expected.empty()) {
      // The error is read only if the assertion fails, since the streamed part is not evaluated on
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    if (std::string_view(c.name).starts_with("no local, peer empty")) {
      EXPECT_EQ(rig.requests(), before) << c.name;
    }
  }
}

TEST(PeerControl, SetupAckMarksTheEntryOfTheConnectionWhicheverDirection) {
  QueryRig rig(nullptr, false);
  const auto hp = *peers::split_host_port(rig.link.peer);
  // The registration runs inside the registry's write lock, as the _locked method is called there.
  // The entry is made Outgoing although command 55 then arrives from the peer, which shows that
  // the acknowledgement finds its entry whatever the direction.
  ASSERT_TRUE(rig.server.registry.with_write_lock([&] {
    return rig.server.registry.register_connection_locked(hp.host, test::address_text(3), rig.link.stream, hp.port,
                                                          peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  }));
  // The second round repeats the acknowledgement on an entry already marked: the reply and the
  // entry's state must stay the same.
  for (int round = 0; round < 2; ++round) {
    asio::write(rig.scripted->peer, asio::buffer(protocol::encode_request_frame(55, {5, 5, 5}, {})));
    // 8 header bytes and the 18 characters of the reply text. The read waits for exactly this
    // many, so a shorter reply would leave it waiting.
    base::Bytes reply(8 + 18);
    asio::read(rig.scripted->peer, asio::buffer(reply));
    EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), "setup_complete_ack");
    auto entry = rig.server.registry.miner_entry_for_ip(chain::ip_to_binary16(hp.host));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->peer_setup_ack_received);
    EXPECT_FALSE(entry->ready);  // the other set-up steps are not done
  }
}

// Eight threads make 30 calls each for one address, so the counter must stand at 8 x 30 = 240. A
// lost update between threads would leave it lower. The same calls must not bring a flood penalty.
TEST(PeerControl, ConcurrentCommandsOfOneSourceAreAllCounted) {
  TestServer server;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) flood_protection(server.ctx, "198.51.100.9", true, 1);
    });
  // All threads must have finished before the counter is read, or the total would still be moving.
  for (auto& t : threads) t.join();
  auto v = server.ctx.flood.counter("client:198.51.100.9");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->count_60s, 240u);
  EXPECT_EQ(server.scorer.count(peers::IpPenaltyReason::RpcFloodAttack), 0u);
}

// The second entry has the lower height, 90 after 100, so the test tells the last one written from
// the highest one: the later write wins.
TEST(PeerQueries, SnapshotEntryKeepsOnlyTheLatest) {
  TestServer server;
  const std::string h1(64, 'a'), h2(64, 'b');
  ASSERT_TRUE(peers::snapshot_tree_entry(server.chain.db, 100, h1));
  ASSERT_TRUE(peers::snapshot_tree_entry(server.chain.db, 90, h2));
  auto v = server.chain.db.default_tree().get(base::as_bytes(std::string_view("snapshot")));
  // The outer check is for a successful read, the inner one for the key being present.
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(as_text(**v), "90:" + h2);
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
