// A local network of real node processes for tests, through scripts/devnet:
// each node in a network namespace of its own, one private PostgreSQL
// cluster, the state in a temporary folder removed at the end.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "node/node_fixture.hpp"
#include "support/eventually.hpp"
#include "support/pty_session.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::test {

// How long a devnet wait may take, derived from what it waits for. Every
// limit of the devnet tests is built from these, so a wait that runs out
// says the network did not do what it should, not that the machine was busy.
namespace devnet_limits {

using std::chrono::seconds;

// Log files are written once a second; a line already logged shows within
// a few of those writes even on a loaded machine.
inline constexpr seconds kLogged{10};
// A link of the network carries packets again as soon as the commands that
// heal it have run: a few of those commands' runs on a loaded machine.
inline constexpr seconds kLinkUp{10};
// A process killed with SIGKILL is gone once the kernel has torn it down.
inline constexpr seconds kKilled{10};
// A node holds mining this long after the acknowledgement of a set-up that
// took blocks (one that took none holds it not at all).
inline constexpr seconds kMiningHold{15};
// A node's wait for one answer of a peer: a record, a height, a set-up step.
inline constexpr seconds kRequestWait{30};
// A peer's set-up with another: registry, map and acknowledgement, a request each.
inline constexpr seconds kPeerSetUp = 3 * kRequestWait;
// A tool's run inside the network: its start and a few requests to a node,
// each answered within a request wait.
inline constexpr seconds kToolRun = 3 * kRequestWait;
// A started node answers scripts/devnet within the wait the script gives it.
inline constexpr seconds kNodeStart{60};
// The devnet's restart of a node (a validator that took block 0 turns
// miner): its stop, then its start and unlock, within the script's waits.
inline constexpr seconds kNodeRestart = seconds(20) + 2 * kNodeStart;
// A stop of the whole network: each node finishes its save within the
// script's stop wait (20 s), then the holder and the cluster go as a killed
// process does.
inline constexpr seconds kNetworkStop = seconds(20) + 2 * kKilled;
// A block search: a node tries 256 headers a second, so at the genesis
// difficulty a hit takes 36 s on average (geometric, with a long tail). No
// block of these networks is slower on average: a chain behind schedule
// eases, and one ahead of it tends to 15 s a block.
inline constexpr seconds kBlockMean{36};

// How long `blocks` block searches may take: all but one run in 100,000
// finish within it (the tail of a sum of `blocks` exponential waits of mean
// kBlockMean: e^-x times the sum over i < blocks of x^i / i!).
inline seconds block_search(int blocks) {
  double x = 0;
  for (double tail = 1; tail > 1e-5; x += 0.05) {
    double term = 1, sum = 1;
    for (int i = 1; i < blocks; ++i) sum += term *= x / i;
    tail = std::exp(-x) * sum;
  }
  return seconds(static_cast<long>(std::ceil(x * static_cast<double>(kBlockMean.count()))));
}
// `blocks` blocks mined, and taken by every node, on a network that has
// just started: the set-up and its hold first, a block's announcement and
// download (one request wait) last.
inline seconds blocks_after_set_up(int blocks) {
  return kPeerSetUp + kMiningHold + block_search(blocks) + kRequestWait;
}
// `blocks` more blocks mined and taken on a network that is set up.
inline seconds more_blocks(int blocks) { return block_search(blocks) + kRequestWait; }
// A node that sets up with a peer and takes `blocks` of its blocks by sync:
// each block's record, download and save take well under half a second.
inline seconds chain_sync(int blocks) { return kPeerSetUp + seconds(blocks / 2 + 1) + kRequestWait; }

}  // namespace devnet_limits

// One line of `scripts/devnet status`. A node that holds no block 0 yet has
// height 0 and an empty tip.
struct DevnetNode {
  std::string name, address;
  std::uint32_t height = 0;
  std::string tip;
  int peers = 0;
};

// Node k's address with the port every devnet node listens on.
inline std::string peer_of(int k) { return "198.18.0." + std::to_string(k) + ":9001"; }

// Whether a node's log tells that its link with `peer` became ready: from
// then on the link counts for votes and relays, and its liveness is checked.
// An established connection is not yet that: its set-up may still be running.
inline bool link_ready_logged(const std::string& log, const std::string& peer) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("[connection_manager] link ready: ") != std::string::npos && line.ends_with(" peer=" + peer))
      return true;
  return false;
}

// One wallet that mined a seeded chain: its address and its mined count.
struct SeedMiner {
  std::string address;
  int mined = 0;
};

class DevnetFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (std::filesystem::exists(state_)) {
      thaw_all();
      auto stopped = devnet({"stop"});
      EXPECT_EQ(stopped.code, 0) << stopped.err;
      keep_failed_state();
      remove_network();
    }
  }
  // A stop keeps the mempool's cluster for the next start, and as root the
  // cluster lives in a folder of its own under /tmp, outside the test's
  // folder: without a clean stop every test run as root leaves some hundred
  // megabytes behind, and a full run fills the disk.
  void remove_network() {
    std::error_code ec;
    std::string cluster;
    if (std::ifstream in(state_ / "pg.path"); in) std::getline(in, cluster);
    auto removed = devnet({"stop", "--clean"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    if (!cluster.empty()) {
      EXPECT_FALSE(std::filesystem::exists(cluster, ec)) << "the mempool's cluster stays in " << cluster;
    }
  }
  // A failed test's network state (logs, chains, settings) is copied under
  // $TARNWICKFELL_TEST_KEEP_FAILED/<suite>.<test> when that is set, for a
  // look after the run; the temporary folder goes either way.
  void keep_failed_state() const {
    if (HasFailure()) keep_state();
  }
  void keep_state() const {
    const char* keep = std::getenv("TARNWICKFELL_TEST_KEEP_FAILED");
    if (keep == nullptr || *keep == '\0') return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto to = std::filesystem::path(keep) / (std::string(info->test_suite_name()) + "." + info->name());
    std::fprintf(stderr, "[devnet] the nodes' logs, chains and settings of this test are kept in %s\n",
                 to.c_str());
    // File by file: one that cannot be copied (a socket, a file a stopping
    // process removes meanwhile) is passed over, never the rest with it.
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             state_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      const auto target = to / std::filesystem::relative(it->path(), state_, ignored);
      if (it->is_directory(ignored)) {
        std::filesystem::create_directories(target, ignored);
      } else if (it->is_regular_file(ignored)) {
        std::filesystem::copy_file(it->path(), target, std::filesystem::copy_options::overwrite_existing, ignored);
      }
    }
  }

  // scripts/devnet with `args`, over this test's state folder and the built
  // binaries, in the working folder `work` (made first; the test's own when
  // empty: a tool run through it writes its files there).
  ProgramRun devnet(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                    const std::filesystem::path& work = {}) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), std::string(TW_SOURCE_DIR) + "/scripts/devnet");
    std::filesystem::path program = "/bin/bash";
    if (!work.empty()) {
      std::filesystem::create_directories(work);
      all.insert(all.begin(), {"-C", work.string(), program.string()});
      program = "/usr/bin/env";
    }
    return run_program(program, all, devnet_environment(), input);
  }
  Environment devnet_environment() const {
    Environment env = {{"TARNWICKFELL_DEVNET_DIR", state_.string()},
                       {"TARNWICKFELL_DEVNET_SKIP_BUILD", "1"},
                       {"BUILD_DIR", TW_BINARY_DIR}};
    env.insert(devnet_extra_environment_.begin(), devnet_extra_environment_.end());
    return env;
  }
  // What a test adds to every run of scripts/devnet (settings of its own
  // for the nodes prepared then, such as TARNWICKFELL_DEVNET_MEMBER_WINDOW).
  Environment devnet_extra_environment_;
  // Starts `nodes` nodes (the first `miners` of them mine; all when not given).
  void start(int nodes, std::optional<int> miners = std::nullopt) {
    std::vector<std::string> args = {"start", "--nodes", std::to_string(nodes)};
    if (miners) args.insert(args.end(), {"--miners", std::to_string(*miners)});
    auto run = devnet(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // Stops node `node` if it runs and mines `blocks` blocks onto its chain
  // offline (genesis first on an empty one), its own wallet first, the
  // wallets of `miner_nodes` taking the turns the fairness gate needs; the
  // chain ends about `room` seconds before now. With `voters`, the miners
  // joined when the chain began, an hour or more ago, so each that mined 100
  // blocks may vote on governance. The miners, node's first.
  std::vector<SeedMiner> seed(int node, int blocks, const std::vector<int>& miner_nodes = {}, int room = 0,
                              bool voters = false) {
    std::vector<std::string> args = {"seed", "--node", std::to_string(node), "--blocks", std::to_string(blocks),
                                     "--room", std::to_string(room)};
    if (voters) args.push_back("--voters");
    if (!miner_nodes.empty()) {
      std::string list;
      for (int k : miner_nodes) list += (list.empty() ? "" : ",") + std::to_string(k);
      args.insert(args.end(), {"--miners-of", list});
    }
    auto run = devnet(args);
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<SeedMiner> miners;
    std::istringstream lines(run.out);
    for (std::string address; lines >> address;) {
      SeedMiner m{address, -1};
      lines >> m.mined;
      miners.push_back(m);
    }
    return miners;
  }
  // Gives node `to` a copy of node `from`'s chain (both stopped first).
  void copy_chain(int from, int to) {
    auto run = devnet({"copy-chain", std::to_string(from), std::to_string(to)});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // `nodes` nodes started on one seeded chain of `blocks` blocks, mined by
  // node 1's wallet with node 2's taking turns, so that node 1's wallet holds
  // mature rewards (220 blocks: about 90 rewarded, the first dozen mature).
  // With `voters`, node 1's wallet is the one network member that may vote
  // (joined over an hour ago, some 200 blocks mined; node 2's about 20), so
  // its vote alone decides a proposal. The first `mining` nodes mine (all
  // when not given). Node 1's wallet address.
  std::string start_funded(int nodes, int blocks = 220, bool voters = false, std::optional<int> mining = std::nullopt) {
    auto miners = seed(1, blocks, {2}, 0, voters);
    if (miners.empty()) return {};
    for (int k = 2; k <= nodes; ++k) copy_chain(1, k);
    start(nodes, mining);
    return miners.front().address;
  }
  // Node 1 mining and node 2 validating on one seeded chain of `blocks` + 1
  // blocks (two miners would fork it): node 1's wallet mined them, node 2's
  // taking turns, and the last one is node 2's wallet's, so the fairness gate
  // lets node 1 mine nine more. Node 1's wallet address.
  std::string start_seeded_miner_and_validator(int blocks) {
    const auto miners = seed(1, blocks, {2});
    if (miners.empty()) return {};
    copy_chain(1, 2);
    (void)seed(2, 1);
    copy_chain(2, 1);
    start(2, 1);
    return miners.front().address;
  }
  // Node k's chain height and tip hash, read from its files (running or not),
  // as the status line has them; none when the probe fails.
  std::optional<std::pair<std::uint32_t, std::string>> stored_tip(int k) {
    auto run = run_program(program_path("tarnwickfell_devnet_probe"), {(node_dir(k) / "settings.ini").string()}, {});
    const auto space = run.out.find(' ');
    if (run.code != 0 || space == std::string::npos) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(std::stoul(run.out.substr(0, space))), run.out.substr(space + 1, 64)};
  }
  // Every file below `folder` (blocks, balances, ...) of node k's data, by
  // path relative to the data, with its bytes: two nodes' states compare equal.
  std::map<std::string, std::string> data_files(int k, const char* folder) const {
    std::map<std::string, std::string> out;
    const std::filesystem::path data = node_data(k);
    for (const auto& e : std::filesystem::recursive_directory_iterator(data / folder))
      if (e.is_regular_file()) out[std::filesystem::relative(e.path(), data).string()] = read_file(e.path());
    return out;
  }
  // Node k's balance file of `address` in the network's own coin.
  std::filesystem::path balance_file(int k, const std::string& address) const {
    return node_data(k) / "balances" / "testnet" / address / "vekt" / "wallet.bal";
  }

  // Node k's wallet: its file, its key and its short address.
  std::filesystem::path wallet_file(int k) const { return node_data(k) / "wallets" / "testnet" / "wallet.dat"; }
  std::string wallet_key(int k) const {
    std::string key = read_file(node_dir(k) / "wallet.key");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
  }
  std::string address_of(int k) const {
    auto parsed = base::json::parse(read_file(wallet_file(k)));
    if (!parsed || !parsed->as_object()) return {};
    const base::json::Value* address = parsed->as_object()->find("short_address");
    return address && address->as_string() ? std::string(*address->as_string()) : std::string();
  }

  // A built tool inside the network against node `node`, answering its prompts with `input`.
  ProgramRun tool(int node, const std::string& name, const std::vector<std::string>& args = {},
                  const std::optional<std::string>& input = std::nullopt) {
    return devnet(tool_command(node, std::nullopt, name, args), input);
  }
  // The same, signing with node `signer`'s wallet, in the working folder `work` (the test's own when empty).
  ProgramRun signed_tool(int node, int signer, const std::string& name, const std::vector<std::string>& args = {},
                         const std::optional<std::string>& input = std::nullopt,
                         const std::filesystem::path& work = {}) {
    return devnet(tool_command(node, signer, name, args), input, work);
  }
  // A built tool against node `node` on a pseudo-terminal of its own
  // (standard error apart), signing with node `signer`'s wallet when given
  // (the devnet's tool wallet otherwise), in the working folder `work` (the
  // test's own when empty).
  std::unique_ptr<PtySession> on_terminal(int node, const std::string& name, const std::vector<std::string>& args,
                                          std::optional<int> signer = std::nullopt,
                                          const std::filesystem::path& work = {}) {
    std::vector<std::string> all = tool_command(node, signer, name, args);
    all.insert(all.begin(), std::string(TW_SOURCE_DIR) + "/scripts/devnet");
    Environment env = devnet_environment();
    env["TERM"] = "dumb";
    if (!work.empty()) std::filesystem::create_directories(work);
    return std::make_unique<PtySession>(
        [env, all, work] {
          if (!work.empty() && ::chdir(work.c_str()) != 0) return 126;
          apply_environment(env);
          return exec_program("/bin/bash", all);
        },
        true);
  }

  // The height at which node `node`'s chain holds transaction `hash` (once
  // entry_peek shows it above 0, not pending), or nothing when the time is up.
  std::optional<std::uint32_t> mined_height(const std::string& hash, std::chrono::seconds limit, int node = 1) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto height = held_at(hash, node)) return height;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return std::nullopt;
  }
  // The same, asked once: the height, or nothing while it is pending or unknown.
  std::optional<std::uint32_t> held_at(const std::string& hash, int node) {
    const auto run = tool(node, "entry_peek", {hash});
    if (auto found = base::json::parse(run.out); run.code == 0 && found && found->as_object())
      if (const auto* block = found->as_object()->find("block"); block && block->as_u64() && *block->as_u64() > 0)
        return static_cast<std::uint32_t>(*block->as_u64());
    return std::nullopt;
  }

  // The status lines under their header, each checked for its form.
  std::vector<DevnetNode> status() {
    auto run = devnet({"status"});
    EXPECT_EQ(run.code, 0) << run.err;
    static const std::regex header(R"(^name +address +height +tip hash +ready peers$)");
    static const std::regex line(
        R"(^(node\d+) +(198\.1[89]\.\d+\.\d+) +(?:(\d+) +([0-9a-f]{64})|- +no block 0 yet) +(\d+)$)");
    std::vector<DevnetNode> out;
    std::istringstream lines(run.out);
    std::string text;
    if (run.code == 0) {
      std::getline(lines, text);
      EXPECT_TRUE(std::regex_match(text, header)) << "status header: " << text;
    }
    while (std::getline(lines, text)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(text, m, line)) << "status line: " << text;
      if (m.empty()) continue;
      const std::uint32_t height = m[3].matched ? static_cast<std::uint32_t>(std::stoul(m[3])) : 0;
      out.push_back({m[1], m[2], height, m[4], std::stoi(m[5])});
    }
    return out;
  }

  // Polls the status until `done` holds for it (or the time is up).
  template <class Done>
  bool status_until(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done(status())) return true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  }
  // Every one of `nodes` nodes at one tip, at least `height` high.
  bool agree_at_least(std::size_t nodes, std::uint32_t height, std::chrono::seconds limit) {
    return status_until(
        [&](const std::vector<DevnetNode>& lines) {
          if (lines.size() != nodes || lines[0].height < height) return false;
          for (const auto& l : lines)
            if (l.height != lines[0].height || l.tip != lines[0].tip) return false;
          return true;
        },
        limit);
  }

  // Every one of `nodes` nodes connected to each of the others (a tool's
  // session from a node's address counts there as well, hence at least).
  bool all_linked_within(int nodes, std::chrono::seconds limit) {
    return status_until(
        [nodes](const std::vector<DevnetNode>& lines) {
          if (static_cast<int>(lines.size()) != nodes) return false;
          for (const auto& l : lines)
            if (l.peers < nodes - 1) return false;
          return true;
        },
        limit);
  }

  // One established connection of node k's own process with another node of
  // the network (198.18.0.J): that node's number and the bytes written to it
  // that it has not acknowledged yet. The tools' sessions come from the same
  // addresses, so the owner of each socket tells them apart.
  struct NodeLink {
    int peer = 0;
    long unacknowledged = 0;
  };
  std::vector<NodeLink> node_links(int k, int nodes) {
    std::vector<NodeLink> out;
    const auto run = devnet({"exec", "--node", std::to_string(k), "ss", "-Htnp", "state", "established"});
    const std::string owner = "pid=" + std::to_string(node_pid(k)) + ",";
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(owner) == std::string::npos) continue;
      std::istringstream fields(line);
      long recv_q = 0, send_q = 0;
      std::string local, peer;
      fields >> recv_q >> send_q >> local >> peer;
      if (!local.ends_with(":9001") && !peer.ends_with(":9001")) continue;
      const std::string ip = peer.substr(0, peer.rfind(':'));
      for (int j = 1; j <= nodes; ++j)
        if (j != k && ip == "198.18.0." + std::to_string(j)) out.push_back({j, send_q});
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
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // True once node k's log holds `text` (the log files are written once a second).
  bool log_shows(int k, const std::string& text, std::chrono::seconds limit = devnet_limits::kLogged) {
    return eventually([&] { return logs(k).find(text) != std::string::npos; }, limit);
  }
  std::string logs(int k) { return devnet({"logs", std::to_string(k)}).out; }
  // A validator that takes block 0 is restarted as a miner by the devnet's
  // watcher, after `start` has returned; a tool run against it meanwhile
  // meets a closed port. The watcher's pid file is there from the moment
  // `start` returns; once it is gone, the watcher has ended, every node it
  // restarted answers again and no node is restarted any more.
  bool roles_settled(std::chrono::seconds limit) {
    return eventually([&] { return !std::filesystem::exists(state_ / "watch.pid"); }, limit);
  }
  // What a failed wait shows: the status lines and the last lines of every node's log.
  std::string diagnosis(int nodes, std::size_t lines = 30) {
    std::string out = devnet({"status"}).out;
    for (int k = 1; k <= nodes; ++k) {
      const std::string log = logs(k);
      std::size_t at = log.size();
      for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = log.rfind('\n', at - 1);
      out += "--- node" + std::to_string(k) + "\n" + log.substr(at == std::string::npos ? 0 : at + 1);
    }
    return out;
  }

  // Polls `done` every 200 ms until it holds (or the time is up): each poll
  // may run a tool inside the network.
  template <class Done>
  static bool eventually(Done done, std::chrono::seconds limit) {
    return test::eventually(done, limit, std::chrono::milliseconds(200));
  }

  // One request to node k from inside the network (the tests' client,
  // tarnwickfell_devnet_call, with the devnet's tool wallet): the reply
  // payload, or nothing when the session failed. `args` as the client takes
  // them: COMMAND INPUT, or --raw COMMAND HEX.
  std::optional<base::Bytes> call(int k, const std::vector<std::string>& args) {
    auto run = tool(k, "tarnwickfell_devnet_call", args);
    if (run.code != 0) return std::nullopt;
    std::string hex = run.out;
    while (!hex.empty() && hex.back() == '\n') hex.pop_back();
    auto bytes = base::hex_decode(hex);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  // The reply as text ("" when the session failed).
  std::string call_text(int k, const std::vector<std::string>& args) {
    auto bytes = call(k, args);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  static pid_t pid_in(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return 0;
    return static_cast<pid_t>(std::stol(read_file(file)));
  }
  std::filesystem::path state() const { return state_; }
  std::filesystem::path node_dir(int k) const { return state_ / "nodes" / ("node" + std::to_string(k)); }
  // Node k's data folder (blocks, torrents, wallets under it, by network).
  std::filesystem::path node_data(int k) const { return node_dir(k) / "data"; }
  pid_t node_pid(int k) { return pid_in(node_dir(k) / "node.pid"); }

  // Node k's process stopped (SIGSTOP) and let run again (SIGCONT): while it
  // is stopped its connections stay open and every request to it, from the
  // network or from a tool, is answered only once it runs again. The
  // teardown lets every node run before it stops the network, whatever
  // path the test left by: a stopped node ends only on SIGKILL.
  void freeze(int k) { signal_node(k, SIGSTOP); }
  void thaw(int k) { signal_node(k, SIGCONT); }
  void thaw_all() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(state_ / "nodes", ec)) {
      try {
        if (const pid_t pid = pid_in(e.path() / "node.pid"); pid > 0) ::kill(pid, SIGCONT);
      } catch (const std::exception&) {
        // A pid file being written names no process yet.
      }
    }
  }

  // A process that ended but is not reaped yet counts as gone.
  static bool running(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::string stat;
    try {
      stat = read_file("/proc/" + std::to_string(pid) + "/stat");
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  TempDir dir_;
  std::filesystem::path state_ = dir_ / "devnet";

 private:
  // ctest ends a test that runs past its limit with a kill, and the nodes
  // scripts/devnet started outlive it, in namespaces of their own: the
  // TearDown that stops them never runs. So the network is stopped here a
  // minute before that limit ($TARNWICKFELL_TEST_TIMEOUT, which the build
  // gives each test as its ctest limit), its state kept as a failed test's,
  // and the test ends failed on its own.
  void stop_before_the_limit(std::stop_token stop) {
    const char* set = std::getenv("TARNWICKFELL_TEST_TIMEOUT");
    const long limit = set != nullptr ? std::atol(set) : 0;
    if (limit <= 120) return;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, std::chrono::seconds(limit - 60), [] { return false; }) || stop.stop_requested())
      return;
    std::fprintf(stderr,
                 "[devnet] the test is still running %ld s after its start, a minute before its limit: its "
                 "network is stopped and the test ends failed\n",
                 limit - 60);
    if (std::filesystem::exists(state_)) {
      thaw_all();
      auto stopped = devnet({"stop"});
      if (stopped.code != 0) std::fprintf(stderr, "[devnet] stopping the network failed: %s\n", stopped.err.c_str());
      keep_state();
      devnet({"stop", "--clean"});
    }
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // Last, so that it starts once the folders above are set and stops first.
  std::jthread limit_watch_{[this](std::stop_token stop) { stop_before_the_limit(stop); }};

 private:
  // A pid file of none (0) would signal the whole process group.
  void signal_node(int k, int signal) {
    const pid_t pid = node_pid(k);
    ASSERT_GT(pid, 0) << "node " << k << " has no process";
    ASSERT_EQ(::kill(pid, signal), 0) << "node " << k << ": " << std::strerror(errno);
  }

  // `scripts/devnet tool`'s arguments for `name` against node `node`, signing as node `signer` when given.
  static std::vector<std::string> tool_command(int node, std::optional<int> signer, const std::string& name,
                                               const std::vector<std::string>& args) {
    std::vector<std::string> all = {"tool", "--node", std::to_string(node)};
    if (signer) all.insert(all.end(), {"--wallet-of", std::to_string(*signer)});
    all.push_back(name);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

}  // namespace tarnwickfell::test
