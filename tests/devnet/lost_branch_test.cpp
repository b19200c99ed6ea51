// Transactions that depend on one another, all mined on a branch that loses:
// four miners cut two | two, one half mines a payment, a new token with an
// issue and a transfer of it, an NFT and its transfer, a vanity claim paid by
// the payment and a payment to the claimed name, each in a block after what
// it needs. That half stops while the other mines on past it; once the
// network is whole again its nodes undo their branch and take the other's,
// and every one of those transactions comes back and is mined on the winning
// chain, seen by every node, whose balance files then agree.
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
  std::uint32_t height_of(const std::string& name) {
    for (const auto& l : status())
      if (l.name == name) return l.height;
    return 0;
  }
};

TEST_F(LostBranch, EveryTransactionOfTheLosingBranchIsMinedOnTheWinningChain) {
  const std::string node1 = start_funded(4);
  ASSERT_FALSE(node1.empty());
  const std::string node2 = address_of(2);
  // Each half keeps a ready miner peer after the cut (a miner mines only with one).
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        if (lines.size() != 4) return false;
        for (const auto& l : lines)
          if (l.peers < 3) return false;
        return true;
      },
      2 * limits::kPeerSetUp))
      << diagnosis(4);
  ASSERT_EQ(devnet({"cut", "3", "4"}).code, 0);

  // Nodes 1 and 2 mine each step in a block of its own after the one before.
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
  mined_here({&more, &given, &claim});

  // More than the creation made: the transfer needs the issue too.
  auto moved = made("payment_maker token", make("payment_maker", {"lostcoin", "1200", node2, "1", "0"}, {}));
  auto to_name = made("payment_maker by name", make("payment_maker", {"vekt", "7", "lostname.vekt", "1", "0"}, {}));
  for (const auto* m : {&moved, &to_name}) accepted(*m);
  mined_here({&moved, &to_name});
  const std::vector<const test::MadeFile*> all = {&pay, &coin, &art, &more, &moved, &given, &claim, &to_name};

  // That half stops; the other mines on past it.
  for (int k : {1, 2}) {
    const pid_t pid = node_pid(k);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(gone_within(pid, limits::kNetworkStop)) << "node" << k;
  }
  const std::uint32_t lost_tip = stored_tip(1).value_or(std::pair{0u, std::string()}).first;
  ASSERT_GT(lost_tip, 0u);
  ASSERT_TRUE(status_until(
      [&](const std::vector<test::DevnetNode>& lines) {
        for (const auto& l : lines)
          if ((l.name == "node3" || l.name == "node4") && l.height < lost_tip + 2) return false;
        return true;
      },
      limits::more_blocks(static_cast<int>(lost_tip + 2 - height_of("node3")))))
      << diagnosis(4);

  // Whole again: nodes 1 and 2 take the longer chain and mine what came back.
  ASSERT_EQ(devnet({"join"}).code, 0);
  ASSERT_EQ(devnet({"start", "--node", "1", "--node", "2"}).code, 0);
  const std::uint32_t winning_tip = height_of("node3");
  ASSERT_TRUE(agree_at_least(4, winning_tip, limits::chain_sync(10) + limits::kRequestWait)) << diagnosis(4);
  for (const auto* m : all) {
    // Node 3 never held the lost branch.
    ASSERT_TRUE(mined_height(m->hash, limits::more_blocks(4), 3))
        << m->path << " is not mined on the winning chain\n" << diagnosis(4);
  }
  std::uint32_t last = 0;
  for (const auto* m : all) last = std::max(last, held_at(m->hash, 3).value_or(0));
  ASSERT_TRUE(agree_at_least(4, last, limits::more_blocks(1))) << diagnosis(4);
  for (int k = 1; k <= 4; ++k)
    for (const auto* m : all) EXPECT_TRUE(held_at(m->hash, k)) << m->path << " on node" << k;
  EXPECT_TRUE(balance_files_agree(4)) << "balance files differ at one tip";
}

}  // namespace
}  // namespace tarnwickfell
