// The connection registry's invariants and lookups, and the response-channel
// table's lifecycle of request ids.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <set>

#include "peers/peer_exchange.hpp"
#include "chain/ip_form.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::peers {
namespace {

// Notes what the registry asks of its surroundings instead of doing it, so the tests can count
// monitor updates, liveness checks and redials without any network traffic.
struct RecordingUpkeep final : RegistryUpkeep {
  std::vector<std::pair<std::string, int>> monitors;
  int liveness = 0;
  std::vector<std::string> reconnects;
  // The tests below see kind 1 when a miner becomes ready and kind 2 when a ready one is removed.
  void spawn_monitor_update(std::string_view ip, std::uint8_t kind, std::string_view, std::uint16_t) override {
    monitors.emplace_back(std::string(ip), kind);
  }
  void liveness_check_task(std::string_view, std::uint16_t, ConnectionDirection, protocol::SharedStream) override {
    ++liveness;
  }
  void reconnect_dropped_peer(std::string_view ip, std::uint16_t) override { reconnects.emplace_back(ip); }
};

// The order of the members matters: the registry uses both the io_context and the upkeep, so they
// are built before it and destroyed after it. Work posted to `io` waits until a test calls run().
struct RegistryTest : ::testing::Test {
  asio::io_context io;
  RecordingUpkeep upkeep;
  ConnectionRegistry registry{io.get_executor(), upkeep};
  // The socket is opened but never connected. The registry needs a stream as an object to hold and
  // compare, not a working link.
  protocol::SharedStream stream() {
    return std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
  }
  // Methods whose names end in _locked expect the caller to hold the write lock, so the call is
  // wrapped in with_write_lock. Every connection gets the same wallet address, so whatever is
  // refused in these tests is refused for its IP, port or role.
  bool add(std::string_view ip, std::uint16_t port, ConnectionDirection d, PeerRole r,
           protocol::SharedStream s = nullptr) {
    if (!s) s = stream();
    return registry.with_write_lock(
        [&] { return registry.register_connection_locked(ip, test::address_text(3), s, port, d, r); });
  }
};

TEST_F(RegistryTest, RegistrationKeepsOneEntryPerAddressAndOneMinerPerIp) {
  using D = ConnectionDirection;
  using R = PeerRole;
  ASSERT_TRUE(add("203.0.113.5", 7000, D::Incoming, R::Miner));
  struct Case {
    const char* name;
    const char* ip;
    std::uint16_t port;
    D direction;
    R role;
    bool accepted;
  } cases[] = {
      {"second miner of the IP on another port", "203.0.113.5", 7001, D::Outgoing, R::Miner, false},
      {"client of the IP on another port", "203.0.113.5", 7002, D::Incoming, R::Client, true},
      {"same address, other direction", "203.0.113.5", 7000, D::Outgoing, R::Client, false},
      {"IPv4-mapped form is the same peer", "::ffff:203.0.113.5", 7000, D::Incoming, R::Client, false},
      {"other IP", "203.0.113.6", 7000, D::Incoming, R::Miner, true},
  };
  for (const auto& c : cases) EXPECT_EQ(add(c.ip, c.port, c.direction, c.role), c.accepted) << c.name;
  EXPECT_FALSE(registry.with_write_lock([&] {
    return registry.register_connection_locked("198.51.100.1", "not an address", stream(), 1, D::Incoming, R::Client);
  }));
  // Three incoming links remain: the first miner, the client on port 7002 and the miner of the
  // other IP. Refused registrations leave nothing behind in the count.
  EXPECT_EQ(registry.count_incoming_connections(), 3u);
  EXPECT_EQ(registry.connection_role("[::ffff:203.0.113.5]:7002"), PeerRole::Client);
  EXPECT_EQ(registry.connection_role("203.0.113.5:7000"), PeerRole::Miner);
  // A lookup needs both an IP and a valid port. Text without them gives no role, even where the IP
  // alone would match a connection.
  EXPECT_EQ(registry.connection_role("203.0.113.5"), std::nullopt);
  EXPECT_EQ(registry.connection_role("203.0.113.5:x"), std::nullopt);
}

TEST_F(RegistryTest, SplitHostPortDropsBracketsAndChecksThePort) {
  EXPECT_EQ(split_host_port("[::1]:7000")->host, "::1");
  // Without brackets the last colon separates the port, so "::1:7000" is host ::1 and not an IPv6
  // address of its own.
  EXPECT_EQ(split_host_port("::1:7000")->host, "::1");
  // A leading plus sign is accepted in the port. 65536 is the first number that does not fit 16
  // bits and is refused, not wrapped round to 0.
  EXPECT_EQ(split_host_port("1.2.3.4:+80")->port, 80);
  EXPECT_FALSE(split_host_port("1.2.3.4:65536"));
  EXPECT_FALSE(split_host_port("1.2.3.4"));
}

TEST_F(RegistryTest, MinerBecomesReadyWhenTheFiveFlagsAreSet) {
  ASSERT_TRUE(add("203.0.113.5", 7000, ConnectionDirection::Outgoing, PeerRole::Miner));
  ASSERT_TRUE(add("203.0.113.9", 7000, ConnectionDirection::Incoming, PeerRole::Client));
  EXPECT_TRUE(registry.mark_registry_synced("203.0.113.5:7000"));
  EXPECT_TRUE(registry.mark_network_announced("203.0.113.5:7000"));
  // The two marks are enough for relaying, but not for readiness, which also waits for the three
  // acknowledgement steps.
  EXPECT_TRUE(registry.relay_operational("203.0.113.5:7000"));
  EXPECT_FALSE(registry.miner_peer_is_ready("203.0.113.5:7000"));
  // The acknowledgement steps, in an order other than the usual one.
  registry.with_write_lock([&] { return registry.peer_setup_ack_received_locked("203.0.113.5:7000"); });
  EXPECT_TRUE(registry.with_write_lock([&] { return registry.begin_setup_ack_locked("203.0.113.5:7000"); }));
  EXPECT_FALSE(registry.miner_peer_is_ready("203.0.113.5:7000"));
  // This is the last of the five flags, and readiness follows at once whatever order the others
  // came in. Becoming ready starts one liveness check and sends one monitor update.
  EXPECT_TRUE(registry.with_write_lock([&] { return registry.confirm_setup_ack_locked("203.0.113.5:7000"); }));
  EXPECT_TRUE(registry.miner_peer_is_ready("203.0.113.5:7000"));
  EXPECT_EQ(registry.count_ready_miner_connections(), 1u);
  EXPECT_EQ(upkeep.liveness, 1);
  ASSERT_EQ(upkeep.monitors.size(), 1u);
  EXPECT_EQ(upkeep.monitors[0].second, 1);
  // A client never becomes ready; it gets no acknowledgement step at all.
  EXPECT_FALSE(registry.with_write_lock([&] { return registry.begin_setup_ack_locked("203.0.113.9:7000"); }));
  EXPECT_FALSE(registry.with_write_lock([&] { return registry.confirm_setup_ack_locked("203.0.113.9:7000"); }));
  // Removing the ready miner reports it gone to the network map.
  registry.with_write_lock([&] {
    return registry.remove_connection_locked(ConnectionDirection::Outgoing, "203.0.113.5", 7000).has_value();
  });
  // Only a miner that had been ready is reported as gone, so this second update depends on the
  // steps above having completed.
  ASSERT_EQ(upkeep.monitors.size(), 2u);
  EXPECT_EQ(upkeep.monitors[1].second, 2);
  io.run();
}

// A dialled link counts against the outgoing target from its join on, long
// before its acknowledgements make it ready; links of the other direction,
// tools and links that have not joined never count.
TEST_F(RegistryTest, OutgoingMinersCountAgainstTheTargetOnceTheyHaveJoined) {
  using D = ConnectionDirection;
  struct Case {
    const char* name;
    const char* ip;
    D direction;
    PeerRole role;
    bool joined;
    // A running total over the rows so far, since no connection is removed between them: the
    // incoming miner and the tool link leave it at 1, and the last row brings it to 2.
    std::uint64_t count_after;
  } cases[] = {
      {"outgoing miner before its join", "203.0.113.1", D::Outgoing, PeerRole::Miner, false, 0},
      {"outgoing miner that joined, not yet ready", "203.0.113.2", D::Outgoing, PeerRole::Miner, true, 1},
      {"incoming miner that joined", "203.0.113.3", D::Incoming, PeerRole::Miner, true, 1},
      {"outgoing tool link", "203.0.113.4", D::Outgoing, PeerRole::Client, true, 1},
      {"a second outgoing miner that joined", "203.0.113.5", D::Outgoing, PeerRole::Miner, true, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(add(c.ip, 7000, c.direction, c.role)) << c.name;
    const std::string peer = std::string(c.ip) + ":7000";
    // Joined means both marks are set. Without the acknowledgement steps no miner becomes ready,
    // so the ready count below stays at 0 while the outgoing count reaches 2.
    if (c.joined) {
      registry.mark_registry_synced(peer);
      registry.mark_network_announced(peer);
    }
    EXPECT_EQ(registry.count_outgoing_miners_set_up(), c.count_after) << c.name;
  }
  EXPECT_EQ(registry.count_ready_miner_connections(), 0u);
  io.run();
}

TEST_F(RegistryTest, RemovalByStreamRemovesOneEntryAndAsksForReconnection) {
  auto shared = stream();
  ASSERT_TRUE(add("203.0.113.5", 7000, ConnectionDirection::Outgoing, PeerRole::Miner, shared));
  ASSERT_TRUE(add("203.0.113.6", 7000, ConnectionDirection::Outgoing, PeerRole::Miner, shared));
  // One call removes one entry, even when two entries hold the same stream, so the second entry
  // needs a second call. Each stream is matched by identity, not by address.
  registry.remove_peer_connections(shared);
  EXPECT_EQ(registry.size(), 1u);
  // The removed link was an outgoing miner, so the registry asks for it to be dialled again.
  ASSERT_EQ(upkeep.reconnects.size(), 1u);
  EXPECT_TRUE(upkeep.monitors.empty());  // it was never ready
  registry.remove_peer_connections(shared);
  EXPECT_EQ(registry.size(), 0u);
  io.run();  // the shutdown tasks of the removed streams end
}

// None of these miners has been marked as joined or ready, so relay targets are chosen by role and
// origin alone.
TEST_F(RegistryTest, RelaysGoToMinerConnectionsButTheOriginsNeverToAToolsConnection) {
  using D = ConnectionDirection;
  ASSERT_TRUE(add("203.0.113.5", 7000, D::Incoming, PeerRole::Miner));
  ASSERT_TRUE(add("203.0.113.6", 7000, D::Outgoing, PeerRole::Miner));
  ASSERT_TRUE(add("203.0.113.6", 50000, D::Incoming, PeerRole::Client));  // a tool beside a miner
  ASSERT_TRUE(add("203.0.113.7", 50001, D::Incoming, PeerRole::Client));
  auto peers = [](const std::vector<RelayTarget>& targets) {
    std::set<std::string> out;
    for (const auto& t : targets) out.insert(t.peer);
    return out;
  };
  EXPECT_EQ(peers(relay_targets_except(registry, "")), (std::set<std::string>{"203.0.113.5:7000", "203.0.113.6:7000"}));
  EXPECT_EQ(peers(relay_targets_except(registry, "203.0.113.5")), (std::set<std::string>{"203.0.113.6:7000"}));
}

TEST(ResponseChannels, IdsAreKeyedByConnectionRetiredAndPurged) {
  asio::io_context io;
  ResponseChannelTable table(io.get_executor());
  auto a = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
  auto b = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
  auto reg = table.register_response_channel(a, "peer", std::uint8_t{2});
  // A request id means something only together with the stream it was sent on. The same id under
  // the other stream's key must not be waiting, or a peer could answer a request made to somebody
  // else.
  const ChannelKey own{a->id(), reg.id};
  const ChannelKey other{b->id(), reg.id};
  EXPECT_TRUE(table.waiting_channel(own));
  EXPECT_FALSE(table.waiting_channel(other));
  auto trace = table.response_channel_trace(own);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->cmd, std::optional<std::uint8_t>(2));
  table.retire_response_channel(own);
  EXPECT_FALSE(table.waiting_channel(own));
  // A retired id no longer waits for an answer but is remembered for a time, so a late reply can
  // be told from one that was never asked for.
  EXPECT_TRUE(table.retired_not_expired(own));
  EXPECT_EQ(command_trace_text(std::nullopt), "None");
  EXPECT_EQ(command_trace_text(std::uint8_t{2}), "Some(2)");
}

// The ids of a connection never repeat, each is known as issued there for as
// long as the connection lives, and none is known on another connection,
// nor one never drawn, nor any once the connection has closed.
TEST(ResponseChannels, IdsOfAConnectionAreKnownAsIssuedUntilItCloses) {
  asio::io_context io;
  ResponseChannelTable table(io.get_executor());
  auto a = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
  auto b = std::make_shared<protocol::PeerStream>(asio::ip::tcp::socket(io, asio::ip::tcp::v4()));
  std::set<protocol::RequestId> drawn;
  for (int i = 0; i < 5000; ++i) {
    auto reg = table.register_response_channel(a, "peer", std::uint8_t{2});
    EXPECT_TRUE(drawn.insert(reg.id).second) << "an id came twice";
    // Each channel is retired at once, so the checks on issued() below can't pass merely because a
    // channel is still waiting.
    table.retire_response_channel({a->id(), reg.id});
  }
  std::size_t unknown = 0;
  // Walks the numbers upwards and skips those drawn until 1,000 undrawn ids have been tried. With
  // 5,000 drawn, it ends after at most 6,000 steps.
  for (std::uint32_t n = 0; unknown < 1000; ++n) {
    const auto id = protocol::request_id_from_number(n);
    if (drawn.contains(id)) continue;
    ++unknown;
    EXPECT_FALSE(table.issued({a->id(), id})) << protocol::request_id_text(id) << " was never drawn";
  }
  for (const auto& id : drawn) {
    EXPECT_TRUE(table.issued({a->id(), id}));
    EXPECT_FALSE(table.issued({b->id(), id}));
  }
  // Closing the connection drops its record of issued ids, so the record lasts no longer than the
  // link it belongs to.
  table.fail_connection(a->id());
  EXPECT_FALSE(table.issued({a->id(), *drawn.begin()}));
}

}  // namespace
}  // namespace tarnwickfell::peers

namespace tarnwickfell::peers {
namespace {

// Source groups: an IPv4 address is its own; an IPv6 address shares its /64.
TEST(SourceGroup, AnIpv4AddressAloneAndAnIpv6AddressByItsSlash64) {
  const auto group = [](const char* ip) { return source_group_of(chain::ip_to_binary16(ip)); };
  EXPECT_NE(group("203.0.113.4"), group("203.0.113.5"));
  // Both addresses share the first four groups, 2001:db8:1:2, which are the 64 bits that count.
  // The next line changes the fourth group and so gets another source group.
  EXPECT_EQ(group("2001:db8:1:2::1"), group("2001:db8:1:2:ffff::9"));
  EXPECT_NE(group("2001:db8:1:2::1"), group("2001:db8:1:3::1"));
  // An IPv4 address keeps its whole 16-byte form as its group, so neighbours such as .4 and .5 are
  // counted apart.
  EXPECT_EQ(group("203.0.113.4"), chain::ip_to_binary16("203.0.113.4"));
}

}  // namespace
}  // namespace tarnwickfell::peers
