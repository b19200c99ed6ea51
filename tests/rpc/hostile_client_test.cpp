// A hostile client of our own against the request server on real sockets:
// announced lengths that never come, sessions and connects that hold slots,
// and a peer the node has dropped. Beside each attack a normal tool from
// another address must still be answered, and only the attacker's own
// connections are refused or closed.
#include <asio/use_future.hpp>
#include <poll.h>

#include <fstream>
#include <future>

#include "peers/reputation.hpp"
#include "rpc/server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/peak_rss.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using peers::IpPenaltyReason;

const asio::ip::address kAttacker = asio::ip::make_address("127.0.0.2");
const asio::ip::address kHonest = asio::ip::make_address("127.0.0.1");
const asio::ip::address kSecondAttacker = asio::ip::make_address("127.0.0.3");
const asio::ip::address kThirdAttacker = asio::ip::make_address("127.0.0.4");
const std::string kSourceFull = "error: Sorry, too many connections from your address. Please try again later.";
constexpr std::uint32_t k64MiB = protocol::kMaxReplyPayload;
// What the node (this process) may add to its peak resident set while six
// peer links each announce a 64 MiB reply: the announced 384 MiB must not
// be taken before it arrives, nor kept while it is drained. AddressSanitizer
// adds its redzones, shadow and quarantine of freed blocks to the same
// allocations: twice the bound there, still far below what is announced.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRssBound = 96u << 20;
#else
constexpr std::size_t kRssBound = 48u << 20;
#endif

using test::peak_rss;
using test::reset_peak_rss;

void send_zeros(asio::ip::tcp::socket& socket, std::size_t n) {
  static const base::Bytes zeros(protocol::kReadPiece, 0);
  for (std::size_t left = n; left > 0;) {
    const std::size_t step = std::min(left, zeros.size());
    asio::write(socket, asio::buffer(zeros.data(), step));
    left -= step;
  }
}

base::Bytes reply_header(const protocol::RequestId& id, std::uint32_t length) {
  base::Bytes frame{0xFF, id[0], id[1], id[2], 0, 0, 0, 0};
  base::store_le<std::uint32_t>(frame.data() + 4, length);
  return frame;
}

// A request's reply, waited for on the node's executor; none when the
// request failed or `limit` passed.
std::optional<base::Bytes> await_reply(TestServer& server, const peers::Registration& reg, protocol::Duration limit) {
  return asio::co_spawn(server.io(), reg.receiver->receive(limit), asio::use_future).get();
}

// Whether the socket has something to read (bytes or its end) within
// `seconds`; Asio's blocking reads wait past SO_RCVTIMEO, poll does not.
bool readable_within(asio::ip::tcp::socket& socket, int seconds) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, seconds * 1000) > 0;
}

// True when the node ends the connection (end of stream or reset) before
// any byte and within `seconds`; false when bytes come or the time runs out.
bool node_closes(ToolClient& c, int seconds = 5) {
  if (!readable_within(c.socket, seconds)) return false;
  std::array<std::uint8_t, 64> buf{};
  std::error_code ec;
  const std::size_t n = c.socket.read_some(asio::buffer(buf), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

// The text of a refusal sent before the connection's hello was read.
std::string refusal_text(ToolClient& c) {
  auto reply = c.read_reply();
  return reply ? as_text(reply->payload) : std::string("no reply");
}

bool pending_becomes(TestServer& server, std::size_t n) {
  return test::eventually([&] { return server.ctx.pending_hellos.in_progress() == n; });
}

// A miner link the node dialled to an attacker's address, served by the
// node's command loop; `ended` is set when that loop returns.
struct DialledPeer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket socket{io};
  protocol::SharedStream stream;
  std::string peer;
  std::shared_ptr<std::promise<void>> ended_promise = std::make_shared<std::promise<void>>();
  std::future<void> ended = ended_promise->get_future();

  DialledPeer(TestServer& server, const asio::ip::address& at, std::uint8_t wallet_seed)
      : acceptor(io, {at, 0}) {
    asio::ip::tcp::socket dialled(server.io());
    dialled.connect(acceptor.local_endpoint());
    socket = acceptor.accept();
    const std::uint16_t port = acceptor.local_endpoint().port();
    peer = at.to_string() + ":" + std::to_string(port);
    stream = protocol::make_shared_stream(std::move(dialled));
    stream->set_read_timeout(server.ctx.limits.field_read_timeout);
    EXPECT_TRUE(server.registry.with_write_lock([&] {
      return server.registry.register_connection_locked(at.to_string(), test::address_text(wallet_seed), stream, port,
                                                        peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
    }));
    asio::co_spawn(
        server.io(),
        [&ctx = server.ctx, p = peer, s = stream, done = ended_promise]() -> asio::awaitable<void> {
          (void)co_await rpc_command_loop(ctx, p, s);
          done->set_value();
        },
        asio::detached);
  }
  // The id of the next reply frame the node sends, after reading it whole.
  std::optional<protocol::RequestId> read_reply() {
    if (!readable_within(socket, 30)) return std::nullopt;
    std::array<std::uint8_t, 8> head{};
    std::error_code ec;
    asio::read(socket, asio::buffer(head), ec);
    if (ec || head[0] != protocol::kReplyCommand) return std::nullopt;
    base::Bytes payload(base::load_le<std::uint32_t>(head.data() + 4));
    asio::read(socket, asio::buffer(payload), ec);
    if (ec) return std::nullopt;
    return protocol::RequestId{head[1], head[2], head[3]};
  }
};

// Six attacker addresses, one miner link each (a registry holds one miner
// per address).
std::vector<std::unique_ptr<DialledPeer>> dial_attackers(TestServer& server) {
  std::vector<std::unique_ptr<DialledPeer>> links;
  for (std::uint8_t i = 0; i < 6; ++i)
    links.push_back(std::make_unique<DialledPeer>(
        server, asio::ip::make_address_v4(asio::ip::address_v4::uint_type{0x7F000002u + i}), std::uint8_t(3 + i)));
  return links;
}

struct Attack {
  std::string name;
  // Settings of the node for this attack.
  std::function<void(TestServer&)> configure;
  // The attack; `honest` makes a normal tool's call while it holds; `rep`
  // is the node's real reputation when the attack asks for one.
  std::function<void(TestServer&, peers::Reputation* rep, const std::function<void()>& honest)> run;
  bool real_reputation = false;
};

// An attacker tool session after its accepted hello.
std::unique_ptr<ToolClient> attacker_session(TestServer& server) {
  auto c = std::make_unique<ToolClient>(server.endpoint, kAttacker);
  EXPECT_TRUE(c->open());
  return c;
}

// The node drops (or bans) a peer it dialled while a request to it waits:
// the request fails at once, one made afterwards fails as it is made, and
// what the peer sends afterwards is never served.
Attack dropped_peer(std::string name, IpPenaltyReason reason, int penalties, std::string action) {
  return Attack{
      std::move(name), [](TestServer&) {},
      [reason, penalties, action](TestServer& server, peers::Reputation* rep, const std::function<void()>& honest) {
        DialledPeer link(server, kAttacker, 3);
        auto waiting = server.channels.register_response_channel(link.stream, link.peer, std::uint8_t{41});
        std::string result;
        for (int i = 0; i < penalties; ++i)
          result = rep->score(kAttacker.to_string(), "miner", reason, unix_now()).value_or("store error");
        EXPECT_EQ(result, action);
        // A registration the peer sends after the drop (command 38's length).
        std::error_code ec;
        asio::write(link.socket, asio::buffer(protocol::encode_request_frame(38, {3, 8, 3}, base::Bytes(1585, 0))),
                    ec);
        honest();
        EXPECT_EQ(link.ended.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(await_reply(server, waiting, 10s));
        EXPECT_TRUE(waiting.receiver->closed());  // failed, not timed out
        auto later = server.channels.register_response_channel(link.stream, link.peer, std::uint8_t{2});
        EXPECT_TRUE(later.receiver->closed());
        std::array<std::uint8_t, 64> buf{};
        ASSERT_TRUE(readable_within(link.socket, 10));
        EXPECT_EQ(link.socket.read_some(asio::buffer(buf), ec), 0u);
        EXPECT_FALSE(server.ctx.flood.counter("miner:127.0.0.2:rpc")) << "the request after the drop was served";
      },
      true};
}

TEST(HostileClient, AttacksCostTheAttackerOnlyAndANormalToolIsStillAnswered) {
  const std::vector<Attack> attacks = {
      {"64 MiB reply frames for ids nobody awaits",
       [](TestServer& server) { server.ctx.limits.field_read_timeout = 30s; },
       [](TestServer& server, peers::Reputation*, const std::function<void()>& honest) {
         const std::size_t before = reset_peak_rss();
         auto links = dial_attackers(server);
         std::vector<std::thread> senders;
         std::atomic<int> in_step{0};
         for (std::uint8_t i = 0; i < links.size(); ++i) {
           senders.emplace_back([&link = *links[i], &in_step, i] {
             std::error_code ec;
             asio::write(link.socket, asio::buffer(reply_header({0xEE, 0, i}, k64MiB)), ec);
             send_zeros(link.socket, k64MiB);
             // Drained whole: the next request is read as one.
             asio::write(link.socket, asio::buffer(protocol::encode_request_frame(4, {4, 4, i})), ec);
             if (link.read_reply() == protocol::RequestId{4, 4, i}) ++in_step;
           });
         }
         honest();
         for (auto& t : senders) t.join();
         EXPECT_EQ(in_step.load(), 6);
         EXPECT_LT(peak_rss() - before, kRssBound);
         EXPECT_EQ(server.scorer.count(IpPenaltyReason::BadRpcCall), 6u);
       }},
      {"64 MiB announced for awaited ids, 1 MiB sent, then silence",
       [](TestServer& server) { server.ctx.limits.field_read_timeout = 2s; },
       [](TestServer& server, peers::Reputation*, const std::function<void()>& honest) {
         const std::size_t before = reset_peak_rss();
         auto links = dial_attackers(server);
         std::vector<peers::Registration> waiting;
         for (auto& link : links) {
           waiting.push_back(server.channels.register_response_channel(link->stream, link->peer, std::uint8_t{39}));
           asio::write(link->socket, asio::buffer(reply_header(waiting.back().id, k64MiB)));
           send_zeros(link->socket, 1u << 20);
         }
         honest();
         // The field deadline ends each link; its request fails with it.
         for (auto& w : waiting) {
           EXPECT_FALSE(await_reply(server, w, 20s));
           EXPECT_TRUE(w.receiver->closed());
         }
         EXPECT_LT(peak_rss() - before, kRssBound);
         EXPECT_TRUE(server.scorer.charged.empty());
       }},
      {"idle tool sessions from one address",
       [](TestServer& server) { server.ctx.limits.client_idle_timeout = 3s; },
       [](TestServer& server, peers::Reputation*, const std::function<void()>& honest) {
         const auto share = sessions_per_source(server.ctx.limits, server.incoming_limit.load());
         std::vector<std::unique_ptr<ToolClient>> idle;
         for (std::uint64_t i = 0; i < share; ++i) idle.push_back(attacker_session(server));
         ASSERT_TRUE(server.registry_size_becomes(share));
         ToolClient one_more(server.endpoint, kAttacker);
         one_more.send(hello_bytes({}));
         auto refusal = one_more.read_reply();
         ASSERT_TRUE(refusal);
         EXPECT_EQ(as_text(refusal->payload), "error: Sorry, too many connections from your address. Please try again later.");
         honest();
         for (auto& c : idle) EXPECT_TRUE(node_closes(*c, 20));
         EXPECT_TRUE(server.registry_size_becomes(0));
       }},
      {"silent connects from one address",
       [](TestServer& server) {
         server.ctx.limits.max_pending_hellos_per_source = 4;
         server.ctx.limits.hello_read_timeout = 60s;  // held for the whole attack
       },
       [](TestServer& server, peers::Reputation*, const std::function<void()>& honest) {
         std::vector<std::unique_ptr<ToolClient>> silent;
         for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<ToolClient>(server.endpoint, kAttacker));
         for (int i = 0; i < 1000 && server.ctx.pending_hellos.in_progress() < 4; ++i) std::this_thread::sleep_for(5ms);
         ASSERT_EQ(server.ctx.pending_hellos.in_progress(), 4u);
         ToolClient one_more(server.endpoint, kAttacker);
         EXPECT_EQ(refusal_text(one_more), kSourceFull);
         honest();
         EXPECT_EQ(server.ctx.pending_hellos.in_progress(), 4u);
       }},
      {"silent connects from several addresses fill the table",
       [](TestServer& server) {
         server.ctx.limits.max_pending_hellos = 8;
         server.ctx.limits.max_pending_hellos_per_source = 5;
         server.ctx.limits.hello_read_timeout = 60s;
       },
       [](TestServer& server, peers::Reputation*, const std::function<void()>& honest) {
         // Two addresses hold every place, four each.
         std::vector<std::unique_ptr<ToolClient>> silent;
         for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<ToolClient>(server.endpoint, kAttacker));
         for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<ToolClient>(server.endpoint, kSecondAttacker));
         ASSERT_TRUE(pending_becomes(server, 7));
         silent.push_back(std::make_unique<ToolClient>(server.endpoint, kSecondAttacker));
         ASSERT_TRUE(pending_becomes(server, 8));
         // The table is full and the second address, below its own share,
         // holds as many as any: it is refused with the text, and nobody is
         // evicted for it.
         ToolClient refused(server.endpoint, kSecondAttacker);
         EXPECT_EQ(refusal_text(refused), kSourceFull);
         // A newcomer takes the place of the first address's oldest hello.
         honest();
         EXPECT_TRUE(node_closes(*silent.front()));
         for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(readable_within(silent[i]->socket, 0)) << i;
         // A third address holding none gets in too, each time.
         for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<ToolClient>(server.endpoint, kThirdAttacker));
         EXPECT_TRUE(pending_becomes(server, 8));
         honest();
       }},
      dropped_peer("a peer dropped at score 20", IpPenaltyReason::RpcFloodAttack, 2,
                   "IP 127.0.0.2 dropped due to score 20"),
      dropped_peer("a peer banned at score 40", IpPenaltyReason::BadBlock, 1, "IP 127.0.0.2 banned for 30 minutes"),
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    test::NoUpkeep upkeep;
    TestServer server(nullptr, 40);
    std::unique_ptr<peers::Reputation> rep;
    if (attack.real_reputation) {
      rep = std::make_unique<peers::Reputation>(server.io().get_executor(), server.chain.db, server.registry, upkeep,
                                                node_key().public_key);
      server.ctx.scorer = rep.get();
    }
    attack.configure(server);
    server.start();
    bool answered = false;
    attack.run(server, rep.get(), [&] {
      ToolClient tool(server.endpoint, kHonest);
      auto r = tool.call(4);
      answered = r && r->size() == 4;
    });
    EXPECT_TRUE(answered) << "a normal tool from another address was not answered";
    server.stop();
  }
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
