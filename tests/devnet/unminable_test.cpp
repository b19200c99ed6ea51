// Transactions the block save could never apply, sent as a user sends them
// (a maker's file relayed with entry_relay) on a funded three-node devnet
// where every node mines: a vanity name another wallet holds (or has a claim
// of pending), issues of a token past the largest supply, a token and an NFT
// of one name. Each is refused at once with its text, the claimer's wallet
// file keeps no refused name, and the chain goes on with one tip everywhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "devnet/random_transactions.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::kHalfSupply;
using test::operator+;

class Unminable : public test::TransactionDevnetFixture {
 protected:
  // Relayed and accepted.
  void accepted(const test::MadeFile& m, int by = 1) {
    const auto r = relay_file(m.path, by);
    EXPECT_EQ(r.code, 0) << m.path << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(m.hash), std::string::npos) << r.out;
  }
  // Relayed and refused with `text`, which reaches the user.
  void refused(const std::string& what, const test::MadeFile& m, const std::string& text, int by = 1) {
    const auto r = relay_file(m.path, by);
    EXPECT_EQ(r.code, 1) << what << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("error: ")) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << what << "\n" << r.out << r.err;
  }
};

TEST_F(Unminable, RefusedAtSubmissionWhileTheChainGoesOnWithOneTip) {
  const std::string node1 = start_funded(3);
  ASSERT_FALSE(node1.empty());
  const std::string node2 = address_of(2);

  // Node 2 is paid; node 1 takes the name "hammer", creates a token of half
  // the largest supply and an NFT.
  auto pay = made("payment_maker", make("payment_maker", {"vekt", "100", node2, "1", "0"}, {}));
  auto hammer = vanity("hammer", 1);
  auto big = token("bigcoin", kHalfSupply);
  auto forge = nft("forge");
  for (const auto* m : {&pay, &hammer, &big, &forge}) accepted(*m);
  for (const auto* m : {&pay, &hammer, &big, &forge}) ASSERT_TRUE(mined_within(m->hash, 300s)) << m->path;

  const std::string wallet2_before = test::read_file(wallet_file(2));
  // Node 2's claim of the held name; node 1's claim of "anvil" pending (or
  // just mined), then node 2's claim of it.
  refused("a held name", vanity("HAMMER", 2), "Vanity Address is already owned by another wallet.", 2);
  auto anvil = vanity("anvil", 1);
  accepted(anvil);
  refused("a name claimed by another wallet", vanity("anvil", 2), "Vanity Address is already owned by another wallet.",
          2);
  EXPECT_EQ(test::read_file(wallet_file(2)), wallet2_before) << "a refused name was written into the wallet file";

  // One name for one asset, token or NFT.
  refused("an NFT named like a token", nft("bigcoin"), "NFT name is already the ticker of a token.");
  refused("a token named like an NFT", token("forge", "10"), "Ticker is already the name of an NFT/RWA.");

  // Issues sent together: the chain's supply, the pending issues and this
  // one must stay an amount.
  auto second_half = issue("bigcoin", kHalfSupply);
  auto one_more = issue("bigcoin", "1");
  auto two_more = issue("bigcoin", "2");
  accepted(second_half);
  accepted(one_more);
  refused("an issue past the largest supply", two_more,
          "Token supply would exceed the largest possible supply of 18446744073709551615 units.");

  // The accepted ones are mined, blocks keep coming, and every node agrees.
  std::uint32_t last = 0;
  for (const auto* m : {&anvil, &second_half, &one_more}) {
    auto at = mined_height(m->hash, 300s);
    ASSERT_TRUE(at) << m->path;
    last = std::max(last, *at);
  }
  EXPECT_TRUE(agree_at_least(3, last + 2, 300s)) << "the chain stopped after block " << last;
}

// The largest series is mined on every node and the chain goes on; one item
// more is refused at once. A creation of a name another pending creation
// takes can never be mined, so it is refused too (with the block's text, or
// the chain's when a block took the first meanwhile).
TEST_F(Unminable, BoundedSeriesAndRivalCreations) {
  const std::string node1 = start_funded(3);
  ASSERT_FALSE(node1.empty());
  auto largest = series("largest", 1'000);
  accepted(largest);
  refused("a series one item past the bound", series("toolong", 1'001), "A series must contain at most 1000 items");

  auto rival = token("rival", "10");
  accepted(rival);
  const auto r = relay_file(nft("rival").path, 1);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.find("Duplicate asset creation inside block.") != std::string::npos ||
              r.out.find("NFT name is already the ticker of a token.") != std::string::npos)
      << r.out << r.err;

  std::uint32_t last = 0;
  for (const auto* m : {&largest, &rival}) {
    auto at = mined_height(m->hash, 300s);
    ASSERT_TRUE(at) << m->path;
    last = std::max(last, *at);
  }
  EXPECT_TRUE(agree_at_least(3, last + 2, 300s)) << "the chain stopped after block " << last;
}

// A node that does not mine keeps no row that can never be mined: two
// creations of one name, each taken by one side of a cut network, meet when
// it heals; once the validator saves the block with the miner's, its own
// rival leaves its mempool (pending nowhere, never mined).
TEST_F(Unminable, AValidatorDropsItsDeadRows) {
  ASSERT_FALSE(start_seeded_miner_and_validator(220).empty());
  auto mined = token("deadname", "10");
  auto dead = token("deadname", "11");
  const auto* signature = dead.file.find("signature");
  ASSERT_TRUE(signature && signature->as_string());
  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  accepted(mined);
  const auto on_validator = signed_tool(2, 1, "entry_relay", {dead.path.string()});
  ASSERT_EQ(on_validator.code, 0) << on_validator.out << on_validator.err;
  ASSERT_EQ(tool(2, "pending_peek_seal", {*signature->as_string()}).code, 0) << "not pending on the validator";
  ASSERT_EQ(devnet({"join"}).code, 0);

  const auto at = mined_height(mined.hash, 300s);
  ASSERT_TRUE(at);
  ASSERT_TRUE(agree_at_least(2, *at + 1, 300s)) << devnet({"status"}).out;
  EXPECT_NE(tool(2, "pending_peek_seal", {*signature->as_string()}).code, 0) << "the rival is still pending on the validator";
  EXPECT_FALSE(mined_height(dead.hash, 1s));
  // A lookup of it on the validator tells why it went.
  const auto peek = tool(2, "entry_peek", {dead.hash});
  EXPECT_NE((peek.out + peek.err).find("Dropped from the mempool after block"), std::string::npos) << peek.out << peek.err;
  EXPECT_NE((peek.out + peek.err).find("Ticker already exists exist."), std::string::npos) << peek.out << peek.err;
}

// A node that takes blocks in its catch-up judges its rows against them then:
// validator 3 took a token's creation alone (every other node stopped, so
// it reached nobody), and while it was stopped the miner mined a rival of
// the same name. Started again once the miner has stopped too, it keeps the
// row at start-up (its chain has no rival yet), syncs the rival's block from
// validator 2, and drops the row with its reason then: no later block will
// ever come to sweep it.
TEST_F(Unminable, ANodeDropsARowThatABlockOfItsCatchUpMadeDead) {
  ASSERT_EQ(seed(1, 220, {2}).size(), 2u);
  copy_chain(1, 2);
  (void)seed(2, 1);  // the last block node 2's wallet's: the fairness gate lets node 1 mine on
  copy_chain(2, 1);
  copy_chain(2, 3);
  start(3, 1);
  ASSERT_TRUE(all_linked_within(3, 2 * test::devnet_limits::kPeerSetUp)) << diagnosis(3);
  auto stop_node = [&](int k) {
    const pid_t pid = node_pid(k);
    ASSERT_EQ(::kill(pid, SIGTERM), 0) << "node" << k;
    ASSERT_TRUE(gone_within(pid, test::devnet_limits::kNodeStart)) << "node" << k;
  };
  auto start_node = [&](int k) {
    const auto run = devnet({"start", "--node", std::to_string(k)});
    ASSERT_EQ(run.code, 0) << run.err;
  };
  auto mined = token("deadname", "10");
  auto dead = token("deadname", "11");
  stop_node(1);
  stop_node(2);
  const auto on_validator = signed_tool(3, 1, "entry_relay", {dead.path.string()});
  ASSERT_EQ(on_validator.code, 0) << on_validator.out << on_validator.err;
  ASSERT_NE(on_validator.out.find(dead.hash), std::string::npos) << on_validator.out;
  stop_node(3);

  start_node(1);
  start_node(2);
  accepted(mined);
  ASSERT_TRUE(mined_height(mined.hash, test::devnet_limits::blocks_after_set_up(2))) << diagnosis(2);
  ASSERT_TRUE(mined_height(mined.hash, test::devnet_limits::chain_sync(2), 2)) << diagnosis(2);
  stop_node(1);
  const auto tip = stored_tip(2);
  ASSERT_TRUE(tip);

  start_node(3);
  EXPECT_TRUE(log_shows(3, "[mempool] pending rows of the last run: 1 kept, 0 dropped")) << diagnosis(3);
  ASSERT_TRUE(mined_height(mined.hash, test::devnet_limits::chain_sync(static_cast<int>(tip->first)), 3))
      << diagnosis(3);
  // The save of the rival's block swept the row (no block comes after it).
  const auto peek = tool(3, "entry_peek", {dead.hash});
  EXPECT_NE((peek.out + peek.err).find("Dropped from the mempool after block"), std::string::npos)
      << peek.out << peek.err << diagnosis(3);
  EXPECT_NE((peek.out + peek.err).find("Ticker already exists exist."), std::string::npos) << peek.out << peek.err;
  EXPECT_EQ(stored_tip(3), tip) << "a block came after the catch-up";
}

// Transactions of several kinds from two funded wallets, many of them in
// conflict on purpose (one name claimed by both wallets, tokens and NFTs from
// one small pool of names, issues near the largest supply, burns beyond the
// supply, the same file relayed to two nodes, payments past a balance), each
// relayed to a node picked at random. The chain keeps growing, every node
// ends on one tip with equal balance files, and nothing the chain holds is
// pending anywhere. TARNWICKFELL_TEST_SEED replays a run; the seed is printed
// on failure.
TEST_F(Unminable, RandomisedConflictsKeepOneGrowingChain) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("TARNWICKFELL_TEST_SEED"); given && *given) seed = std::stoull(given);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with TARNWICKFELL_TEST_SEED=" + std::to_string(seed) + ")");
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  const std::string node1 = start_funded(3);
  ASSERT_FALSE(node1.empty());
  const std::string node2 = address_of(2);
  auto pay = made("payment_maker", make("payment_maker", {"vekt", "100", node2, "1", "0"}, {}));
  accepted(pay);
  ASSERT_TRUE(mined_within(pay.hash, 300s));

  test::TransactionLog log;
  // The chain's growth: the longest time between two heights seen.
  auto last_growth = std::chrono::steady_clock::now();
  std::uint32_t last_height = status().front().height;
  std::chrono::seconds longest{0};
  auto watch_growth = [&] {
    const auto lines = status();
    if (lines.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (lines.front().height > last_height) {
      last_height = lines.front().height;
      last_growth = now;
    }
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::seconds>(now - last_growth));
  };

  constexpr int kTransactions = 120;
  for (int i = 0; i < kTransactions; ++i) {
    const auto t = random_transaction(rng, node1, node2);
    if (t.made.path.empty()) continue;  // a maker that refused its own input
    // To one node, and now and then the same file to another one as well.
    const int first = 1 + static_cast<int>(pick(3));
    std::vector<int> nodes{first};
    if (pick(4) == 0) nodes.push_back(1 + first % 3);
    relay(t, nodes, log);
    watch_growth();
  }

  // Every node on one tip above where the sending ended, the chain grown all along.
  watch_growth();
  ASSERT_TRUE(agree_at_least(3, last_height + 2, 300s)) << "the chain stopped at " << last_height;
  watch_growth();
  EXPECT_LE(longest, 240s) << "no block for " << longest.count() << " s";

  EXPECT_TRUE(balance_files_agree(3)) << "balance files differ at one tip";

  // Nothing the chain holds is pending on any node.
  for (const test::SentTransaction& s : log.accepted) {
    const auto at = mined_height(s.hash, 1s);
    if (!at) continue;
    for (int k = 1; k <= 3; ++k) {
      const auto r = tool(k, "pending_peek_seal", {s.signature});
      EXPECT_NE(r.code, 0) << s.what << " " << s.hash << " mined at " << *at << " is pending on node" << k << ": " << r.out;
    }
  }
  std::cout << "seed " << seed << ": " << log.seen.size() << " relays, " << log.accepted.size()
            << " accepted, chain at " << last_height << ", longest wait for a block " << longest.count() << " s\n";
  if (HasFailure())
    for (const auto& line : log.seen) std::cerr << line << "\n";
}

}  // namespace
}  // namespace tarnwickfell
