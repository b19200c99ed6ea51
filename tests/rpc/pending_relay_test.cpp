// The relay of pending rows beyond their first broadcast, on real sockets to
// miner peers of the tests' own: a ready link is offered the rows, the timer
// rounds announce the least-announced rows first, and both stay within their
// bounds per link and per row; a row still pending past its rounds goes out
// again at the slow pace.
#include <asio/use_future.hpp>

#include "peers/pending_relay.hpp"
#include "rpc/miner_peer.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

constexpr std::uint8_t kTransfer = 2;

// A miner peer's link made ready as a finished set-up leaves it.
void make_ready(TestServer& server, const MinerPeer& peer) {
  ASSERT_TRUE(server.registry.mark_registry_synced(peer.peer));
  ASSERT_TRUE(server.registry.mark_network_announced(peer.peer));
  server.registry.with_write_lock([&] {
    server.registry.peer_setup_ack_received_locked(peer.peer);
    server.registry.confirm_setup_ack_locked(peer.peer);
    return server.registry.begin_setup_ack_locked(peer.peer).has_value();
  });
}

std::size_t relayed(MinerPeer& peer) {
  std::lock_guard g(peer.m);
  return static_cast<std::size_t>(
      std::count_if(peer.relays.begin(), peer.relays.end(), [](const auto& r) { return r.command == 8; }));
}

// `n` pending transfer rows of the record length, told apart by their first body byte.
std::vector<store::SelectedRecord> rows(std::size_t n) {
  std::vector<store::SelectedRecord> out;
  for (std::size_t i = 0; i < n; ++i) {
    base::Bytes record(store::tx_record_length(kTransfer), 0);
    record[0] = kTransfer;
    record[1] = static_cast<std::uint8_t>(i);
    out.push_back({"transfer", static_cast<std::int64_t>(i + 1), std::move(record)});
  }
  return out;
}

TEST(PendingRelay, ReadyLinksAndTimerRoundsStayWithinTheirBoundsPerLinkAndPerRow) {
  TestServer server;
  server.start();
  MinerPeer a(server, "127.0.0.2", verify::testing::shared_key(4));
  MinerPeer b(server, "127.0.0.3", verify::testing::shared_key(5));
  MinerPeer unready(server, "127.0.0.4", verify::testing::shared_key(6));
  make_ready(server, a);
  make_ready(server, b);
  ASSERT_EQ(server.registry.count_ready_miner_connections(), 2u);

  constexpr std::size_t kRows = 100;
  auto pending = rows(kRows);
  std::mutex m;
  peers::PendingRelay relay(server.registry, server.channels, server.pool(),
                            [&]() -> store::Result<std::vector<store::SelectedRecord>> {
                              std::lock_guard g(m);
                              return pending;
                            });
  auto run = [&](auto&& work) { return asio::co_spawn(server.io(), std::move(work), asio::use_future).get(); };

  // A link that became ready is offered the first rows, and only it.
  run(relay.offer_to({a.peer, server.registry.find_stream(a.peer)}));
  ASSERT_TRUE(test::eventually([&] { return relayed(a) == peers::kRowsPerLink; })) << relayed(a);
  EXPECT_EQ(relayed(b), 0u);

  // Each round goes to the ready links alone, the rows announced least first,
  // until every row has had its fast rounds; then a round sends nothing.
  std::size_t rounds = 0, sent = 0;
  for (std::size_t n; (n = run(relay.announce_round())) > 0; ++rounds) {
    EXPECT_LE(n, peers::kRowsPerLink);
    sent += n;
    ASSERT_LT(rounds, kRows * peers::kRowAnnouncements) << "the rounds never end";
  }
  EXPECT_EQ(sent, kRows * peers::kRowAnnouncements);
  ASSERT_TRUE(test::eventually([&] { return relayed(b) == sent; })) << relayed(b) << " of " << sent;
  EXPECT_TRUE(test::eventually([&] { return relayed(a) == sent + peers::kRowsPerLink; }));
  EXPECT_EQ(relayed(unready), 0u);
  // The least announced first: after the first two rounds every row had one.
  {
    std::lock_guard g(b.m);
    std::set<std::uint8_t> first_two;
    for (std::size_t i = 0; i < 2 * peers::kRowsPerLink && i < b.relays.size(); ++i)
      first_two.insert(b.relays[i].body[1]);
    EXPECT_EQ(first_two.size(), kRows);
  }

  // Past its fast rounds a row still pending is announced once every
  // kSlowAnnounceRounds rounds: within that many rounds (and two for the rows
  // whose last fast round came later) every row goes out once more, and only once.
  std::size_t slow = 0;
  for (std::size_t r = 0; r < peers::kSlowAnnounceRounds + 2; ++r) {
    const std::size_t n = run(relay.announce_round());
    EXPECT_LE(n, peers::kRowsPerLink);
    slow += n;
  }
  EXPECT_EQ(slow, kRows);
  EXPECT_TRUE(test::eventually([&] { return relayed(b) == sent + kRows; })) << relayed(b);

  // A row that became pending since gets rounds of its own.
  {
    std::lock_guard g(m);
    pending = rows(kRows + 1);
  }
  EXPECT_EQ(run(relay.announce_round()), 1u);
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
