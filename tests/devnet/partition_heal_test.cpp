// Two halves of a network that went their own way for longer than the
// snapshot interval and the fork window together, then met again: every
// node converges on one chain, with equal block and balance files. Once on
// branches mined offline (four nodes 31 blocks deep, four 33 deep, as a
// partition would have left them), once live: eight miners cut 4 | 4 while
// they mine, each half mining on past that depth, then joined.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using PartitionDevnet = test::DevnetFixture;

TEST_F(PartitionDevnet, TwoHalvesThirtyBlocksApartConvergeOnOneChainWithEqualFiles) {
  ASSERT_EQ(seed(1, 220, {5}, 600).size(), 2u);
  for (int k = 2; k <= 8; ++k) copy_chain(1, k);
  ASSERT_EQ(seed(1, 31, {5}).size(), 2u);
  ASSERT_EQ(seed(5, 33, {1}).size(), 2u);
  for (int k : {2, 3, 4}) copy_chain(1, k);
  for (int k : {6, 7, 8}) copy_chain(5, k);
  const auto a = stored_tip(1), b = stored_tip(5);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->first, 250u);
  ASSERT_EQ(b->first, 252u);

  // Only node 1 mines, on the shorter branch until it follows the longer.
  start(8, 1);
  ASSERT_TRUE(agree_at_least(8, 252, 300s)) << diagnosis(8);
  // A node of each half holds the same block 252.
  auto from_a = tool(3, "chain_peek_level", {"252"});
  auto from_b = tool(6, "chain_peek_level", {"252"});
  ASSERT_EQ(from_a.code, 0) << from_a.err;
  EXPECT_EQ(from_a.out, from_b.out);

  // The miner stopped, the others settle on one tip; their files then agree.
  const pid_t miner = node_pid(1);
  ASSERT_EQ(::kill(miner, SIGKILL), 0);
  ASSERT_TRUE(gone_within(miner, 5s));
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        if (lines.size() < 8) return false;
        std::size_t running = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
          if (lines[i].tip != lines[1].tip || lines[i].height < 252) return false;
          ++running;
        }
        return running == 7;
      },
      120s))
      << diagnosis(8);
  const auto blocks = data_files(2, "blocks");
  const auto balances = data_files(2, "balances");
  for (int k = 3; k <= 8; ++k) {
    EXPECT_TRUE(data_files(k, "blocks") == blocks) << "block files of node " << k << " differ from node 2's";
    EXPECT_TRUE(data_files(k, "balances") == balances)
        << "balance files of node " << k << " differ from node 2's";
  }
}

// A snapshot vote comes every ten saved blocks, and the window check reaches
// ten below the lower height: a half that ran further past the fork than
// both together meets the other with the fork below any window, and only
// the walk down to it finds it. Four members of eight are no majority, so
// neither half stores a snapshot above the fork that would bar the undo.
constexpr std::uint32_t kSnapshotInterval = 10;
constexpr std::uint32_t kForkWindow = 10;
constexpr std::uint32_t kDepth = kSnapshotInterval + kForkWindow + 1;

TEST_F(PartitionDevnet, EightMinersCutFourFourPastTheSnapshotIntervalAndTheWindowConvergeAfterTheJoin) {
  // Every wallet registered and given turns on one seeded chain, which ends
  // ten minutes behind schedule: its difficulty eases, so the halves mine fast.
  ASSERT_EQ(seed(1, 12, {2, 3, 4, 5, 6, 7, 8}, 600).size(), 8u);
  for (int k = 2; k <= 8; ++k) copy_chain(1, k);
  const auto started = Clock::now();
  start(8);
  // Each node holds a connection to every other, so each half keeps live
  // peers after the cut: a set-up with node 1, whose map names the others,
  // then one with each of them.
  ASSERT_TRUE(all_linked_within(8, 2 * limits::kPeerSetUp)) << diagnosis(8);
  ASSERT_EQ(devnet({"cut", "5", "6", "7", "8"}).code, 0);
  const auto cut_at = Clock::now();
  std::uint32_t base = 0;
  for (const auto& l : status()) base = std::max(base, l.height);
  // Both halves mine on, each past the fork by more than kDepth - 1, on tips of their own.
  ASSERT_TRUE(status_until(
      [base](const std::vector<test::DevnetNode>& lines) {
        if (lines.size() != 8) return false;
        for (const auto& l : lines)
          if (l.height < base + kDepth) return false;
        return lines[0].tip != lines[4].tip;
      },
      limits::more_blocks(static_cast<int>(kDepth))))
      << diagnosis(8);
  const auto at_join = status();
  for (const auto& l : at_join)
    std::printf("%s at %u at the join (%u past the cut)\n", l.name.c_str(), l.height, l.height - base);
  ASSERT_EQ(devnet({"join"}).code, 0);
  const auto joined_at = Clock::now();
  // The halves find each other again: the redials of the dropped peers gave
  // up during the partition, so the reconnect loop, once a minute, dials the
  // other half anew. The shorter half walks down to the fork, proves the
  // other's branch, undoes its own and takes the other's.
  std::uint32_t top = 0;
  for (const auto& l : at_join) top = std::max(top, l.height);
  constexpr std::chrono::seconds kReconnectRound{60};
  ASSERT_TRUE(agree_at_least(8, top, kReconnectRound + limits::chain_sync(static_cast<int>(3 * kDepth))))
      << diagnosis(8);
  const auto seconds = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  std::printf("set-up %lld s, partition %lld s, convergence %lld s after the join\n",
              static_cast<long long>(seconds(cut_at - started)), static_cast<long long>(seconds(joined_at - cut_at)),
              static_cast<long long>(seconds(Clock::now() - joined_at)));

  // For a still chain to compare: every node stopped (the last blocks may
  // have reached only some), started again with node 1 the one miner; the
  // others take its chain, it is stopped and they settle on one tip.
  ASSERT_EQ(devnet({"stop"}).code, 0);
  start(8, 1);
  ASSERT_TRUE(agree_at_least(8, top, limits::chain_sync(2) + limits::blocks_after_set_up(1))) << diagnosis(8);
  const pid_t miner = node_pid(1);
  ASSERT_EQ(::kill(miner, SIGKILL), 0);
  ASSERT_TRUE(gone_within(miner, limits::kKilled));
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        if (lines.size() != 8) return false;
        for (std::size_t i = 2; i < lines.size(); ++i)
          if (lines[i].tip != lines[1].tip) return false;
        return true;
      },
      limits::kRequestWait))
      << diagnosis(8);
  const auto blocks = data_files(2, "blocks");
  const auto balances = data_files(2, "balances");
  for (int k = 3; k <= 8; ++k) {
    EXPECT_TRUE(data_files(k, "blocks") == blocks) << "block files of node " << k << " differ from node 2's";
    EXPECT_TRUE(data_files(k, "balances") == balances) << "balance files of node " << k << " differ from node 2's";
  }
}

}  // namespace
}  // namespace tarnwickfell
