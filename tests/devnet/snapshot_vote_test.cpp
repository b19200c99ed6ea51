// The snapshot vote among real nodes: after saving block 30 a node asks its
// ready miner peers for their hash of block 9 and stores the snapshot only
// when two thirds of the votes (its own counted) match its block.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chain/torrent.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using test::peer_of;

// Which chain a peer of node 1 holds, and whether it answers at all.
enum class Peer { agrees, other_branch, silent };

struct VoteRow {
  const char* name;
  Peer peers[3];  // nodes 2, 3 and 4
  // What node 1 logs about its vote of block 9 (the local and the other
  // branch's hash of it given).
  std::vector<std::string> (*logged)(const std::string& local, const std::string& other);
};

// The row's name in the test's name and in failure messages.
void PrintTo(const VoteRow& row, std::ostream* out) { *out << row.name; }

// Node 1's vote of block 9 as its log tells it, peer by peer (nodes by number).
struct VoteSeen {
  std::string verdict;  // "reached", "not reached" or empty (no vote logged yet)
  std::string line;
  int votes = -1, total = -1, required = -1, matching_expected = 0;
  std::set<int> mismatched, skipped, failed;
};

// Whether node 1's log tells that its link with node k became ready.
bool ready_logged(const std::string& log, int k) { return test::link_ready_logged(log, peer_of(k)); }

VoteSeen vote_seen(const std::string& log) {
  VoteSeen seen;
  std::istringstream in(log);
  auto node_of = [](const std::string& line) {
    for (int k = 2; k <= 4; ++k)
      if (line.find("peer=" + peer_of(k)) != std::string::npos) return k;
    return 0;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find("height=9 ") == std::string::npos) continue;
    if (line.find("[snapshot] peer hash mismatch:") != std::string::npos) seen.mismatched.insert(node_of(line));
    if (line.find("[snapshot] skipping syncing peer vote:") != std::string::npos) seen.skipped.insert(node_of(line));
    if (line.find("[snapshot] peer vote failed:") != std::string::npos) seen.failed.insert(node_of(line));
    for (const char* verdict : {"reached", "not reached"}) {
      const std::string marker = std::string("[snapshot] consensus ") + verdict + ": height=9 ";
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      const auto counts = line.find(" votes=", at);
      if (counts == std::string::npos ||
          std::sscanf(line.c_str() + counts, " votes=%d/%d required=%d", &seen.votes, &seen.total, &seen.required) != 3)
        continue;
      seen.verdict = verdict;
      seen.line = line.substr(at);
    }
  }
  return seen;
}

const VoteRow kRows[] = {
    {"TwoOfThreePeersAgreeSoTheSnapshotIsStored",
     {Peer::agrees, Peer::agrees, Peer::other_branch},
     [](const std::string& local, const std::string& other) {
       return std::vector<std::string>{
           "[snapshot] peer hash mismatch: height=9 peer=" + peer_of(4) + " local_hash=" + local + " peer_hash=" + other,
           "[snapshot] consensus reached: height=9 hash=" + local + " votes=3/4 required=3"};
     }},
    {"OneOfThreePeersAgreesSoNothingIsStored",
     {Peer::agrees, Peer::other_branch, Peer::other_branch},
     [](const std::string& local, const std::string&) {
       return std::vector<std::string>{"[snapshot] consensus not reached: height=9 hash=" + local +
                                       " votes=2/4 required=3"};
     }},
    {"NoPeerAnswersSoNothingIsStored",
     {Peer::silent, Peer::silent, Peer::silent},
     [](const std::string&, const std::string&) {
       std::vector<std::string> out;
       for (int k = 2; k <= 4; ++k) out.push_back("[snapshot] peer vote failed: height=9 peer=" + peer_of(k));
       out.push_back("[snapshot] not advancing snapshot at height 9: no eligible non-syncing miner peers");
       return out;
     }},
};

class SnapshotVoteDevnet : public test::DevnetFixture, public ::testing::WithParamInterface<VoteRow> {
 protected:
  // Node k's hash of block h, from its torrent record.
  std::string block_hash(int k, std::uint32_t h) {
    const auto bytes = test::read_file(node_data(k) / "torrents" / "testnet" / (std::to_string(h) + ".torrent"));
    auto parsed = chain::parse_torrent_metadata(base::as_bytes(bytes));
    return parsed ? parsed->info.block_hash : std::string();
  }
};

TEST_P(SnapshotVoteDevnet, OnBlockThirty) {
  const VoteRow& row = GetParam();
  // Blocks 0 to 8 are common; from block 9 on, node 1's chain and node 4's
  // part, both up to block 27. Node 1's chain ends with a block of node 2's
  // wallet, so that the fairness gate lets node 1 mine blocks 28 to 30; every
  // other node stays a validator.
  // The other branch, where a row has one, is node 4's.
  const bool two_branches = row.peers[2] == Peer::other_branch;
  ASSERT_FALSE(seed(1, 9).empty());
  if (two_branches) {
    copy_chain(1, 4);
    ASSERT_FALSE(seed(4, 19, {3}).empty());
  }
  ASSERT_FALSE(seed(1, 18, {2}).empty());
  copy_chain(1, 2);
  ASSERT_FALSE(seed(2, 1).empty());
  copy_chain(2, 1);
  for (int k = 3; k <= 4; ++k)
    if (row.peers[k - 2] != Peer::other_branch) copy_chain(1, k);
  if (row.peers[1] == Peer::other_branch) copy_chain(4, 3);
  const std::string local = block_hash(1, 9), other = two_branches ? block_hash(4, 9) : std::string();
  ASSERT_EQ(local.size(), 64u);
  if (two_branches) {
    ASSERT_NE(local, other);
  }
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(stored_tip(k).value_or(std::pair{0u, std::string()}).first, 27u) << k;

  start(4, 1);
  // Node 1's log since this start (the seeding runs wrote none), read from
  // its file: polling it is quick, where a status line takes seconds.
  const auto node1_log = [&] {
    try {
      return test::read_file(node_data(1) / "logs" / "testnet" / "node_rCURRENT.log");
    } catch (const std::exception&) {
      return std::string();
    }
  };
  // The vote asks only the peers node 1 holds as ready, and a peer that set
  // up while behind becomes ready only once it has caught up, so node 1 must
  // have logged ready its link with every peer of its own chain. (A peer of
  // the other branch may become ready only after it has taken node 1's
  // chain, which the check below allows for.)
  const auto not_ready = [&] {
    const std::string log = node1_log();
    std::vector<int> out;
    for (int k = 2; k <= 4; ++k)
      if (row.peers[k - 2] != Peer::other_branch && !ready_logged(log, k)) out.push_back(k);
    return out;
  };
  // Node 1 connected to every other node and those links ready: it mines
  // blocks 28 to 30 alone, after its set-ups. The other nodes' links among
  // themselves play no part in its vote, and waiting for them too can outlast
  // block 30: two validators that came up at the same moment may each be
  // missing from the peer lists the other read at its set-ups, and then find
  // each other only at the next reconnect pass, a minute later.
  ASSERT_TRUE(status_until(
      [&](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == 4 && lines[0].peers >= 3 && not_ready().empty();
      },
      limits::blocks_after_set_up(1)))
      << "peers node 1 does not hold as ready: " << ::testing::PrintToString(not_ready()) << "\n"
      << diagnosis(4);
  // What the vote needs is the order in node 1's log: its links with the
  // peers of its own chain ready before its block 30. (The status lines
  // polled above can come later than both when blocks come quickly.)
  if (const std::string log = node1_log(); log.find("New block mined 30 ") != std::string::npos) {
    const std::string before = log.substr(0, log.find("New block mined 30 "));
    for (int k = 2; k <= 4; ++k)
      if (row.peers[k - 2] != Peer::other_branch) {
        ASSERT_TRUE(ready_logged(before, k))
            << "node 1 saved block 30 before its link with node " << k << " was ready\n"
            << diagnosis(4);
      }
  }
  // A silent peer is stopped once node 1 holds block 28, before its block 30:
  // its vote must find it stopped. Block 30 can follow 29 within a second,
  // quicker than a log line is written and read, so the stop comes a block
  // earlier; two block searches stay far below the three failed liveness
  // checks (some three minutes) after which a stopped peer is dropped as dead
  // before the vote.
  std::vector<pid_t> silent_pids;
  for (int k = 2; k <= 4; ++k)
    if (row.peers[k - 2] == Peer::silent) {
      // A missing pid file reads as 0, and a stop sent to 0 would stop this
      // test's whole process group.
      const pid_t pid = node_pid(k);
      ASSERT_GT(pid, 0) << "node " << k << " has no process\n" << diagnosis(4);
      silent_pids.push_back(pid);
    }
  const bool any_silent = !silent_pids.empty();
  if (any_silent) {
    const bool mined_28 = test::eventually(
        [&] { return node1_log().find("New block mined 28 ") != std::string::npos; }, limits::more_blocks(1));
    ASSERT_TRUE(mined_28) << diagnosis(4);
  }
  std::vector<pid_t> stopped;
  for (pid_t pid : silent_pids) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    stopped.push_back(pid);
  }
  if (any_silent) {
    ASSERT_EQ(node1_log().find("New block mined 30 "), std::string::npos)
        << "node 1 saved block 30 too soon for this row";
  }
  // Block 30 is mined, then its vote asks every peer (one request wait).
  const auto limit = limits::more_blocks(any_silent ? 2 : 3) + limits::kRequestWait + limits::kLogged;
  const std::vector<std::string> expected = row.logged(local, other);
  bool all = false;
  VoteSeen seen;
  test::eventually(
      [&] {
        const std::string log = logs(1);
        all = true;
        for (const auto& text : expected) all = all && log.find(text) != std::string::npos;
        seen = vote_seen(log);
        return all || !seen.verdict.empty();
      },
      limit, std::chrono::milliseconds(500));
  if (!all && !seen.verdict.empty()) {
    // The row's premise can change before the vote: a peer still fetching
    // block 30 answers that it is syncing and is not counted, and a peer of
    // the other branch whose chain differs below the fork window walks down
    // to the fork and takes node 1's longer chain (which of the sync and
    // node 1's block search comes first is a race). Then the vote must still
    // count exactly what each peer answered.
    std::set<int> took;
    for (int k = 2; k <= 4; ++k)
      if (row.peers[k - 2] == Peer::other_branch && logs(k).find("rolling back to fork point 8") != std::string::npos)
        took.insert(k);
    // The vote asks only the peers node 1 holds as ready when it votes: a
    // peer of the other branch may not have caught up by then, and is not
    // asked (nor counted).
    std::set<int> unasked;
    {
      const std::string log = node1_log();
      const auto at = log.find(seen.line);
      const std::string before = log.substr(0, at == std::string::npos ? log.size() : at);
      for (int k = 2; k <= 4; ++k)
        if (row.peers[k - 2] == Peer::other_branch && !ready_logged(before, k)) unasked.insert(k);
    }
    if (!seen.skipped.empty() || !took.empty() || !unasked.empty()) {
      int counted = 1;
      for (int k = 2; k <= 4; ++k) {
        const Peer peer = row.peers[k - 2];
        const bool mismatched = seen.mismatched.contains(k), skipped = seen.skipped.contains(k),
                   failed = seen.failed.contains(k) || unasked.contains(k);
        if (peer == Peer::agrees) {
          EXPECT_FALSE(mismatched) << "node " << k << " holds node 1's block 9";
        }
        if (peer == Peer::other_branch && !took.contains(k) && !unasked.contains(k)) {
          EXPECT_TRUE(mismatched || skipped) << "node " << k;
        }
        if (peer == Peer::silent) {
          EXPECT_TRUE(failed) << "node " << k << " was stopped";
        }
        if (!skipped && !failed) ++counted;
        if (!mismatched && !skipped && !failed) ++seen.matching_expected;
      }
      EXPECT_EQ(seen.total, counted) << seen.line;
      EXPECT_EQ(seen.votes, 1 + seen.matching_expected) << seen.line;
      EXPECT_EQ(seen.verdict == "reached", seen.votes >= seen.required) << seen.line;
      std::printf(
          "node 1's vote of block 9 counted a changed premise (%zu peers syncing, %zu took the chain, %zu not "
          "ready): %s\n",
          seen.skipped.size(), took.size(), unasked.size(), seen.line.c_str());
      all = true;
    }
  }
  for (const auto& text : expected) EXPECT_TRUE(all || logs(1).find(text) != std::string::npos) << text;
  for (pid_t pid : stopped) ::kill(pid, SIGCONT);
  if (!all) ADD_FAILURE() << diagnosis(4);
}

INSTANTIATE_TEST_SUITE_P(Votes, SnapshotVoteDevnet, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<VoteRow>& info) { return std::string(info.param.name); });

// Six registered members of which three never come up: they are no longer
// counted once the members' window has passed since this node's first start
// (they were never seen), so snapshots are held back until then and
// reached afterwards, by the three that run.
using SnapshotMembersDevnet = test::DevnetFixture;

TEST_F(SnapshotMembersDevnet, MembersNeverSeenBlockSnapshotsOnlyUntilTheWindowHasPassed) {
  using Clock = std::chrono::steady_clock;
  // Long enough for the three nodes' set-up and their first vote (block 30)
  // under load, short enough to wait out in a few minutes.
  constexpr std::chrono::seconds kWindow{300};
  devnet_extra_environment_["TARNWICKFELL_DEVNET_MEMBER_WINDOW"] = std::to_string(kWindow.count());
  // Nothing is seen of nodes 4 to 6 before this: their joining, the blocks of
  // theirs and the first start of node 1's chain all come with the seed.
  const auto seeding = Clock::now();
  ASSERT_EQ(seed(1, 29, {2, 3, 4, 5, 6}, 600).size(), 6u);
  for (int k = 2; k <= 3; ++k) copy_chain(1, k);
  const auto seeded = Clock::now();
  start(3);

  const std::string blocked = "[snapshot] consensus not reached: height=";
  const std::string reached = "[snapshot] consensus reached: height=";
  // Each vote line of node 1 with when this test first saw it.
  struct Seen {
    std::string line;
    Clock::time_point at;
  };
  std::vector<Seen> votes;
  const auto poll = [&] {
    const std::string log = logs(1);
    std::istringstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(blocked) == std::string::npos && line.find(reached) == std::string::npos) continue;
      if (n++ < votes.size()) continue;
      votes.push_back({line.substr(line.find("[snapshot]")), Clock::now()});
    }
    for (const auto& v : votes)
      if (v.line.starts_with(reached)) return true;
    return false;
  };
  // After the window, the next tenth block's vote counts three members.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(seeded - seeding) + kWindow +
                     limits::blocks_after_set_up(11) + limits::kRequestWait + limits::kLogged;
  const bool got = test::eventually(poll, limit, std::chrono::milliseconds(500));
  std::size_t held = 0;
  for (const auto& v : votes) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(v.at - seeding).count();
    std::printf("%3lld s after the seed began: %s\n", static_cast<long long>(since), v.line.c_str());
    // A line seen before the window has passed since the seed began was
    // written while nodes 4 to 6 still counted: six members, four needed.
    if (v.at < seeding + kWindow) {
      EXPECT_TRUE(v.line.starts_with(blocked) && v.line.ends_with(" required=4")) << v.line;
      ++held;
    }
  }
  ASSERT_TRUE(got) << diagnosis(3);
  // The first vote comes with the first block mined after the set-up, well
  // within the window.
  EXPECT_GE(held, 1u) << "no vote within the window";
  EXPECT_TRUE(votes.back().line.ends_with(" required=2")) << votes.back().line;
  std::printf("%zu votes held back within the window\n", held);
}

}  // namespace
}  // namespace tarnwickfell
