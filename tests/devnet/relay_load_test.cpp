// Relayed records between real node processes cost no honest node its peers:
// tools of four addresses register 360 new wallets with node 1 within one
// minute (one minute rather than five, for CI time: a key that meets the
// wallet rule takes some 256 key generations, so the registrations are made
// while the network sets up), so node 1 passes on more records a minute over
// each link (270) than a peer may originate (251). No node charges another,
// node 1 keeps its links, and every node ends holding every registration.
#include <gtest/gtest.h>

#include <future>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
using Devnet = test::DevnetFixture;

constexpr int kNodes = 5;
constexpr int kPerSource = 90;      // registrations from each of nodes 2..5's addresses
constexpr int kPeriodMs = 660;      // one every 0.66 s per source: about 360 a minute in all
constexpr std::size_t kRegistryEntry = 919;

TEST_F(Devnet, RegistrationsRelayedAtThreeHundredSixtyAMinuteCostNoNodeItsPeers) {
  auto file = [this](int k) { return (dir_ / ("registrations" + std::to_string(k))).string(); };
  std::vector<std::future<test::ProgramRun>> making;
  ASSERT_FALSE(seed(1, 5).empty());
  start(kNodes, 1);
  for (int k = 2; k <= kNodes; ++k)
    making.push_back(std::async(std::launch::async, [this, k, &file] {
      return tool(k, "tarnwickfell_devnet_call", {"--make-registrations", std::to_string(kPerSource), file(k)});
    }));
  // Node 1 is the entry of every Piggyback list: all four link to it.
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == kNodes && lines[0].peers == kNodes - 1;
      },
      240s))
      << diagnosis(kNodes);
  for (auto& m : making) {
    const auto run = m.get();
    ASSERT_EQ(run.code, 0) << run.err;
  }
  const auto before = status();

  // Each source is a tool in another node's namespace, talking to node 1.
  std::vector<std::future<test::ProgramRun>> streams;
  for (int k = 2; k <= kNodes; ++k)
    streams.push_back(std::async(std::launch::async, [this, k, &file] {
      return tool(k, "tarnwickfell_devnet_call",
                  {"--registration-stream", file(k), std::to_string(kPeriodMs), "198.18.0.1:9001"});
    }));
  for (auto& s : streams) {
    const auto run = s.get();
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "sent=" + std::to_string(kPerSource) + " accepted=" + std::to_string(kPerSource) + "\n");
  }

  // Every node holds the nodes' own wallets and all the new ones.
  const std::size_t expected = static_cast<std::size_t>(kNodes + (kNodes - 1) * kPerSource);
  for (int k = 1; k <= kNodes; ++k) {
    std::size_t held = 0;
    EXPECT_TRUE(Devnet::eventually(
        [&] {
          auto registry = call(k, {"--raw", "39", ""});
          held = registry ? registry->size() / kRegistryEntry : 0;
          return held >= expected;
        },
        60s))
        << "node " << k << " holds " << held << " of " << expected;
  }
  // No node charged a peer, and node 1 kept every link.
  for (int k = 1; k <= kNodes; ++k) {
    const std::string log = logs(k);
    EXPECT_EQ(log.find("client_type=miner"), std::string::npos) << "node " << k << ":\n" << diagnosis(kNodes);
    EXPECT_EQ(log.find("dropping connection"), std::string::npos) << "node " << k;
  }
  const auto after = status();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_GE(after[i].peers, before[i].peers) << after[i].name;
}

}  // namespace
}  // namespace tarnwickfell
