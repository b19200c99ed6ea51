// Local networks through scripts/devnet: real node processes, each in a
// network namespace of its own on one bridge, one private PostgreSQL cluster,
// wallets unlocked through the nodes' unlock sockets.
//
// The mining tests (DISABLED_) need nodes that become ready miners of each
// other and sync blocks from each other: the connection set-up is wired in;
// enable them when block sync replaces the same-chain stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "node/node_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

struct NodeLine {
  std::string name, address;
  std::uint32_t height = 0;
  std::string tip;
  int peers = 0;
};

class Devnet : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fs::exists(state_)) {
      auto stopped = devnet({"stop"});
      EXPECT_EQ(stopped.code, 0) << stopped.err;
    }
  }

  test::ProgramRun devnet(const std::vector<std::string>& args) {
    return test::run_program("/bin/bash", with_script(args),
                             {{"TARNWICKFELL_DEVNET_DIR", state_.string()},
                              {"TARNWICKFELL_DEVNET_SKIP_BUILD", "1"},
                              {"BUILD_DIR", TW_BINARY_DIR}});
  }
  static std::vector<std::string> with_script(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(TW_SOURCE_DIR) + "/scripts/devnet");
    return args;
  }
  void start(int nodes) {
    auto run = devnet({"start", "--nodes", std::to_string(nodes)});
    ASSERT_EQ(run.code, 0) << run.err;
  }

  // The status lines, each checked for its form.
  std::vector<NodeLine> status() {
    auto run = devnet({"status"});
    EXPECT_EQ(run.code, 0) << run.err;
    static const std::regex line(R"(^(node(\d+)) (198\.18\.\d+\.\d+) (\d+) ([0-9a-f]{64}) (\d+)$)");
    std::vector<NodeLine> out;
    std::istringstream lines(run.out);
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(text, m, line)) << "status line: " << text;
      if (m.empty()) continue;
      out.push_back({m[1], m[3], static_cast<std::uint32_t>(std::stoul(m[4])), m[5], std::stoi(m[6])});
    }
    return out;
  }

  // True when node `from` opens a TCP connection to `address`:9001.
  bool reaches(int from, const std::string& address) {
    auto run = devnet({"exec", "--node", std::to_string(from), "timeout", "2", "bash", "-c",
                       "exec 3<>/dev/tcp/" + address + "/9001"});
    return run.code == 0;
  }
  bool reaches_within(int from, const std::string& address, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (reaches(from, address)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  bool log_shows(int k, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (devnet({"logs", std::to_string(k)}).out.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  pid_t pid_in(const fs::path& file) {
    if (!fs::exists(file)) return 0;
    return static_cast<pid_t>(std::stol(test::read_file(file)));
  }
  fs::path node_dir(int k) const { return state_ / "nodes" / ("node" + std::to_string(k)); }
  pid_t node_pid(int k) { return pid_in(node_dir(k) / "node.pid"); }

  // A process that ended but is not reaped yet counts as gone.
  static bool running(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::string stat;
    try {
      stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
      return false;
    }
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
  }
  static bool gone_within(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Polls the status until `done` holds for it (or the time is up).
  template <class Done>
  bool status_until(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done(status())) return true;
      std::this_thread::sleep_for(1s);
    }
    return false;
  }

  test::TempDir dir_;
  fs::path state_ = dir_ / "devnet";
};

TEST_F(Devnet, NodesStartAnswerPartitionAndStopLeavingNothingRunning) {
  start(3);
  const auto lines = status();
  ASSERT_EQ(lines.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(lines[k - 1].name, "node" + std::to_string(k));
    EXPECT_EQ(lines[k - 1].address, "198.18.0." + std::to_string(k));
    // Node 1 may have mined genesis once a peer became ready, and the others
    // may have received it by then; none holds more than node 1's genesis.
    if (k > 1) {
      EXPECT_EQ(lines[k - 1].height, 0u);
      EXPECT_TRUE(lines[k - 1].tip == std::string(64, '0') || lines[k - 1].tip == lines[0].tip)
          << lines[k - 1].tip;
    }
  }

  // A tool inside the network, against a chosen node, and any command in a namespace.
  auto tool = devnet({"tool", "--node", "2", "level_peek"});
  EXPECT_EQ(tool.code, 0) << tool.err;
  EXPECT_NE(tool.out.find("\"height\": 0"), std::string::npos) << tool.out;
  auto exec = devnet({"exec", "--node", "3", "ip", "-br", "addr", "show", "eth0"});
  EXPECT_NE(exec.out.find("198.18.0.3/15"), std::string::npos) << exec.out;

  // Node 1 mines genesis; the others stay validators until they hold block 0.
  // (The log files are written once a second.)
  EXPECT_TRUE(log_shows(1, "PostgreSQL mempool tables are ready."));
  EXPECT_TRUE(log_shows(2, "[mining] validator mode enabled; mining disabled"));
  // Node 1 waits to mine genesis until a ready miner peer is there, as a miner.
  EXPECT_TRUE(log_shows(1, "[genesis] waiting for a live peer connection before mining genesis"));
  EXPECT_EQ(devnet({"logs", "1"}).out.find("validator mode enabled"), std::string::npos);

  // cut 3: {1, 2} | {3}; join heals it.
  ASSERT_EQ(devnet({"cut", "3"}).code, 0);
  EXPECT_FALSE(reaches(1, "198.18.0.3"));
  EXPECT_FALSE(reaches(3, "198.18.0.2"));
  EXPECT_TRUE(reaches(1, "198.18.0.2"));
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(reaches_within(1, "198.18.0.3", 10s));
  EXPECT_TRUE(reaches_within(3, "198.18.0.2", 10s));

  const fs::path pg = fs::exists(state_ / "pg.path") ? fs::path(trimmed(test::read_file(state_ / "pg.path"))) : state_ / "pg";
  std::vector<pid_t> started = {pid_in(state_ / "holder.pid"), pid_in(pg / "data" / "postmaster.pid")};
  for (int k = 1; k <= 3; ++k) started.push_back(node_pid(k));
  for (pid_t pid : started) ASSERT_TRUE(running(pid)) << pid;
  auto stopped = devnet({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  for (pid_t pid : started) EXPECT_TRUE(gone_within(pid, 5s)) << pid;
  EXPECT_FALSE(fs::exists(pg));
  // The wallets stay for the next start; --clean removes the state.
  EXPECT_TRUE(fs::exists(node_dir(1) / "data" / "wallets" / "testnet" / "wallet.dat"));
  EXPECT_EQ(devnet({"stop", "--clean"}).code, 0);
  EXPECT_FALSE(fs::exists(state_));
}

TEST_F(Devnet, AKilledNodeAndAWholeNetworkRestartWithTheirWalletsAndAnswer) {
  start(2);
  const fs::path wallet = node_dir(2) / "data" / "wallets" / "testnet" / "wallet.dat";
  const std::string wallet_bytes = test::read_file(wallet);
  const pid_t first = node_pid(2);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(gone_within(first, 5s));

  auto lines = status();  // the stopped node still has its line
  ASSERT_EQ(lines.size(), 2u);
  start(2);  // starts what is not running
  EXPECT_NE(node_pid(2), first);
  EXPECT_TRUE(running(node_pid(2)));
  EXPECT_EQ(test::read_file(wallet), wallet_bytes);  // unlocked with the same wallet, none made
  auto tool = devnet({"tool", "--node", "2", "level_peek"});
  EXPECT_EQ(tool.code, 0) << tool.err;
  // Node 1 was left running.
  EXPECT_EQ(status().size(), 2u);

  // A whole new start over the kept state: a new cluster, the same wallets.
  ASSERT_EQ(devnet({"stop"}).code, 0);
  start(2);
  EXPECT_EQ(test::read_file(wallet), wallet_bytes);
  for (const std::string k : {"1", "2"}) {
    auto again = devnet({"tool", "--node", k, "level_peek"});
    EXPECT_EQ(again.code, 0) << again.err;
  }
}

// --- Waiting for the peer network's connection set-up (ready miner peers).

TEST_F(Devnet, DISABLED_ThreeNodesMineAndAgreeOnOneTip) {
  start(3);
  EXPECT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        if (lines.size() != 3 || lines[0].height < 3) return false;
        for (const auto& l : lines)
          if (l.height != lines[0].height || l.tip != lines[0].tip) return false;
        return true;
      },
      180s));
}

TEST_F(Devnet, DISABLED_SplitHalvesMineTwoBranchesAndConvergeAfterTheJoin) {
  start(4);
  ASSERT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        for (const auto& l : lines)
          if (l.height < 1) return false;
        return lines.size() == 4;
      },
      180s));
  ASSERT_EQ(devnet({"cut", "3", "4"}).code, 0);
  const std::uint32_t base = status()[0].height;
  // Both halves extend the chain on their own, for fewer than 10 blocks.
  ASSERT_TRUE(status_until(
      [base](const std::vector<NodeLine>& lines) {
        return lines.size() == 4 && lines[1].height >= base + 2 && lines[3].height >= base + 2 &&
               lines[0].tip != lines[2].tip;
      },
      120s));
  EXPECT_LT(status()[0].height, base + 10);
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        for (const auto& l : lines)
          if (l.tip != lines[0].tip || l.height != lines[0].height) return false;
        return lines.size() == 4;
      },
      240s));
}

TEST_F(Devnet, DISABLED_ANodeKilledWhileMiningRecoversAndCatchesUp) {
  start(3);
  ASSERT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) { return lines.size() == 3 && lines[2].height >= 2; }, 180s));
  ASSERT_EQ(::kill(node_pid(3), SIGKILL), 0);
  const std::uint32_t at_kill = status()[0].height;
  ASSERT_TRUE(status_until([at_kill](const std::vector<NodeLine>& lines) { return lines[0].height >= at_kill + 2; },
                           120s));
  start(3);
  EXPECT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        return lines.size() == 3 && lines[2].tip == lines[0].tip && lines[2].height == lines[0].height;
      },
      180s));
}

}  // namespace
}  // namespace tarnwickfell
