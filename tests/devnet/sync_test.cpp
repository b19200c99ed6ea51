// Block sync between real nodes on seeded chains: an empty node catching up,
// a node on a shorter branch rolling back to the fork point, and a download
// cut off by a partition that the sync retries once the network heals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Devnet = test::DevnetFixture;

TEST_F(Devnet, AnEmptyNodeSyncsTheSeededChainOfItsPeer) {
  ASSERT_EQ(seed(1, 250, {2}).size(), 2u);
  const auto started = Clock::now();
  start(2);
  EXPECT_TRUE(agree_at_least(2, 249, 240s)) << devnet({"status"}).out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  RecordProperty("catch_up_seconds", static_cast<int>(seconds));
  std::printf("250 blocks caught up %lld s after the start\n", static_cast<long long>(seconds));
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
  ASSERT_TRUE(agree_at_least(2, 234, 300s)) << devnet({"status"}).out;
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
  for (auto until = Clock::now() + 60s; Clock::now() < until;) {
    auto tip = stored_tip(2);
    if (tip && tip->first >= 1) {
      when_cut = tip->first;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(when_cut, 1u);
  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  ASSERT_LT(when_cut, 249u) << "the download ended before the cut";
  // The requests in flight outlast their waits: the sync sees the time-out,
  // of a record request (30 s) or of a piece download (its frames' waits),
  // whichever the window held at the cut.
  bool timed_out = false;
  for (auto until = Clock::now() + 120s; !timed_out && Clock::now() < until;) {
    const std::string log = devnet({"logs", "2"}).out;
    timed_out = log.find("Timed out waiting for torrent response") != std::string::npos ||
                log.find("No available peer could provide remaining pieces") != std::string::npos;
    if (!timed_out) std::this_thread::sleep_for(500ms);
  }
  if (!timed_out) {
    const std::string log = devnet({"logs", "2"}).out;
    ADD_FAILURE() << "no time-out in node 2's log; its end:\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
  const auto during = stored_tip(2);
  ASSERT_TRUE(during);
  EXPECT_LT(during->first, 249u);
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(agree_at_least(2, 249, 240s)) << devnet({"status"}).out;
  const std::string log = devnet({"logs", "2"}).out;
  for (std::size_t at = log.find("[sync]"); at != std::string::npos; at = log.find("[sync]", at + 1))
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

}  // namespace
}  // namespace tarnwickfell
