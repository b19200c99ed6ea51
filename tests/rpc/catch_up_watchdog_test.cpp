// The bound of a catch-up on a real miner connection: a catch-up that takes
// no block for the stall time, or runs past its deadline, ends the peer's
// connection, and tells whether the peer sent anything meanwhile; blocks
// coming in keep it going; a disarmed bound does nothing.
#include "peers/catch_up_watchdog.hpp"
#include "rpc/miner_peer.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

struct Rig {
  TestServer server;
  std::atomic<std::uint32_t> height{7};
  Rig() { server.start(); }
  ~Rig() { server.stop(); }
  std::unique_ptr<peers::CatchUpWatchdog> watch(MinerPeer& p, std::chrono::milliseconds deadline,
                                                std::chrono::milliseconds stall) {
    return std::make_unique<peers::CatchUpWatchdog>(
        server.io().get_executor(), server.registry, [this] { return height.load(); }, "[sync] test catch-up",
        "tarnwickfell::test", p.peer, server.registry.find_miner_stream(p.peer),
        std::chrono::steady_clock::now() + deadline, stall);
  }
};

// It also tells whether the peer sent anything meanwhile: a catch-up that
// ended with no block is held against a peer that answered, never against
// one whose stream simply stopped.
TEST(CatchUpWatchdog, AStalledOrOverlongCatchUpEndsThePeersConnection) {
  struct Row {
    const char* what;
    std::chrono::milliseconds deadline, stall;
    bool peer_sends;
  };
  const std::vector<Row> rows = {
      {"no block for the stall time, a silent stream", std::chrono::hours(1), 1500ms, false},
      {"no block for the stall time, the peer talking", std::chrono::hours(1), 1500ms, true},
      {"past the deadline, a silent stream", 1500ms, std::chrono::hours(1), false},
      {"past the deadline, the peer talking", 1500ms, std::chrono::hours(1), true},
  };
  for (const auto& r : rows) {
    Rig rig;
    MinerPeer p(rig.server, "127.0.0.2", shared_key(4));
    auto watchdog = rig.watch(p, r.deadline, r.stall);
    watchdog->catching_up(rig.height);
    if (r.peer_sends) {
      EXPECT_EQ(p.send_frame(2, {}).size(), 4u) << r.what;
    }
    EXPECT_TRUE(p.ended_by_node()) << r.what;
    EXPECT_TRUE(watchdog->expired()) << r.what;
    EXPECT_EQ(watchdog->peer_sent_bytes(), r.peer_sends) << r.what;
    EXPECT_TRUE(rig.server.registry_size_becomes(0)) << r.what;
  }
}

TEST(CatchUpWatchdog, BlocksComingInKeepACatchUpGoingAndADisarmedBoundDoesNothing) {
  Rig rig;
  MinerPeer p(rig.server, "127.0.0.2", shared_key(4));
  auto watchdog = rig.watch(p, std::chrono::hours(1), 600ms);
  watchdog->catching_up(rig.height);
  // A block every 100 ms for two seconds: more than three stall times.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    ++rig.height;
  }
  EXPECT_FALSE(watchdog->expired());
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u) << "the connection still serves";
  // The catch-up ends; the set-up goes on without a stall rule, then is done.
  watchdog->caught_up();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(watchdog->expired());
  auto short_bound = rig.watch(p, 300ms, 300ms);
  short_bound->disarm();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(short_bound->expired());
  EXPECT_EQ(p.send_frame(2, {}).size(), 4u);
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
