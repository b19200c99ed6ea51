// Two halves of a network that went their own way for longer than the
// snapshot interval and the fork window together: four nodes on one branch
// 31 blocks deep, four on another 33 deep (mined offline, as a partition
// would have left them). Started together, every node converges on one
// chain, with equal block and balance files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `folder` of a node's data, by path relative to the data.
std::map<std::string, std::string> files_of(const fs::path& data, const char* folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(data / folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), data).string()] = test::read_file(e.path());
  return out;
}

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
  const auto blocks = files_of(node_data(2), "blocks");
  const auto balances = files_of(node_data(2), "balances");
  for (int k = 3; k <= 8; ++k) {
    EXPECT_TRUE(files_of(node_data(k), "blocks") == blocks) << "block files of node " << k << " differ from node 2's";
    EXPECT_TRUE(files_of(node_data(k), "balances") == balances)
        << "balance files of node " << k << " differ from node 2's";
  }
}

}  // namespace
}  // namespace tarnwickfell
