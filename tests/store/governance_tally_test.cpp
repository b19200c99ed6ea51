// Governance votes and tallies: the 85 % rule at its boundary, who counts,
// the refusals, the records of a finished activation and the tally's undo.
#include "store/governance_tally.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "store/apply_effects.hpp"
#include "store/effect_state_fixture.hpp"

namespace tarnwickfell::store::test {
namespace {

// Commits votes and tallies through commit_pending_effects and reads the vote, finished and
// schedule trees back to see when something is approved. Votes enter in two ways: this helper and
// put write rows straight into a tree without any vote checks, while pending effects pass through
// the full rules. A single vote carries its own list of eligible voters, whereas a tally works
// them out from a node list, a time and a height. Failures are judged by comparing dump() before
// and after, so the snapshot has to follow the last direct put.
void store_votes(EffectStateTest& t, std::uint8_t from, std::uint8_t to, std::uint8_t vote) {
  for (std::uint8_t s = from; s <= to; ++s) t.put(kProposalVotesTree, proposal_vote_key(s), proposal_vote_record(vote));
}

// Commits one vote on the default proposal and returns the journal or the refusal. The yes
// argument is the raw vote byte, so a test can pass 2 to get an invalid vote; the height ends up
// in the finished record.
Result<UndoJournal> vote(EffectStateTest& t, std::uint8_t voter, std::uint8_t yes, std::vector<Bytes> eligible,
                         std::uint32_t height = 50) {
  return commit_pending_effects(
      {pending::ProposalVote{proposal_key(), proposal_vote_key(voter), proposal_vote_record(yes), std::move(eligible), height}},
      t.state);
}

TEST(ApprovalRule, EightyFivePercentOfTheEligibleExactly) {
  // 17 of 20 is exactly 85 percent and is enough; 16 of 20 is 80.
  EXPECT_TRUE(approval_reached(17, 20));
  EXPECT_FALSE(approval_reached(16, 20));
  EXPECT_FALSE(approval_reached(0, 0));
  // Without a rule for zero eligible voters, 5 * 100 >= 0 * 85 would hold and approve.
  EXPECT_FALSE(approval_reached(5, 0));
  const std::uint64_t max = ~std::uint64_t{0};
  EXPECT_TRUE(approval_reached(max, max));  // no overflow in the products
  // About 84 percent of the largest 64-bit number. Products that wrapped around could give the
  // wrong answer here.
  EXPECT_FALSE(approval_reached(max / 100 * 84, max));
}

// The two suites read stored_yes differently: the proposal test adds one more yes vote to it, the
// tally test takes it as the final count.
struct BoundaryCase {
  std::uint8_t stored_yes;
  bool finishes;
};

class ProposalBoundaryTest : public EffectStateTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ProposalBoundaryTest, VoteFinishesAtSeventeenOfTwenty) {
  const auto [stored_yes, finishes] = GetParam();
  // Voters 1 to stored_yes say yes and the rest up to 19 say no, so voter 20 casts the deciding
  // vote.
  store_votes(*this, 1, stored_yes, 1);
  store_votes(*this, stored_yes + 1, 19, 0);
  ASSERT_TRUE(vote(*this, 20, 1, voters(20)).has_value());
  auto record = get(kFinishedProposalVotesTree, proposal_key());
  // The committed vote counts in its own tally: 16 stored make 17 of 20.
  const std::uint64_t yes = stored_yes + 1u;
  if (finishes)
    EXPECT_EQ(record, finished_proposal_record(yes, 20 - yes, 20, 50));
  else
    EXPECT_FALSE(record);
}

INSTANTIATE_TEST_SUITE_P(Governance, ProposalBoundaryTest,
                         ::testing::Values(BoundaryCase{16, true}, BoundaryCase{15, false}));

class TallyBoundaryTest : public EffectStateTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(TallyBoundaryTest, TallyFinishesAtSeventeenOfTwentyStampedWithItsHeight) {
  const auto [yes, finishes] = GetParam();
  // The remaining voters store nothing. They still count among the 20 eligible, but not as no
  // votes, hence the 0 in the record.
  store_votes(*this, 1, yes, 1);
  // Height 321 appears nowhere else in the test, so finding it in the record shows the stamp comes
  // from the tally.
  auto journal = commit_pending_effects({pending::GovernanceTally{live_nodes(20), kNow, 321}}, state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  auto record = get(kFinishedProposalVotesTree, proposal_key());
  if (finishes)
    EXPECT_EQ(record, finished_proposal_record(yes, 0, 20, 321));
  else
    EXPECT_FALSE(record);
}

INSTANTIATE_TEST_SUITE_P(Governance, TallyBoundaryTest, ::testing::Values(BoundaryCase{17, true}, BoundaryCase{16, false}));

TEST_F(EffectStateTest, OutsidersAreStoredButNotCountedAndNoEligibleVoterNeverFinishes) {
  ASSERT_TRUE(vote(*this, 30, 1, voters(2)).has_value());
  EXPECT_EQ(get(kProposalVotesTree, proposal_vote_key(30)), proposal_vote_record(1));
  // Were the outsider's yes counted, this would be 2 of 2 and finish; as it is, 1 of 2 stays below
  // 85 percent.
  ASSERT_TRUE(vote(*this, 1, 1, voters(2)).has_value());
  EXPECT_FALSE(get(kFinishedProposalVotesTree, proposal_key()));  // 1 of 2

  // A proposal of its own with an empty eligible list: the vote is stored, but nothing can be
  // approved.
  auto alone = commit_pending_effects({pending::ProposalVote{proposal_key(0xB0), proposal_vote_key(1, proposal_key(0xB0)),
                                                             proposal_vote_record(1), {}, 50}},
                                      state);
  ASSERT_TRUE(alone.has_value());
  EXPECT_FALSE(get(kFinishedProposalVotesTree, proposal_key(0xB0)));
}

TEST_F(EffectStateTest, VoteRefusalsFailTheCommit) {
  ASSERT_TRUE(vote(*this, 1, 1, voters(3)).has_value());
  std::string before = dump();
  // The second vote is refused even though it makes a different choice, so a vote cannot be
  // changed.
  EXPECT_EQ(vote(*this, 1, 0, voters(3)).error(), "This node wallet has already voted on this proposal.");
  put(kFinishedProposalVotesTree, proposal_key(), finished_proposal_record(1, 0, 1, 2));
  // Taken again because the put above changed the tree; the older snapshot would differ for that
  // reason alone.
  before = dump();
  EXPECT_EQ(vote(*this, 2, 1, voters(3)).error(), "This proposal vote is already finalized.");
  // Voter 2 had no vote yet, so a row left behind by the refused commit would show here.
  EXPECT_EQ(dump(), before);
}

TEST_F(EffectStateTest, InvalidVoteBytesAreRefused) {
  EXPECT_EQ(vote(*this, 1, 2, voters(3)).error(), "Proposal vote contains an invalid vote value.");
  EXPECT_TRUE(vote(*this, 9, 2, voters(3)).has_value());  // not eligible: stored, not read
  // Written directly, since a commit would refuse the byte 7 from an eligible voter.
  put(kProposalVotesTree, proposal_vote_key(2), proposal_vote_record(7));
  // The new vote itself is valid. It fails because counting also reads the stored votes of the
  // other eligible voters.
  EXPECT_EQ(vote(*this, 3, 1, voters(3)).error(), "Stored proposal vote contains an invalid vote value.");
  // A vote key is 32 proposal bytes and 22 address bytes. The fresh proposal keeps the bad row
  // stored above out of this check.
  auto malformed = commit_pending_effects(
      {pending::ProposalVote{proposal_key(0xC3), Bytes(5, 1), proposal_vote_record(1), voters(3), 1}}, state);
  EXPECT_EQ(malformed.error(), "Proposal vote record key is malformed.");
}

TEST_F(EffectStateTest, ActivationApprovedAtHeightOneThousandTakesEffectAt6760) {
  // One eligible voter saying yes is 1 of 1, so the vote finishes the activation in the same
  // commit.
  auto journal = commit_pending_effects({activation_vote(1, 1, voters(1), 1000)}, state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  Bytes pdk = concat(proposal_key(), document_hash());
  auto finished = get(kFinishedActivationVotesTree, pdk);
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->size(), kFinishedActivationRecordSize);
  // The record opens with the same 28 bytes as a finished proposal, then four for the effective
  // height and 100 for the location.
  EXPECT_EQ(Bytes(finished->begin(), finished->begin() + 28), finished_proposal_record(1, 0, 1, 1000));
  // The change takes effect 5,760 blocks after approval: 1000 + 5760 = 6760, lowest byte first.
  EXPECT_EQ(base::load_le<std::uint32_t>(finished->data() + 28), 6760u);
  EXPECT_EQ(std::string(finished->begin() + 32, finished->end()), kLocation);
  // The schedule is keyed by the proposal alone, without the document hash, so a proposal has room
  // for one scheduled implementation.
  auto scheduled = get(kConsensusActivationsTree, proposal_key());
  ASSERT_TRUE(scheduled);
  ASSERT_EQ(scheduled->size(), kConsensusActivationRecordSize);
  EXPECT_EQ(Bytes(scheduled->begin(), scheduled->begin() + 32), document_hash());
  EXPECT_EQ(base::load_le<std::uint32_t>(scheduled->data() + 32), 6760u);
  // The vote, the finished record and the schedule form one group, so they are undone together.
  EXPECT_EQ(std::get<applied::Group>((*journal)[0].value).entries.size(), 3u);

  EXPECT_EQ(commit_pending_effects({activation_vote(2, 1, voters(2), 1001)}, state).error(),
            "This proposal already has a scheduled implementation.");
  // Voter 1 is stopped by both rules, and the message shows that the repeated vote is tested
  // before the schedule.
  EXPECT_EQ(commit_pending_effects({activation_vote(1, 1, voters(2), 1001)}, state).error(),
            "This node wallet has already voted on this implementation.");
}

// One way for an approved activation to fail while its records are built. An empty hash or
// location keeps the valid default from activation_vote.
struct UnbuildableFinish {
  std::string name;
  std::uint32_t height;
  std::string hash;
  std::string location;
  std::string failure;
  // GoogleTest finds this friend by argument lookup and prints the name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const UnbuildableFinish& c, std::ostream* os) { *os << c.name; }
};

class UnbuildableFinishTest : public EffectStateTest, public ::testing::WithParamInterface<UnbuildableFinish> {};

// The vote that reached approval is taken back with the finish that failed.
TEST_P(UnbuildableFinishTest, FailedFinishLeavesNoVote) {
  const auto& c = GetParam();
  // The sole eligible voter approves at once, so each case gets as far as building the finish.
  auto v = activation_vote(1, 1, voters(1), c.height);
  if (!c.hash.empty()) v.development_hash = c.hash;
  if (!c.location.empty()) v.development_location = c.location;
  const std::string before = dump();
  auto r = commit_pending_effects({v}, state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.failure);
  EXPECT_EQ(dump(), before);
}

// 4,294,961,536 + 5,760 is 2^32 and overflows; one block lower gives 2^32 - 1, which fits, so that
// case gets past the height and fails on its blank location instead. The last parameter turns each
// name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Governance, UnbuildableFinishTest,
    ::testing::Values(UnbuildableFinish{"HeightOverflow", 4'294'961'536, "", "", "Activation height overflowed u32."},
                      UnbuildableFinish{"LastHeightThatFits", 4'294'961'535, "", std::string(100, ' '),
                                        "Development location is not a canonical 100-byte value."},
                      UnbuildableFinish{"ShortLocation", 7, "", "short", "Development location is not a canonical 100-byte value."},
                      UnbuildableFinish{"HashNotHex", 7, "xy", "", "Could not decode development document hash: Invalid character 'x' at position 0"},
                      UnbuildableFinish{"ShortHash", 7, "abcd", "", "Development document hash must decode to exactly 32 bytes."}),
    [](const auto& info) { return info.param.name; });

TEST_F(EffectStateTest, TallyFinishesActivationsFromTheirStoredVotes) {
  // The votes are stored directly, so nothing has finished them before the tally runs.
  for (std::uint8_t s = 1; s <= 3; ++s) put(kActivationVotesTree, activation_vote_key(s), activation_vote_record(1));
  const std::string before = dump();
  auto journal = commit_pending_effects({pending::GovernanceTally{live_nodes(3), kNow, 1000}}, state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  Bytes pdk = concat(proposal_key(), document_hash());
  EXPECT_EQ(get(kFinishedActivationVotesTree, pdk),
            *finished_activation_record(3, 0, 3, 1000, 6760, kLocation));
  EXPECT_EQ(get(kConsensusActivationsTree, proposal_key()),
            *consensus_activation_record(base::hex_lower(document_hash()), 6760, kLocation));

  // Everything finished: the next tally stores nothing and journals an empty group.
  const std::string finished = dump();
  // The later height matters: finishing a second time would stamp 1001 and change the dump.
  auto again = commit_pending_effects({pending::GovernanceTally{live_nodes(3), kNow, 1001}}, state);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)[0], AppliedEffect(applied::Group{}));
  EXPECT_EQ(dump(), finished);

  // The second tally changed nothing, so undoing the first journal alone must restore the starting
  // state.
  ASSERT_TRUE(rollback_applied_effects(*journal, state).has_value());
  EXPECT_EQ(dump(), before);
}

TEST_F(EffectStateTest, TallyFailureTakesBackWhatItFinished) {
  store_votes(*this, 1, 2, 1);  // a proposal the tally finishes first
  // A 10-byte key is too short for an activation vote, so the tally fails after the proposal was
  // already approved by 2 of 2.
  put(kActivationVotesTree, Bytes(10, 1), Bytes{1});
  const std::string before = dump();
  auto r = commit_pending_effects({pending::GovernanceTally{live_nodes(2), kNow, 5}}, state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Stored activation vote key has an invalid length.");
  EXPECT_EQ(dump(), before);
}

TEST(TallyVotes, CountsEligibleVotersAndReadsLaterRecordsOfOneVoter) {
  std::vector<Entry> votes{{proposal_vote_key(1), proposal_vote_record(1)},
                           {proposal_vote_key(2), proposal_vote_record(0)},
                           {proposal_vote_key(9), proposal_vote_record(1)}};
  auto nodes = live_nodes(3);  // seed 9 is no node
  // The last two numbers are offsets: the voter's address starts at byte 32 of the key and the
  // vote sits at byte 59 of the record.
  auto counts = tally_votes(votes, nodes, kNow, 10, 32, 59);
  ASSERT_TRUE(counts.has_value());
  // One yes, one no and three eligible: voter 3 has not voted but still counts in the total, and
  // seed 9 counts nowhere.
  EXPECT_EQ(*counts, (VoteCounts{1, 1, 3}));

  votes.push_back({proposal_vote_key(3), proposal_vote_record(4)});
  EXPECT_EQ(tally_votes(votes, nodes, kNow, 10, 32, 59).error(), "Stored governance vote contains an invalid value.");
  EXPECT_EQ(tally_votes({{Bytes(3, 0), Bytes(80, 1)}}, nodes, kNow, 10, 32, 59).error(),
            "Stored governance vote key is malformed.");
  // 54 bytes is the right length, 32 + 22, so this key passes the length check and fails on the
  // address itself.
  EXPECT_EQ(tally_votes({{Bytes(54, 0), Bytes(80, 1)}}, nodes, kNow, 10, 32, 59).error(),
            "Stored governance voter address is invalid.");
  // A record of 59 bytes ends at index 58, one short of the vote byte.
  EXPECT_EQ(tally_votes({{proposal_vote_key(1), Bytes(59, 1)}}, nodes, kNow, 10, 32, 59).error(),
            "Stored governance vote is too short.");
}

}  // namespace
}  // namespace tarnwickfell::store::test
