// Block sync between real nodes on seeded chains: an empty node catching up,
// empty nodes started beside one another and a node with a chain taking
// that chain (no second genesis), an empty node whose only peer holds a
// chain and answers late (no second genesis either), a node on a shorter
// branch rolling back to the fork point, and a download cut off by a
// partition that the sync retries once the network heals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/devnet.hpp"
#include "support/net_namespace.hpp"

namespace tarnwickfell {
namespace {

using Clock = std::chrono::steady_clock;
using Devnet = test::DevnetFixture;
namespace limits = test::devnet_limits;
using test::read_file;

// A member that took a connection and then went silent: a socket of the
// test's own at node k's address, in that node's namespace with no node in
// it, that accepts every connection on the node port and never answers. At
// the first connection from `from` it stops process `frozen` at once, before
// `from` hears anything back and can send that process its next request,
// and says so. It tells the test 'l' once it listens and 'c' at that first
// connection, and ends once the test lets go of it or `life` has passed.
class SilentMember {
 public:
  SilentMember(pid_t holder, int k, const std::string& from, pid_t frozen, std::chrono::seconds life) {
    int told[2], stop[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      ::close(told[0]);
      ::close(told[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(told[0]);
      ::close(stop[1]);
      ::_exit(serve(holder, k, from, frozen, told[1], stop[0], life));
    }
    ::close(told[1]);
    ::close(stop[0]);
    told_ = told[0];
    stop_ = stop[1];
  }
  SilentMember(const SilentMember&) = delete;
  SilentMember& operator=(const SilentMember&) = delete;
  ~SilentMember() {
    if (stop_ >= 0) ::close(stop_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (told_ >= 0) ::close(told_);
  }
  // True once the member told `what` within `limit`.
  bool told(char what, std::chrono::seconds limit) const {
    const auto until = Clock::now() + limit;
    for (auto now = Clock::now(); told_ >= 0 && now < until; now = Clock::now()) {
      pollfd fd{told_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) return false;
      char c = 0;
      if (::read(told_, &c, 1) != 1) return false;
      if (c == what) return true;
    }
    return false;
  }

 private:
  static int serve(pid_t holder, int k, const std::string& from, pid_t frozen, int told, int stop,
                   std::chrono::seconds life) {
    if (!test::enter_held_namespace(holder, "node" + std::to_string(k))) return 2;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9001);
    ::inet_pton(AF_INET, ("198.18.0." + std::to_string(k)).c_str(), &at.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0) return 3;
    if (::write(told, "l", 1) != 1) return 4;
    in_addr awaited{};
    ::inet_pton(AF_INET, from.c_str(), &awaited);
    bool froze = false;
    std::vector<int> open;
    for (const auto until = Clock::now() + life; Clock::now() < until;) {
      std::vector<pollfd> fds{{stop, POLLIN, 0}, {listener, POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLRDHUP, 0});
      if (::poll(fds.data(), fds.size(), 1000) < 0) break;
      if (fds[0].revents != 0) break;
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0) {
          ::close(fds[i].fd);
          std::erase(open, fds[i].fd);
        }
      if ((fds[1].revents & POLLIN) == 0) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
      if (fd < 0) continue;
      open.push_back(fd);
      if (froze || peer.sin_addr.s_addr != awaited.s_addr) continue;
      froze = true;
      if (::kill(frozen, SIGSTOP) != 0 || ::write(told, "c", 1) != 1) return 5;
    }
    return 0;
  }

  pid_t child_ = -1;
  int told_ = -1;
  int stop_ = -1;
};

TEST_F(Devnet, AnEmptyNodeSyncsTheSeededChainOfItsPeer) {
  ASSERT_EQ(seed(1, 250, {2}).size(), 2u);
  const auto started = Clock::now();
  start(2);
  EXPECT_TRUE(agree_at_least(2, 249, limits::chain_sync(250))) << devnet({"status"}).out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  RecordProperty("catch_up_seconds", static_cast<int>(seconds));
  std::printf("250 blocks caught up %lld s after the start\n", static_cast<long long>(seconds));
}

TEST_F(Devnet, EmptyNodesBesideANodeWithAChainTakeItsChainAndMineNoGenesisOfTheirOwn) {
  // Node 1 holds the chain; nodes 2-4 start empty and meet each other
  // (height 0) as well as node 1: whichever they reach last, block 0 comes
  // from node 1.
  ASSERT_EQ(seed(1, 40, {2, 3, 4}).size(), 4u);
  const auto seeded = stored_tip(1);
  ASSERT_TRUE(seeded);
  start(4, 3);
  EXPECT_TRUE(agree_at_least(4, 39, limits::chain_sync(40) + limits::kPeerSetUp)) << devnet({"status"}).out;
  for (int k = 2; k <= 4; ++k) {
    const std::string log = devnet({"logs", std::to_string(k)}).out;
    EXPECT_EQ(log.find("genesis block mined and saved"), std::string::npos) << "node " << k << " mined a genesis";
    EXPECT_EQ(log.find("incompatible genesis"), std::string::npos) << "node " << k;
  }
}

TEST_F(Devnet, AnEmptyNodeWhoseOnlyPeerHoldsAChainAndAnswersLateMinesNoGenesisAndTakesThatChain) {
  // Node 1 holds the chain, with nodes 2 and 3 among its miners. Node 3
  // never runs: at its address the test's own socket takes connections and
  // says nothing.
  ASSERT_EQ(seed(1, 125, {2, 3}).size(), 3u);
  start(1);
  // At its start node 1 dials the members of its map, here before any of
  // them runs, and dials again only a minute later: the link that node 2
  // sets up is its own dialled one.
  ASSERT_TRUE(log_shows(1, "No bootstrap peers connected during startup", limits::kNodeStart)) << diagnosis(1);
  ASSERT_EQ(devnet({"host", "3"}).code, 0);
  SilentMember silent(pid_in(state_ / "holder.pid"), 3, "198.18.0.2", node_pid(1),
                      limits::kNodeStart + 3 * limits::kPeerSetUp + limits::more_blocks(1) +
                          limits::chain_sync(126));
  ASSERT_TRUE(silent.told('l', limits::kNodeStart));

  // Node 2 starts empty and joins through node 1, whose map it imports. Its
  // bootstrap then dials the map's other members before it asks node 1
  // anything, and node 1 is stopped the moment node 2 reaches node 3's
  // address: the bootstrap's requests go unanswered and it fails with no
  // block taken. That leaves node 2 with a link to node 1, acknowledged
  // once node 2 is back in normal mode, and no chain.
  const auto started = Clock::now();
  auto run = devnet({"start", "--nodes", "2", "--node", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(silent.told('c', limits::kPeerSetUp + limits::kRequestWait)) << diagnosis(2);
  const auto out = node_dir(2) / "node.out";
  ASSERT_TRUE(eventually([&] { return read_file(out).find("[bootstrap] error:") != std::string::npos; },
                         2 * limits::kRequestWait + limits::kLogged))
      << read_file(out) << diagnosis(2);
  const auto empty = stored_tip(2);
  ASSERT_TRUE(empty && empty->second == std::string(64, '0')) << "node 2 took blocks before node 1 stopped\n"
                                                             << diagnosis(2);

  // From here on node 1 is slow: it runs 1 s, then stays stopped 10 s, so
  // that a request sent to it in a stretch is answered only at its end, far
  // past the genesis step's wait for a height. How long node 1 stays
  // stopped is the slowness the test plays, not a wait for anything. In
  // its runs it acknowledges the link, and node 2's genesis step, with no
  // block 0 and a ready peer, asks its height; three more stretches follow.
  auto stretch = [&] {
    thaw(1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    freeze(1);
    std::this_thread::sleep_for(std::chrono::seconds(10));
  };
  const std::string asked = "[genesis] a connected peer ";
  bool reached = false;
  // Each end's acknowledgement of the link, with its retries, is answered
  // only in a run: within two set-ups.
  for (const auto until = Clock::now() + 2 * limits::kPeerSetUp; !reached && Clock::now() < until;) {
    stretch();
    reached = logs(2).find(asked) != std::string::npos;
  }
  ASSERT_TRUE(reached) << "node 2's genesis step never met a ready peer\n" << diagnosis(2);
  for (int more = 0; more < 3; ++more) stretch();
  thaw(1);
  const std::string slow = logs(2);
  if (slow.find("[genesis] mining genesis block") != std::string::npos) {
    std::string steps;
    std::istringstream lines(slow);
    for (std::string line; std::getline(lines, line);)
      if (line.find("[genesis]") != std::string::npos) steps += line + "\n";
    ADD_FAILURE() << "node 2 searched for a block 0 of its own beside node 1's chain:\n" << steps;
  }

  // Running freely, node 1 mines on and node 2 takes its chain.
  EXPECT_TRUE(agree_at_least(2, 125, limits::more_blocks(1) + limits::chain_sync(126) + limits::kPeerSetUp))
      << diagnosis(2);
  const std::string log = logs(2);
  EXPECT_EQ(log.find("genesis block mined and saved"), std::string::npos) << "node 2 mined a genesis";
  EXPECT_EQ(log.find("incompatible genesis"), std::string::npos);
  std::printf("node 2 took node 1's chain %lld s after its start\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()));
}

TEST_F(Devnet, ANodeTwelveBehindOnAnotherBranchRollsBackAndAdoptsTheLongerChain) {
  // One chain, then two branches from its tip at 219: 14 blocks on node 1,
  // 2 on node 2 (room left before now, so both extensions are mined offline).
  ASSERT_EQ(seed(1, 220, {2}, 600).size(), 2u);
  copy_chain(1, 2);
  ASSERT_EQ(seed(1, 14, {2}).size(), 2u);
  ASSERT_EQ(seed(2, 2, {1}).size(), 2u);
  const auto long_branch = stored_tip(1);
  const auto short_branch = stored_tip(2);
  ASSERT_TRUE(long_branch && short_branch);
  ASSERT_EQ(long_branch->first, 233u);
  ASSERT_EQ(short_branch->first, 221u);
  const std::string long_tip = long_branch->second;

  start(2);
  // Node 2 takes node 1's branch; block 234 is mined after the set-up.
  ASSERT_TRUE(agree_at_least(2, 234, limits::chain_sync(14) + limits::blocks_after_set_up(1)))
      << devnet({"status"}).out;
  // Node 2's chain runs through node 1's branch: its block 234 follows node 1's seeded tip.
  auto block = tool(2, "chain_peek_level", {"234"});
  ASSERT_EQ(block.code, 0) << block.err;
  EXPECT_NE(block.out.find(long_tip), std::string::npos) << block.out;
}

TEST_F(Devnet, ADownloadCutOffByAPartitionIsRetriedAndFinishesAfterTheJoin) {
  ASSERT_EQ(seed(1, 250, {2}).size(), 2u);
  // Node 2 stays a validator: the devnet restarts a node that turns miner,
  // and a restart in the middle would end the very download this test cuts.
  start(2, 1);
  // Cut node 2 off while it is downloading: once it holds a block, before the last.
  std::uint32_t when_cut = 0;
  for (auto until = Clock::now() + limits::chain_sync(1); Clock::now() < until;) {
    auto tip = stored_tip(2);
    if (tip && tip->first >= 1) {
      when_cut = tip->first;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a poll: the window is short
  }
  ASSERT_GE(when_cut, 1u) << "node 2 took no block\n" << diagnosis(2);
  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  ASSERT_LT(when_cut, 249u) << "the download ended before the cut";
  // The requests in flight fail: the sync sees the time-out of a record
  // request (one request wait) or of a piece download (its request's and its
  // frames' waits, one request wait each), whichever the window held at the
  // cut; or, when a write to node 1 times out first, the link is dropped and
  // every request waiting on it fails at once.
  const bool timed_out = eventually(
      [&] {
        const std::string log = devnet({"logs", "2"}).out;
        return log.find("Timed out waiting for torrent response") != std::string::npos ||
               log.find("No available peer could provide remaining pieces") != std::string::npos ||
               log.find("Failed to receive torrent response") != std::string::npos;
      },
      4 * limits::kRequestWait + limits::kLogged);
  if (!timed_out) {
    const std::string log = devnet({"logs", "2"}).out;
    ADD_FAILURE() << "no failed request in node 2's log; its end:\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
  const auto during = stored_tip(2);
  ASSERT_TRUE(during);
  EXPECT_LT(during->first, 249u);
  ASSERT_EQ(devnet({"join"}).code, 0);
  // The connection comes back (a redial waits a request wait between tries)
  // and the sync takes the rest over it.
  EXPECT_TRUE(agree_at_least(2, 249, limits::kRequestWait + limits::chain_sync(250))) << devnet({"status"}).out;
  const std::string log = devnet({"logs", "2"}).out;
  for (std::size_t at = log.find("[sync]"); at != std::string::npos; at = log.find("[sync]", at + 1))
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

}  // namespace
}  // namespace tarnwickfell
