// A nemesis run on eight nodes, six mining and two validating: for five
// minutes the network is cut into random halves or three groups and joined
// again, and random nodes are killed with SIGKILL and started again after a
// random pause, while randomised transactions of every kind flow to random
// running nodes, validators among them. Then the network is joined, every
// stopped node started, and the nodes given time to settle. Afterwards every
// node is on one tip with equal block and balance files, and no transaction
// that every node held at least ten blocks deep at one time (the nodes'
// block files are read all along) has left the chain; every transaction a
// node took (killed or not since) is mined, or dropped with its reason by a
// node that took it, within a bound after the heal: each taker is asked with
// entry_peek, and nothing is sent again, so a row a node loses without a
// reason fails the run; the chain grew by at least half the difficulty
// schedule's blocks (one every 30 s of the nemesis); and no node charged
// another (every node but the liar is honest).
//
// With TARNWICKFELL_NEMESIS_LOSE_ROW set, the run injects a fault of its own
// before the nemesis: validator 8, cut off alone and started again with no
// link it could write to, takes a payment, is killed, and the payment's row
// is deleted from its mempool database before it starts again, as a node
// that loses a row it acknowledged would. No other node ever saw the
// payment, so the run must fail on it, naming it.
//
// Among them a liar of the suite's own tells six lies, each once, to a
// node the schedule keeps running meanwhile (nemesis_liar.hpp): a slow
// walker, a slow walker that comes back on a new link claiming more, a
// record-only branch, block-less records of the next height, junk records
// from an unregistered key and a member that switched forks. The
// checks above hold with it; each node lied to charges the liar for every
// lie but the switched fork, for which it charges nothing.
//
// One seed drives the schedule, the lies and the transactions; TARNWICKFELL_TEST_SEED
// replays a run (the same actions at the same times and the same sequence of
// transactions; how many transactions fit between two actions depends on the
// machine). The seed is printed at the end and with every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "chain/block.hpp"
#include "chain/block_transaction.hpp"
#include "devnet/nemesis/nemesis_liar.hpp"
#include "devnet/random_transactions.hpp"
#include "store/block_file.hpp"
#include "store/block_loading.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
namespace limits = test::devnet_limits;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kNodes = 8;
constexpr int kMiners = 6;  // nodes 7 and 8 validate
constexpr seconds kNemesis = 5min;
// How deep every node must hold a transaction for it to be kept for good.
constexpr std::uint32_t kDeep = 10;
// At most this many nodes are down at once, so transactions always find a node.
constexpr std::size_t kMostDown = 3;
// How often the nodes' chains are read for the transactions they hold deep.
constexpr seconds kSampleEvery = 15s;
// The least growth of the final chain over the nemesis: half the difficulty
// schedule (a block every 15 s), so a block every 30 s.
constexpr std::uint32_t kLeastGrowth = kNemesis / 30s;
// After the heal, how long a transaction that a node took (and kept running)
// may stay neither mined nor refused: a reconnect round and a re-announcement
// round to reach a miner, then a few blocks.
constexpr seconds kReconnectRound = 60s;
constexpr seconds kAnnounceRound = 60s;

// One action of the nemesis, `at` seconds after its start.
struct Action {
  enum Kind { Cut, Join, Kill, Restart } kind = Join;
  seconds at{0};
  std::vector<std::vector<int>> groups;  // Cut: the groups cut off; the rest stay on the main network
  int node = 0;                          // Kill, Restart
};

std::string describe(const Action& a) {
  std::string out = "+" + std::to_string(a.at.count()) + " s ";
  switch (a.kind) {
    case Action::Cut:
      out += "cut";
      for (const auto& g : a.groups) {
        out += " [";
        for (int k : g) out += (out.back() == '[' ? "" : " ") + std::to_string(k);
        out += "]";
      }
      out += " from the rest";
      break;
    case Action::Join:
      out += "join";
      break;
    case Action::Kill:
      out += "kill -9 node" + std::to_string(a.node);
      break;
    case Action::Restart:
      out += "start node" + std::to_string(a.node);
      break;
  }
  return out;
}

// The schedule of a run: an action every 3 to 12 seconds, a cut (four and
// four, or three groups of random sizes), a join or a kill of a node that
// runs (its start planned 5 to 44 seconds later; the heal starts one planned
// past the end). Kills wait while kMostDown nodes are down.
std::vector<Action> nemesis_schedule(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<Action> plan;
  std::map<int, seconds> down;  // node -> its planned start
  for (seconds t = seconds(3 + pick(10)); t < kNemesis; t += seconds(3 + pick(10))) {
    std::erase_if(down, [&](const auto& d) { return d.second <= t; });
    const auto r = pick(10);
    if (r < 4) {
      std::vector<int> nodes;
      for (int k = 1; k <= kNodes; ++k) nodes.push_back(k);
      std::shuffle(nodes.begin(), nodes.end(), rng);
      Action a{Action::Cut, t, {}, 0};
      if (pick(2) == 0) {
        a.groups.emplace_back(nodes.begin(), nodes.begin() + kNodes / 2);
      } else {
        const auto first = 1 + pick(kNodes - 2);                    // 1..6 nodes
        const auto second = first + 1 + pick(kNodes - 1 - first);  // at least one, one left for the rest
        a.groups.emplace_back(nodes.begin(), nodes.begin() + static_cast<long>(first));
        a.groups.emplace_back(nodes.begin() + static_cast<long>(first), nodes.begin() + static_cast<long>(second));
      }
      for (auto& g : a.groups) std::sort(g.begin(), g.end());
      plan.push_back(a);
    } else if (r < 7 || down.size() >= kMostDown) {
      plan.push_back({Action::Join, t, {}, 0});
    } else {
      std::vector<int> up;
      for (int k = 1; k <= kNodes; ++k)
        if (!down.contains(k)) up.push_back(k);
      const int node = up[pick(up.size())];
      const seconds back = t + seconds(5 + pick(40));
      down[node] = back;
      plan.push_back({Action::Kill, t, {}, node});
      if (back < kNemesis) plan.push_back({Action::Restart, back, {}, node});
    }
  }
  std::stable_sort(plan.begin(), plan.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
  return plan;
}

// Whether the plan keeps node k running from `from` to `to`: no kill of it
// then, nor a pause of it that lasts into that time (a node killed without
// a planned start is down until the heal, which comes a little after the
// nemesis).
// The plan without the kills that would take a lie's node down while the
// lie is told (with a minute for the liar's own start), each with its
// restart: a long lie, as the slow walkers', finds no node that every plan
// leaves up for its whole length, and a lie cut short by a kill tests
// nothing.
std::vector<Action> keeping_up_for(std::vector<Action> plan, const std::vector<test::LieEpisode>& lies) {
  for (const auto& e : lies) {
    const seconds from = e.at, to = e.at + test::lie_telling(e.lie) + 60s;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].kind != Action::Kill || plan[i].node != e.node) continue;
      std::size_t restart = i + 1;
      while (restart < plan.size() && !(plan[restart].kind == Action::Restart && plan[restart].node == e.node))
        ++restart;
      const seconds up_again = restart < plan.size() ? plan[restart].at : kNemesis + 60s;
      if (plan[i].at > to || up_again < from) continue;
      if (restart < plan.size()) plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(restart));
      plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
    }
  }
  return plan;
}

// The number that follows `key` in a log line, if one does.
std::optional<std::uint32_t> number_after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + key.size();
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(first, line.data() + line.size(), n);
  if (error != std::errc() || end == first) return std::nullopt;
  return n;
}

bool up_throughout(const std::vector<Action>& plan, int k, seconds from, seconds to) {
  std::optional<seconds> down_since;
  auto overlaps = [&](seconds a, seconds b) { return a <= to && b >= from; };
  for (const auto& a : plan) {
    if (a.node != k) continue;
    if (a.kind == Action::Kill) down_since = a.at;
    if (a.kind == Action::Restart && down_since) {
      if (overlaps(*down_since, a.at)) return false;
      down_since.reset();
    }
  }
  return !down_since || !overlaps(*down_since, kNemesis + 60s);
}

// Every log file of a node's data (a restart may begin a new one), one after another.
std::string every_log(const fs::path& data) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "logs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    try {
      out += test::read_file(it->path());
    } catch (const std::runtime_error&) {
    }
  }
  return out;
}

// The liar's processes of a run, each with the lie it tells, ended (by the
// stop pipe, then SIGKILL for one still forging) when the run ends however.
struct LieRuns {
  struct Run {
    test::LieEpisode episode;
    pid_t pid = -1;
    Clock::time_point began;
    std::optional<Clock::time_point> ended;
    int status = 0;
    std::string why_not;  // why the lie was not told (empty: it was)
  };
  int stop[2] = {-1, -1};
  std::vector<Run> runs;
  LieRuns() {
    if (::pipe(stop) != 0) stop[0] = stop[1] = -1;
  }
  ~LieRuns() {
    if (stop[1] >= 0) (void)!::write(stop[1], "x", 1);
    for (auto& r : runs) {
      if (r.pid <= 0 || r.ended) continue;
      for (int i = 0; i < 20 && ::waitpid(r.pid, &r.status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(r.pid, &r.status, WNOHANG) == 0) {
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, &r.status, 0);
      }
    }
    for (int fd : stop)
      if (fd >= 0) ::close(fd);
  }
  // Notes the end of each lie's process that has ended.
  void reap() {
    for (auto& r : runs)
      if (r.pid > 0 && !r.ended && ::waitpid(r.pid, &r.status, WNOHANG) == r.pid) r.ended = Clock::now();
  }
  // Waits for each lie's process until its lie's length (and a request
  // wait) has passed since it began.
  void wait_all() {
    for (auto& r : runs) {
      if (r.pid <= 0 || r.ended) continue;
      const auto until = r.began + test::lie_length(r.episode.lie) + test::devnet_limits::kRequestWait;
      pid_t got = 0;
      while ((got = ::waitpid(r.pid, &r.status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (got == 0) {
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, &r.status, 0);
        r.why_not = "its process did not end within the lie's length";
      }
      r.ended = Clock::now();
    }
  }
};

// A node's chain as its block files hold it: each block's transaction hashes by height.
struct StoredChain {
  std::uint32_t height = 0;
  std::string tip;
  std::vector<std::vector<std::string>> txids;
};

// Every file below `folder` of a node's data, by path relative to the data.
// The node runs meanwhile: a ".tmp" file is a write in progress, renamed or
// gone a moment later, and no part of what the node holds; a file that goes
// between the listing and its reading is left out (the tips read before and
// after the snapshot tell whether the node changed its chain meanwhile).
std::map<std::string, std::string> files_of(const fs::path& data, const char* folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() == ".tmp") continue;
    try {
      out[fs::relative(it->path(), data).string()] = test::read_file(it->path());
    } catch (const std::runtime_error&) {
    }
  }
  return out;
}

// The paths in which two file sets differ (in one only, or with other bytes).
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, bytes] : a) {
    const auto other = b.find(path);
    if (other == b.end()) out += " " + path + " (only in the first)";
    else if (other->second != bytes) out += " " + path + " (differs)";
  }
  for (const auto& [path, bytes] : b)
    if (!a.contains(path)) out += " " + path + " (only in the second)";
  return out;
}

class Nemesis : public test::TransactionDevnetFixture {
 protected:
  // Node k's chain read from its block files while it holds still: the
  // stored tip the same before and after the read, each block linked to the
  // one below and the top one the tip. None while it moved (or the files
  // could not be read).
  std::optional<StoredChain> read_chain(int k) {
    const auto before = stored_tip(k);
    if (!before) return std::nullopt;
    const store::BlockFolder folder{node_data(k) / "blocks" / "testnet", "vekt"};
    StoredChain chain{before->first, before->second, {}};
    std::string below;
    for (std::uint32_t h = 0; h <= before->first; ++h) {
      std::string bytes;
      try {
        bytes = test::read_file(folder.file_of(h));
      } catch (const std::exception&) {
        return std::nullopt;
      }
      auto block = store::load_by_binary_data(base::as_bytes(bytes));
      if (!block || (h > 0 && block->header.unmined_block.previous_hash != below)) return std::nullopt;
      below = chain::compute_block_hash(block->header);
      std::vector<std::string> ids;
      for (const auto& tx : block->transactions) ids.push_back(chain::transaction_hash(tx));
      chain.txids.push_back(std::move(ids));
    }
    if (below != before->second || stored_tip(k) != before) return std::nullopt;
    return chain;
  }
  // The same, read again while the node was saving a block (a few tries, each a block save at most).
  std::optional<StoredChain> steady_chain(int k) {
    for (int attempt = 0; attempt < 5; ++attempt)
      if (auto chain = read_chain(k)) return chain;
    return std::nullopt;
  }

  // One round over every node: the transactions each node holds at least
  // kDeep blocks below its tip; those every node holds are kept, with the
  // round that saw them first. A round in which a node's chain could not be
  // read steadily counts for nothing.
  void sample_deep(const std::string& when) {
    std::optional<std::set<std::string>> everywhere;
    std::string heights;
    for (int k = 1; k <= kNodes; ++k) {
      const auto chain = steady_chain(k);
      if (!chain) {
        ++unsteady_rounds_;
        return;
      }
      heights += " node" + std::to_string(k) + "@" + std::to_string(chain->height);
      std::set<std::string> deep;
      for (std::uint32_t h = 0; h + kDeep <= chain->height; ++h)
        for (const auto& id : chain->txids[h])
          if (!everywhere || everywhere->contains(id)) deep.insert(id);
      everywhere = std::move(deep);
    }
    ++rounds_;
    for (const auto& id : *everywhere) held_deep_.emplace(id, when + heights);
  }

  // The status lines and every node's files, read while every node is on one
  // tip that did not move meanwhile; none otherwise.
  struct Snapshot {
    std::uint32_t height = 0;
    std::string tip;
    std::vector<std::map<std::string, std::string>> blocks, balances;
    std::optional<StoredChain> chain;  // node 1's
  };
  std::optional<Snapshot> snapshot() {
    auto one_tip = [](const std::vector<test::DevnetNode>& lines) {
      if (lines.size() != kNodes) return false;
      for (const auto& l : lines)
        if (l.tip != lines[0].tip) return false;
      return true;
    };
    const auto before = status();
    if (!one_tip(before)) return std::nullopt;
    Snapshot s{before[0].height, before[0].tip, {}, {}, read_chain(1)};
    for (int k = 1; k <= kNodes; ++k) {
      s.blocks.push_back(files_of(node_data(k), "blocks"));
      s.balances.push_back(files_of(node_data(k), "balances"));
    }
    const auto after = status();
    if (!one_tip(after) || after[0].tip != s.tip || !s.chain || s.chain->tip != s.tip) return std::nullopt;
    return s;
  }

  // The rows of transaction `hash` deleted from node k's mempool database
  // (every pending table has a hash column); the number deleted, or none
  // when the statement failed.
  std::optional<int> delete_pending_rows(int k, const std::string& hash) {
    const std::string env = test::read_file(state_ / "pg.env");
    auto value = [&](const std::string& name) {
      const auto at = env.find(name + "=");
      if (at == std::string::npos) return std::string();
      const auto from = at + name.size() + 1;
      return env.substr(from, env.find('\n', from) - from);
    };
    std::string psql;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
      if (fs::exists(e.path() / "bin" / "psql")) psql = (e.path() / "bin" / "psql").string();
    if (psql.empty()) return std::nullopt;
    const std::string sql =
        "DO $$ DECLARE t text; n bigint := 0; c bigint; BEGIN FOR t IN SELECT table_name FROM "
        "information_schema.columns WHERE column_name = 'hash' AND table_schema = 'public' AND table_name <> "
        "'dropped_transaction' LOOP EXECUTE format('DELETE FROM %I WHERE hash = %L AND processed = false', t, '" +
        hash + "'); GET DIAGNOSTICS c = ROW_COUNT; n := n + c; END LOOP; RAISE NOTICE 'deleted=%', n; END $$;";
    const auto run = test::run_program(psql,
                                       {"-X", "-q", "-h", value("export TARNWICKFELL_TEST_PGSOCKET"), "-p",
                                        value("export TARNWICKFELL_TEST_PGPORT"), "-U", "postgres", "-d",
                                        "mempool_node" + std::to_string(k), "-c", sql},
                                       {});
    const auto at = run.err.find("deleted=");
    if (run.code != 0 || at == std::string::npos) return std::nullopt;
    return std::stoi(run.err.substr(at + 8));
  }

  // The injected fault on node k: cut off alone, killed and started again,
  // it has no link (a link of its last process could still carry what it
  // wrote after a join); it takes a payment from wallet 1, which it can
  // write to nobody, is killed, loses the payment's row from its mempool
  // database and starts again, and the network is joined. The payment is
  // logged as taken by node k. Its hash, or the step that failed.
  std::expected<std::string, std::string> lose_row_on_cut_off(int k, test::TransactionLog& log) {
    auto kill_node = [&]() -> bool {
      const pid_t pid = node_pid(k);
      return running(pid) && ::kill(pid, SIGKILL) == 0 && gone_within(pid, limits::kKilled);
    };
    auto start_node = [&] { return devnet({"start", "--node", std::to_string(k)}).code == 0; };
    if (devnet({"cut", std::to_string(k)}).code != 0) return std::unexpected("the cut");
    if (!kill_node() || !start_node()) return std::unexpected("the first restart");
    if (!node_links(k, kNodes).empty()) return std::unexpected("a link of the restarted node");
    auto pay = made("payment_maker", make("payment_maker", {"vekt", "1", address_of(2), "1", "0"}, {}));
    const auto relayed = signed_tool(k, 1, "entry_relay", {pay.path.string()});
    const auto* signature = pay.file.find("signature");
    if (relayed.code != 0 || relayed.out.find(pay.hash) == std::string::npos || !signature || !signature->as_string())
      return std::unexpected("the payment's relay: " + relayed.out + relayed.err);
    log.accepted.push_back({pay.hash, std::string(*signature->as_string()), "payment (its row deleted by the fault)",
                            pay.path, 1, {k}});
    if (!node_links(k, kNodes).empty()) return std::unexpected("a link of the node that took the payment");
    if (!kill_node()) return std::unexpected("the kill after the payment");
    const auto deleted = delete_pending_rows(k, pay.hash);
    if (!deleted || *deleted == 0) return std::unexpected("the row's delete");
    if (!start_node()) return std::unexpected("the start after the delete");
    if (devnet({"join"}).code != 0) return std::unexpected("the join");
    return pay.hash;
  }

  // How the transactions not on the final chain came out: each is mined
  // (node 1 holds it) or dropped with its reason by a node that took it,
  // each taker asked with entry_peek, until `within` has passed; nothing is
  // sent again. A node takes these tools' requests as any client's (an
  // address that asks more than its flood limit a minute is banned for half
  // an hour), so a sweep is followed by a pause of three seconds a
  // transaction still open: about one request a second.
  struct Resolution {
    std::vector<const test::SentTransaction*> open;
    std::map<std::string, std::string> dropped;      // hash -> the taker's text
    std::map<std::string, std::string> last_answer;  // hash -> what its takers answered last
    std::string open_text() const {
      std::string out;
      for (const auto* sent : open) {
        const auto answer = last_answer.find(sent->hash);
        out += "  " + sent->hash + " (" + sent->what + "), its takers last:" +
               (answer == last_answer.end() ? std::string() : answer->second) + "\n";
      }
      return out;
    }
  };
  Resolution resolve(std::vector<const test::SentTransaction*> open, seconds within) {
    Resolution r{std::move(open), {}, {}};
    const auto until = Clock::now() + within;
    while (!r.open.empty() && Clock::now() < until) {
      std::erase_if(r.open, [&](const test::SentTransaction* sent) {
        if (held_at(sent->hash, 1)) return true;
        std::string answers;
        for (int k : std::set<int>(sent->takers.begin(), sent->takers.end())) {
          const auto peek = tool(k, "entry_peek", {sent->hash});
          const std::string text = peek.out + peek.err;
          if (text.find("Dropped from the mempool after block") != std::string::npos) {
            r.dropped[sent->hash] = "node" + std::to_string(k) + ": " + text;
            return true;
          }
          answers += " node" + std::to_string(k) + " (status " + std::to_string(peek.code) + "): " + text;
        }
        r.last_answer[sent->hash] = answers;
        return false;
      });
      if (r.open.empty()) break;
      const Clock::duration pause = seconds(std::max<std::size_t>(5, 3 * r.open.size()));
      std::this_thread::sleep_for(std::max(Clock::duration::zero(), std::min(pause, until - Clock::now())));
    }
    return r;
  }

  std::map<std::string, std::string> held_deep_;  // transaction hash -> the round that saw it deep everywhere
  int rounds_ = 0, unsteady_rounds_ = 0;
};

TEST_F(Nemesis, PartitionsKillsAndRestartsLoseNoTransactionHeldDeepEverywhere) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("TARNWICKFELL_TEST_SEED"); given && *given) seed = std::stoull(given);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with TARNWICKFELL_TEST_SEED=" + std::to_string(seed) + ")");
    // Three streams of one seed: the schedule's and the lies', fixed before the run, and the transactions'.
  std::mt19937_64 plan_rng(seed), rng(seed ^ 0x9e3779b97f4a7c15ULL), lie_rng(seed ^ 0x5851f42d4c957f2dULL);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto planned = nemesis_schedule(plan_rng);
  const auto lies = test::lie_schedule(lie_rng, kNodes, kNemesis - 100s, [&](int k, seconds from, seconds to) {
    return up_throughout(planned, k, from, to);
  });
  const auto plan = keeping_up_for(planned, lies);
  LieRuns lie_runs;
  ASSERT_GE(lie_runs.stop[0], 0);
  const auto run_began = Clock::now();
  std::cout << "nemesis seed " << seed << std::endl;  // also when the run is ended from outside

  const std::string address1 = start_funded(kNodes, 220, false, kMiners);
  ASSERT_FALSE(address1.empty());
  const std::string address2 = address_of(2);
  auto pay = made("payment_maker", make("payment_maker", {"vekt", "100", address2, "1", "0"}, {}));
  ASSERT_EQ(relay_file(pay.path).code, 0);
  ASSERT_TRUE(mined_within(pay.hash, limits::blocks_after_set_up(1))) << diagnosis(kNodes);
  const std::uint32_t start_height = status().front().height;

  test::TransactionLog log;
  std::vector<std::string> done;  // the actions as they ran, with what failed
  std::set<int> down;
  std::map<int, std::vector<Clock::time_point>> kill_times;  // node -> when it was killed
  auto elapsed = [](Clock::time_point from) {
    return std::to_string(std::chrono::duration_cast<seconds>(Clock::now() - from).count()) + " s";
  };
  auto start_node = [&](int k, const std::string& why) {
    const auto run = devnet({"start", "--node", std::to_string(k)});
    EXPECT_EQ(run.code, 0) << "node" << k << " did not start again (" << why << "): " << run.err
                           << "\n" << diagnosis(kNodes);
    if (run.code == 0) down.erase(k);
    return run.code == 0;
  };
  auto act = [&](const Action& a, Clock::time_point began) {
    std::string line = describe(a) + " (ran at +" + elapsed(began) + ")";
    switch (a.kind) {
      case Action::Cut: {
        auto run = devnet({"join"});
        for (const auto& g : a.groups) {
          if (run.code != 0) break;
          std::vector<std::string> args{"cut"};
          for (int k : g) args.push_back(std::to_string(k));
          run = devnet(args);
        }
        EXPECT_EQ(run.code, 0) << line << ": " << run.err;
        break;
      }
      case Action::Join: {
        const auto run = devnet({"join"});
        EXPECT_EQ(run.code, 0) << line << ": " << run.err;
        break;
      }
      case Action::Kill: {
        // Only the node's own process (a node whose start failed is down already).
        const pid_t pid = down.contains(a.node) ? 0 : node_pid(a.node);
        const bool ours = running(pid) && test::read_file("/proc/" + std::to_string(pid) + "/cmdline")
                                                  .find("tarnwickfell_node") != std::string::npos;
        EXPECT_TRUE(ours) << line << ": node" << a.node << " is not running";
        if (!ours) break;
        EXPECT_EQ(::kill(pid, SIGKILL), 0) << line;
        EXPECT_TRUE(gone_within(pid, limits::kKilled)) << line;
        down.insert(a.node);
        kill_times[a.node].push_back(Clock::now());
        break;
      }
      case Action::Restart:
        if (!start_node(a.node, line)) line += ": FAILED";
        break;
    }
    done.push_back(line);
  };

  if (const char* fault = std::getenv("TARNWICKFELL_NEMESIS_LOSE_ROW"); fault && *fault) {
    const auto lost_row = lose_row_on_cut_off(kNodes, log);
    ASSERT_TRUE(lost_row) << "the injected fault failed at " << lost_row.error() << "\n" << diagnosis(kNodes);
    done.push_back("fault: " + *lost_row + " taken by node" + std::to_string(kNodes) +
                   " cut off alone, then deleted from its mempool");
  }

  // The nemesis: each action at its time, transactions in between to random running nodes.
  const auto began = Clock::now();
  auto next_sample = began;
  std::size_t next_action = 0, next_lie = 0;
  const pid_t holder = pid_in(state_ / "holder.pid");
  while (Clock::now() - began < kNemesis && !HasFatalFailure()) {
    lie_runs.reap();
    if (Clock::now() >= next_sample) {
      sample_deep("round at +" + elapsed(began));
      next_sample = Clock::now() + kSampleEvery;
    }
    if (next_lie < lies.size() && Clock::now() - began >= lies[next_lie].at) {
      // Forged over what the node holds now; a node that is down is told nothing.
      const auto& e = lies[next_lie++];
      LieRuns::Run run{e, -1, Clock::now(), std::nullopt, 0, {}};
      const auto tip = down.contains(e.node) ? std::nullopt : stored_tip(e.node);
      if (!tip) {
        run.why_not = "node" + std::to_string(e.node) + " was down";
      } else {
        std::uint32_t network_tip = tip->first;
        for (int k = 1; k <= kNodes; ++k)
          if (!down.contains(k))
            if (const auto other = stored_tip(k)) network_tip = std::max(network_tip, other->first);
        run.pid = test::start_lie(holder, e, node_data(e.node), tip->first, network_tip, lie_runs.stop[0]);
        if (run.pid < 0) run.why_not = "no process";
      }
      done.push_back(describe(e) + " (ran at +" + elapsed(began) + ")" + (run.why_not.empty() ? "" : ": " + run.why_not));
      lie_runs.runs.push_back(std::move(run));
      continue;
    }
    if (next_action < plan.size() && Clock::now() - began >= plan[next_action].at) {
      act(plan[next_action++], began);
      continue;
    }
    std::vector<int> up;
    for (int k = 1; k <= kNodes; ++k)
      if (!down.contains(k)) up.push_back(k);
    if (up.empty()) {  // every node down after failed starts: wait for the next action
      std::this_thread::sleep_for(1s);
      continue;
    }
    const auto t = random_transaction(rng, address1, address2, up[pick(up.size())]);
    if (t.made.path.empty()) continue;  // a maker that refused its own input
    // To one running node, and now and then the same file to another one as well.
    std::vector<int> to{up[pick(up.size())]};
    if (pick(4) == 0) to.push_back(up[pick(up.size())]);
    relay(t, to, log);
  }
  // Actions planned for the last seconds that the transactions' runs pushed past the end.
  while (next_action < plan.size()) act(plan[next_action++], began);

  // The heal: one network, every node running.
  const auto heal_began = Clock::now();
  const auto joined = devnet({"join"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  done.push_back("heal: join (+" + elapsed(began) + ")");
  for (int k : std::set<int>(down)) {
    const bool started = start_node(k, "heal");
    done.push_back("heal: start node" + std::to_string(k) + (started ? "" : ": FAILED"));
  }
  auto schedule_text = [&] {
    std::string out;
    for (const auto& line : done) out += "  " + line + "\n";
    return out;
  };
  ASSERT_TRUE(down.empty()) << schedule_text();

  // One tip everywhere: every node sets up with its peers again, takes the
  // blocks it is missing, and two branches of one height wait for the next block.
  std::optional<std::uint32_t> reached;
  const std::uint32_t run_blocks = status().front().height - start_height;
  const auto settle = limits::kPeerSetUp + limits::chain_sync(static_cast<int>(run_blocks) + 1) + limits::more_blocks(1);
  const auto settle_until = Clock::now() + settle;
  std::vector<test::DevnetNode> lines;
  while (Clock::now() < settle_until) {
    lines = status();
    if (lines.size() == kNodes &&
        std::all_of(lines.begin(), lines.end(), [&](const auto& l) { return l.tip == lines[0].tip; })) {
      reached = lines[0].height;
      break;
    }
    lie_runs.reap();
    if (Clock::now() >= next_sample) {
      sample_deep("heal round at +" + elapsed(began));
      next_sample = Clock::now() + kSampleEvery;
    }
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(reached) << "no single tip within " << settle.count() << " s of the heal\n"
                       << diagnosis(kNodes) << "schedule:\n" << schedule_text();
  const auto settled_after = std::chrono::duration_cast<seconds>(Clock::now() - heal_began);

  // Equal block and balance files at one tip (read again while a block moved the tip meanwhile).
  std::optional<Snapshot> final_state;
  std::string unequal;
  const auto read_until = Clock::now() + limits::more_blocks(1);
  for (int stable_unequal = 0; Clock::now() < read_until && stable_unequal < 3;) {
    auto s = snapshot();
    if (!s) {
      std::this_thread::sleep_for(1s);
      continue;
    }
    unequal.clear();
    for (int k = 2; k <= kNodes; ++k) {
      if (s->blocks[k - 1] != s->blocks[0])
        unequal += "block files of node" + std::to_string(k) + " and node1:" + differences(s->blocks[k - 1], s->blocks[0]) + "\n";
      if (s->balances[k - 1] != s->balances[0])
        unequal += "balance files of node" + std::to_string(k) + " and node1:" +
                   differences(s->balances[k - 1], s->balances[0]) + "\n";
    }
    final_state = std::move(s);
    if (unequal.empty()) break;
    ++stable_unequal;
  }
  ASSERT_TRUE(final_state) << "no moment with every node on one tip within " << limits::more_blocks(1).count()
                           << " s\n" << diagnosis(kNodes);
  EXPECT_EQ(unequal, "") << "at height " << final_state->height << " tip " << final_state->tip << "\n"
                         << diagnosis(kNodes) << "schedule:\n" << schedule_text();

  // Every transaction held deep everywhere is on the final chain.
  sample_deep("final round");
  std::set<std::string> final_txids;
  for (const auto& ids : final_state->chain->txids) final_txids.insert(ids.begin(), ids.end());
  std::size_t lost = 0;
  std::string lost_text;
  for (const auto& [id, when] : held_deep_)
    if (!final_txids.contains(id) && ++lost <= 20) lost_text += "  " + id + " (" + when + ")\n";
  EXPECT_EQ(lost, 0u) << lost << " transactions held " << kDeep << " deep by every node are not on the final chain at "
                      << final_state->height << " (the first 20, with the round that saw them):\n"
                      << lost_text << diagnosis(kNodes) << "schedule:\n" << schedule_text();
  // The chain grew over the run.
  EXPECT_GE(final_state->height, start_height + kLeastGrowth)
      << "chain " << start_height << " -> " << final_state->height << "\nschedule:\n" << schedule_text();

  // Every transaction a node took is mined, or dropped by a node that took
  // it with its reason, within the bound after the one tip: a node killed
  // since kept its rows in the mempool database, which a kill leaves as it
  // was. Each taker is asked (entry_peek), and nothing is sent again: a
  // taker that lost the row without a reason answers "Key not found", and
  // the transaction stays open.
  std::vector<const test::SentTransaction*> open;
  for (const auto& sent : log.accepted)
    if (!final_txids.contains(sent.hash)) open.push_back(&sent);
  const std::size_t open_at_heal = open.size();
  const auto resolve_within = kReconnectRound + kAnnounceRound + limits::more_blocks(3);
  const Resolution resolution = resolve(std::move(open), resolve_within);
  EXPECT_TRUE(resolution.open.empty()) << resolution.open.size() << " of " << open_at_heal
                                       << " transactions taken by a node were neither mined nor dropped with a reason "
                                       << resolve_within.count() << " s after the one tip:\n"
                                       << resolution.open_text() << diagnosis(kNodes) << "schedule:\n"
                                       << schedule_text();

  // Each lie costs the liar at the node it was told to, but the switched
  // fork's, which costs it no bad torrent; a lie cut short by a kill of
  // that node may have cost it nothing.
  lie_runs.wait_all();
  std::set<std::string> liar_ips;
  std::string lie_text;
  for (const auto& r : lie_runs.runs) {
    liar_ips.insert(r.episode.ip);
    if (!r.why_not.empty()) {
      lie_text += "  " + describe(r.episode) + ": " + r.why_not + "\n";
      continue;
    }
    const auto& kills = kill_times[r.episode.node];
    const bool killed = std::any_of(kills.begin(), kills.end(), [&](auto t) { return t >= r.began && t <= *r.ended; });
    const bool told = WIFEXITED(r.status) && WEXITSTATUS(r.status) == test::kLieTold;
    const std::string ip = "ip=" + r.episode.ip + " ";
    // Block-less records of the next height forged over a node that moved
    // on meanwhile (it mined or took a block, took another branch, or was
    // catching up) no longer sit on its tip by the time they arrive:
    // ignored as outside its window, taken as rivals of its own tip, or
    // refused as linking to no block it holds, from a peer it does not look
    // into, they are no lie it had to judge. The node's own log says where
    // each came, and which it refused so.
    const std::string passed = "outside orphan window: peer=" + r.episode.ip + ":";
    const std::string within = "within orphan window: peer=" + r.episode.ip + ":";
    const std::string unlinked = "not a ready member: peer=" + r.episode.ip + ":";
    bool charged = false, bad_torrent = false, behind = false, came_within = false;
    int came_ahead = 0, came_unlinked = 0;
    std::istringstream lines(every_log(node_data(r.episode.node)));
    for (std::string line; std::getline(lines, line);) {
      behind = behind || line.find(passed) != std::string::npos;
      if (line.find(within) != std::string::npos) {
        came_within = true;
        const auto local = number_after(line, "local_height="), height = number_after(line, " height=");
        if (!local || !height || *height > *local) ++came_ahead;
      }
      if (line.find(unlinked) != std::string::npos && line.find("links to no stored block") != std::string::npos)
        ++came_unlinked;
      if (line.find("[ip_score] ") == std::string::npos || line.find(ip) == std::string::npos) continue;
      charged = true;
      bad_torrent = bad_torrent || line.find("infraction=BadTorrent") != std::string::npos;
    }
    behind = behind || (came_within && came_ahead <= came_unlinked);
    const bool stale = r.episode.lie == test::Lie::blockless_next && behind && !charged;
    std::string outcome = !told ? "not told (status " + std::to_string(r.status) + ")"
                          : charged ? (bad_torrent ? "charged a bad torrent" : "charged")
                          : stale   ? "not charged: the node had left the forged tip when it came"
                                    : "not charged";
    if (killed) outcome += ", node" + std::to_string(r.episode.node) + " killed meanwhile";
    lie_text += "  " + describe(r.episode) + ": " + outcome + "\n";
    if (killed || stale) continue;
    EXPECT_TRUE(told) << describe(r.episode) << ": the liar's process ended with status " << r.status;
    if (!told) continue;
    if (test::chargeable(r.episode.lie)) {
      EXPECT_TRUE(charged) << describe(r.episode) << ": node" << r.episode.node << " never charged the liar";
    } else {
      EXPECT_FALSE(bad_torrent) << describe(r.episode) << ": node" << r.episode.node << " charged a bad torrent";
    }
  }

  // Every node but the liar is honest, so a charge of a miner's address (a
  // score update, or the drop or ban it led to) is a fault of the charging
  // node, whatever its infraction. The tools' refused transactions charge
  // the tools, clients from the nodes' own addresses, and the liar's
  // addresses are charged for its lies: not counted.
  std::size_t charges = 0;
  std::string charge_text;
  for (int k = 1; k <= kNodes; ++k) {
    std::istringstream lines(every_log(node_data(k)));
    for (std::string line; std::getline(lines, line);) {
      const bool scored = line.find("[ip_score] update") != std::string::npos ||
                          line.find("[ip_score] penalty") != std::string::npos;
      if (!scored || line.find("client_type=miner") == std::string::npos) continue;
      if (std::any_of(liar_ips.begin(), liar_ips.end(),
                      [&](const std::string& ip) { return line.find("ip=" + ip + " ") != std::string::npos; }))
        continue;
      if (++charges <= 20) charge_text += "  node" + std::to_string(k) + ": " + line + "\n";
    }
  }
  EXPECT_EQ(charges, 0u) << "charges between honest nodes (the first 20):\n" << charge_text;

  if (HasFailure())
    for (const auto& line : log.seen) std::cerr << line << "\n";

  std::size_t relayed_deep = 0;  // of the transactions held deep, those the run relayed (not rewards)
  for (const auto& sent : log.accepted) relayed_deep += held_deep_.contains(sent.hash);
  std::size_t kills = 0, cuts = 0;
  for (const auto& a : plan) {
    kills += a.kind == Action::Kill;
    cuts += a.kind == Action::Cut;
  }
  std::cout << "seed " << seed << ": " << plan.size() << " actions (" << cuts << " cuts, " << kills << " kills), "
            << log.seen.size() << " relays, " << log.accepted.size() << " accepted, chain " << start_height << " -> "
            << final_state->height << ", one tip " << settled_after.count() << " s after the heal, " << rounds_
            << " rounds read (" << unsteady_rounds_ << " unsteady), " << held_deep_.size()
            << " transactions held deep everywhere (" << relayed_deep << " relayed in the run), " << lost << " lost, "
            << open_at_heal << " pending at the one tip (" << resolution.dropped.size() << " dropped with a reason since), " << charges
            << " charges between nodes; " << elapsed(run_began) << " in all\n"
            << "lies:\n" << lie_text << "schedule:\n" << schedule_text();
}

}  // namespace
}  // namespace tarnwickfell
