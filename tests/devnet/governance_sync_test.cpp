// Finished governance results taken from a peer by a node that joins a
// running network: imported when they are what the node counts from the
// votes on its own chain, and refused whole, nothing written, when a peer's
// counts differ.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "devnet/maker_devnet.hpp"
#include "store/governance_tally.hpp"
#include "store/kv.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;

class GovernanceSync : public test::MakerDevnetFixture {
 protected:
  // A proposal key for `document`'s text, signed by node 1's wallet.
  test::MadeFile proposal(const std::string& name, const std::string& document) {
    const auto path = docs_ / name;
    std::ofstream(path) << document;
    return checked(make("motion_maker", {path.string(), "1"}, unlock(1)));
  }
  test::MadeFile yes_vote(const std::string& key) {
    return checked(make("motion_ballot_maker", {key, "yes", "1"}, unlock(1)));
  }
  test::MadeFile checked(test::MadeFile m) {
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_FALSE(m.hash.empty()) << m.out;
    return m;
  }
  // Relays each file to node 1 and waits until a block holds each (the block
  // searched when it came may have begun without it: two blocks).
  void mine(const std::vector<test::MadeFile>& files) {
    for (const auto& m : files) {
      const auto relayed = relay_file(m.path);
      EXPECT_EQ(relayed.code, 0) << relayed.out << relayed.err;
    }
    for (const auto& m : files) EXPECT_TRUE(mined_within(m.hash, limits::more_blocks(2))) << m.path;
  }

  // Overwrites node k's finished result of a proposal in its chain database
  // (LMDB takes a second process's writes while the node runs): what a peer
  // with a state of its own serves.
  void write_finished(int k, const std::string& proposal_key, const store::VoteCounts& counts,
                      std::uint32_t height) {
    auto db = store::Store::open(node_data(k) / "db" / "testnet");
    ASSERT_TRUE(db) << db.error();
    auto tree = db->open_tree(store::kFinishedProposalVotesTree);
    ASSERT_TRUE(tree) << tree.error();
    const auto key = base::hex_decode(proposal_key);
    ASSERT_TRUE(key);
    ASSERT_TRUE(tree->insert(*key, store::finished_proposal_record(counts.yes, counts.no, counts.eligible, height)));
    ASSERT_TRUE(db->flush());
  }

  // Node k's proposal view: its state and the final vote's counts (all ones
  // of ~0 when there is none).
  std::pair<std::string, store::VoteCounts> view(int k, const std::string& proposal_key) {
    const auto v = answer(k, "motion_peek", {proposal_key});
    return {text_at(v, {"state"}),
            {number_at(v, {"final_vote", "yes"}), number_at(v, {"final_vote", "no"}),
             number_at(v, {"final_vote", "eligible_nodes"})}};
  }

  // The height at which both miners' chains hold transaction `hash`, once
  // they stand at one tip; nothing when the time is up.
  std::optional<std::uint32_t> held_by_both_miners(const std::string& hash, std::chrono::seconds limit) {
    std::optional<std::uint32_t> height;
    const bool held = eventually(
        [&] {
          const auto lines = status();
          if (lines.size() != 2 || lines[0].tip != lines[1].tip) return false;
          const auto first = held_at(hash, 1);
          if (!first || *first > lines[0].height || held_at(hash, 2) != first) return false;
          height = first;
          return true;
        },
        limit);
    return held ? height : std::nullopt;
  }

  bool node_out_shows(int k, const std::string& text, std::chrono::seconds limit) {
    return eventually([&] { return test::read_file(node_dir(k) / "node.out").find(text) != std::string::npos; }, limit);
  }

  test::TempDir docs_;
};

TEST_F(GovernanceSync, AJoiningNodeImportsTheResultsItsChainConfirmsAndNothingOfAConflictingState) {
  // Node 1's wallet is the network's one eligible voter: its yes approves.
  ASSERT_FALSE(start_funded(2, 220, true).empty());
  auto voted = proposal("voted.md", "# Voted on\n");
  auto unvoted = proposal("unvoted.md", "# Never voted on\n");
  mine({voted, unvoted});
  auto vote = yes_vote(voted.hash);
  mine({vote});
  // The joining nodes may sync from either miner, so both must hold the vote
  // first. Two miners can stand on two branches for a while: one keeps its
  // branch because its block at the fork came first, the other its own
  // because it is longer, until one leads by ten. On a branch without the
  // vote the proposal is still open.
  const auto vote_height = held_by_both_miners(vote.hash, limits::more_blocks(20));
  ASSERT_TRUE(vote_height) << diagnosis(2);
  const store::VoteCounts one_of_one{1, 0, 1};
  ASSERT_EQ(view(1, voted.hash), std::pair(std::string("approved"), one_of_one));
  ASSERT_EQ(view(2, voted.hash), std::pair(std::string("approved"), one_of_one));

  // Node 3 joins, syncs the chain and imports a miner's results: they are
  // what its own recount of the vote gives.
  start(3, 2);
  ASSERT_TRUE(log_shows(3, "[governance] finalized state sync completed", limits::chain_sync(*vote_height + 10)))
      << diagnosis(3);
  EXPECT_EQ(view(3, voted.hash), std::pair(std::string("approved"), one_of_one));
  EXPECT_EQ(view(3, unvoted.hash).first, "open");

  // Every node now serves a result for the voted proposal that counts two
  // yes of two eligible (approved, but not what the chain's one vote counts
  // to) and one for the proposal nobody voted on (the joining node may sync
  // from any of them). Node 4 joins, syncs the chain, refuses the import and
  // writes neither.
  for (int k = 1; k <= 3; ++k) {
    write_finished(k, voted.hash, {2, 0, 2}, *vote_height);
    write_finished(k, unvoted.hash, one_of_one, *vote_height);
  }
  start(4, 2);
  EXPECT_TRUE(node_out_shows(4, "Synced governance result differs from the votes on the local chain.",
                             limits::chain_sync(*vote_height + 10)))
      << diagnosis(4);
  EXPECT_EQ(view(4, voted.hash), std::pair(std::string("approved"), one_of_one));
  EXPECT_EQ(view(4, unvoted.hash).first, "open");
}

}  // namespace
}  // namespace tarnwickfell
