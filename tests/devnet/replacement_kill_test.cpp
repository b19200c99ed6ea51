// A node killed with SIGKILL while it takes a longer branch from its peers:
// its own twelve blocks above the fork are being undone, or the replacement
// blocks are being fetched. Restarted, it stands at least as high as before
// the rollback began (its kept blocks put back, or the replacement kept when
// it already reached higher), and once it sees its peers again it takes the
// longer branch and ends with the same block and balance files as a node
// that never left it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

// The moment of the kill: at the `nth` block file the undo removes, or at
// the `nth` block file saved after the undo began (a replacement block).
struct KillMoment {
  const char* name;
  bool undoing;
  int nth;
  bool put_back;  // the node's own branch is back after the restart
};
void PrintTo(const KillMoment& m, std::ostream* os) { *os << m.name; }

// A watch on a node's block folder, from its construction on.
class BlockFolderWatch {
 public:
  explicit BlockFolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_DELETE | IN_MOVED_TO) >= 0;
  }
  ~BlockFolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  BlockFolderWatch(const BlockFolderWatch&) = delete;
  BlockFolderWatch& operator=(const BlockFolderWatch&) = delete;

  // Kills `pid()` with SIGKILL at the moment `m` names; false when that
  // moment did not come within `limit`.
  bool kill_at(const std::function<pid_t()>& pid, const KillMoment& m, std::chrono::seconds limit) {
    if (!watching_) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        if (!name.ends_with(".vekt")) continue;
        if (e->mask & IN_DELETE) {
          ++removed;
        } else if (removed > 0) {
          ++saved;
        } else {
          continue;
        }
        last = name;
        if ((m.undoing ? removed : saved) == m.nth) return ::kill(pid(), SIGKILL) == 0;
      }
    }
    return false;
  }

  // What the folder saw up to the kill: block files removed, block files
  // saved after the first removal, the last of them.
  int removed = 0;
  int saved = 0;
  std::string last;

 private:
  int fd_;
  bool watching_ = false;
};

// Node 2's branch: 12 blocks above the common 220; nodes 1 and 3 hold
// another of 31. Node 1 mines on, nodes 2 and 3 validate.
constexpr std::uint32_t kFork = 219;
constexpr int kOwnBranch = 12;
constexpr int kLongBranch = 31;

class ReplacementKillDevnet : public test::DevnetFixture, public ::testing::WithParamInterface<KillMoment> {};

TEST_P(ReplacementKillDevnet, TheRestartedNodeStandsAsHighAsBeforeAndConverges) {
  const KillMoment& m = GetParam();
  ASSERT_EQ(seed(1, 220, {2}, 600).size(), 2u);
  copy_chain(1, 2);
  ASSERT_EQ(seed(1, kLongBranch, {2}).size(), 2u);
  ASSERT_EQ(seed(2, kOwnBranch, {1}).size(), 2u);
  copy_chain(1, 3);
  const auto before = stored_tip(2);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->first, kFork + kOwnBranch);

  // Watched from before the start: node 2 may begin its rollback as soon as
  // it has set up with a peer, before the start returns.
  BlockFolderWatch watch(node_data(2) / "blocks" / "testnet");
  auto killed = std::async(std::launch::async, [&] {
    // The start, the set-up, the walk down, the branch's proof, the undo
    // and the replacement: each step a request or a save at most.
    return watch.kill_at([&] { return node_pid(2); }, m,
                         limits::kNodeStart + limits::chain_sync(2 * kOwnBranch + 2 * kLongBranch));
  });
  // The start fails when node 2 is killed before it answers.
  const auto started = devnet({"start", "--nodes", "3", "--miners", "1"});
  const bool hit = killed.get();
  ASSERT_TRUE(hit) << "no kill: " << watch.removed << " block files removed, " << watch.saved << " saved\n"
                   << started.err << diagnosis(3);
  const pid_t victim = node_pid(2);
  ASSERT_TRUE(gone_within(victim, limits::kKilled));
  const auto at_kill = stored_tip(2);
  ASSERT_TRUE(at_kill);
  std::printf("%s: killed at %s (%d removed, %d saved), stored height %u\n", m.name, watch.last.c_str(),
              watch.removed, watch.saved, at_kill->first);

  // Restarted alone (its peers cut off), it shows what the start-up made of
  // the kill before any sync can change it.
  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  start(3, 1);
  const auto restarted = stored_tip(2);
  ASSERT_TRUE(restarted);
  EXPECT_GE(restarted->first, before->first) << "stored at the kill: " << at_kill->first;
  EXPECT_FALSE(fs::exists(node_data(2) / "db" / "testnet" / "kept_blocks"));
  // The start-up's own recovery of an interrupted save or undo may have
  // moved the height the line names first.
  const std::string back_to = " -> " + std::to_string(before->first);
  auto put_back_line = [&] {
    const std::string log = logs(2);
    const auto at = log.find("[orphan] kept blocks put back at start-up: height ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  if (m.put_back) {
    EXPECT_EQ(restarted->second, before->second) << "its own branch is not back whole";
    EXPECT_TRUE(eventually([&] { return put_back_line().ends_with(back_to); }, limits::kLogged)) << logs(2);
  } else {
    EXPECT_NE(restarted->second, before->second);
    EXPECT_EQ(put_back_line(), "");
  }

  // Joined, it takes the longer branch again (a redial waits a request wait
  // between tries) and agrees with the others.
  ASSERT_EQ(devnet({"join"}).code, 0);
  const std::uint32_t target = std::max(status()[0].height, kFork + kLongBranch);
  ASSERT_TRUE(agree_at_least(3, target, limits::kRequestWait + limits::chain_sync(2 * kOwnBranch + 2 * kLongBranch)))
      << diagnosis(3);
  // The miner stopped, nodes 2 and 3 hold one tip; their files then agree.
  const pid_t miner = node_pid(1);
  ASSERT_EQ(::kill(miner, SIGKILL), 0);
  ASSERT_TRUE(gone_within(miner, limits::kKilled));
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == 3 && lines[1].tip == lines[2].tip && lines[1].height == lines[2].height;
      },
      limits::kRequestWait))
      << diagnosis(3);
  EXPECT_TRUE(data_files(2, "blocks") == data_files(3, "blocks")) << "block files of node 2 differ from node 3's";
  EXPECT_TRUE(data_files(2, "balances") == data_files(3, "balances"))
      << "balance files of node 2 differ from node 3's";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReplacementKillDevnet,
    ::testing::Values(KillMoment{"HalfwayThroughTheUndo", true, kOwnBranch / 2, true},
                      KillMoment{"AtTheFirstReplacementBlock", false, 1, true},
                      KillMoment{"WithTheReplacementPastTheOldTip", false, kOwnBranch + 3, false}),
    [](const ::testing::TestParamInfo<KillMoment>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwickfell
