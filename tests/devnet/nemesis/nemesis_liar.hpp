// The nemesis's liar: a lying peer of the suite's own that, at times a seed
// chooses, tells one running node one of the lies a node must survive. Each
// lie is a process of its own in the namespace of the node it lies to, from
// an address of its own there, so no cut of the network parts it from that
// node; its records are forged over what that node holds at the time.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devnet/forged_records.hpp"
#include "devnet/lying_peer.hpp"
#include "support/chain_fixtures.hpp"
#include "support/devnet.hpp"
#include "support/net_namespace.hpp"

namespace tarnwickfell::test {

enum class Lie {
  // A registered member claims a branch forked ten blocks down, and answers
  // each record request just within the node's wait.
  slow_walk,
  // A registered member claims a branch of mined records forked one block
  // down, and serves none of its blocks.
  record_only_branch,
  // A peer that passes the set-up announces mined records of the next
  // height and holds no block behind any.
  blockless_next,
  // A peer whose key is registered nowhere floods junk records for every
  // height up to ten above the tip.
  junk_flood,
  // A registered member announces a branch as the record-only one does,
  // then leaves it for the node's own, as an honest peer that lost a fork
  // race does: it is charged nothing.
  switched_fork,
  // A registered member claims a branch forked twenty blocks down and
  // answers each record request just within the node's wait; once the node
  // has cut it off and let it go, it comes back with the same key from the
  // same address and claims one block more.
  slow_walk_back,
};
inline constexpr Lie kLies[] = {Lie::slow_walk,  Lie::record_only_branch, Lie::blockless_next,
                                Lie::junk_flood, Lie::switched_fork,      Lie::slow_walk_back};

// The lies whose walk runs to the walk's 180 s deadline.
inline bool walks_slowly(Lie lie) { return lie == Lie::slow_walk || lie == Lie::slow_walk_back; }

inline const char* lie_name(Lie lie) {
  switch (lie) {
    case Lie::slow_walk: return "a slow walker";
    case Lie::record_only_branch: return "a record-only branch";
    case Lie::blockless_next: return "block-less records of the next height";
    case Lie::junk_flood: return "junk records from an unregistered key";
    case Lie::switched_fork: return "a member that switched forks";
    case Lie::slow_walk_back: return "a slow walker that comes back claiming more";
  }
  return "?";
}

// Whether the node must charge the liar for the lie.
inline bool chargeable(Lie lie) { return lie != Lie::switched_fork; }

// How long a lie's liar serves the node at most: its set-up, then the
// node's look into its claim. The slow walker's walk has its 180 s
// deadline, with the record request under way when it passes and the
// queued recheck's height request; the others' requests are answered at
// once. The one that comes back has a second set-up and look as well.
inline std::chrono::seconds lie_length(Lie lie) {
  using namespace std::chrono_literals;
  const auto quick = devnet_limits::kPeerSetUp + 2 * devnet_limits::kRequestWait + devnet_limits::kLogged;
  const auto slow = devnet_limits::kPeerSetUp + 180s + 3 * devnet_limits::kRequestWait + devnet_limits::kLogged;
  if (lie == Lie::slow_walk) return slow;
  if (lie == Lie::slow_walk_back) return slow + quick;
  return quick;
}

// How long the telling of a lie takes at most, for the choice of a node
// that runs throughout it: the set-up, and the node's look into the claim
// (for the slow walker, the walk's deadline), with a request wait.
inline std::chrono::seconds lie_telling(Lie lie) {
  using namespace std::chrono_literals;
  return devnet_limits::kPeerSetUp + (walks_slowly(lie) ? 180s : 0s) + devnet_limits::kRequestWait +
         (lie == Lie::slow_walk_back ? devnet_limits::kPeerSetUp + devnet_limits::kRequestWait : 0s);
}

// One lie of a run: what, when (after the nemesis began), to which node, from which address.
struct LieEpisode {
  Lie lie = Lie::record_only_branch;
  std::chrono::seconds at{0};
  int node = 1;
  std::string ip;
};

inline std::string describe(const LieEpisode& e) {
  return "+" + std::to_string(e.at.count()) + " s lie to node" + std::to_string(e.node) + " from " + e.ip + ": " +
         lie_name(e.lie);
}

// Every lie once, in an order and at times the seed's stream gives (the slow
// walker early, as its walk outlasts the others), each to a node of its own
// that `up_throughout(node, from, to)` says the nemesis leaves running while
// the lie is told, when one does.
template <typename UpThroughout>
std::vector<LieEpisode> lie_schedule(std::mt19937_64& rng, int nodes, std::chrono::seconds last_start,
                                     const UpThroughout& up_throughout) {
  using std::chrono::seconds;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<LieEpisode> out;
  int n = 0;
  for (Lie lie : kLies) {
    const seconds latest = walks_slowly(lie) ? std::min(last_start, seconds(90)) : last_start;
    const seconds at = seconds(10 + pick(static_cast<std::size_t>(latest.count() - 10)));
    // One lie a node: a lie told while another holds the node's check is
    // queued behind it, and may be looked into only once its liar has gone.
    // That holds when no node is left up throughout either: the plan then
    // leaves out the kills that would take the chosen node down.
    std::vector<int> steady, free;
    for (int k = 1; k <= nodes; ++k)
      if (std::none_of(out.begin(), out.end(), [&](const LieEpisode& e) { return e.node == k; })) {
        free.push_back(k);
        if (up_throughout(k, at, at + lie_telling(lie))) steady.push_back(k);
      }
    const std::vector<int>& among = steady.empty() ? free : steady;
    const int node = among.empty() ? 1 + static_cast<int>(pick(static_cast<std::size_t>(nodes)))
                                   : among[pick(among.size())];
    out.push_back({lie, at, node, "198.18.1." + std::to_string(50 + n++)});
  }
  std::sort(out.begin(), out.end(), [](const LieEpisode& a, const LieEpisode& b) { return a.at < b.at; });
  return out;
}

// The liar's chain for `lie` over the node's own records up to `tip`, and
// the records it floods after its announcement; none when the node's files
// could not be read.
struct ForgedLie {
  ForgedChain chain;
  std::vector<std::pair<std::uint32_t, base::Bytes>> flood;
};
// `network_tip`: the highest tip among the running nodes. A node that is
// still catching up when it is lied to holds less than the network: the
// announcement counts from the higher of the two, and so do the claims but
// the slow walkers', which count from the node's height as it tells it, so
// that they still lie ahead of the node, and the records still cover the
// node's tip, once it has caught up.
inline std::optional<ForgedLie> forge_lie(Lie lie, const std::filesystem::path& data, std::uint32_t tip,
                                          std::uint32_t network_tip) {
  // The lies of the next height count from the node's tip as its files
  // hold it now: the node may have mined or taken a block since `tip` was read.
  if (lie == Lie::blockless_next || lie == Lie::junk_flood)
    while (stored_record(data, tip + 1) && header_at(data, tip + 1)) ++tip;
  const std::uint32_t ahead = std::max(tip, network_tip);
  using namespace std::chrono_literals;
  if (tip < (lie == Lie::slow_walk_back ? 22u : 12u)) return std::nullopt;
  std::map<std::uint32_t, base::Bytes> honest;
  for (std::uint32_t h = 0; h <= tip; ++h) {
    const auto record = stored_record(data, h);
    if (!record) return std::nullopt;
    honest[h] = chain::torrent_to_bytes(*record);
  }
  const auto genesis = header_at(data, 0);
  const auto tip_header = header_at(data, tip);
  const auto shape = stored_record(data, tip);
  if (!genesis || !tip_header || !shape) return std::nullopt;
  const auto anchor = std::optional(chain::difficulty_anchor(*genesis));
  // Mined records from above `fork` up to `top`, the one ten above `ahead`
  // announced: the network mines on while the liar forges and sets up, and
  // a node that was behind catches up meanwhile, so the announcement must
  // still lie ahead of the node when it comes, and every record the node
  // may ask while it judges the claim must be served (a walk that finds no
  // record at the node's own tip shows no competing chain, which rightly
  // costs nothing).
  const std::uint32_t announced = ahead + 10;
  auto branch = [&](std::uint32_t fork, std::uint32_t claim, std::uint32_t top) -> std::optional<ForgedChain> {
    top = std::max({top, claim, announced});
    ForgedChain out{claim, announced, {}};
    for (std::uint32_t h = 0; h <= fork; ++h) out.records[h] = honest[h];
    auto parent = header_at(data, fork);
    if (!parent) return std::nullopt;
    for (std::uint32_t h = fork + 1; h <= top; ++h) {
      const chain::Torrent record = mine_on(*parent, h, *shape, anchor);
      out.records[h] = chain::torrent_to_bytes(record);
      parent = verify::header_from_record(record, h, anchor);
    }
    out.joins_as_member = true;
    return out;
  };
  ForgedLie out;
  switch (lie) {
    case Lie::slow_walk:
    case Lie::slow_walk_back: {
      // The walk down comes only for a claim within ten of the node's tip
      // when it judges it (one higher is a catch-up, which a node that
      // takes blocks from others meanwhile never charges): ten above the
      // node's height as it tells it. The branch reaches far enough above
      // the network's tip to serve the node's tip wherever it stands by
      // the time it walks.
      auto walked = branch(tip - (lie == Lie::slow_walk ? 10 : 20), tip + 10, ahead + 30);
      if (!walked) return std::nullopt;
      out.chain = std::move(*walked);
      out.chain.claim_above_node = 10;
      out.chain.asks_node_height = true;
      // Just within the node's 30 s wait for a record.
      out.chain.record_delay = 25s;
      // The same claim once more, announced while the first check runs.
      auto again = *chain::parse_torrent_metadata(out.chain.records.at(announced));
      again.info.info_hash[2] = again.info.info_hash[2] == 'a' ? 'b' : 'a';
      out.flood.emplace_back(announced, chain::torrent_to_bytes(again));
      break;
    }
    case Lie::record_only_branch:
    case Lie::switched_fork: {
      // A claim of fewer than ten above the node's tip over a fork inside
      // its window is left to the records the peer announces, and never
      // looked into: the record-only branch claims fourteen above the
      // network's tip, which the node syncs from the liar in its set-up or
      // walks down for, however far it moved meanwhile.
      const std::uint32_t claim = lie == Lie::record_only_branch ? ahead + 14 : ahead + 10;
      auto forged = branch(tip - 1, claim, claim);
      if (!forged) return std::nullopt;
      out.chain = std::move(*forged);
      if (lie == Lie::switched_fork) out.chain.after_refusal = honest;
      break;
    }
    case Lie::blockless_next: {
      out.chain = ForgedChain{tip, tip + 1, honest};
      out.chain.passes_set_up = true;
      for (int n = 0; n < 4; ++n) {
        chain::Torrent t = *shape;
        t.info.info_hash[3] = "0123456789abcdef"[n];
        const base::Bytes bytes = chain::torrent_to_bytes(mine_on(*tip_header, tip + 1, t, anchor));
        if (n == 0) out.chain.records[tip + 1] = bytes;
        else out.flood.emplace_back(tip + 1, bytes);
      }
      break;
    }
    case Lie::junk_flood: {
      out.chain = ForgedChain{tip, tip + 1, honest};
      for (std::uint32_t h = tip + 1; h <= tip + 10; ++h)
        for (int n = 0; n < 4; ++n) {
          chain::Torrent t = *shape;
          t.info.previous_hash = chain::compute_block_hash(*tip_header);
          t.info.this_block_difficulty = tip_header->unmined_block.next_block_difficulty;
          t.info.nonce = static_cast<std::uint8_t>(h * 4 + n);
          t.info.info_hash[1] = "0123456789abcdef"[n];
          if (n % 2 == 1) t.mined_by = address_text(static_cast<std::uint8_t>(0x60 + n));
          out.flood.emplace_back(h, chain::torrent_to_bytes(t));
        }
      out.chain.records[tip + 1] = out.flood.front().second;
      break;
    }
  }
  return out;
}

// How a lie's process ended.
enum LieExit { kLieTold = 0, kLieNoNamespace = 2, kLieRefused = 3, kLieNoChain = 6 };

// Starts the lie's process: it enters node `e.node`'s namespace, takes the
// lie's address there, forges its chain over the node's files at `tip`
// (its claims counted from `network_tip` when that is higher) and tells the
// node until `stop` is readable, the node hangs up or the lie's length has
// passed. Its exit status is a LieExit; its stderr says what the node asked.
inline pid_t start_lie(pid_t holder, const LieEpisode& e, const std::filesystem::path& data, std::uint32_t tip,
                       std::uint32_t network_tip, int stop) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const std::string node = "node" + std::to_string(e.node);
  if (!enter_held_namespace(holder, node)) ::_exit(kLieNoNamespace);
  if (std::system(("ip addr add " + e.ip + "/15 dev eth0").c_str()) != 0) ::_exit(kLieNoNamespace);
  auto forged = forge_lie(e.lie, data, tip, network_tip);
  if (!forged) ::_exit(kLieNoChain);
  int code = kLieTold;
  {
    // A key of its own: a member's registration makes its key known.
    const chain::KeyPair key = wallet_rule_keys();
    // Its own port: the node it lies to listens on 9001 at every address of the namespace.
    const std::string to = "198.18." + std::to_string(e.node / 256) + "." + std::to_string(e.node % 256);
    const auto report = [&](const LyingPeer& told, const char* which) {
      std::string asked;
      for (const auto& [command, count] : told.log().requests)
        asked += " " + std::to_string(command) + "x" + std::to_string(count);
      std::fprintf(stderr, "liar %s%s (%s at %s, tip %u, network %u): asked%s; last read: %s; last refusal: %s\n",
                   e.ip.c_str(), which, lie_name(e.lie), node.c_str(), tip, network_tip, asked.c_str(),
                   told.read_end().empty() ? "whole" : told.read_end().c_str(),
                   told.log().refused_reply.empty() ? "none" : told.log().refused_reply.c_str());
    };
    const auto began = std::chrono::steady_clock::now();
    ForgedChain back = forged->chain;
    back.claim_above_node = 0;
    back.asks_node_height = false;
    std::optional<LyingPeer> liar;
    liar.emplace(e.ip, 9002, std::move(forged->chain), key);
    liar->flood_after_announcement(std::move(forged->flood));
    if (!liar->open(to, 9001)) {
      std::fprintf(stderr, "liar %s: %s refused it: %s\n", e.ip.c_str(), node.c_str(), liar->log().refusal.c_str());
      ::_exit(kLieRefused);
    }
    const bool dropped = liar->serve(stop, lie_length(e.lie));
    report(*liar, "");
    // Dropped by the node once it cut the walk off and charged it, it comes
    // back: the node has let the link go by the time it hangs up.
    if (e.lie == Lie::slow_walk_back && dropped) {
      back.claimed_height = std::max(back.claimed_height, liar->highest_claim()) + 1;
      liar.reset();
      const auto until = began + lie_length(e.lie);
      liar.emplace(e.ip, 9002, back, key);
      // The node may take its hello and end the link in its set-up (a
      // catch-up that takes no block from it): it came back all the same.
      const bool opened = liar->open(to, 9001);
      if (!opened && !liar->log().miner_answer) {
        std::fprintf(stderr, "liar %s: %s refused it when it came back: %s\n", e.ip.c_str(), node.c_str(),
                     liar->log().refusal.c_str());
        ::_exit(kLieRefused);
      }
      if (opened)
        liar->serve(stop, std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()));
      report(*liar, " (back)");
    }
  }
  ::_exit(code);
}

}  // namespace tarnwickfell::test
