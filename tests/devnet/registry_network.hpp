// A network whose nodes each hold a wallet registry of a real network's
// size, made offline (scripts/devnet seed --registry): three miners on one
// seeded chain, the RSS of every node sampled from /proc throughout, what
// each registry sync moved read from the node's own log lines.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/devnet.hpp"

namespace tarnwickfell::test {

namespace registry_network {

using Clock = std::chrono::steady_clock;
namespace limits = devnet_limits;

// What a node may hold resident (VmRSS: its own memory and the pages of its
// store's memory map) at any time.
inline constexpr std::size_t kNodeRssBound = 300u << 20;
// What a restarted node's registry syncs may move when its registry already
// equals its peers'.
inline constexpr std::size_t kRestartSyncBytes = 1u << 20;
// How long a restarted node may take to link to every peer and mine again.
inline constexpr std::chrono::seconds kBackAndMining{30};
// How long a node with an empty registry may take to hold its peers' whole registry.
inline constexpr std::chrono::minutes kWholeRegistry{10};

// A field of /proc/PID/status in bytes (0 when the process is gone).
inline std::size_t status_bytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

// The bytes every registry sync of a log moved ("sync moved N bytes in R replies").
inline std::size_t sync_bytes(const std::string& log) {
  static const std::regex moved(R"(sync moved (\d+) bytes in (\d+) replies)");
  std::size_t total = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), moved); it != std::sregex_iterator(); ++it)
    total += std::stoull((*it)[1].str());
  return total;
}

class RegistryNetwork : public DevnetFixture {
 protected:
  void TearDown() override {
    stop_sampling();
    DevnetFixture::TearDown();
  }

  // Three miners on one seeded chain, every registry holding the same `wallets` made-up wallets.
  void start_with_registries(int wallets) {
    ASSERT_EQ(seed(1, 6, {2}).size(), 2u);
    copy_chain(1, 2);
    copy_chain(1, 3);
    const auto began = Clock::now();
    auto run = devnet({"seed", "--node", "1", "--registry", std::to_string(wallets), "--registry-of", "2,3"});
    ASSERT_EQ(run.code, 0) << run.err;
    seeded_seconds = seconds_since(began);
    start(3);
    sampler_ = std::jthread([this](std::stop_token stop) { sample(stop); });
    ASSERT_TRUE(status_until(
        [](const std::vector<DevnetNode>& lines) {
          if (lines.size() != 3) return false;
          for (const auto& l : lines)
            if (l.peers != 2 || l.height < 6) return false;
          return true;
        },
        limits::kPeerSetUp + limits::kNodeStart))
        << diagnosis(3);
  }

  // The node's registry digests (command 58), as a tool asks them.
  std::optional<base::Bytes> digests(int k) { return call(k, {"--raw", "58", ""}); }

  // Charges of one node by another and dropped miner links, in the logs past `from` (bytes of each log).
  std::string charges_and_drops(int nodes, const std::map<int, std::size_t>& from) {
    std::string found;
    for (int k = 1; k <= nodes; ++k) {
      const std::string log = logs(k);
      const auto at = from.contains(k) ? std::min(from.at(k), log.size()) : 0;
      std::istringstream lines(log.substr(at));
      for (std::string line; std::getline(lines, line);)
        if (line.find("[ip_score]") != std::string::npos ||
            line.find("connection dropped: role=miner") != std::string::npos)
          found += "node" + std::to_string(k) + ": " + line + "\n";
    }
    return found;
  }

  std::map<int, std::size_t> log_sizes(int nodes) {
    std::map<int, std::size_t> sizes;
    for (int k = 1; k <= nodes; ++k) sizes[k] = logs(k).size();
    return sizes;
  }

  static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }

  void stop_sampling() {
    sampler_.request_stop();
    if (sampler_.joinable()) sampler_.join();
  }

  // Peak resident set (VmRSS) and peak own memory (RssAnon) seen of node k.
  std::pair<std::size_t, std::size_t> peaks(int k) {
    std::lock_guard g(m_);
    return {peak_rss_[k], peak_anon_[k]};
  }

  // The whole run: a node killed with kill -9 and restarted links to both
  // peers and mines again, its syncs moving under 1 MB; a fourth node with an
  // empty registry takes the whole registry; no node's resident set passes
  // 300 MB; no honest node is charged and no link dropped but the killed one's.
  void run_registry_network(int wallets) {
    ASSERT_NO_FATAL_FAILURE(start_with_registries(wallets));
    ASSERT_EQ(::kill(node_pid(3), SIGKILL), 0);
    ASSERT_TRUE(gone_within(node_pid(3), limits::kKilled));
    const auto restarted = Clock::now();
    // Its start begins a new log (the old one is rotated away).
    ASSERT_EQ(devnet({"start", "--node", "3"}).code, 0);
    double back_seconds = -1;
    const bool back = eventually(
        [&] {
          const auto lines = status();
          if (lines.size() != 3 || lines[2].peers != 2) return false;
          const std::string log = logs(3);
          if (log.find("mining started") == std::string::npos) return false;
          back_seconds = seconds_since(restarted);
          return true;
        },
        kBackAndMining);
    EXPECT_TRUE(back) << "node 3 did not link to both peers and mine again within 30 s\n" << diagnosis(3);
    const auto after_restart = log_sizes(3);
    const std::size_t restart_bytes = sync_bytes(logs(3));
    EXPECT_LT(restart_bytes, kRestartSyncBytes) << "the restarted node's registry syncs moved " << restart_bytes;

    // A new node with an empty registry (and an empty chain) joins as a validator.
    const auto joined = Clock::now();
    ASSERT_EQ(devnet({"start", "--nodes", "4", "--miners", "3", "--node", "4"}).code, 0);
    double whole_seconds = -1;
    const bool whole = eventually(
        [&] {
          const auto mine = digests(4);
          const auto theirs = digests(1);
          if (!mine || !theirs || mine->size() != 8192 || *mine != *theirs) return false;
          // The sync that brought them in has logged what it moved.
          if (sync_bytes(logs(4)) == 0) return false;
          whole_seconds = seconds_since(joined);
          return true;
        },
        kWholeRegistry);
    EXPECT_TRUE(whole) << "node 4 did not take the whole registry within 10 minutes\n" << diagnosis(4);
    const std::size_t new_node_bytes = sync_bytes(logs(4));
    stop_sampling();

    EXPECT_EQ(charges_and_drops(4, after_restart), "");
    std::ostringstream figures;
    figures << wallets << " wallets: seeded offline in " << seeded_seconds << " s; node 3 back and mining "
            << back_seconds << " s after its restart, its syncs moving " << restart_bytes
            << " bytes; node 4 held the whole registry " << whole_seconds << " s after its start, its syncs moving "
            << new_node_bytes << " bytes;";
    for (int k = 1; k <= 4; ++k) {
      const auto [rss, anon] = peaks(k);
      figures << " node" << k << " peak VmRSS " << (rss >> 20) << " MB, RssAnon " << (anon >> 20) << " MB;";
      EXPECT_LE(rss, kNodeRssBound) << "node" << k << " held " << (rss >> 20) << " MB resident, "
                                    << (anon >> 20) << " MB of it its own memory";
    }
    std::cout << figures.str() << "\n";
    RecordProperty("figures", figures.str());
  }

  double seeded_seconds = 0;

 private:
  void sample(std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (int k = 1; k <= 4; ++k) {
        pid_t pid = 0;
        try {
          pid = node_pid(k);
        } catch (...) {
          continue;  // the pid file is being written
        }
        if (pid <= 0) continue;
        const std::size_t rss = status_bytes(pid, "VmRSS:");
        const std::size_t anon = status_bytes(pid, "RssAnon:");
        std::lock_guard g(m_);
        peak_rss_[k] = std::max(peak_rss_[k], rss);
        peak_anon_[k] = std::max(peak_anon_[k], anon);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::mutex m_;
  std::map<int, std::size_t> peak_rss_, peak_anon_;
  std::jthread sampler_;
};

}  // namespace registry_network
}  // namespace tarnwickfell::test
