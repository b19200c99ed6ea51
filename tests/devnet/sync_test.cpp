// Block sync between real nodes on seeded chains: an empty node catching up,
// empty nodes started beside one another and a node with a chain taking
// that chain (no second genesis), a node on a shorter branch rolling back to
// the fork point, and a download cut off by a partition that the sync
// retries once the network heals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using Clock = std::chrono::steady_clock;
using Devnet = test::DevnetFixture;
namespace limits = test::devnet_limits;

TEST_F(Devnet, AnEmptyNodeSyncsTheSeededChainOfItsPeer) {
  ASSERT_EQ(seed(1, 250, {2}).size(), 2u);
  const auto started = Clock::now();
  start(2);
  EXPECT_TRUE(agree_at_least(2, 249, limits::chain_sync(250))) << devnet({"status"}).out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  RecordProperty("catch_up_seconds", static_cast<int>(seconds));
  std::printf("250 blocks caught up %lld s after the start\n", static_cast<long long>(seconds));
}

TEST_F(Devnet, EmptyNodesBesideANodeWithAChainTakeItsChainAndMineNoGenesisOfTheirOwn) {
  // Node 1 holds the chain; nodes 2-4 start empty and meet each other
  // (height 0) as well as node 1: whichever they reach last, block 0 comes
  // from node 1.
  ASSERT_EQ(seed(1, 40, {2, 3, 4}).size(), 4u);
  const auto seeded = stored_tip(1);
  ASSERT_TRUE(seeded);
  start(4, 3);
  EXPECT_TRUE(agree_at_least(4, 39, limits::chain_sync(40) + limits::kPeerSetUp)) << devnet({"status"}).out;
  for (int k = 2; k <= 4; ++k) {
    const std::string log = devnet({"logs", std::to_string(k)}).out;
    EXPECT_EQ(log.find("genesis block mined and saved"), std::string::npos) << "node " << k << " mined a genesis";
    EXPECT_EQ(log.find("incompatible genesis"), std::string::npos) << "node " << k;
  }
}

TEST_F(Devnet, ANodeTwelveBehindOnAnotherBranchRollsBackAndAdoptsTheLongerChain) {
  // One chain, then two branches from its tip at 219: 14 blocks on node 1,
  // 2 on node 2 (room left before now, so both extensions are mined offline).
  ASSERT_EQ(seed(1, 220, {2}, 600).size(), 2u);
  copy_chain(1, 2);
  ASSERT_EQ(seed(1, 14, {2}).size(), 2u);
  ASSERT_EQ(seed(2, 2, {1}).size(), 2u);
  const auto long_branch = stored_tip(1);
  const auto short_branch = stored_tip(2);
  ASSERT_TRUE(long_branch && short_branch);
  ASSERT_EQ(long_branch->first, 233u);
  ASSERT_EQ(short_branch->first, 221u);
  const std::string long_tip = long_branch->second;

  start(2);
  // Node 2 takes node 1's branch; block 234 is mined after the set-up.
  ASSERT_TRUE(agree_at_least(2, 234, limits::chain_sync(14) + limits::blocks_after_set_up(1)))
      << devnet({"status"}).out;
  // Node 2's chain runs through node 1's branch: its block 234 follows node 1's seeded tip.
  auto block = tool(2, "chain_peek_level", {"234"});
  ASSERT_EQ(block.code, 0) << block.err;
  EXPECT_NE(block.out.find(long_tip), std::string::npos) << block.out;
}

TEST_F(Devnet, ADownloadCutOffByAPartitionIsRetriedAndFinishesAfterTheJoin) {
  ASSERT_EQ(seed(1, 250, {2}).size(), 2u);
  // Node 2 stays a validator: the devnet restarts a node that turns miner,
  // and a restart in the middle would end the very download this test cuts.
  start(2, 1);
  // Cut node 2 off while it is downloading: once it holds a block, before the last.
  std::uint32_t when_cut = 0;
  for (auto until = Clock::now() + limits::chain_sync(1); Clock::now() < until;) {
    auto tip = stored_tip(2);
    if (tip && tip->first >= 1) {
      when_cut = tip->first;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a poll: the window is short
  }
  ASSERT_GE(when_cut, 1u) << "node 2 took no block\n" << diagnosis(2);
  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  ASSERT_LT(when_cut, 249u) << "the download ended before the cut";
  // The requests in flight fail: the sync sees the time-out of a record
  // request (one request wait) or of a piece download (its request's and its
  // frames' waits, one request wait each), whichever the window held at the
  // cut; or, when a write to node 1 times out first, the link is dropped and
  // every request waiting on it fails at once.
  const bool timed_out = eventually(
      [&] {
        const std::string log = devnet({"logs", "2"}).out;
        return log.find("Timed out waiting for torrent response") != std::string::npos ||
               log.find("No available peer could provide remaining pieces") != std::string::npos ||
               log.find("Failed to receive torrent response") != std::string::npos;
      },
      4 * limits::kRequestWait + limits::kLogged);
  if (!timed_out) {
    const std::string log = devnet({"logs", "2"}).out;
    ADD_FAILURE() << "no failed request in node 2's log; its end:\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
  const auto during = stored_tip(2);
  ASSERT_TRUE(during);
  EXPECT_LT(during->first, 249u);
  ASSERT_EQ(devnet({"join"}).code, 0);
  // The connection comes back (a redial waits a request wait between tries)
  // and the sync takes the rest over it.
  EXPECT_TRUE(agree_at_least(2, 249, limits::kRequestWait + limits::chain_sync(250))) << devnet({"status"}).out;
  const std::string log = devnet({"logs", "2"}).out;
  for (std::size_t at = log.find("[sync]"); at != std::string::npos; at = log.find("[sync]", at + 1))
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

}  // namespace
}  // namespace tarnwickfell
