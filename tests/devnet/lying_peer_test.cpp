// A lying peer against a real node process: it claims a chain ten blocks
// above the node's tip and answers with forged records; the node undoes
// nothing, says why it refused, and keeps its tip, height and block files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "devnet/lying_peer.hpp"
#include "support/devnet.hpp"
#include "support/net_namespace.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using Records = std::map<std::uint32_t, chain::Torrent>;

// Every block file of a node, by path.
std::map<fs::path, std::string> block_files(const fs::path& data) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(data / "blocks"))
    if (e.is_regular_file()) out[e.path()] = test::read_file(e.path());
  return out;
}

// The node's own record of each height from 0 to `tip`.
Records honest_records(const fs::path& data, std::uint32_t tip) {
  Records out;
  for (std::uint32_t h = 0; h <= tip; ++h) {
    const fs::path file = data / "torrents" / "testnet" / (std::to_string(h) + ".torrent");
    const std::string bytes = test::read_file(file);
    auto parsed = chain::parse_torrent_metadata(base::as_bytes(bytes));
    if (parsed) out[h] = *parsed;
  }
  return out;
}

// Another block of the same height: only its content digest differs.
chain::Torrent other_block(chain::Torrent t) {
  t.info.info_hash[0] = t.info.info_hash[0] == 'a' ? 'b' : 'a';
  return t;
}

// The liar's usual branch over the node's chain up to `tip`: the node's
// records up to tip - 1, its tip block as another one (so the chains part
// there), and four records above the tip that copy the tip's fields (the
// highest is announced: it lies ahead even when a ready liar has let the
// node mine a block or two first).
// (A copy keeps the tip's difficulty, which is the retargeted one too when
// the tip came exactly 15 s after its parent: a row that needs a wrong
// difficulty above the tip sets one.)
Records liar_branch(const Records& honest, std::uint32_t tip) {
  Records out = honest;
  out[tip] = other_block(honest.at(tip));
  for (std::uint32_t h = tip + 1; h <= tip + 4; ++h) {
    chain::Torrent above = other_block(honest.at(tip));
    above.info.previous_hash = out[h - 1].info.block_hash;
    out[h] = above;
  }
  return out;
}

struct Forgery {
  std::string name;
  // Turns the usual branch into this row's.
  std::function<void(Records&)> forge;
  // What the node logs when it refuses (the liar's address given): any one of these.
  std::function<std::vector<std::string>(const std::string&)> refusal;
};

std::string competing(const std::string& peer, std::uint32_t height, const std::string& why) {
  return "peer " + peer + " shows no valid competing chain: Competing record at height " + std::to_string(height) +
         " " + why;
}

// How long a row waits for the node's refusal: the liar's set-up as a
// member (only a registered member's claim is looked into), then the node
// asks its height and its records, each answered at once; a request it left
// unanswered would end in the node's request wait, so two of those and the
// log's write bound a row.
constexpr auto kRowLimit =
    test::devnet_limits::kPeerSetUp + 2 * test::devnet_limits::kRequestWait + test::devnet_limits::kLogged;

using LyingPeerDevnet = test::DevnetFixture;

// Node 1's mining loop: a round begins, and its wait for a ready miner peer.
constexpr const char* kMiningStarted = "mining started";
constexpr const char* kWaitingForAPeer = "[mining] waiting for a live peer connection before mining";

TEST_F(LyingPeerDevnet, ForgedRecordsAboveAClaimedHeightUndoNothing) {
  // Node 1 mines on a short seeded chain, the others stay validators; the
  // third node's namespace hosts the liar.
  ASSERT_FALSE(seed(1, 5).empty());
  start(3, 1);
  // Node 1 mines once a peer's set-up is done; every line it logged before
  // is in its log file once this one is.
  namespace limits = test::devnet_limits;
  ASSERT_TRUE(log_shows(1, kMiningStarted, limits::kPeerSetUp + limits::kMiningHold + limits::kLogged))
      << diagnosis(3);
  const std::size_t mining = logs(1).size();
  for (int k : {2, 3}) {
    const pid_t pid = node_pid(k);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(gone_within(pid, limits::kKilled));
  }
  // Alone, node 1 ends its round and waits for a live peer before the next:
  // its chain stands still from here. It sees its peers' sockets close at
  // once, and a round lasts one time stamp; a peer it did not see go would
  // be dropped by its request wait.
  std::string since;
  const bool waiting = eventually(
      [&] {
        const std::string log = logs(1);
        since = log.size() > mining ? log.substr(mining) : std::string();
        const auto wait = since.rfind(kWaitingForAPeer);
        const auto started = since.rfind(kMiningStarted);
        return wait != std::string::npos && (started == std::string::npos || started < wait);
      },
      limits::kRequestWait + limits::kLogged);
  ASSERT_TRUE(waiting) << "node 1 did not wait for a live peer once alone; its log since it began mining:\n" << since;
  const test::DevnetNode before = status()[0];
  const std::uint32_t tip = before.height;
  const auto files = block_files(node_data(1));
  const Records honest = honest_records(node_data(1), tip);
  ASSERT_EQ(honest.size(), tip + 1);

  const std::uint32_t fork = tip - 1;
  auto refused_at = [](std::uint32_t height, std::string why) {
    return [height, why](const std::string& peer) { return std::vector<std::string>{competing(peer, height, why)}; };
  };
  auto logged = [](std::vector<std::string> texts) { return [texts](const std::string&) { return texts; }; };
  const Forgery forgeries[] = {
      // The retarget moves a threshold by 15 % a block at most, so twice the
      // tip's is wrong whatever the seeded chain's time stamps.
      {"the block above the tip claims twice the tip's difficulty, beyond any retarget step",
       [=](Records& r) { r[tip + 1].info.this_block_difficulty = 2 * r[tip].info.this_block_difficulty; },
       refused_at(tip + 1, "carries a wrong difficulty")},
      {"a record whose vrf its header does not give", [=](Records& r) { r[fork + 1].info.nonce += 1; },
       refused_at(fork + 1, "carries a vrf its header does not give")},
      {"a record that does not link to the fork block",
       [=](Records& r) { r[fork + 1].info.previous_hash = std::string(64, 'e'); },
       refused_at(fork + 1, "does not link to the block below it")},
      {"a record with a difficulty other than the fork block's next one",
       [=](Records& r) { r[fork + 1].info.this_block_difficulty += 1; },
       refused_at(fork + 1, "carries a wrong difficulty")},
      {"a record whose block hash its header does not give",
       [=](Records& r) { r[fork + 1].info.block_hash = std::string(64, '0'); },
       refused_at(fork + 1, "carries a block hash its header does not give")},
      {"a legacy record, which proves no link", [=](Records& r) { r[fork + 1].info.previous_hash.clear(); },
       refused_at(fork + 1, "has no previous hash")},
      {"a branch that does not reach beyond the tip", [=](Records& r) { r.erase(tip + 1); },
       logged({"remote torrent request failed at height " + std::to_string(tip + 1)})},
      // The usual branch already holds another tip block; every block below
      // it differs too, genesis included.
      {"a chain that differs down to genesis",
       [=](Records& r) {
         for (std::uint32_t h = 0; h < tip; ++h) r[h] = other_block(r[h]);
       },
       logged({"remote genesis differs from local genesis; refusing to roll back"})},
  };

  ::signal(SIGPIPE, SIG_IGN);
  const pid_t holder = pid_in(state_ / "holder.pid");
  const chain::KeyPair key = test::wallet_rule_keys();
  int row = 0;
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    Records records = liar_branch(honest, tip);
    f.forge(records);
    // The node ignores an announcement it has seen: each liar announces its own.
    records[tip + 4].info.nonce = static_cast<std::uint8_t>(row);
    test::ForgedChain branch{tip + 10, tip + 4, {}};
    branch.claim_above_node = 10;
    for (const auto& [h, t] : records) branch.records[h] = chain::torrent_to_bytes(t);
    // The first liar joins as a fresh member; the later ones hold its key,
    // which the node then knows before their set-up and syncs with in it.
    branch.joins_as_member = row == 0;
    branch.passes_set_up = row != 0;

    // A fresh address per liar: the node may hold the last one's entry a while.
    const std::string ip = "198.18.1." + std::to_string(10 + row++);
    // Only what node 1 logs from here on counts for this row.
    const std::size_t seen = devnet({"logs", "1"}).out.size();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    test::claim_above(branch, status()[0].height);
    const pid_t liar = test::start_liar(holder, ip, std::move(branch), {}, key, stop[0],
                                        std::chrono::duration_cast<std::chrono::seconds>(2 * kRowLimit),
                                        test::RecordAsks::some);
    ::close(stop[0]);
    const std::vector<std::string> refusals = f.refusal(ip + ":9001");
    std::string log;
    const bool refused = eventually(
        [&] {
          log = devnet({"logs", "1"}).out;
          const std::string fresh = log.size() > seen ? log.substr(seen) : std::string();
          for (const auto& text : refusals)
            if (fresh.find(text) != std::string::npos) return true;
          return false;
        },
        kRowLimit);
    EXPECT_TRUE(refused) << refusals.front() << "\nnode 1's log since the liar started:\n"
                         << (log.size() > seen ? log.substr(seen) : std::string());
    (void)!::write(stop[1], "x", 1);  // the liar may have ended already (SIGPIPE is ignored)
    ::close(stop[1]);
    int ended = 0;
    ASSERT_EQ(::waitpid(liar, &ended, 0), liar);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "liar status " << ended;

  }
  // A ready member lets node 1 mine again, but no block file it held changed.
  const auto now = block_files(node_data(1));
  for (const auto& [path, bytes] : files) {
    const auto found = now.find(path);
    EXPECT_TRUE(found != now.end() && found->second == bytes) << "node 1's block file changed: " << path;
  }
}

}  // namespace
}  // namespace tarnwickfell
