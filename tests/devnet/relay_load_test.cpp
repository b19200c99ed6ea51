// Heavy honest traffic between real node processes costs no node its peers:
// five mining nodes take, for five minutes, payments and NFTs made by the
// tools inside every node's namespace and wallet registrations streamed by
// the tools of each namespace to the next node, together well over 300 a
// minute: the network carries more records a minute than one peer may
// originate (251). No node scores, bans or drops another, each keeps a link
// with every other all along, the records each node took reach the others
// while the run goes on, and at the end one tip holds every accepted
// transaction and every node every registration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "chain/block.hpp"
#include "chain/block_transaction.hpp"
#include "store/block_file.hpp"
#include "store/block_loading.hpp"
#include "support/devnet.hpp"
#include "support/pty_dialogue.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Devnet = test::DevnetFixture;

constexpr int kNodes = 5;
constexpr auto kRun = 5min;
constexpr std::size_t kLeastPerMinute = 300;
// Transactions are made and relayed by this many tools at once against each
// node, each beginning one every kSendPeriod (sooner while it is behind):
// 360 a minute in all, each node taking 72 a minute from its own namespace,
// well within what a tool's address may ask of a node.
constexpr int kSendersPerNode = 2;
constexpr auto kSendPeriod = 1'666ms;
// Registrations from each namespace's tools to the next node, spread over
// the run: one key that meets the wallet rule takes some 256 key
// generations, a few seconds, so each is made before its turn comes.
constexpr int kRegistrationsPerSource = 16;
constexpr auto kRegistrationPeriod =
    std::chrono::duration_cast<std::chrono::milliseconds>(kRun) / kRegistrationsPerSource;
constexpr std::size_t kRegistryEntry = 919;
constexpr auto kSampleEvery = 60s;

const std::string kContentId = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";

std::string node_ip(int k) { return "198.18.0." + std::to_string(k); }

// One transaction a sender relayed: what it was, where it went, when, and whether the node took it.
struct Sent {
  std::string what, hash;
  int node = 0;
  Clock::duration at{};
  bool accepted = false;
  std::string answer;
};

class RelayLoad {
 public:
  void add(Sent s) {
    std::lock_guard g(m_);
    sent_.push_back(std::move(s));
  }
  std::vector<Sent> all() const {
    std::lock_guard g(m_);
    return sent_;
  }
  // The last transaction node k took.
  std::optional<Sent> last_taken_by(int k) const {
    std::lock_guard g(m_);
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->node == k && it->accepted) return *it;
    return std::nullopt;
  }

 private:
  mutable std::mutex m_;
  std::vector<Sent> sent_;
};

TEST_F(Devnet, FiveMinersRelayingOverThreeHundredRecordsAMinuteForFiveMinutesChargeNoPeerAndLoseNone) {
  const auto test_began = Clock::now();
  // Node 1's wallet holds mature rewards.
  ASSERT_FALSE(start_funded(kNodes).empty());

  // Node k's links with the other nodes: the peers of the node process's own
  // established connections on the network's port.
  auto links = [this](int k) {
    std::set<int> peers;
    for (const auto& link : node_links(k, kNodes)) peers.insert(link.peer);
    return peers;
  };
  auto all_linked = [&](std::string& seen) {
    bool all = true;
    seen.clear();
    for (int k = 1; k <= kNodes; ++k) {
      const auto peers = links(k);
      seen += "node" + std::to_string(k) + " linked with";
      for (int j : peers) seen += " " + std::to_string(j);
      seen += "\n";
      all = all && peers.size() == kNodes - 1;
    }
    return all;
  };
  std::string seen_links;
  ASSERT_TRUE(eventually([&] { return all_linked(seen_links); }, 2 * limits::kPeerSetUp))
      << seen_links << diagnosis(kNodes);
  // Two nodes that dial each other at once keep one of the two links, and the
  // node whose link was given up logs it dropped: that is the set-up's own
  // race, over once every node has logged each of its links ready. What the
  // load does is read from there on.
  std::vector<std::size_t> logged_at_set_up(kNodes + 1, 0);
  auto every_link_logged_ready = [&] {
    for (int k = 1; k <= kNodes; ++k) {
      const std::string log = logs(k);
      std::set<std::string> ready;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("[connection_manager] link ready: "); at != std::string::npos)
          if (auto peer = line.find("peer=", at); peer != std::string::npos) ready.insert(line.substr(peer));
      if (ready.size() < kNodes - 1) return false;
      logged_at_set_up[k] = log.size();
    }
    return true;
  };
  ASSERT_TRUE(eventually(every_link_logged_ready, limits::kPeerSetUp + limits::kLogged)) << diagnosis(kNodes);
  std::vector<std::string> addresses(kNodes + 1);
  for (int k = 1; k <= kNodes; ++k) addresses[k] = address_of(k);
  const std::uint32_t start_height = status().front().height;
  std::cout << "network set up at height " << start_height << " after "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - test_began).count() << " s" << std::endl;

  // A maker's file: the maker run on a terminal in node k's namespace,
  // signing with node 1's wallet (the funded one), in the sender's folder
  // `work`, which holds no file from before.
  auto make = [&](int k, const std::filesystem::path& work, const std::string& maker,
                  const std::vector<std::string>& args,
                  const std::vector<test::Exchange>& script) -> std::pair<std::filesystem::path, std::string> {
    std::filesystem::remove_all(work / "transactions");
    auto session = on_terminal(k, maker, args, 1, work);
    const auto missed = test::play(*session, script, limits::kToolRun);
    const auto status = session->wait_exit(limits::kToolRun);
    EXPECT_FALSE(missed) << maker << ": no prompt " << missed.value_or("") << "\n" << session->output();
    EXPECT_EQ(status, 0) << maker << "\n" << test::written_text(session->output()) << session->error_output();
    std::filesystem::path path;
    if (std::filesystem::is_directory(work / "transactions"))
      for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) path = e.path();
    std::string hash;
    if (!path.empty())
      if (auto parsed = base::json::parse(test::read_file(path)); parsed && parsed->as_object())
        if (const auto* h = parsed->as_object()->find("hash"); h && h->as_string()) hash = *h->as_string();
    EXPECT_FALSE(hash.empty()) << maker << " wrote no transaction file\n" << test::written_text(session->output());
    return {path, hash};
  };

  RelayLoad load;
  const auto began = Clock::now();
  const auto until = began + kRun;
  // Each sender makes and relays, in turn, payments to the other wallets and
  // NFTs of names of its own, against its node, on its schedule until the run ends.
  auto sender = [&](int k, int lane) {
    const auto work = dir_ / ("sender" + std::to_string(k) + "." + std::to_string(lane));
    auto next = began + (k - 1 + lane * kNodes) * kSendPeriod / (kNodes * kSendersPerNode);
    for (int i = 0; Clock::now() < until && !HasFatalFailure(); ++i) {
      std::this_thread::sleep_until(next);
      next += kSendPeriod;
      Sent s;
      s.node = k;
      std::pair<std::filesystem::path, std::string> made;
      if (i % 3 == 2) {
        s.what = "nft";
        const std::string name = "r" + std::to_string(k) + "l" + std::to_string(lane) + "n" + std::to_string(i);
        made = make(k, work, "collectible_maker", {},
                    {{"Are you creating a 1/1 or a collection? ", "1/1"},
                     {"Ownership type (indivisible/fractional, default indivisible): ", ""},
                     {"Please enter the name for your NFT.", name},
                     {"Enter your IPFS CID for your NFT.", kContentId},
                     {"Please enter the number of items in your collection", "1"},
                     {"Enter your nft description", "Relayed under load"},
                     {"Please enter the amount for the fee:", "1"}});
      } else {
        // Every sender signs with node 1's wallet: an amount of its own (one
        // coin and a fraction no other sender pays) keeps two payments made
        // in one second apart.
        s.what = "payment";
        char amount[16];
        std::snprintf(amount, sizeof amount, "1.%02d%06d", (k - 1) * kSendersPerNode + lane, i % 1'000'000);
        made = make(k, work, "payment_maker",
                    {"vekt", amount, addresses[2 + (i + lane) % (kNodes - 1)], "1", "0"}, {});
      }
      if (made.first.empty() || made.second.empty()) continue;
      s.hash = made.second;
      s.at = Clock::now() - began;
      const auto r = signed_tool(k, 1, "entry_relay", {made.first.string()});
      s.answer = r.out + r.err;
      s.accepted = r.code == 0 && r.out.find(s.hash) != std::string::npos;
      EXPECT_TRUE(s.accepted) << s.what << " to node" << k << ": " << s.answer;
      load.add(std::move(s));
    }
  };
  std::vector<std::thread> senders;
  for (int k = 1; k <= kNodes; ++k)
    for (int lane = 0; lane < kSendersPerNode; ++lane) senders.emplace_back(sender, k, lane);
  // Node k's namespace streams its registrations to the next node.
  std::vector<std::future<test::ProgramRun>> streams;
  for (int k = 1; k <= kNodes; ++k)
    streams.push_back(std::async(std::launch::async, [this, k] {
      return tool(k, "tarnwickfell_devnet_call",
                  {"--registration-stream", std::to_string(kRegistrationsPerSource),
                   std::to_string(kRegistrationPeriod.count()), node_ip(k % kNodes + 1) + ":9001"});
    }));

  // While the traffic runs: every node linked with every other, and the last
  // transaction each node took held (pending or mined) by every other node.
  auto holds = [this](int k, const std::string& hash) {
    const auto run = tool(k, "entry_peek", {hash});
    if (run.code != 0) return false;
    const auto found = base::json::parse(run.out);
    return found && found->as_object() && found->as_object()->find("block") != nullptr;
  };
  int samples = 0;
  for (auto next = began + kSampleEvery; next < until && !HasFatalFailure(); next += kSampleEvery) {
    std::this_thread::sleep_until(next);
    ++samples;
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
    EXPECT_TRUE(all_linked(seen_links)) << "at +" << at << " s:\n" << seen_links << diagnosis(kNodes);
    for (int k = 1; k <= kNodes; ++k) {
      const auto last = load.last_taken_by(k);
      if (!last) {
        ADD_FAILURE() << "at +" << at << " s node" << k << " has taken no transaction yet";
        continue;
      }
      for (int j = 1; j <= kNodes; ++j) {
        if (j == k) continue;
        EXPECT_TRUE(eventually([&] { return holds(j, last->hash); }, limits::kRequestWait))
            << "at +" << at << " s: the " << last->what << " " << last->hash << " node" << k << " took at +"
            << std::chrono::duration_cast<std::chrono::seconds>(last->at).count() << " s never reached node" << j;
      }
    }
  }
  for (auto& t : senders) t.join();
  std::size_t registrations_sent = 0, registrations_accepted = 0;
  for (auto& s : streams) {
    const auto run = s.get();
    EXPECT_EQ(run.code, 0) << run.err;
    long sent = 0, accepted = 0;
    EXPECT_EQ(std::sscanf(run.out.c_str(), "sent=%ld accepted=%ld", &sent, &accepted), 2) << run.out;
    EXPECT_EQ(accepted, kRegistrationsPerSource) << run.out;
    registrations_sent += static_cast<std::size_t>(sent);
    registrations_accepted += static_cast<std::size_t>(accepted);
  }
  const auto ran = Clock::now() - began;

  // The rate: what was sent and taken within the run, minute by minute.
  const auto sent = load.all();
  std::map<std::string, std::size_t> taken_by_kind;
  std::vector<std::size_t> per_minute(5);
  std::size_t in_run = 0, taken_in_run = 0;
  for (const auto& s : sent) {
    if (s.at >= kRun) continue;
    ++in_run;
    if (!s.accepted) continue;
    ++taken_in_run;
    ++taken_by_kind[s.what];
    ++per_minute[static_cast<std::size_t>(s.at / 1min)];
  }
  const std::size_t total_sent = in_run + registrations_sent, total_taken = taken_in_run + registrations_accepted;
  std::string rate = "in " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ran).count()) +
                     " s: " + std::to_string(total_sent) + " sent, " + std::to_string(total_taken) + " taken (";
  for (const auto& [what, n] : taken_by_kind) rate += std::to_string(n) + " " + what + "s, ";
  rate += std::to_string(registrations_accepted) + " registrations), " +
          std::to_string(total_taken * 60 / std::chrono::duration_cast<std::chrono::seconds>(kRun).count()) +
          " a minute; transactions taken minute by minute:";
  for (auto n : per_minute) rate += " " + std::to_string(n);
  std::cout << rate << std::endl;
  constexpr std::size_t kLeast = kLeastPerMinute * std::chrono::duration_cast<std::chrono::minutes>(kRun).count();
  EXPECT_GE(total_sent, kLeast) << rate;
  EXPECT_GE(total_taken, kLeast) << rate;

  // Every node holds the nodes' own wallets and all the new ones.
  const std::size_t expected = kNodes + kNodes * kRegistrationsPerSource;
  for (int k = 1; k <= kNodes; ++k) {
    std::size_t held = 0;
    EXPECT_TRUE(eventually(
        [&] {
          auto registry = call(k, {"--raw", "39", ""});
          held = registry ? registry->size() / kRegistryEntry : 0;
          return held >= expected;
        },
        limits::kRequestWait))
        << "node " << k << " holds " << held << " of " << expected << " registrations";
  }

  // Every node at one tip whose chain holds every transaction a node took
  // (read from node 1's block files above the starting height).
  std::set<std::string> wanted;
  for (const auto& s : sent)
    if (s.accepted) wanted.insert(s.hash);
  std::set<std::string> missing = wanted;
  auto chain_holds_all = [&] {
    const auto tip = stored_tip(1);
    if (!tip) return false;
    const store::BlockFolder folder{node_data(1) / "blocks" / "testnet", "vekt"};
    std::set<std::string> left = wanted;
    for (std::uint32_t h = start_height + 1; h <= tip->first; ++h) {
      std::string bytes;
      try {
        bytes = test::read_file(folder.file_of(h));
      } catch (const std::exception&) {
        return false;
      }
      const auto block = store::load_by_binary_data(base::as_bytes(bytes));
      if (!block) return false;
      for (const auto& tx : block->transactions) left.erase(chain::transaction_hash(tx));
    }
    if (stored_tip(1) != tip) return false;
    missing = std::move(left);
    return missing.empty();
  };
  std::uint32_t held_at = 0;
  auto one_tip_holding_all = [&] {
    const auto lines = status();
    if (lines.size() != kNodes) return false;
    for (const auto& l : lines)
      if (l.tip != lines[0].tip) return false;
    if (!chain_holds_all()) return false;
    const auto tip = stored_tip(1);
    held_at = lines[0].height;
    return tip && tip->second == lines[0].tip;
  };
  EXPECT_TRUE(eventually(one_tip_holding_all, limits::more_blocks(3)))
      << "no moment with every node on one tip holding every taken transaction; " << missing.size() << " of "
      << wanted.size() << " were last missing from node 1's chain, such as "
      << (missing.empty() ? std::string() : *missing.begin()) << "\n" << diagnosis(kNodes);

  // No node charged, banned or dropped another (nor any tool) once set up.
  std::string charges;
  for (int k = 1; k <= kNodes; ++k) {
    const std::string log = logs(k);
    std::istringstream lines(log.substr(std::min(logged_at_set_up[k], log.size())));
    for (std::string line; std::getline(lines, line);)
      if (line.find("[ip_score]") != std::string::npos ||
          line.find("connection dropped: role=miner") != std::string::npos)
        charges += "node" + std::to_string(k) + ": " + line + "\n";
  }
  EXPECT_EQ(charges, "");
  if (HasFailure())
    for (const auto& s : sent)
      if (!s.accepted) std::cerr << s.what << " to node" << s.node << ": " << s.answer << "\n";
  std::cout << "chain " << start_height << " -> " << held_at << ", " << samples << " samples, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - test_began).count() << " s in all\n";
}

}  // namespace
}  // namespace tarnwickfell
