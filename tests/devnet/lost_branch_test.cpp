// Transactions that depend on one another, all mined on a branch that loses:
// four miners split two | two in time, nodes 1 and 3 running while 2 and 4
// are stopped. Nodes 1 and 3 mine a payment, a new token with an issue and a
// transfer of it, an NFT and its transfer, a vanity claim paid by the
// payment and a payment to the claimed name, each in a block after what it
// needs. Node 2 then extends the chain it stopped at, offline, past their
// branch. Once all four run again nodes 1 and 3 undo their branch and take
// node 2's, and every one of those transactions comes back and is mined on
// the winning chain (above its branch, on every node), whose balance files
// then agree; the claimer's wallet file names its vanity address once the
// claim is in that chain.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devnet/random_transactions.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

class LostBranch : public test::TransactionDevnetFixture {
 protected:
  // Relayed to node 1 and taken.
  void accepted(const test::MadeFile& m, int wallet = 1) {
    ASSERT_FALSE(m.path.empty());
    const auto r = signed_tool(1, wallet, "entry_relay", {m.path.string()});
    ASSERT_EQ(r.code, 0) << m.path << "\n" << r.out << r.err;
    ASSERT_NE(r.out.find(m.hash), std::string::npos) << r.out;
  }
  // Every one of `files` mined on node 1's chain.
  void mined_here(const std::vector<const test::MadeFile*>& files) {
    for (const auto* m : files) ASSERT_TRUE(mined_within(m->hash, limits::more_blocks(3))) << m->path;
  }
  // The vanity address node k's wallet file names ("" for none).
  std::string wallet_vanity(int k) {
    auto parsed = base::json::parse(test::read_file(wallet_file(k)));
    const auto* object = parsed ? parsed->as_object() : nullptr;
    const auto* vanity = object ? object->find("vanity_address") : nullptr;
    return vanity && vanity->as_string() ? *vanity->as_string() : std::string();
  }
  // Stops the nodes (their state stays for a later start).
  void stop_nodes(const std::vector<int>& nodes) {
    for (int k : nodes) {
      const pid_t pid = node_pid(k);
      ASSERT_EQ(::kill(pid, SIGTERM), 0) << "node" << k;
      ASSERT_TRUE(gone_within(pid, limits::kNetworkStop)) << "node" << k;
    }
  }
  std::uint32_t height_of(const std::string& name) {
    for (const auto& l : status())
      if (l.name == name) return l.height;
    return 0;
  }
};

TEST_F(LostBranch, EveryTransactionOfTheLosingBranchIsMinedOnTheWinningChain) {
  // A funded chain that ends ten minutes ago: the winning branch is dated
  // within that room, and a chain behind schedule mines fast.
  ASSERT_EQ(seed(1, 220, {2}, 600).size(), 2u);
  for (int k = 2; k <= 4; ++k) copy_chain(1, k);
  start(4);
  const std::string node2 = address_of(2);
  // Every node set up with the others, so each knows the four members.
  ASSERT_TRUE(all_linked_within(4, 2 * limits::kPeerSetUp)) << diagnosis(4);
  stop_nodes({2, 4});
  // Where the winning branch starts (nodes 1 and 3 may hold a block more).
  const auto fork = stored_tip(2);
  ASSERT_TRUE(fork);

  // Nodes 1 and 3 mine each step in a block of its own after the one before.
  auto pay = made("payment_maker", make("payment_maker", {"vekt", "100", node2, "1", "0"}, {}));
  auto coin = token("lostcoin", "1000");
  auto art = nft("lostart");
  for (const auto* m : {&pay, &coin, &art}) accepted(*m);
  mined_here({&pay, &coin, &art});

  auto more = issue("lostcoin", "500");
  auto given = made("payment_maker nft", make("payment_maker", {"lostart", "1", node2, "1", "0"}, {}));
  auto claim = vanity("lostname", 2);
  for (const auto* m : {&more, &given}) accepted(*m);
  accepted(claim, 2);
  EXPECT_EQ(wallet_vanity(2), "") << "a name written before its claim is in a block";
  mined_here({&more, &given, &claim});

  // More than the creation made: the transfer needs the issue too.
  auto moved = made("payment_maker token", make("payment_maker", {"lostcoin", "1200", node2, "1", "0"}, {}));
  auto to_name = made("payment_maker by name", make("payment_maker", {"vekt", "7", "lostname.vekt", "1", "0"}, {}));
  for (const auto* m : {&moved, &to_name}) accepted(*m);
  mined_here({&moved, &to_name});
  const std::vector<const test::MadeFile*> all = {&pay, &coin, &art, &more, &moved, &given, &claim, &to_name};

  // That half stops; node 2 mines a longer branch from the fork, node 4 takes it.
  stop_nodes({1, 3});
  const std::uint32_t lost_tip = stored_tip(1).value_or(std::pair{0u, std::string()}).first;
  ASSERT_GT(lost_tip, fork->first);
  ASSERT_EQ(seed(2, static_cast<int>(lost_tip - fork->first + 3), {1}).size(), 2u);
  copy_chain(2, 4);
  const std::uint32_t winning_tip = stored_tip(2).value_or(std::pair{0u, std::string()}).first;
  ASSERT_EQ(winning_tip, lost_tip + 3);

  // All four again: nodes 1 and 3 take the longer chain and mine what came back.
  start(4);
  ASSERT_TRUE(agree_at_least(4, winning_tip, limits::chain_sync(10) + limits::kRequestWait)) << diagnosis(4);
  // Above the winning branch's blocks, which hold none of them: mined again
  // after the undo (node 2 never held the lost branch).
  std::uint32_t last = 0;
  for (const auto* m : all) {
    const auto at = mined_height(m->hash, limits::more_blocks(4), 2);
    ASSERT_TRUE(at) << m->path << " is not mined on the winning chain\n" << diagnosis(4);
    EXPECT_GT(*at, winning_tip) << m->path;
    last = std::max(last, *at);
  }
  ASSERT_TRUE(agree_at_least(4, last, limits::more_blocks(1))) << diagnosis(4);
  for (int k = 1; k <= 4; ++k)
    for (const auto* m : all) EXPECT_TRUE(held_at(m->hash, k)) << m->path << " on node" << k;
  EXPECT_TRUE(balance_files_agree(4)) << "balance files differ at one tip";
  // The claimer's next relay finds its claim in the winning chain and writes the name.
  const auto again = signed_tool(1, 2, "entry_relay", {claim.path.string()});
  EXPECT_NE(again.err.find("The vanity name lostname.vekt is in a block: recorded in the wallet file."),
            std::string::npos)
      << again.out << again.err;
  EXPECT_EQ(wallet_vanity(2), "lostname.vekt");
}

}  // namespace
}  // namespace tarnwickfell
