// The request server on real sockets with a real tool client: the hello and
// its refusals, one request per tool connection, stalled fields, bad calls,
// flood charging and reply routing.
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "rpc/miner_peer.hpp"
#include "store/block_file.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using peers::IpPenaltyReason;

TEST(ServerHello, ToolGetsAVerifiedClientAnswerAndOneReply) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  auto answer = tool.open();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 0xEC);
  EXPECT_EQ((*answer)[1], 0xAF);
  auto decoded = protocol::decode_hello_answer(*answer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->public_key, node_key().public_key);
  EXPECT_TRUE(chain::verify_signature_raw_key(protocol::hello_signed_message(protocol::kClientVerdict),
                                              base::hex_lower(decoded->signature), decoded->public_key));
  EXPECT_TRUE(server.registry_size_becomes(1));
  EXPECT_EQ(server.registry.count_incoming_connections(), 1u);

  tool.send(protocol::encode_request_frame(2, {1, 2, 3}));
  auto reply = tool.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, (protocol::RequestId{1, 2, 3}));
  EXPECT_EQ(reply->payload, (base::Bytes{0, 0, 0, 0}));
  // One request per tool connection: a second one is never answered.
  tool.send(protocol::encode_request_frame(2, {4, 5, 6}));
  EXPECT_TRUE(tool.read_to_end().empty());
  EXPECT_TRUE(server.registry_size_becomes(0));
}

struct Refusal {
  std::string name;
  HelloOptions hello;
  std::uint8_t incoming_limit;
  std::string text;
  bool id_zero;
  bool charged = false;  // a hello no honest caller sends costs a bad call
};

TEST(ServerHello, RefusalsCarryTheirTextsAndIds) {
  const std::string clock_prefix =
      "error: Handshake Failed: The time on your computer must be within 1 second of the time of our server. Your "
      "local time: ";
  const std::vector<Refusal> cases = {
      {"magic", {.magic = {0xAC, 0xEE}}, 10, "error: Invalid Handshake: Signature Failed", true, true},
      {"ipv6 advertised", {.ip = "2001:db8::1", .port = 7000}, 10, "error: Invalid advertised endpoint.", false, true},
      {"no incoming places", {}, 0, "error: Sorry all our connections are filled. Please try again later.", false},
      {"clock", {.clock_offset = 5}, 10, clock_prefix, false},
      {"private miner address",
       {.ip = "192.168.1.5", .port = 7000},
       10,
       "error: Handshake Failed: You must use a public IP, and your computer must be accessible by others. Please "
       "check your configuration, firewall settings, or NAT settings.",
       false},
      {"signature", {.bad_signature = true}, 10, "error: Handshake failed: Invalid handshake", false, true},
  };
  TestServer server;
  server.start();
  for (const auto& c : cases) {
    const auto charged_before = server.scorer.count(IpPenaltyReason::BadRpcCall);
    server.incoming_limit = c.incoming_limit;
    ToolClient tool(server.endpoint);
    tool.send(hello_bytes(c.hello));
    auto reply = tool.read_reply();
    ASSERT_TRUE(reply) << c.name;
    const std::string text = as_text(reply->payload);
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.name;
    if (c.id_zero) {
      EXPECT_EQ(reply->id, (protocol::RequestId{0, 0, 0})) << c.name;
    }
    EXPECT_TRUE(tool.read_to_end().empty()) << c.name;  // then the node shuts the connection
    EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), charged_before + (c.charged ? 1 : 0)) << c.name;
  }
  EXPECT_EQ(server.registry.size(), 0u);
}

// The node's clock stands still at the wrap of the 32-bit seconds: a caller
// one second either side of it agrees, two seconds do not. A moving clock
// would let a second pass between the hello and its check.
TEST(ServerHello, ClockWrapsAroundAndOneSecondIsAccepted) {
  TestServer server;
  server.ctx.clock = [] { return std::uint32_t{0}; };
  server.start();
  for (std::uint32_t caller : {0xFFFFFFFFu, 0u, 1u}) {
    ToolClient tool(server.endpoint);
    auto answer = tool.open({.clock = caller});
    ASSERT_TRUE(answer) << caller;
  }
  for (std::uint32_t caller : {0xFFFFFFFEu, 2u}) {
    ToolClient tool(server.endpoint);
    tool.send(hello_bytes({.clock = caller}));
    auto reply = tool.read_reply();
    ASSERT_TRUE(reply) << caller;
    EXPECT_TRUE(as_text(reply->payload).starts_with("error: Handshake Failed: The time on your computer")) << caller;
  }
}

TEST(ServerHello, SecondConnectionUnderARegisteredAddressGetsTheBareText) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  const auto local = tool.socket.local_endpoint();
  // Someone already holds this address and port in the registry.
  auto holder = server.spare_stream();
  ASSERT_TRUE(server.registry.with_write_lock([&] {
    return server.registry.register_connection_locked(local.address().to_string(), test::address_text(1), holder,
                                                      local.port(), peers::ConnectionDirection::Incoming,
                                                      peers::PeerRole::Client);
  }));
  tool.send(hello_bytes({}));
  EXPECT_EQ(as_text(tool.read_to_end()),
            "The connection is already in the connection manager Please wait 10 minutes and try again");
}

// A hello that has not all arrived when the connection is taken is read
// after the ban lookup, its signature checked in a trip of its own: the same
// answers as a hello that came with the connection.
TEST(ServerHello, AHelloStillOnItsWayIsCheckedTheSameWay) {
  TestServer server;
  server.start();
  for (const bool bad_signature : {false, true}) {
    ToolClient tool(server.endpoint);
    const auto hello = hello_bytes({.bad_signature = bad_signature});
    tool.send(base::ByteView(hello).first(100));
    std::this_thread::sleep_for(50ms);  // the server has looked at what came
    tool.send(base::ByteView(hello).subspan(100));
    if (bad_signature) {
      auto reply = tool.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(as_text(reply->payload), "error: Handshake failed: Invalid handshake");
      EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), 1u);
    } else {
      auto answer = tool.read_exact(protocol::kPeerHelloAnswerSize);
      ASSERT_TRUE(answer);
      EXPECT_EQ((*answer)[0], 0xEC);
    }
  }
}

TEST(ServerHello, BlockedSourceAndShortHelloGetNothing) {
  TestServer server;
  server.start();
  {
    ToolClient tool(server.endpoint);
    auto hello = hello_bytes({});
    hello.pop_back();
    tool.send(hello);
    tool.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_TRUE(tool.read_to_end().empty());
  }
  server.scorer.blocked.insert("127.0.0.1");
  ToolClient tool(server.endpoint);
  tool.send(hello_bytes({}));
  EXPECT_TRUE(tool.read_to_end().empty());
  EXPECT_EQ(server.registry.size(), 0u);
}

// One site holds a whole IPv6 /64, so its hellos share one group there; a
// mapped IPv4 address is its IPv4 address.
TEST(ServerHello, PendingHellosAreGroupedByAddressAndIpv6Slash64) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"198.18.0.7", "198.18.0.7"},
      {"::ffff:198.18.0.7", "198.18.0.7"},
      {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
  };
  for (const auto& [address, group] : rows)
    EXPECT_EQ(pending_source_group(asio::ip::make_address(address)), group) << address;
}

TEST(CommandLoop, StalledFieldEndsTheConnectionAndItsEntry) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  ASSERT_TRUE(tool.open());
  ASSERT_TRUE(server.registry_size_becomes(1));
  const base::Bytes partial{9, 1, 2, 3, 0x05, 0x00};  // block_by_height with half its height
  tool.send(partial);
  EXPECT_TRUE(tool.read_to_end().empty());  // no reply, then the close
  EXPECT_TRUE(server.registry_size_becomes(0));
}

// Tools waiting for their command at once: the one served first leaves the
// waits, and the idle one behind it is still ended by its own deadline.
TEST(CommandLoop, AnIdleToolBehindAServedOneIsEndedAtItsDeadline) {
  TestServer server;
  server.ctx.limits.client_idle_timeout = 1s;
  server.start();
  ToolClient served(server.endpoint);
  ASSERT_TRUE(served.open());
  ToolClient idle(server.endpoint);
  ASSERT_TRUE(idle.open());
  ASSERT_TRUE(server.registry_size_becomes(2));
  served.send(protocol::encode_request_frame(2, {1, 2, 3}));
  auto reply = served.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, (protocol::RequestId{1, 2, 3}));
  // Far longer than the idle limit: a busy machine is slow, not wrong.
  pollfd ready{idle.socket.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "the idle tool was never ended";
  std::array<std::uint8_t, 1> byte{};
  std::error_code ec;
  EXPECT_EQ(idle.socket.read_some(asio::buffer(byte), ec), 0u);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_TRUE(server.registry_size_becomes(0));
}

TEST(CommandLoop, BadCallsAreChargedAndClosed) {
  TestServer server;
  server.start();
  for (std::uint8_t bad : {0, 3, 29, 61, 254}) {
    ToolClient tool(server.endpoint);
    ASSERT_TRUE(tool.open());
    tool.send(base::Bytes{bad, 2, 0, 0, 0});
    EXPECT_TRUE(tool.read_to_end().empty()) << int(bad);
  }
  EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), 5u);
  EXPECT_TRUE(server.registry_size_becomes(0));
}

TEST(CommandLoop, UnknownTransactionKindIsAnsweredThenClosed) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  ASSERT_TRUE(tool.open());
  tool.send(base::Bytes{8, 1, 1, 1, 0xEE, 2, 0, 0, 0});
  auto reply = tool.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(as_text(reply->payload), "error: No such transaction type");
  EXPECT_TRUE(tool.read_to_end().empty());
  EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), 1u);
}

TEST(CommandLoop, SubmissionsWaitingOnABlockSaveLeaveHellosAndLookupsAnswered) {
  // A submission's check waits for a running block save to end. Submissions
  // held so, more of them than the node has blocking threads, must not keep
  // another tool's hello and lookup waiting behind them.
  TestServer server;
  std::mutex m;
  std::condition_variable cv;
  bool saved = false;
  std::atomic<int> waiting{0};
  std::atomic<bool> gave_up{false};
  server.ctx.submit_transaction = [&](std::uint8_t, base::ByteView) {
    ++waiting;
    std::unique_lock l(m);
    if (!cv.wait_for(l, 20s, [&] { return saved; })) gave_up = true;
    return std::string("successful_broadcast: true");
  };
  // Ends the save on every path, before the server joins its threads.
  struct SaveEnds {
    std::mutex& m;
    std::condition_variable& cv;
    bool& saved;
    void now() {
      std::lock_guard l(m);
      saved = true;
      cv.notify_all();
    }
    ~SaveEnds() { now(); }
  } save_ends{m, cv, saved};
  server.start();

  base::Bytes transfer{2};
  transfer.resize(static_cast<std::size_t>(store::tx_record_length(2)), 0x11);
  std::vector<std::unique_ptr<ToolClient>> submitters;
  for (std::uint8_t i = 0; i < 6; ++i) {
    // Each from an address of its own: a second connection of one source is
    // another matter.
    submitters.push_back(std::make_unique<ToolClient>(server.endpoint, asio::ip::make_address_v4(0x7F000010u + i)));
    ASSERT_TRUE(submitters.back()->open());
    submitters.back()->send(protocol::encode_request_frame(8, {1, 2, i}, transfer));
  }
  ASSERT_TRUE(test::eventually([&] { return waiting >= 4; }));

  ToolClient lookup(server.endpoint, asio::ip::make_address("127.0.0.2"));
  EXPECT_TRUE(lookup.call(static_cast<std::uint8_t>(protocol::CommandCode::difficulty)))
      << "the lookup failed";
  EXPECT_FALSE(gave_up) << "the lookup was answered only once the submissions had given up waiting";
  save_ends.now();
  for (auto& submitter : submitters) {
    auto reply = submitter->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(as_text(reply->payload), "successful_broadcast: true");
  }
}

TEST(CommandLoop, TheTwoHundredFiftyFirstCommandInAMinuteChargesTheFloodPenalty) {
  TestServer server;
  server.start();
  for (int i = 0; i < 250; ++i) {
    ToolClient tool(server.endpoint);
    ASSERT_TRUE(tool.call(4)) << i;
  }
  EXPECT_EQ(server.scorer.count(IpPenaltyReason::RpcFloodAttack), 0u);
  ToolClient tool(server.endpoint);
  ASSERT_TRUE(tool.call(4));
  // Charged once its reply was written.
  EXPECT_TRUE(test::eventually([&] { return server.scorer.count(IpPenaltyReason::RpcFloodAttack) == 1u; }));
  // The counts restarted: the record holds the fresh window.
  auto counted = server.ctx.flood.counter("client:127.0.0.1");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->count_60s, 0u);
}

TEST(FloodCounter, ByteFormKeysAndEndedWindows) {
  EXPECT_EQ(encode_flood_counter({1, 2, 3, 4}),
            (base::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(flood_key("1.2.3.4", true, 28), "client:1.2.3.4");
  EXPECT_EQ(flood_key("1.2.3.4", false, 28), "miner:1.2.3.4:control:28");
  EXPECT_EQ(flood_key("1.2.3.4", false, 9), "miner:1.2.3.4:rpc");
  store::save_test::Chain c;
  auto tree = c.db.open_tree(kFloodTree);
  ASSERT_TRUE(tree->insert(base::as_bytes(std::string_view("old")), encode_flood_counter({100, 1, 100, 1})));
  ASSERT_TRUE(tree->insert(base::as_bytes(std::string_view("new")), encode_flood_counter({150, 1, 150, 1})));
  drop_expired_flood_records(c.db, 200);
  EXPECT_FALSE(*tree->contains(base::as_bytes(std::string_view("old"))));
  EXPECT_TRUE(*tree->contains(base::as_bytes(std::string_view("new"))));
}

// The recovery copy's counter under `key` (none when absent or unreadable).
template <class Tree>
std::optional<FloodCounter> stored_counter(Tree& tree, std::string_view key) {
  auto v = tree.get(base::as_bytes(key));
  if (!v || !*v) return std::nullopt;
  return decode_flood_counter(**v);
}

// The table counts in memory; the tree is its recovery copy: batches carry
// the counts and the dropping of ended windows to it, the last batch is
// written when the table goes, and a table made after a restart goes on
// from the copy (the 251st command across the restart is charged).
TEST(FloodTable, CountsReachTheTreeInBatchesAndOutliveARestart) {
  store::save_test::Chain c;
  auto tree = c.db.open_tree(kFloodTree);
  const auto stored = [&](std::string_view key) { return stored_counter(*tree, key); };
  ASSERT_TRUE(tree->insert(base::as_bytes(std::string_view("client:old")), encode_flood_counter({900, 1, 900, 1})));
  {
    FloodTable table(c.db);
    EXPECT_EQ(table.counter("client:old"), (FloodCounter{900, 1, 900, 1}));
    for (int i = 0; i < 249; ++i) EXPECT_FALSE(table.count("client:a", 1000)) << i;
    EXPECT_FALSE(table.counter("client:old")) << "its window ended";
    table.write_behind();
    EXPECT_EQ(stored("client:a"), (FloodCounter{1000, 249, 1000, 249}));
    EXPECT_FALSE(stored("client:old"));
    EXPECT_FALSE(table.count("client:a", 1001));
  }
  EXPECT_EQ(stored("client:a"), (FloodCounter{1000, 250, 1000, 250}));
  FloodTable restarted(c.db);
  EXPECT_TRUE(restarted.count("client:a", 1001));
  EXPECT_EQ(restarted.counter("client:a"), (FloodCounter{1001, 0, 1001, 0}));
}

// The command loop's counts never wait for the store: a due batch is handed
// over unwritten, no second one starts while it is out, and it writes the
// counts whenever it runs, even after the table went away.
TEST(FloodTable, ABatchHandedOverWritesTheCountsWhenItRuns) {
  store::save_test::Chain c;
  auto tree = c.db.open_tree(kFloodTree);
  const auto stored = [&](std::string_view key) { return stored_counter(*tree, key); };
  std::vector<std::function<void()>> handed;
  const FloodTable::BatchRunner hand_over = [&](std::function<void()> batch) { handed.push_back(std::move(batch)); };
  {
    FloodTable table(c.db, std::chrono::milliseconds(0));
    EXPECT_FALSE(table.count("client:a", 1000, hand_over));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_FALSE(stored("client:a")) << "the count wrote the batch itself";
    EXPECT_FALSE(table.count("client:a", 1000, hand_over));
    EXPECT_EQ(handed.size(), 1u) << "a second batch started while the first was out";
    handed[0]();
    EXPECT_EQ(stored("client:a"), (FloodCounter{1000, 2, 1000, 2}));
    EXPECT_FALSE(table.count("client:a", 1001, hand_over));
    ASSERT_EQ(handed.size(), 2u);
  }
  EXPECT_EQ(stored("client:a"), (FloodCounter{1000, 3, 1000, 3})) << "the last batch of the table";
  handed[1]();
  EXPECT_EQ(stored("client:a"), (FloodCounter{1000, 3, 1000, 3}));
}

TEST(CommandLoop, ReplyFramesResolveOnlyRequestsOfTheirOwnConnection) {
  TestServer server;
  server.start();
  MinerPeer peer(server, "127.0.0.2", verify::testing::shared_key(4));
  auto stream = server.registry.find_stream(peer.peer);
  ASSERT_TRUE(stream);
  // A request of another connection, and one of this connection.
  auto elsewhere = server.spare_stream();
  auto foreign = server.channels.register_response_channel(elsewhere, "peer", std::uint8_t{2});
  auto own = server.channels.register_response_channel(stream, "peer", std::uint8_t{2});
  const auto foreign_reply = protocol::encode_reply_frame(foreign.id, base::Bytes{7});
  const auto own_reply = protocol::encode_reply_frame(own.id, base::Bytes{1, 2, 3, 4});
  asio::write(peer.socket, asio::buffer(foreign_reply));
  asio::write(peer.socket, asio::buffer(own_reply));
  // The reply frames keep a peer's connection open: a request still works.
  EXPECT_EQ(peer.send_frame(4, {}).size(), 4u);
  EXPECT_EQ(own.receiver->size(), 1u);
  EXPECT_EQ(foreign.receiver->size(), 0u);
  // The answer to another connection's request awaits nothing here: a bad call.
  EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), 1u);
}

// A peer answers after the node's requester gave up: however late, a reply
// to an id the node issued on this connection is drained and never charged;
// only an id never issued here is a bad call. The node's windows are short
// so that "long after" passes quickly.
TEST(CommandLoop, LateRepliesToIssuedIdsAreNeverCharged) {
  TestServer server;
  server.channels = peers::ResponseChannelTable(server.io().get_executor(), {200ms, 200ms});
  server.start();
  MinerPeer peer(server, "127.0.0.2", verify::testing::shared_key(4));
  auto stream = server.registry.find_stream(peer.peer);
  ASSERT_TRUE(stream);
  enum class Asker { gave_up, timed_out, answered, never };
  struct Case {
    const char* name;
    Asker asker;
    bool wait_past_retirement;
    bool charged;
  };
  const Case cases[] = {
      {"the requester gave up a moment ago", Asker::gave_up, false, false},
      {"the requester gave up long ago", Asker::gave_up, true, false},
      {"the request's waiting time ran out long ago", Asker::timed_out, true, false},
      {"a second reply long after the first", Asker::answered, true, false},
      {"an id never issued on this connection", Asker::never, false, true},
  };
  for (const Case& c : cases) {
    const auto charged_before = server.scorer.count(IpPenaltyReason::BadRpcCall);
    protocol::RequestId id{0xEE, 0xEE, 0xEE};
    if (c.asker != Asker::never) {
      auto reg = server.channels.register_response_channel(stream, peer.peer, std::uint8_t{2});
      id = reg.id;
      const peers::ChannelKey key{stream->id(), id};
      if (c.asker == Asker::gave_up) server.channels.retire_response_channel(key);
      if (c.asker == Asker::answered) {
        asio::write(peer.socket, asio::buffer(protocol::encode_reply_frame(id, base::Bytes{1, 2, 3, 4})));
        ASSERT_TRUE(test::eventually([&] { return reg.receiver->size() == 1; })) << c.name;
      }
      if (c.wait_past_retirement) {
        ASSERT_TRUE(test::eventually([&] {
          return !server.channels.waiting_channel(key) && !server.channels.retired_not_expired(key);
        })) << c.name;
      }
    } else {
      ASSERT_FALSE(server.channels.issued({stream->id(), id})) << "the made-up id was drawn";
    }
    asio::write(peer.socket, asio::buffer(protocol::encode_reply_frame(id, base::Bytes{9, 9, 9, 9})));
    // Frames are served in order: once this request is answered the reply was read.
    EXPECT_EQ(peer.send_frame(4, {}).size(), 4u) << c.name;
    EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), charged_before + (c.charged ? 1 : 0)) << c.name;
  }
}

TEST(CommandLoop, OversizeReplyFrameEndsTheLoopWithItsText) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  ASSERT_TRUE(tool.open());
  ASSERT_TRUE(server.registry_size_becomes(1));
  base::Bytes frame{0xFF, 1, 1, 1, 0, 0, 0, 0};
  base::store_le<std::uint32_t>(frame.data() + 4, protocol::kMaxReplyPayload + 1);
  tool.send(frame);
  EXPECT_TRUE(tool.read_to_end().empty());
  EXPECT_TRUE(server.registry_size_becomes(0));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
