// Local networks through scripts/devnet: real node processes, each in a
// network namespace of its own on one bridge, one private PostgreSQL cluster,
// wallets unlocked through the nodes' unlock sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

using Devnet = test::DevnetFixture;
using NodeLine = test::DevnetNode;

namespace limits = test::devnet_limits;

// Start, genesis and the first blocks: genesis waits for a ready peer, and it
// and block 1 are mined at the genesis difficulty by node 1 alone (the others
// mine once they hold block 0 and were restarted); height 3 is four blocks.
const auto kFirstBlocks = limits::blocks_after_set_up(4);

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
      EXPECT_TRUE(lines[k - 1].tip.empty() || lines[k - 1].tip == lines[0].tip)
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
  // A node that took block 0 meanwhile is restarted by the devnet to mine,
  // and answers no connection until it is back: a reach is waited for.
  EXPECT_TRUE(reaches_within(1, "198.18.0.2", limits::kNodeRestart));
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(reaches_within(1, "198.18.0.3", limits::kLinkUp + limits::kNodeRestart));
  EXPECT_TRUE(reaches_within(3, "198.18.0.2", limits::kLinkUp + limits::kNodeRestart));

  const fs::path pg = fs::exists(state_ / "pg.path") ? fs::path(trimmed(test::read_file(state_ / "pg.path"))) : state_ / "pg";
  std::vector<pid_t> started = {pid_in(state_ / "holder.pid"), pid_in(pg / "data" / "postmaster.pid")};
  for (int k = 1; k <= 3; ++k) started.push_back(node_pid(k));
  for (pid_t pid : started) ASSERT_TRUE(running(pid)) << pid;
  auto stopped = devnet({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  for (pid_t pid : started) EXPECT_TRUE(gone_within(pid, limits::kKilled)) << pid;
  // The wallets and the mempool's cluster stay for the next start; --clean
  // removes the state and the cluster.
  EXPECT_TRUE(fs::exists(node_dir(1) / "data" / "wallets" / "testnet" / "wallet.dat"));
  EXPECT_TRUE(fs::exists(pg / "data"));
  EXPECT_EQ(devnet({"stop", "--clean"}).code, 0);
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_FALSE(fs::exists(pg));
}

// A wrong argument is told with the devnet's usage text and status 2, never
// with a message of the shell; none of these starts anything.
TEST_F(Devnet, WrongArgumentsShowTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"copy-chain", "1"}, {"fund", "x", "--coins"}, {"start", "--nodes"}, {"start", "--bogus"}, {"seed", "--node"},
      {"host"},
  };
  for (const auto& args : cases) {
    std::string what;
    for (const auto& a : args) what += a + " ";
    const auto r = devnet(args);
    EXPECT_EQ(r.code, 2) << what << "\nerr: " << r.err;
    EXPECT_NE(r.err.find("Usage: scripts/devnet"), std::string::npos) << what << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find(": line "), std::string::npos) << what << "\nerr: " << r.err;
  }
  EXPECT_FALSE(fs::exists(state_ / "holder.pid"));
}

// A node that cannot come up is told with its own error, not only with the
// wait that ran out: here its unlock socket's folder is a plain file.
TEST_F(Devnet, ANodeThatDoesNotComeUpIsToldWithItsOwnError) {
  fs::create_directories(node_dir(1) / "run");
  test::write_file(node_dir(1) / "run" / "tarnwickfell", "not a folder");
  const auto r = devnet({"start", "--nodes", "1"});
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("node1 did not reach its unlock wait"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[node1] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((node_dir(1) / "run" / "tarnwickfell").string() + " is not a folder"), std::string::npos)
      << r.err;
}

// A network in a folder whose path leaves no room in a socket address for
// a node's unlock socket (its path is longer than 107 bytes): each node still
// binds it, is unlocked through it and answers.
TEST_F(Devnet, ANetworkInAFolderWithALongPathStartsAndAnswers) {
  // About 70 bytes: room left for the PostgreSQL socket the devnet keeps there.
  const std::size_t used = (dir_ / "").native().size() + std::string_view("/devnet").size();
  state_ = dir_ / std::string(used < 69 ? 70 - used : 1, 'l') / "devnet";
  const auto unlock_socket = node_dir(1) / "run" / "tarnwickfell" / "tarnwickfell_testnet_unlock";
  ASSERT_GT(unlock_socket.native().size(), 107u);
  start(2);
  const auto lines = status();
  ASSERT_EQ(lines.size(), 2u);
  auto tool = devnet({"tool", "--node", "2", "level_peek"});
  EXPECT_EQ(tool.code, 0) << tool.err;
  EXPECT_NE(tool.out.find("\"height\": 0"), std::string::npos) << tool.out;
}

// The watcher ends once every node mines, and its pid file stays; a holder
// killed from outside leaves its own. By the next stop the kernel may have
// handed those numbers to any other process on the machine (a node of
// another network, a test runner): the stop must leave such a process alone.
TEST_F(Devnet, AStopSignalsNoProcessThatOnlyInheritedTheNumberOfAGoneOne) {
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  fs::create_directories(state_);
  for (const char* file : {"holder.pid", "watch.pid"}) {
    test::write_file(state_ / file, std::to_string(stranger) + "\n");
    test::write_file(state_ / (std::string(file) + ".start"), "1\n");  // when the gone process started
  }
  auto stopped = devnet({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_TRUE(running(stranger));
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
}

TEST_F(Devnet, AKilledNodeAndAWholeNetworkRestartWithTheirWalletsAndAnswer) {
  // Each start is followed by the wait for block 0 and the watcher's restart
  // of node 2 as a miner: a kill or a tool run during that restart would
  // meet a node that is not there for a moment.
  const auto settled = limits::blocks_after_set_up(1) + limits::kNodeRestart;
  start(2);
  // Node 2 waits for block 0 as a validator: the watcher that restarts it
  // is known from the moment `start` returns, or a wait for settled roles
  // would pass before the watcher began and the restart came later.
  EXPECT_TRUE(fs::exists(state_ / "watch.pid"));
  ASSERT_TRUE(roles_settled(settled)) << diagnosis(2);
  // Settled means restarted and answering again, not only unlocked.
  auto restarted = devnet({"tool", "--node", "2", "level_peek"});
  EXPECT_EQ(restarted.code, 0) << restarted.err;
  const fs::path wallet = node_dir(2) / "data" / "wallets" / "testnet" / "wallet.dat";
  const std::string wallet_bytes = test::read_file(wallet);
  const pid_t first = node_pid(2);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(gone_within(first, limits::kKilled));

  auto lines = status();  // the stopped node still has its line
  ASSERT_EQ(lines.size(), 2u);
  start(2);  // starts what is not running
  ASSERT_TRUE(roles_settled(settled)) << diagnosis(2);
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
  ASSERT_TRUE(roles_settled(settled)) << diagnosis(2);
  EXPECT_EQ(test::read_file(wallet), wallet_bytes);
  for (const std::string k : {"1", "2"}) {
    auto again = devnet({"tool", "--node", k, "level_peek"});
    EXPECT_EQ(again.code, 0) << again.err;
  }
}

// A network of one miner and one validator: the validator takes every block
// from the miner and never mines one itself (no two branches, whatever the timing).
// They start on a short seeded chain, so the miner mines at once.
TEST_F(Devnet, AValidatorBeyondTheMinersFollowsAndNeverMines) {
  ASSERT_FALSE(start_seeded_miner_and_validator(3).empty());
  EXPECT_TRUE(agree_at_least(2, 5, limits::blocks_after_set_up(2))) << diagnosis(2);
  EXPECT_NE(test::read_file(node_dir(2) / "settings.ini").find("VALIDATOR = true"), std::string::npos);
  EXPECT_TRUE(log_shows(2, "[mining] validator mode enabled; mining disabled"));
  EXPECT_EQ(devnet({"logs", "2"}).out.find("mining started"), std::string::npos);
}

// --- Waiting for the peer network's connection set-up (ready miner peers).

TEST_F(Devnet, ThreeNodesMineAndAgreeOnOneTip) {
  start(3);
  EXPECT_TRUE(agree_at_least(3, 3, kFirstBlocks)) << diagnosis(3);
}

// A node that joins a network whose chain is past genesis starts empty and
// takes the whole chain (genesis included) from its peers, blocks mined
// after the join included. The first two start on a short seeded chain.
TEST_F(Devnet, ANodeJoiningLateTakesTheChainAndAgrees) {
  ASSERT_EQ(seed(1, 6, {2}).size(), 2u);
  copy_chain(1, 2);
  start(2);
  ASSERT_TRUE(agree_at_least(2, 6, limits::blocks_after_set_up(1))) << diagnosis(2);
  const std::uint32_t before = status()[0].height;
  start(3);
  // Node 3 takes the chain, and a block mined after its set-up.
  EXPECT_TRUE(agree_at_least(3, before + 1, limits::chain_sync(before + 1) + limits::blocks_after_set_up(1)))
      << diagnosis(3);
}

// Four nodes on one seeded chain (every wallet registered and given turns,
// so no genesis wait and no fairness stall), cut {1,2} | {3,4}: each half
// mines a branch of its own, and once joined every node converges on one
// chain.
TEST_F(Devnet, SplitHalvesMineTwoBranchesAndConvergeAfterTheJoin) {
  const auto miners = seed(1, 12, {2, 3, 4});
  ASSERT_EQ(miners.size(), 4u);
  for (int k = 2; k <= 4; ++k) copy_chain(1, k);
  start(4);
  // Each node holds a connection to every other, so both halves keep a live
  // peer after the cut: a set-up with node 1, whose map names the others, then
  // one with each of them.
  ASSERT_TRUE(all_linked_within(4, 2 * limits::kPeerSetUp)) << diagnosis(4);
  ASSERT_EQ(devnet({"cut", "3", "4"}).code, 0);
  const auto at_cut = status();
  const std::uint32_t base = std::max(at_cut[0].height, at_cut[2].height);
  // Both halves extend the chain on their own.
  ASSERT_TRUE(status_until(
      [base](const std::vector<NodeLine>& lines) {
        return lines.size() == 4 && lines[0].height >= base + 2 && lines[2].height >= base + 2 &&
               lines[0].tip != lines[2].tip;
      },
      limits::more_blocks(2)))
      << diagnosis(4);
  // Where each log stood at the join: only what comes after counts below.
  std::vector<std::size_t> log_at_join;
  for (int k = 1; k <= 4; ++k) log_at_join.push_back(logs(k).size());
  ASSERT_EQ(devnet({"join"}).code, 0);
  // One half may have run ten or more blocks past the cut while the other
  // made its two (a busy machine slows one half's set-ups and syncs): then
  // the join takes the deep path of fork repair instead of the window's.
  // Both must converge, so the depth is only reported.
  const auto at_join = status();
  for (const auto& l : at_join)
    if (l.height >= base + 10) std::fprintf(stderr, "%s is %u blocks past the cut at the join\n", l.name.c_str(), l.height - base);
  // The halves find each other again (a redial waits one request wait
  // between tries), set up and take the longer branch, and every node then
  // shows a successful probe of each other node. A connection that lived
  // through the cut can stay stalled after the join: the side whose packets
  // the cut dropped doubles its retransmit wait for as long as the cut lasts
  // (up to two minutes), and its replies wait in its socket meanwhile. The
  // node gives such a connection up once the set-up acknowledgement it sends
  // after taking the other branch fails three times, and redials. So: a
  // request wait for the branch and the acknowledgement's three tries, a
  // request wait for the redial, a new set-up, a request wait for the probe
  // of the ready connection, and its log line.
  // Whether node k's log (as read now) shows a probe of node j since the join.
  auto probed = [&](const std::string& log, int k, int j) {
    const std::string line = "liveness check ok: type=";
    const std::string peer = " peer=" + at_cut[static_cast<std::size_t>(j - 1)].address + ":";
    for (auto at = log.find(line, std::min(log.size(), log_at_join[static_cast<std::size_t>(k - 1)]));
         at != std::string::npos; at = log.find(line, at + 1)) {
      const auto end = log.find('\n', at);
      if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(peer) != std::string::npos)
        return true;
    }
    return false;
  };
  // The pairs (node, peer) with no probe logged since the join.
  auto unprobed = [&] {
    std::string out;
    for (int k = 1; k <= 4; ++k) {
      const std::string log = logs(k);
      for (int j = 1; j <= 4; ++j)
        if (j != k && !probed(log, k, j)) out += " node" + std::to_string(k) + "-node" + std::to_string(j);
    }
    return out;
  };
  EXPECT_TRUE(eventually([&] { return unprobed().empty(); },
                         2 * limits::kRequestWait + limits::kPeerSetUp + limits::kRequestWait + limits::kLogged))
      << "no probe since the join:" << unprobed() << "\n"
      << diagnosis(4);
  EXPECT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        if (lines.size() != 4) return false;
        for (const auto& l : lines)
          if (l.tip != lines[0].tip || l.height != lines[0].height) return false;
        return true;
      },
      limits::kRequestWait + limits::chain_sync(10)))
      << diagnosis(4);
}

// Three miners on a short seeded chain; the third is killed and restarted.
TEST_F(Devnet, ANodeKilledWhileMiningRecoversAndCatchesUp) {
  ASSERT_EQ(seed(1, 6, {2}).size(), 2u);
  copy_chain(1, 2);
  copy_chain(1, 3);
  start(3);
  ASSERT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) { return lines.size() == 3 && lines[2].height >= 6; },
      limits::blocks_after_set_up(1)))
      << diagnosis(3);
  ASSERT_EQ(::kill(node_pid(3), SIGKILL), 0);
  const std::uint32_t at_kill = status()[0].height;
  ASSERT_TRUE(status_until([at_kill](const std::vector<NodeLine>& lines) { return lines[0].height >= at_kill + 2; },
                           limits::more_blocks(2)))
      << diagnosis(3);
  start(3);
  // Back, node 3 sets up and takes what it missed (the others mine on).
  EXPECT_TRUE(status_until(
      [](const std::vector<NodeLine>& lines) {
        return lines.size() == 3 && lines[2].tip == lines[0].tip && lines[2].height == lines[0].height;
      },
      limits::chain_sync(10)))
      << diagnosis(3);
}

}  // namespace
}  // namespace tarnwickfell
