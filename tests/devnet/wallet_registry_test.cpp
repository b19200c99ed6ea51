// Nodes whose wallet registries hold 100,000 wallets each, made offline: a
// node killed and restarted is back and mining with a registry sync of a
// few kilobytes, a new node takes the whole registry, no node's memory
// grows with the registry, and two nodes that each hold 1,000 wallets the
// other lacks end level after their set-up. The same run at 1,000,000 wallets is labelled
// long (tests/devnet/registry_million).
#include "base/hex.hpp"
#include "devnet/registry_network.hpp"
#include "node/devnet/made_wallets.hpp"

namespace tarnwickfell {
namespace {

using RegistryNetwork = test::registry_network::RegistryNetwork;
using Clock = std::chrono::steady_clock;
namespace limits = test::devnet_limits;
namespace registry_network = test::registry_network;

TEST_F(RegistryNetwork, HundredThousandWalletsARestartedNodeSyncsLittleAndANewNodeTakesThemAll) {
  run_registry_network(100'000);
}

// Both nodes hold the same 100,000 wallets and 1,000 of their own; after
// the set-up each holds the other's (every 20th of them asked by command 43).
TEST_F(RegistryNetwork, TwoNodesWithAThousandWalletsTheOtherLacksEndLevelAfterTheirSetUp) {
  ASSERT_EQ(seed(1, 6, {2}).size(), 2u);
  copy_chain(1, 2);
  const std::vector<std::vector<std::string>> seeds = {
      {"--node", "1", "--registry", "100000", "--registry-of", "2"},
      {"--node", "1", "--registry", "1000", "--registry-from", "only-1"},
      {"--node", "2", "--registry", "1000", "--registry-from", "only-2"}};
  for (auto args : seeds) {
    args.insert(args.begin(), "seed");
    auto run = devnet(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  const auto began = Clock::now();
  start(2);
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == 2 && lines[0].peers == 1 && lines[1].peers == 1;
      },
      limits::kPeerSetUp + limits::kNodeStart))
      << diagnosis(2);
  const double linked = seconds_since(began);
  auto holds = [&](int node, const std::string& from, std::size_t i) {
    const auto address = node::devnet::made::made_wallet_address(from, i);
    return call_text(node, {"--raw", "43", base::hex_lower(address)}) == "1";
  };
  std::string lacking;
  EXPECT_TRUE(eventually(
      [&] {
        lacking.clear();
        for (std::size_t i = 0; i < 1000; i += 20) {
          if (!holds(2, "only-1", i)) lacking += " node 2 lacks wallet " + std::to_string(i) + " of node 1's;";
          if (!holds(1, "only-2", i)) lacking += " node 1 lacks wallet " + std::to_string(i) + " of node 2's;";
        }
        return lacking.empty();
      },
      limits::kRequestWait))
      << lacking;
  EXPECT_TRUE(holds(1, "only-1", 0) && holds(2, "only-2", 0));
  EXPECT_EQ(charges_and_drops(2, {}), "");
  std::cout << "two nodes of 101,000 wallets, 1,000 each the other lacked: linked " << linked
            << " s after their start; their syncs moved " << registry_network::sync_bytes(logs(1)) << " and "
            << registry_network::sync_bytes(logs(2)) << " bytes\n";
}

}  // namespace
}  // namespace tarnwickfell
