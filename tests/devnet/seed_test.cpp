// Seeded chains: blocks mined offline onto a stopped node's folder with the
// node's own miner and save, then real nodes started on them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using Devnet = test::DevnetFixture;

TEST_F(Devnet, SeededNodesAgreeMineOnAndTheFirstWalletHoldsAMatureReward) {
  // 220 blocks, node 1's wallet first, node 2's taking the turns the fairness gate needs.
  auto miners = seed(1, 220, {2});
  ASSERT_EQ(miners.size(), 2u);
  EXPECT_NE(miners[0].address, miners[1].address);
  // The gate lets one wallet mine eleven blocks in a row, then wants another.
  EXPECT_GE(miners[0].mined, 190);
  EXPECT_GE(miners[1].mined, 15);

  // Node 1's wallet mined its hundredth block near height 110; the rewards
  // after it mature a hundred blocks later, so some are spendable.
  const auto balance = balance_file(1, miners[0].address);
  ASSERT_TRUE(std::filesystem::exists(balance)) << balance;
  EXPECT_FALSE(std::filesystem::exists(balance_file(1, miners[1].address)));  // never reached a hundred

  copy_chain(1, 2);
  start(2);
  // Both nodes take the seeded chain as theirs, connect and mine on it.
  const auto lines = status();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_GE(l.height, 219u) << l.name;
  EXPECT_TRUE(agree_at_least(2, 221, test::devnet_limits::blocks_after_set_up(2))) << devnet({"status"}).out;

  // The balance as the lookup tool reads it, inside the network.
  auto peek = tool(1, "funds_peek_home", {balance.string()});
  ASSERT_EQ(peek.code, 0) << peek.err;
  std::smatch amount;
  ASSERT_TRUE(std::regex_search(peek.out, amount, std::regex(R"re("balance": "(\d+)\.(\d{8})")re"))) << peek.out;
  EXPECT_GT(std::stoull(amount[1].str() + amount[2].str()), 0u) << peek.out;
}

}  // namespace
}  // namespace tarnwickfell
