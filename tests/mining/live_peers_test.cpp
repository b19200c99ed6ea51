// The live peers' heights over a real socket: a ready miner peer that answers
// its height only after the caller's wait reads as unknown, never as 0 (the
// genesis step would mine a second block 0 beside its chain); its answer
// counts once it lands, holds while a later request is still unanswered,
// gives way to the next one it reports, and goes with its connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bytes.hpp"
#include "mining/live_peers.hpp"
#include "rpc/query_rig.hpp"
#include "support/chain_fixtures.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::mining {
namespace {

using namespace std::chrono_literals;

TEST(RegistryLivePeers, ASlowHeightAnswerIsNeverAZeroAndHoldsUntilAnotherOrTheDisconnect) {
  rpc::testing::TestServer server;
  server.start();
  std::atomic<std::uint32_t> height{125};
  std::atomic<bool> slow{true};
  rpc::testing::ScriptedPeer peer(server, [&](const base::Bytes& request) -> std::optional<base::Bytes> {
    if (request[0] != 2) return std::nullopt;
    // Past the caller's wait, well within the request's own.
    if (slow) std::this_thread::sleep_for(kPeerHeightWait + 2s);
    base::Bytes out(4);
    base::store_le<std::uint32_t>(out.data(), height.load());
    return out;
  });
  const auto hp = *peers::split_host_port(peer.link.peer);
  ASSERT_TRUE(server.registry.with_write_lock([&] {
    return server.registry.register_connection_locked(hp.host, test::address_text(3), peer.link.stream, hp.port,
                                                      peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  }));
  server.registry.mark_registry_synced(peer.link.peer);
  server.registry.mark_network_announced(peer.link.peer);
  server.registry.with_write_lock([&] {
    (void)server.registry.begin_setup_ack_locked(peer.link.peer);
    (void)server.registry.peer_setup_ack_received_locked(peer.link.peer);
    return server.registry.confirm_setup_ack_locked(peer.link.peer);
  });
  ASSERT_TRUE(server.registry.miner_peer_is_ready(peer.link.peer));

  RegistryLivePeers live(server.registry, server.channels, server.io().get_executor());
  // The first round ends before the answer: unknown, not 0.
  EXPECT_EQ(live.highest_peer_height(), std::nullopt);
  // The answer lands for a later call.
  EXPECT_TRUE(test::eventually([&] { return live.highest_peer_height() == 125u; }, 60s, 10ms));
  // Asked again, slow again: the height it reported holds meanwhile.
  ASSERT_TRUE(test::eventually(
      [&] {
        EXPECT_EQ(live.highest_peer_height(), 125u);
        return peer.requests.load() >= 2;
      },
      60s, 10ms));
  EXPECT_EQ(live.highest_peer_height(), 125u);
  // Another report replaces it.
  height = 7;
  slow = false;
  EXPECT_TRUE(test::eventually([&] { return live.highest_peer_height() == 7u; }, 60s, 10ms));
  // Gone with its connection: no peer is left to report anything.
  server.registry.with_write_lock([&] {
    return server.registry.remove_connection_locked(peers::ConnectionDirection::Outgoing, hp.host, hp.port);
  });
  EXPECT_EQ(live.highest_peer_height(), 0u);
}

}  // namespace
}  // namespace tarnwickfell::mining
