// The peer network between real node processes, each in a network namespace
// of its own: nodes started from their Piggyback lists set up with each other
// (registry, map, acknowledgement), answer for each other's wallets and
// records, refuse a forged registration, probe and redial a node that stops
// and is killed, and keep their map across kills during its rewrite.
//
// Only node 1 mines (--miners 1): while it is down no block is made, so a
// node that returns finds its peers at its own height.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "peers/monitors.hpp"
#include "peers/network_map.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using Devnet = test::DevnetFixture;
namespace limits = test::devnet_limits;

// The node records of a command 30 answer or a map recovery file: address -> IP.
std::map<std::string, std::string> node_records(base::ByteView bytes) {
  std::map<std::string, std::string> out;
  while (!bytes.empty()) {
    std::size_t used = 0;
    auto record = peers::decode_node_record(bytes, used);
    if (!record || used == 0) {
      ADD_FAILURE() << "a node record does not decode; " << bytes.size() << " bytes left";
      break;
    }
    out[record->address] = record->record.ip;
    bytes = bytes.subspan(used);
  }
  return out;
}

std::string node_ip(int k) { return "198.18.0." + std::to_string(k); }

base::Bytes file_bytes(const fs::path& path) {
  const std::string text = test::read_file(path);
  return base::Bytes(text.begin(), text.end());
}

TEST_F(Devnet, ThreeNodesFromTheirPiggybackListsBecomeOneNetworkAndTakeARestartedNodeBack) {
  start(3, 1);
  // Nodes 2 and 3 dial node 1, the one entry of their Piggyback lists, and
  // finish the set-up: registry synced, map exchanged, set-up acknowledged.
  for (int k : {2, 3}) {
    EXPECT_TRUE(log_shows(k, "[wallet_registry] ", limits::kPeerSetUp)) << logs(k);
    EXPECT_TRUE(log_shows(k, "Connected to 198.18.0.1:9001", limits::kPeerSetUp)) << logs(k);
  }
  // Node 1 mines genesis only once a peer is ready (its set-up acknowledged).
  EXPECT_TRUE(log_shows(1, "[genesis] mining genesis block", limits::kPeerSetUp + limits::kLogged)) << diagnosis(3);

  // Every node's own answers: the map (30) holds the three nodes at their
  // addresses, the registry (39) their three wallets, each one registered (43).
  std::map<std::string, std::string> members;
  ASSERT_TRUE(eventually(
      [&] {
        auto map = call(1, {"--raw", "30", ""});
        members = map ? node_records(*map) : decltype(members){};
        return members.size() == 3;
      },
      limits::kPeerSetUp))
      << diagnosis(3);
  std::set<std::string> ips;
  for (const auto& [address, ip] : members) ips.insert(ip);
  EXPECT_EQ(ips, (std::set<std::string>{node_ip(1), node_ip(2), node_ip(3)}));
  for (int k : {2, 3}) {
    EXPECT_TRUE(eventually([&] { auto m = call(k, {"--raw", "30", ""}); return m && node_records(*m) == members; },
                           limits::kRequestWait))
        << "node " << k;
    const auto registry = call(k, {"39", ""});
    ASSERT_TRUE(registry);
    ASSERT_EQ(registry->size() % (22 + 897), 0u);
    std::set<std::string> registered;
    for (std::size_t at = 0; at < registry->size(); at += 22 + 897) {
      const base::ByteView key(registry->data() + at + 22, 897);
      const auto address = chain::short_address_from_public_key(key);
      ASSERT_TRUE(address);
      EXPECT_TRUE(std::equal(address->begin(), address->end(), registry->begin() + at));
      registered.insert(*chain::format_short_address(*address));
    }
    for (const auto& [address, ip] : members) {
      EXPECT_TRUE(registered.contains(address)) << address << " on node " << k;
      EXPECT_EQ(call_text(k, {"43", address}), "1") << address << " on node " << k;
    }
  }
  // No node has a vanity name: the lookup (40) answers with nothing.
  const auto vanity = call(3, {"40", members.begin()->first});
  ASSERT_TRUE(vanity);
  EXPECT_TRUE(vanity->empty());

  // A registration (38) whose address is not the one its key derives is
  // refused and reaches no other node; the genuine one after it reaches all.
  {
    auto run = tool(1, "tarnwickfell_devnet_call", {"--registrations"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string label, forged, genuine, reply;
    lines >> label >> forged >> reply;
    ASSERT_EQ(label, "forged");
    EXPECT_EQ(reply, base::hex_lower(std::string_view("0")));
    lines >> label >> genuine >> reply;
    ASSERT_EQ(label, "genuine");
    EXPECT_EQ(reply, base::hex_lower(std::string_view("1")));
    for (int k : {2, 3}) {
      EXPECT_TRUE(eventually([&] { return call_text(k, {"43", genuine}) == "1"; }, limits::kRequestWait))
          << "node " << k;
      EXPECT_EQ(call_text(k, {"43", forged}), "0") << "node " << k;
    }
  }

  // Node 1 stops answering: the others' liveness probes fail (a probe every
  // request wait, its answer awaited one request wait). A link probes only
  // once it is ready, so both links must be before node 1 stops.
  for (int k : {2, 3})
    ASSERT_TRUE(log_shows(k, "[connection_manager] link ready: type=outgoing_connections peer=198.18.0.1:9001",
                          limits::kPeerSetUp))
        << diagnosis(3);
  const std::uint32_t height = status()[0].height;
  const pid_t first = node_pid(1);
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  for (int k : {2, 3})
    EXPECT_TRUE(log_shows(k, "[connection_manager] liveness check failed: type=outgoing_connections peer=198.18.0.1:9001 attempt=1/3",
                          2 * limits::kRequestWait + limits::kLogged))
        << logs(k);
  // Killed, its connections end and the others redial it until it is back.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(gone_within(first, limits::kKilled));
  for (int k : {2, 3})
    EXPECT_TRUE(log_shows(k, "[reconnect] failed to reconnect dropped peer 198.18.0.1:9001 on attempt 1/3",
                          limits::kRequestWait))
        << logs(k);
  start(3, 1);
  // Taken back by the dropped peer's own redial (a request wait after the
  // last try), or first by the reconnect loop's discovery, when the redial
  // then finds it connected; either way after a set-up.
  for (int k : {2, 3})
    EXPECT_TRUE(eventually(
        [&] {
          const std::string log = logs(k);
          return log.find("[reconnect] reconnected dropped peer 198.18.0.1:9001 on attempt") != std::string::npos ||
                 log.find("[reconnect] dropped peer 198.18.0.1:9001 is already connected; stopping reconnect "
                          "attempts") != std::string::npos;
        },
        limits::kRequestWait + limits::kPeerSetUp))
        << logs(k);
  EXPECT_TRUE(log_shows(1, "[network_map] loaded 3 recovered node records with monitors cleared"));
  // One network again: node 1 mines on, the others take its blocks.
  EXPECT_TRUE(agree_at_least(3, height + 1, limits::blocks_after_set_up(1))) << diagnosis(3);
}

// Watches `folder` and kills `pid` with SIGKILL at the `nth` file event of
// a recovery file's rewrite (its temporary created, written, renamed): a kill
// in the middle of the rewrite. False when no such event came in time.
bool kill_at_rewrite_event(const fs::path& folder, const std::function<pid_t()>& pid, int nth, std::chrono::seconds limit) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  int seen = 0;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? e->name : "";
      if (name.find("_recovery.bin") == std::string::npos) continue;
      if (++seen == nth) return ::kill(pid(), SIGKILL) == 0;
    }
  }
  return false;
}

// Both recovery files are rewritten at every start; a node killed at a
// moment of that rewrite leaves files that load whole, and keeps its map.
TEST_F(Devnet, TheMapsRecoveryFilesSurviveKillsDuringTheirRewrite) {
  start(2, 1);
  ASSERT_TRUE(log_shows(2, "Connected to 198.18.0.1:9001", limits::kPeerSetUp)) << logs(2);
  const fs::path folder = node_data(2) / "db" / "testnet";
  const fs::path map_file = folder / "network_map_recovery.bin";
  const fs::path monitor_file = folder / "network_monitor_recovery.bin";
  ASSERT_TRUE(eventually([&] { return fs::exists(map_file) && node_records(file_bytes(map_file)).size() == 2; },
                         limits::kRequestWait))
      << diagnosis(2);
  const auto members = node_records(file_bytes(map_file));

  // Each rewrite is six events: per file its temporary created, closed and
  // renamed into place. A kill at the first, third and fifth.
  for (int nth : {1, 3, 5}) {
    const pid_t running = node_pid(2);
    ASSERT_EQ(::kill(running, SIGKILL), 0);
    ASSERT_TRUE(gone_within(running, limits::kKilled));
    auto killed = std::async(std::launch::async, [&] {
      return kill_at_rewrite_event(folder, [&] { return node_pid(2); }, nth, limits::kNodeStart);
    });
    auto started = devnet({"start"});  // fails: the node is killed before it answers
    ASSERT_TRUE(killed.get()) << "no rewrite seen; event " << nth << "\n" << started.err;
    ASSERT_TRUE(gone_within(node_pid(2), limits::kKilled));
    EXPECT_EQ(node_records(file_bytes(map_file)), members) << "after a kill at event " << nth;
    EXPECT_EQ(file_bytes(monitor_file).size() % peers::kMonitorRecordSize, 0u);
  }
  start(2, 1);
  EXPECT_TRUE(log_shows(2, "[network_map] loaded 2 recovered node records with monitors cleared"));
  auto map = call(2, {"--raw", "30", ""});
  ASSERT_TRUE(map);
  EXPECT_EQ(node_records(*map), members);
}

}  // namespace
}  // namespace tarnwickfell
