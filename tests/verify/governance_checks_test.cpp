// Proposal-key, proposal-vote and activation-vote checks: accept/refuse
// tables with their texts; voters are nodes of FakeNetworkMap.
#include <functional>

#include "fixture.hpp"
#include "verify/pending_votes.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::ActivationVoteTransaction;
using chain::ProposalKeyTransaction;
using chain::ProposalVoteTransaction;

// Smallest fee the governance checks accept, and also the exact amount each test wallet here is
// credited. One unit less (99,999,999) therefore fails the minimum-fee rule, and one unit more
// (100,000,001) passes it but exceeds the balance. Crediting a wallet with more would turn the
// "fee beyond the balance" cases into accepted ones.
constexpr std::uint64_t kFee = 100'000'000;
constexpr std::uint32_t kNow = 1'700'000'000;  // reference time, seconds
// Height at which the votes are judged. A node's deletion height is compared with it: deletion at
// 500 refuses the vote, deletion at 501 still lets it count.
constexpr std::uint32_t kHeight = 500;

// Starts from one valid proposal and spoils a single field per case, so each expected text has one
// cause. The node map stays empty throughout, which makes the first case prove that a proposer
// need not be a node.
TEST_F(VerifyTest, ProposalKeyRulesInOrder) {
  const Wallet proposer = env->wallet(0);
  env->credit_base(proposer.address, kFee);
  struct Case {
    std::string name;
    std::function<void(Environment&, ProposalKeyTransaction&)> arrange;
    std::string expected;
  };
  // The cases share one environment, and the last one writes to it: it records the hash of the
  // otherwise unchanged proposal, which is the same proposal the first case has accepted. A later
  // case with that same content would be refused as a duplicate, so new cases belong above it.
  const std::vector<Case> cases = {
      {"proposal by a wallet that is no node", [](auto&, auto&) {}, ""},
      {"type 201", [](auto&, auto& tx) { tx.txtype = 201; }, "Proposal key transaction type is invalid."},
      {"document hash of 31 bytes", [](auto&, auto& tx) { tx.proposal_hash = std::string(62, 'a'); },
       "Proposal document hash must decode to exactly 32 bytes."},
      {"malformed address", [](auto&, auto& tx) { tx.address = "x"; }, "Proposal creator wallet address is invalid."},
      {"unregistered address", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Proposal creator wallet address is not registered."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kFee - 1; },
       "Proposal key transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kFee + 1; },
       "Insufficient funds for this Proposal Key Transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::proposal_key_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    ProposalKeyTransaction tx;
    tx.time = kNow;
    tx.proposal_hash = std::string(64, 'd');
    tx.address = proposer.address;
    tx.txfee = kFee;
    // Runs before signing so that the signature covers the altered fields. With the two steps
    // swapped, a changed fee or hash would leave a signature over different content, and the
    // refusal could be for the signature instead of the rule under test.
    c.arrange(*env, tx);
    tx.signature = proposer.sign(chain::proposal_key_tx_hash(tx));
    EXPECT_EQ(outcome(verify_proposal_key(tx, env->ctx)), c.expected) << c.name;
  }
}

// Gives the vote tests a voter that passes each rule by the narrowest margin: a registered wallet
// holding exactly one fee, listed in the node map with borderline age and mined blocks, plus one
// open proposal to vote on.
class GovernanceVote : public VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one still runs on.
    // Without the cluster no environment has been built, and the lines below would dereference a
    // null pointer.
    if (!env) return;
    node = env->wallet(0);
    env->credit_base(node.address, kFee);
    eligible(node.address);
    // The tree is keyed by the 32 decoded bytes and not by the hex text, which is why a vote
    // naming the proposal in upper-case digits finds the same entry.
    env->put("proposal_keys", *base::hex_decode(kProposal), base::as_bytes("1"));
  }
  // Puts the node exactly on the limits: first seen the minimum age before kNow, no deletion
  // height (0), and 100 mined blocks. One millisecond later or one block fewer is refused.
  // Assigning the whole record also undoes what an earlier case changed or cleared. The widening
  // to 64 bits comes before the multiplication because 1,700,000,000 * 1000 does not fit in 32
  // bits.
  void eligible(const std::string& address) {
    env->network.nodes[address] = VoterRecord{std::uint64_t{kNow} * 1000 - kVoterMinimumAgeMs, 0, 100};
  }
  // A vote key of the node: proposal key bytes then its short address.
  base::Bytes vote_key(std::string_view proposal) const {
    // The key joins proposal and voter, so an entry blocks this one pair and leaves the node free
    // to vote on other proposals. The result is dereferenced unchecked, so the proposal must be
    // valid 64-digit hex.
    return *chain::parse_proposal_vote_fields(proposal, node.address);
  }
  // Writes the row straight into the mempool table without running any check. Its hash and
  // signature belong to no real transaction; the duplicate lookup still finds it, because it goes
  // by proposal key and address.
  void pending_proposal_vote(std::string_view proposal, std::string_view address) {
    env->sql(
        "INSERT INTO proposal_vote (time, fee, proposal_key, address, vote, hash, signature, original) "
        "VALUES (1, $1, $2, $3, 1, $4, $5, $6)",
        {mempool::Param::int8(static_cast<std::int64_t>(kFee)), mempool::Param::text(proposal),
         mempool::Param::text(address), mempool::Param::text(std::string(64, '9')), mempool::Param::text("sig"),
         mempool::Param::bytea(base::Bytes{201})});
  }
  // kProposal is open from SetUp on. kOther is in no tree until a test enters it, so each test
  // decides what state that proposal is in.
  static inline const std::string kProposal = std::string(64, 'a');
  static inline const std::string kOther = std::string(64, 'b');
  Wallet node;
};

TEST_F(GovernanceVote, ProposalVoteRulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(ProposalVoteTransaction&, std::uint32_t& height)> arrange;
    std::string expected;
  };
  // Some cases pin the order of the rules as well as their texts: the one with vote 2 also carries
  // an undecodable key, and the vote's text must win. Cases that capture env edit the shared node
  // map, and the loop repairs it before the next case.
  const std::vector<Case> cases = {
      {"yes vote of an eligible node", [](auto&, auto&) {}, ""},
      {"no vote", [](auto& tx, auto&) { tx.vote = 0; }, ""},
      {"type 202", [](auto& tx, auto&) { tx.txtype = 202; }, "Proposal vote transaction type is invalid."},
      {"vote 2 before the key is looked at", [](auto& tx, auto&) { tx.vote = 2; tx.proposal_key = "zz"; },
       "Governance vote must be 0 (no) or 1 (yes)."},
      {"key of 33 bytes", [](auto& tx, auto&) { tx.proposal_key = std::string(66, 'a'); },
       "Proposal key must decode to exactly 32 bytes."},
      {"malformed voter", [](auto& tx, auto&) { tx.address = "x"; }, "Proposal voter wallet address is invalid."},
      {"unknown proposal", [](auto& tx, auto&) { tx.proposal_key = std::string(64, 'c'); },
       "Proposal key does not exist."},
      {"upper-case key finds the same proposal", [](auto& tx, auto&) { tx.proposal_key = std::string(64, 'A'); }, ""},
      {"not a node", [&](auto&, auto&) { env->network.nodes.clear(); },
       "Proposal votes may only be cast by network nodes."},
      {"first seen a millisecond less than an hour ago",
       [&](auto&, auto&) { env->network.nodes[node.address].first_seen_ms += 1; },
       "Proposal voter must be active for 60 minutes and have mined 100 blocks."},
      {"99 mined blocks", [&](auto&, auto&) { env->network.nodes[node.address].mined_count = 99; },
       "Proposal voter must be active for 60 minutes and have mined 100 blocks."},
      {"deleted at the vote's height", [&](auto&, auto& h) { env->network.nodes[node.address].deletion_height = h; },
       "Proposal voter must be active for 60 minutes and have mined 100 blocks."},
      {"deleted above the vote's height",
       [&](auto&, auto& h) { env->network.nodes[node.address].deletion_height = h + 1; }, ""},
      {"fee one unit short", [](auto& tx, auto&) { tx.txfee = kFee - 1; },
       "Proposal vote transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto& tx, auto&) { tx.txfee = kFee + 1; },
       "Insufficient funds for this Proposal Vote Transaction!"},
  };
  for (const auto& c : cases) {
    // Must come before arrange. The "not a node" case empties the map, and without this reset the
    // following cases would start from a blank record created by operator[], failing on age and
    // mined blocks whatever they meant to test.
    eligible(node.address);
    ProposalVoteTransaction tx;
    tx.time = kNow;
    tx.proposal_key = kProposal;
    tx.address = node.address;
    tx.vote = 1;
    tx.txfee = kFee;
    // Handed to arrange as well as to the check, so that the deletion cases can place the node's
    // deletion relative to the very height the vote is judged at.
    std::uint32_t height = kHeight;
    c.arrange(tx, height);
    tx.signature = node.sign(chain::proposal_vote_tx_hash(tx));
    EXPECT_EQ(outcome(verify_proposal_vote(tx, env->ctx, kNow, height)), c.expected) << c.name;
  }
}

// Walks one vote through the states that close it, with each step building on the trees and rows
// left by the one before. The first acceptance also shows that the check itself records nothing:
// the same transaction is refused later only once a row or tree entry has been added.
TEST_F(GovernanceVote, OneVotePerNodeAndProposal) {
  ProposalVoteTransaction tx;
  tx.time = kNow;
  tx.proposal_key = kProposal;
  tx.address = node.address;
  tx.vote = 1;
  tx.txfee = kFee;
  tx.signature = node.sign(chain::proposal_vote_tx_hash(tx));
  EXPECT_EQ(outcome(verify_proposal_vote(tx, env->ctx, kNow, kHeight)), "");

  env->put("finished_proposal_votes", *base::hex_decode(kOther), base::as_bytes("1"));
  // The finished proposal is entered as an existing one too, so that a missing key cannot be the
  // reason for the refusal.
  env->put("proposal_keys", *base::hex_decode(kOther), base::as_bytes("1"));
  ProposalVoteTransaction closed = tx;
  closed.proposal_key = kOther;
  closed.signature = node.sign(chain::proposal_vote_tx_hash(closed));
  EXPECT_EQ(outcome(verify_proposal_vote(closed, env->ctx, kNow, kHeight)), "This proposal vote is already finalized.");

  pending_proposal_vote(kProposal, node.address);
  EXPECT_EQ(outcome(verify_proposal_vote(tx, env->ctx, kNow, kHeight)),
            "This node wallet has already voted on this proposal.");
  // Removes the pending row first, so that the next refusal can come only from the recorded vote
  // in the chain tree. Mempool and chain are thus each shown to block a second vote on their own.
  env->sql("DELETE FROM proposal_vote");
  env->put("proposal_votes", vote_key(kProposal), base::as_bytes("1"));
  EXPECT_EQ(outcome(verify_proposal_vote(tx, env->ctx, kNow, kHeight)),
            "This node wallet has already voted on this proposal.");

  // The same node on another open proposal.
  const std::string third(64, 'e');
  env->put("proposal_keys", *base::hex_decode(third), base::as_bytes("1"));
  ProposalVoteTransaction elsewhere = tx;
  elsewhere.proposal_key = third;
  elsewhere.signature = node.sign(chain::proposal_vote_tx_hash(elsewhere));
  EXPECT_EQ(outcome(verify_proposal_vote(elsewhere, env->ctx, kNow, kHeight)), "");
  // No vote is recorded for this third proposal, so the refusal that follows comes from the
  // transaction hash and not from the rule of one vote per node.
  env->record_txid(chain::proposal_vote_tx_hash(elsewhere));
  EXPECT_EQ(outcome(verify_proposal_vote(elsewhere, env->ctx, kNow, kHeight)), "This transaction already exists.");
}

TEST_F(GovernanceVote, ActivationVoteRulesInOrder) {
  const std::string development(64, 'f');
  // Activation votes need a proposal whose vote has finished with approval. Both proposals get
  // that entry, but kOther is also listed as scheduled, so its refusal is about the schedule and
  // not about approval.
  env->put("finished_proposal_votes", *base::hex_decode(kProposal), base::as_bytes("1"));
  env->put("finished_proposal_votes", *base::hex_decode(kOther), base::as_bytes("1"));
  env->put("consensus_activations", *base::hex_decode(kOther), base::as_bytes("1"));
  const std::string closed_development(64, '7');
  // This key joins proposal and development hash, so closing the vote on one implementation leaves
  // other implementations of the same proposal open. Recorded votes add the voter's address as a
  // third part.
  env->put("finished_activation_votes", *chain::parse_proposal_key_hash(kProposal, closed_development),
           base::as_bytes("1"));
  const std::string voted_development(64, '8');
  env->put("activation_votes", *chain::parse_activation_vote_fields(kProposal, voted_development, node.address),
           base::as_bytes("1"));
  const std::string pending_development(64, '6');
  // The fee of 0 and the location 'x' would not pass the check, but the lookup matches on
  // proposal, development hash and voter. The doubled backslash reaches Postgres as \x00, its hex
  // notation for a single zero byte.
  env->sql(
      "INSERT INTO activation_vote (time, fee, proposal_key, development_hash, development_location, address, vote, "
      "hash, signature, original) VALUES (1, 0, $1, $2, 'x', $3, 1, $4, 'sig', '\\x00')",
      {mempool::Param::text(kProposal), mempool::Param::text(pending_development), mempool::Param::text(node.address),
       mempool::Param::text(std::string(64, '5'))});

  struct Case {
    std::string name;
    std::function<void(ActivationVoteTransaction&)> arrange;
    std::string expected;
  };
  // Malformed values keep the right length where length is not the point: 63 digits plus a "g"
  // make 64 characters, and the non-ASCII location is padded to exactly 100 bytes. The 99-byte
  // location is the reverse, with good text and one byte missing.
  const std::vector<Case> cases = {
      {"vote on an implementation of an approved proposal", [](auto&) {}, ""},
      {"type 201", [](auto& tx) { tx.txtype = 201; }, "Activation vote transaction type is invalid."},
      {"vote 3", [](auto& tx) { tx.vote = 3; }, "Governance vote must be 0 (no) or 1 (yes)."},
      {"proposal key of 31 bytes", [](auto& tx) { tx.proposal_key = std::string(62, 'a'); },
       "Proposal key must decode to exactly 32 bytes."},
      {"development hash with a non-hex digit", [](auto& tx) { tx.development_hash = std::string(63, 'a') + "g"; },
       "Development document hash must decode to exactly 32 bytes."},
      {"location of 100 spaces", [](auto& tx) { tx.development_location = std::string(100, ' '); },
       "Development location must be a padded, non-empty 100-byte ASCII value."},
      {"location of 99 bytes", [](auto& tx) { tx.development_location = padded("https://example.org/dev", 99); },
       "Development location must be a padded, non-empty 100-byte ASCII value."},
      {"location with a non-ASCII character", [](auto& tx) { tx.development_location = padded("h\xC3\xA9", 100); },
       "Development location must be a padded, non-empty 100-byte ASCII value."},
      {"unregistered voter", [](auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Activation voter wallet address is not registered."},
      {"proposal not approved", [](auto& tx) { tx.proposal_key = std::string(64, 'c'); },
       "The proposal has not been approved."},
      {"implementation already scheduled", [&](auto& tx) { tx.proposal_key = kOther; },
       "This proposal already has a scheduled implementation."},
      {"implementation vote closed", [&](auto& tx) { tx.development_hash = closed_development; },
       "This implementation vote is already finalized."},
      {"recorded vote of this node", [&](auto& tx) { tx.development_hash = voted_development; },
       "This node wallet has already voted on this implementation."},
      {"pending vote of this node", [&](auto& tx) { tx.development_hash = pending_development; },
       "This node wallet has already voted on this implementation."},
      {"not a node", [&](auto&) { env->network.nodes.clear(); }, "Activation votes may only be cast by network nodes."},
      {"first seen a millisecond too late", [&](auto&) { env->network.nodes[node.address].first_seen_ms += 1; },
       "Activation voter must be active for 60 minutes and have mined 100 blocks."},
      {"fee one unit short", [](auto& tx) { tx.txfee = kFee - 1; },
       "Activation vote transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto& tx) { tx.txfee = kFee + 1; },
       "Insufficient funds for this Activation Vote Transaction!"},
  };
  for (const auto& c : cases) {
    eligible(node.address);
    ActivationVoteTransaction tx;
    tx.time = kNow;
    tx.proposal_key = kProposal;
    tx.development_hash = development;
    tx.development_location = padded("https://example.org/dev", 100);
    tx.address = node.address;
    tx.vote = 1;
    tx.txfee = kFee;
    c.arrange(tx);
    tx.signature = node.sign(chain::activation_vote_tx_hash(tx));
    EXPECT_EQ(outcome(verify_activation_vote(tx, env->ctx, kNow, kHeight)), c.expected) << c.name;
  }
}

// A lookup that cannot reach the mempool must report an error and not "no vote found", or a second
// vote could pass unnoticed. ASSERT_FALSE tests that the result holds an error, not that the
// answer was no.
TEST_F(VerifyTest, PendingVoteLookupWithoutAClient) {
  mempool::MempoolClientSlot empty(mempool::ConnectionSettings{});
  auto r = pending_proposal_vote_exists(empty, std::string(64, 'a'), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "DB not initialized");
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
