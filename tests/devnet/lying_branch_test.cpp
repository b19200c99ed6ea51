// A lying peer with work behind its lies, against a real node process: a
// branch of properly mined records claiming ten blocks above the node's tip
// whose blocks it cannot serve, a flood of junk records for the heights
// above the tip, and a branch forked far down whose records come each just
// within the node's wait. The node undoes nothing, charges the liar, stages
// none of the junk and gives the slow walk one deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/hex.hpp"
#include "chain/block.hpp"
#include "devnet/forged_records.hpp"
#include "devnet/lying_peer.hpp"
#include "support/chain_fixtures.hpp"
#include "support/devnet.hpp"
#include "support/net_namespace.hpp"
#include "support/eventually.hpp"
#include "verify/torrent_validation.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::header_at;
using test::mine_on;
using test::record_at;

class LyingBranchDevnet : public test::DevnetFixture {
 protected:
  // Starts three nodes (node 1 mining) and kills nodes 2 and 3: alone, node
  // 1 mines no more, and its chain stands still once it has no peer. The
  // liars then live in node 3's namespace.
  void start_node_one_alone() {
    start(3, 1);
    for (int k : {2, 3}) {
      const pid_t pid = node_pid(k);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(gone_within(pid, 5s));
    }
    ASSERT_TRUE(
        status_until([](const std::vector<test::DevnetNode>& l) { return !l.empty() && l[0].peers == 0; }, 60s))
        << diagnosis(3);
  }
};

TEST_F(LyingBranchDevnet, MinedRecordsWithoutBlocksAndJunkAboveTheTipTakeNothing) {
  ASSERT_FALSE(seed(1, 5).empty());
  ASSERT_NO_FATAL_FAILURE(start_node_one_alone());
  const test::DevnetNode before = status()[0];
  const std::uint32_t tip = before.height;
  const fs::path data = node_data(1);

  // Row 1's branch: the node's records up to tip - 1, then mined records
  // from there to two above the tip; the liar claims ten above and serves no
  // block. Row 2's liar claims nothing and floods every height above the tip
  // with records no work stands behind, from the miner's registered address
  // and from an unregistered one.
  const std::uint32_t fork = tip - 1;
  auto genesis = header_at(data, 0);
  auto parent = header_at(data, fork);
  const auto tip_header = header_at(data, tip);
  ASSERT_TRUE(genesis && parent && tip_header);
  const auto anchor = std::optional(chain::difficulty_anchor(*genesis));
  std::map<std::uint32_t, base::Bytes> honest;
  for (std::uint32_t h = 0; h <= tip; ++h) honest[h] = chain::torrent_to_bytes(record_at(data, h));
  const chain::Torrent shape = record_at(data, tip);
  // A ready member lets node 1 mine a block or two before the announcement
  // comes: announced four above the tip, it still lies ahead.
  test::ForgedChain mined{tip + 10, tip + 4, honest};
  mined.claim_above_node = 10;
  // Only a ready member's claim is walked.
  mined.joins_as_member = true;
  for (std::uint32_t h = fork + 1; h <= tip + 4; ++h) {
    const chain::Torrent record = mine_on(*parent, h, shape, anchor);
    mined.records[h] = chain::torrent_to_bytes(record);
    parent = verify::header_from_record(record, h, anchor);
  }
  std::vector<std::pair<std::uint32_t, base::Bytes>> junk;
  for (std::uint32_t h = tip + 1; h <= tip + 10; ++h)
    for (int n = 0; n < 4; ++n) {
      chain::Torrent t = shape;
      t.info.previous_hash = chain::compute_block_hash(*tip_header);
      t.info.this_block_difficulty = tip_header->unmined_block.next_block_difficulty;
      t.info.nonce = static_cast<std::uint8_t>(h * 4 + n);
      t.info.info_hash[1] = "0123456789abcdef"[n];
      if (n % 2 == 1) t.mined_by = test::address_text(static_cast<std::uint8_t>(0x60 + n));
      junk.emplace_back(h, chain::torrent_to_bytes(t));
    }
  test::ForgedChain flooding{tip, tip + 1, honest};
  flooding.records[tip + 1] = junk.front().second;
  // Row 3's member serves the mined branch's records until it is asked for
  // a piece of it, then the node's own: it has left that branch.
  test::ForgedChain switched = mined;
  switched.after_refusal = honest;
  // Row 4's liar announces properly mined records of the next height, with
  // work behind each, and holds no block of any.
  test::ForgedChain blockless{tip, tip + 1, honest};
  blockless.passes_set_up = true;
  std::vector<std::pair<std::uint32_t, base::Bytes>> blockless_flood;
  for (int n = 0; n < 4; ++n) {
    chain::Torrent t = shape;
    t.info.info_hash[3] = "0123456789abcdef"[n];
    const base::Bytes bytes = chain::torrent_to_bytes(mine_on(*tip_header, tip + 1, t, anchor));
    if (n == 0)
      blockless.records[tip + 1] = bytes;
    else
      blockless_flood.emplace_back(tip + 1, bytes);
  }

  struct Row {
    const char* name;
    std::string ip;
    test::ForgedChain chain;
    std::vector<std::pair<std::uint32_t, base::Bytes>> flood;
    std::vector<std::string> logged;  // node 1 logs each of these
    std::string unlogged = {};         // and not this (empty: no such text)
  } rows[] = {
      {"mined records claiming ten above the tip, no block served", "198.18.1.50", mined, {},
       {"peer 198.18.1.50:9001 shows no valid competing chain: Competing block at height " + std::to_string(fork + 1) +
            " was not proven",
        "[ip_score] update ip=198.18.1.50"}},
      {"junk records for every height above the tip", "198.18.1.51", flooding, junk,
       {"Record at height " + std::to_string(tip + 1) + " carries a vrf its header does not give",
        "[ip_score] update ip=198.18.1.51"}},
      {"a member that left the branch it announced", "198.18.1.52", switched, {},
       {"peer 198.18.1.52:9001 shows no valid competing chain: Competing block at height " + std::to_string(fork + 1) +
        " was not proven"},
       "[ip_score] update ip=198.18.1.52"},
      {"mined records of the next height without a block", "198.18.1.53", blockless, blockless_flood,
       {"[broadcast] evicted a staged record whose block its sender does not serve: peer=198.18.1.53:9001 height=" +
            std::to_string(tip + 1) + " ",
        "[ip_score] update ip=198.18.1.53"}},
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A key of its own: the member's registration makes its key known.
    const chain::KeyPair key = test::wallet_rule_keys();
    const std::size_t seen = devnet({"logs", "1"}).out.size();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    test::claim_above(row.chain, status()[0].height);
    const pid_t liar =
        test::start_liar(pid_in(state_ / "holder.pid"), row.ip, std::move(row.chain), std::move(row.flood), key,
                         stop[0], test::devnet_limits::kPeerSetUp + 150s, test::RecordAsks::any);
    ::close(stop[0]);
    std::string fresh;
    bool all = false;
    // The member's set-up, then the proof, which ends with the liar's piece
    // refusals; its height and record requests take a few of their 15 s and
    // 30 s waits at most.
    for (auto until = std::chrono::steady_clock::now() + test::devnet_limits::kPeerSetUp + 120s; !all && std::chrono::steady_clock::now() < until;) {
      const std::string log = devnet({"logs", "1"}).out;
      fresh = log.size() > seen ? log.substr(seen) : std::string();
      all = true;
      for (const auto& text : row.logged) all = all && fresh.find(text) != std::string::npos;
      if (!all) std::this_thread::sleep_for(500ms);
    }
    (void)!::write(stop[1], "x", 1);
    ::close(stop[1]);
    int ended = 0;
    ASSERT_EQ(::waitpid(liar, &ended, 0), liar);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "liar status " << ended;
    EXPECT_TRUE(all) << "node 1's log since the liar started:\n" << fresh;
    // The next row's liar comes once this one's connection is gone (node 1
    // sees the close on its next read).
    const std::string dropped = "connection dropped: role=miner direction=incoming_connections peer=" + row.ip + ":9001";
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + test::devnet_limits::kRequestWait + test::devnet_limits::kLogged;
         !gone && std::chrono::steady_clock::now() < until;) {
      const std::string log = devnet({"logs", "1"}).out;
      gone = log.size() > seen && log.find(dropped, seen) != std::string::npos;
      if (!gone) std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(gone) << "node 1 never dropped the liar's connection:\n"
                      << devnet({"logs", "1"}).out.substr(std::min(seen, devnet({"logs", "1"}).out.size()));
    if (!row.unlogged.empty()) {
      const std::string log = devnet({"logs", "1"}).out;
      const auto at = log.find(row.unlogged, std::min(seen, log.size()));
      EXPECT_EQ(at, std::string::npos) << log.substr(at == std::string::npos ? 0 : at, 400);
    }
  }

  // A ready member lets node 1 mine again, but nothing of its chain was undone.
  const auto still = header_at(data, tip);
  ASSERT_TRUE(still);
  EXPECT_EQ(chain::compute_block_hash(*still), chain::compute_block_hash(*tip_header));
  // Nothing of the liar's is staged above the tip.
  std::vector<std::string> staged;
  if (fs::exists(data / "torrents" / "testnet" / "staging"))
    for (const auto& e : fs::directory_iterator(data / "torrents" / "testnet" / "staging"))
      staged.push_back(e.path().filename().string());
  for (const auto& name : staged) {
    const auto height = std::stoul(name.substr(0, name.find('.')));
    EXPECT_LE(height, tip) << "staged above the tip: " << name;
  }
}

// A liar that answers each record request just within the node's wait for
// it, claiming a branch that forks twenty blocks down: the walk down would
// hold the sync lock for some ten minutes. A liar that has not joined as a
// registered member starts no walk at all; a registered member's walk is cut
// off at its deadline, the liar is charged, and its announcement of the same
// claim again is not walked. Nor is it walked once the liar comes back on a
// new connection, with the same key from the same address, claiming one
// block more: it stays held, so it cannot freeze the node once more for each
// block it adds.
TEST_F(LyingBranchDevnet, ASlowWalkerIsCutOffChargedAndNotWalkedAgain) {
  ASSERT_FALSE(seed(1, 24, {2}).empty());
  ASSERT_NO_FATAL_FAILURE(start_node_one_alone());
  const test::DevnetNode before = status()[0];
  const std::uint32_t tip = before.height;
  const fs::path data = node_data(1);
  const auto tip_header = header_at(data, tip);
  ASSERT_TRUE(tip_header);

  // Properly mined records from block 2 to two above the tip: each one
  // differs from the node's, so the walk goes down record by record.
  const std::uint32_t fork = 2;
  auto genesis = header_at(data, 0);
  auto parent = header_at(data, fork);
  ASSERT_TRUE(genesis && parent);
  const auto anchor = std::optional(chain::difficulty_anchor(*genesis));
  const chain::Torrent shape = record_at(data, tip);
  // Announced four above the tip: it still lies ahead when a ready member
  // has let node 1 mine a block or two first.
  test::ForgedChain slow{tip + 10, tip + 4, {}};
  slow.claim_above_node = 10;
  for (std::uint32_t h = 0; h <= fork; ++h) slow.records[h] = chain::torrent_to_bytes(record_at(data, h));
  chain::Torrent top;
  for (std::uint32_t h = fork + 1; h <= tip + 4; ++h) {
    top = mine_on(*parent, h, shape, anchor);
    slow.records[h] = chain::torrent_to_bytes(top);
    parent = verify::header_from_record(top, h, anchor);
  }
  // Just within the node's 30 s wait for a record.
  slow.record_delay = 25s;
  // The same claim once more, announced while the first check runs: the
  // node takes it up as the recheck the check queued.
  chain::Torrent again = top;
  again.info.info_hash[2] = again.info.info_hash[2] == 'a' ? 'b' : 'a';
  const std::vector<std::pair<std::uint32_t, base::Bytes>> reannounced{{tip + 4, chain::torrent_to_bytes(again)}};

  struct Row {
    const char* name;
    std::string ip;
    bool member;
    std::vector<std::string> logged;  // node 1 logs each of these
    test::RecordAsks asks;
    std::chrono::seconds limit;
    bool comes_back = false;  // then connects again, claiming one block more
  } rows[] = {
      // It passes the node's set-up as a passive peer and is never
      // acknowledged: its announcement is staged at most.
      {"a liar that passes the set-up but is no registered member", "198.18.1.60", false,
       {"[broadcast] no orphan check for a peer that is not a ready member: peer=198.18.1.60:9001"},
       test::RecordAsks::none, test::devnet_limits::kPeerSetUp + test::devnet_limits::kLogged},
      // The member's set-up, the walk's deadline, the one record request
      // under way when it passes, then the queued recheck's height request.
      {"a liar that joined as a registered member", "198.18.1.61", true,
       {"peer 198.18.1.61:9001 shows no valid competing chain: its records were not served within the walk's 180 s "
        "deadline",
        "[ip_score] update ip=198.18.1.61",
        // Ten above the node's tip, which a block mined with the member may have raised.
        "peer 198.18.1.61:9001 claimed height ", " before; not walking down for it again"},
       test::RecordAsks::some,
       test::devnet_limits::kPeerSetUp + 180s + 3 * test::devnet_limits::kRequestWait + test::devnet_limits::kLogged,
       true},
  };
  const auto since = [&](std::size_t seen) {
    const std::string log = devnet({"logs", "1"}).out;
    return log.size() > seen ? log.substr(seen) : std::string();
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A key of its own: the member's registration makes its key known.
    const chain::KeyPair key = test::wallet_rule_keys();
    test::ForgedChain branch = slow;
    branch.passes_set_up = !row.member;
    branch.joins_as_member = row.member;
    // Back, it serves the same branch and announces the same record, its
    // claim one above the highest it gave before. The node's set-up of it
    // may ask records of its catch-up above the tip; the walk down, which
    // logs its end, is what must not come.
    std::optional<test::Reconnect> back;
    if (row.comes_back) {
      back = test::Reconnect{slow, 1, test::RecordAsks::any};
      back->chain.joins_as_member = true;
      back->chain.claim_above_node = 0;
    }
    const std::size_t seen = devnet({"logs", "1"}).out.size();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    test::claim_above(branch, status()[0].height);
    const pid_t liar =
        test::start_liar(pid_in(state_ / "holder.pid"), row.ip, std::move(branch), reannounced, key, stop[0],
                         row.limit + test::devnet_limits::kRequestWait, row.asks, std::move(back));
    ::close(stop[0]);
    std::string fresh;
    const bool all = test::eventually(
        [&] {
          fresh = since(seen);
          for (const auto& text : row.logged)
            if (fresh.find(text) == std::string::npos) return false;
          return true;
        },
        row.limit, 1s);
    EXPECT_TRUE(all) << "node 1's log since the liar started:\n" << fresh;
    if (all && row.comes_back) {
      // The liar lets its link go, and once node 1 has let it go too, comes back.
      (void)!::write(stop[1], "c", 1);
      const std::string dropped =
          "connection dropped: role=miner direction=incoming_connections peer=" + row.ip + ":9001";
      EXPECT_TRUE(test::eventually([&] { return since(seen).find(dropped) != std::string::npos; },
                                   test::devnet_limits::kRequestWait + test::devnet_limits::kLogged, 1s))
          << "node 1 never let the liar's first link go:\n" << since(seen);
      const std::size_t back_at = devnet({"logs", "1"}).out.size();
      (void)!::write(stop[1], "r", 1);
      // Its higher claim is refused for the hold it earned, not walked.
      const std::string claimed = "peer " + row.ip + ":9001 claimed height ";
      const auto higher_refused = [&](const std::string& log) {
        for (auto at = log.find(claimed); at != std::string::npos; at = log.find(claimed, at + 1)) {
          unsigned height = 0, held = 0;
          const char* rest = log.c_str() + at + claimed.size();
          if (std::sscanf(rest, "%u and was refused at height %u before", &height, &held) == 2 && height > held)
            return true;
        }
        return false;
      };
      EXPECT_TRUE(test::eventually([&] { return higher_refused(since(back_at)); },
                                   test::devnet_limits::kPeerSetUp + test::devnet_limits::kLogged, 1s))
          << "node 1's log since the liar came back:\n" << since(back_at);
      EXPECT_EQ(since(back_at).find("peer " + row.ip + ":9001 shows no valid competing chain"), std::string::npos)
          << since(back_at);
    }
    (void)!::write(stop[1], "x", 1);
    ::close(stop[1]);
    int ended = 0;
    ASSERT_EQ(::waitpid(liar, &ended, 0), liar);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "liar status " << ended;
  }
  // A ready member lets node 1 mine again, but nothing of its chain was undone.
  const auto still = header_at(data, tip);
  ASSERT_TRUE(still);
  EXPECT_EQ(chain::compute_block_hash(*still), chain::compute_block_hash(*tip_header));
}

// A registered member that holds a real branch, longer than the node's and
// forked below it, proves it (its records, its first block whole and the
// headers above it, each answered at once) and then delivers it too slowly:
// each block the node fetches again after its undo comes 9 s late, so the
// replacement runs past its deadline. The node puts its own blocks back and
// remembers the claim; the member, let go, comes back with the same branch
// claiming one block more, and is not undone for again: a peer that held a
// catch-up past its bound is held whatever it claims next.
TEST_F(LyingBranchDevnet, ABranchProvenAndThenDeliveredTooSlowlyIsNotUndoneForAgain) {
  // The shared chain ends ten minutes ago: both branches are dated within that room.
  ASSERT_FALSE(seed(1, 30, {2, 3}, 600).empty());
  const auto shared = stored_tip(1);
  ASSERT_TRUE(shared);
  const std::uint32_t fork = shared->first;
  // Node 3's folder is extended by the member's branch, which is read out
  // before node 3 is set back to node 1's chain: the member serves it.
  copy_chain(1, 3);
  ASSERT_FALSE(seed(3, 30, {2}).empty());
  const fs::path theirs = node_data(3);
  const auto their_tip = stored_tip(3);
  ASSERT_TRUE(their_tip);
  test::ForgedChain branch{their_tip->first, their_tip->first, {}};
  for (std::uint32_t h = 0; h <= their_tip->first; ++h) {
    const auto record = test::stored_record(theirs, h);
    const auto block = test::block_file(theirs, h);
    ASSERT_TRUE(record && block) << "node 3 lacks block " << h;
    branch.records[h] = chain::torrent_to_bytes(*record);
    branch.blocks[h] = *block;
  }
  ASSERT_FALSE(seed(1, 12, {2}).empty());
  copy_chain(1, 2);
  copy_chain(1, 3);
  ASSERT_NO_FATAL_FAILURE(start_node_one_alone());
  const std::uint32_t tip = status()[0].height;
  ASSERT_GT(their_tip->first, tip + 10) << "the member's branch must be the longer by more than the window";
  const fs::path data = node_data(1);
  const auto tip_header = header_at(data, tip);
  ASSERT_TRUE(tip_header);

  branch.joins_as_member = true;
  // The proof asks each block once; every block asked again, after the
  // first, comes 9 s late (each within the node's wait for it).
  branch.late.push_back({7, 2, 9s, true});
  // Back, it claims one block more on the same branch and serves it as slowly.
  test::Reconnect back{branch, 1, test::RecordAsks::any};
  const std::string ip = "198.18.1.62";
  const std::string peer = ip + ":9001";
  const std::size_t seen = devnet({"logs", "1"}).out.size();
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  ::signal(SIGPIPE, SIG_IGN);
  const chain::KeyPair key = test::wallet_rule_keys();
  // Its set-up, the walk and proof (answered at once), the replacement's
  // 120 s deadline and the put-back.
  const auto limit =
      test::devnet_limits::kPeerSetUp + 120s + 2 * test::devnet_limits::kRequestWait + test::devnet_limits::kLogged;
  const pid_t liar = test::start_liar(pid_in(state_ / "holder.pid"), ip, branch, {}, key, stop[0],
                                      2 * limit, test::RecordAsks::some, std::move(back));
  ::close(stop[0]);
  const auto since = [&](std::size_t from) {
    const std::string log = devnet({"logs", "1"}).out;
    return log.size() > from ? log.substr(from) : std::string();
  };
  const std::string rolled = "rolling back to fork point " + std::to_string(fork) + " for peer " + peer;
  const std::string put_back =
      "replacement from height " + std::to_string(fork + 1) + " did not arrive; undone blocks put back";
  const std::string undelivered =
      "peer " + peer + " shows no valid competing chain: its branch was proven and then not delivered";
  const std::string dropped = "connection dropped: role=miner direction=incoming_connections peer=" + peer;
  std::string fresh;
  const bool first = test::eventually(
      [&] {
        fresh = since(seen);
        const auto back = fresh.find(put_back);
        return fresh.find(rolled) != std::string::npos && back != std::string::npos &&
               fresh.find(undelivered, back) != std::string::npos && fresh.find(dropped) != std::string::npos;
      },
      limit, 1s);
  EXPECT_TRUE(first) << "node 1's log since the member started:\n" << fresh;
  std::string again;
  if (first) {
    // Let go when the catch-up of it ran past its deadline, or let go by
    // itself, it comes back with the higher claim: the node's set-up of it
    // refuses that claim for the one it was held for, and nothing is undone.
    (void)!::write(stop[1], "c", 1);
    const std::size_t back_at = devnet({"logs", "1"}).out.size();
    (void)!::write(stop[1], "r", 1);
    const std::string refused = "peer " + peer + " claimed height " + std::to_string(their_tip->first + 1) +
                                " and was refused at height " + std::to_string(their_tip->first) + " before";
    EXPECT_TRUE(test::eventually(
        [&] {
          again = since(back_at);
          return again.find(refused) != std::string::npos;
        },
        test::devnet_limits::kPeerSetUp + test::devnet_limits::kLogged, 1s))
        << "node 1's log since the member came back:\n" << again;
  }
  (void)!::write(stop[1], "x", 1);
  ::close(stop[1]);
  int ended = 0;
  ASSERT_EQ(::waitpid(liar, &ended, 0), liar);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "liar status " << ended;
  // Undone once, and its own blocks back.
  fresh = since(seen);
  std::size_t undos = 0;
  for (auto at = fresh.find(rolled); at != std::string::npos; at = fresh.find(rolled, at + 1)) ++undos;
  EXPECT_EQ(undos, 1u) << fresh;
  const auto still = header_at(data, tip);
  ASSERT_TRUE(still);
  EXPECT_EQ(chain::compute_block_hash(*still), chain::compute_block_hash(*tip_header));
}

}  // namespace
}  // namespace tarnwickfell
