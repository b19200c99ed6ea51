// A branch with one invalid block in its middle, served by a real node
// process as an honest node serves its chain: the three nodes share a chain,
// node 3's folder is then extended offline by 30 blocks whose sixth pays its
// miner a unit too much (header, hash and miner proof those of a valid
// block), and nodes 1 and 2 by 12 blocks of their own. Nodes 1 and 2 meet
// the longer branch, undo for it at most once, find the bad block and put
// their own chain back; they charge node 3, take its branch up no more when
// it comes again (from its branch as it was, whatever it took meanwhile), and
// go on mining one chain, their block and balance files alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

constexpr std::uint32_t kShared = 30;       // blocks the three nodes share, genesis included
constexpr std::uint32_t kLiarAbove = 30;    // node 3's branch above them
constexpr std::uint32_t kBadAt = 6;         // its invalid block, counted from the fork
constexpr std::uint32_t kHonestAbove = 12;  // the honest nodes' own branch above them
const std::string kLiar = "198.18.0.3";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class BadBlockBranch : public test::DevnetFixture {
 protected:
  // Offline seeding of node k's chain by `blocks` blocks, node `other`'s
  // wallet taking the turns the fairness gate needs; with `wrong_reward`,
  // the block of that height pays a unit too much.
  void seed_chain(int k, std::uint32_t blocks, const std::string& others, std::optional<std::uint32_t> wrong_reward,
                  int room = 0) {
    std::vector<std::string> args = {"seed",        "--node", std::to_string(k), "--blocks", std::to_string(blocks),
                                     "--miners-of", others,   "--room",          std::to_string(room)};
    if (wrong_reward) args.insert(args.end(), {"--wrong-reward", std::to_string(*wrong_reward)});
    const auto run = devnet(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  std::uint32_t tip_height(int k) { return stored_tip(k).value_or(std::pair{0u, std::string()}).first; }

  // The height of each honest node on the status, and how often it fell
  // below `floor` (an undo for the branch; an ordinary race between the
  // two honest miners stays above it).
  struct Heights {
    std::uint32_t floor = 0;
    std::uint32_t last[2] = {0, 0};
    int falls[2] = {0, 0};
    void see(const std::vector<test::DevnetNode>& lines) {
      for (std::size_t i = 0; i < 2 && i < lines.size(); ++i) {
        if (lines[i].height < floor && last[i] >= floor) ++falls[i];
        last[i] = lines[i].height;
      }
    }
  };
  // Polls the status (heights noted) until `done` holds for node k's log
  // since `from`, or the time is up.
  template <class Done>
  bool watch(Heights& heights, int k, std::size_t from, Done done, std::chrono::seconds limit) {
    return eventually(
        [&] {
          heights.see(status());
          const std::string log = logs(k);
          return done(log.size() > from ? log.substr(from) : std::string());
        },
        limit);
  }
  // Nodes 1 and 2 at one tip, their block and balance files compared while
  // that tip stood (a new block between the reads makes it try again).
  bool honest_files_agree() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto before = status();
      const auto blocks1 = data_files(1, "blocks"), blocks2 = data_files(2, "blocks");
      const auto balances1 = data_files(1, "balances"), balances2 = data_files(2, "balances");
      const auto after = status();
      if (before.size() >= 2 && after.size() >= 2 && before[0].tip == after[0].tip && before[1].tip == after[1].tip &&
          after[0].tip == after[1].tip)
        return blocks1 == blocks2 && balances1 == balances2;
      std::this_thread::sleep_for(2s);
    }
    return false;
  }
};

TEST_F(BadBlockBranch, IsUndoneForAtMostOnceItsSenderChargedAndNotTakenUpAgain) {
  // A chain ending ten minutes ago: both branches are dated within that room.
  ASSERT_NO_FATAL_FAILURE(seed_chain(1, kShared, "2,3", std::nullopt, 600));
  const std::uint32_t fork = tip_height(1);
  ASSERT_GT(fork, 0u);
  copy_chain(1, 3);
  ASSERT_NO_FATAL_FAILURE(seed_chain(3, kLiarAbove, "2", fork + kBadAt));
  ASSERT_NO_FATAL_FAILURE(seed_chain(1, kHonestAbove, "2", std::nullopt));
  copy_chain(1, 2);
  const std::uint32_t honest_tip = tip_height(1);
  ASSERT_EQ(tip_height(2), honest_tip);
  ASSERT_EQ(tip_height(3), fork + kLiarAbove);
  ASSERT_GT(honest_tip, fork + kBadAt);

  // The liar is a real node: once it meets the honest chain, longer than its
  // branch, it may take that chain itself, and a new start would then offer
  // nothing to refuse. Its branch is kept here and put back for that start.
  const auto branch = dir_ / "liar-branch";
  const auto copy_chain_files = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const char* part : {"blocks", "torrents", "db", "balances"}) {
      std::filesystem::remove_all(to / part);
      if (std::filesystem::exists(from / part))
        std::filesystem::copy(from / part, to / part, std::filesystem::copy_options::recursive);
    }
  };
  copy_chain_files(node_data(3), branch);
  start(3);
  Heights heights{honest_tip};
  // Node 1 meets the branch (a set-up's catch-up or an announcement), proves
  // its headers, undoes, fails at the bad block and charges its sender; the
  // branch's records and headers come in seconds.
  const std::string charged = "[ip_score] update ip=" + kLiar + " client_type=miner";
  const std::string found = "its block at height " + std::to_string(fork + kBadAt) + " failed verification";
  EXPECT_TRUE(watch(
      heights, 1, 0, [&](const std::string& log) { return log.find(charged) != std::string::npos; },
      limits::kNodeStart + limits::kPeerSetUp + 120s))
      << diagnosis(3);
  const std::string first = logs(1);
  // Node 1 may meet the branch again (and log that it is not walked again,
  // once per claim) while node 2 meets it, before the liar's new start.
  const std::size_t seen = first.size();
  EXPECT_NE(first.find(found), std::string::npos) << diagnosis(3, 80);
  EXPECT_NE(first.find(charged + " subject=" + kLiar + " infraction=BadTorrent"), std::string::npos)
      << diagnosis(3, 80);

  // Node 2 meets the branch as well and charges it before the liar stops:
  // stopped in the middle of node 2's undo, the liar would cut that undo
  // short and leave node 2 nothing against the branch, so its claim of a
  // block more after the new start would be walked again by right.
  EXPECT_TRUE(watch(
      heights, 2, 0, [&](const std::string& log) { return log.find(charged) != std::string::npos; },
      limits::kPeerSetUp + 120s))
      << diagnosis(3);

  // The liar again, through a new start: its set-up and announcements offer
  // the same branch, its tip perhaps a block higher.
  const pid_t liar = node_pid(3);
  ASSERT_EQ(::kill(liar, SIGTERM), 0);
  ASSERT_TRUE(gone_within(liar, limits::kNetworkStop));
  copy_chain_files(branch, node_data(3));
  ASSERT_EQ(tip_height(3), fork + kLiarAbove);
  const auto restarted = devnet({"start", "--node", "3"});
  ASSERT_EQ(restarted.code, 0) << restarted.err;
  const std::string refused = "peer " + kLiar + ":9001 ";
  EXPECT_TRUE(watch(
      heights, 1, seen,
      [&](const std::string& log) {
        for (auto at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) {
          const std::string line = log.substr(at, log.find('\n', at) - at);
          if (line.find("failed verification before") != std::string::npos ||
              line.find("not walking down for it again") != std::string::npos)
            return true;
        }
        return false;
      },
      limits::kNodeStart + limits::kPeerSetUp + 120s))
      << diagnosis(3, 60);

  // The honest nodes go on mining one chain above their own branch.
  const std::uint32_t target = std::max(heights.last[0], heights.last[1]) + 2;
  EXPECT_TRUE(status_until(
      [&](const std::vector<test::DevnetNode>& lines) {
        heights.see(lines);
        return lines.size() == 3 && lines[0].height >= target && lines[0].tip == lines[1].tip;
      },
      limits::more_blocks(2) + limits::kRequestWait))
      << diagnosis(3);

  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("node" + std::to_string(k));
    const std::string log = logs(k);
    // One undo for the branch at most, and one put-back of the node's own
    // (the two honest miners may race each other above the fork as well).
    const std::string above = std::to_string(fork + 1);
    const std::size_t undone =
        count_of(log, "rolling back to fork point " + std::to_string(fork) + " for peer " + kLiar + ":9001") +
        count_of(log, "[orphan] adopting proven staged chain from height " + above + "\n");
    EXPECT_LE(undone, 1u) << diagnosis(3, 80);
    EXPECT_LE(count_of(log, "replacement from height " + above + " did not arrive; undone blocks put back"), 1u);
    EXPECT_LE(heights.falls[k - 1], 1) << "the height of node" << k << " flapped";
    // A node that undid for the branch charged its sender for it.
    if (undone > 0) {
      EXPECT_NE(log.find(charged), std::string::npos);
    }
    EXPECT_GE(heights.last[k - 1], honest_tip);
  }
  EXPECT_TRUE(honest_files_agree()) << "nodes 1 and 2 differ in their block or balance files";
}

}  // namespace
}  // namespace tarnwickfell
