// Twenty miners that start together on a network that holds block 0 alone
// charge no one for its own sync: while blocks come every few seconds and
// branches are mined and given up, each node's syncs, orphan checks and
// their proofs ask the others for blocks and pieces within the others'
// flood limits. No node charges another from its start, and one reading of
// every node's files finds them all on one tip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 20;
constexpr std::uint32_t kHeight = 3;

class StartDevnet : public test::DevnetFixture {
 protected:
  // Every node's "height tip", read all at once by one probe (a thread a
  // node): with a block every few seconds, one tip shows only in a reading
  // of all nodes at one moment.
  std::vector<std::string> tips_at_once() {
    std::vector<std::string> files;
    for (int k = 1; k <= kNodes; ++k) files.push_back((node_dir(k) / "settings.ini").string());
    const auto run = test::run_program(test::program_path("tarnwickfell_devnet_probe"), files, {});
    std::vector<std::string> out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  bool one_tip_at_least(std::uint32_t height) {
    const auto tips = tips_at_once();
    if (tips.size() != static_cast<std::size_t>(kNodes) || tips[0].starts_with("error:")) return false;
    if (std::stoul(tips[0].substr(0, tips[0].find(' '))) < height) return false;
    return std::set<std::string>(tips.begin(), tips.end()).size() == 1;
  }
};

TEST_F(StartDevnet, TwentyMinersStartingTogetherChargeNoNodeAndReachOneTip) {
  ASSERT_FALSE(seed(1, 1).empty());
  const auto began = Clock::now();
  start(kNodes);
  const bool one_tip = eventually([&] { return one_tip_at_least(kHeight); }, limits::blocks_after_set_up(kHeight));
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
  const auto tips = tips_at_once();
  EXPECT_TRUE(one_tip) << "no reading found every node on one tip at height " << kHeight << " or more\n"
                       << diagnosis(kNodes);

  // Every charge one node made of another, from its start; the failed piece
  // asks beside them tell how hard the start pressed on the peers.
  std::string charges;
  std::size_t failed_asks = 0;
  for (int k = 1; k <= kNodes; ++k) {
    std::istringstream lines(logs(k));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[ip_score] update ip=198.18.") != std::string::npos)
        charges += "node" + std::to_string(k) + ": " + line + "\n";
      if (line.find("[download] piece request failed") != std::string::npos) ++failed_asks;
    }
  }
  EXPECT_EQ(charges, "");
  std::fprintf(stderr, "one tip (%s) after %lld s, %zu failed piece asks in all\n",
               tips.empty() ? "?" : tips[0].c_str(), static_cast<long long>(took.count()), failed_asks);
}

}  // namespace
}  // namespace tarnwickfell
