// The check of a mined block's selected rows: verification's judgement of
// each row against the chain and the block so far, and the rules only a
// block's commit enforces (one vote per proposal, one claim per loan).
#include "fixture.hpp"
#include "verify/check_steps.hpp"
#include "verify/selected_check.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using Kind = store::SelectedRowVerdict::Kind;

constexpr std::uint64_t kVoteFee = 100'000'000;
constexpr std::uint32_t kNow = 1'700'000'000;
const std::string kProposal(64, 'a');
const std::string kOtherProposal(64, 'b');

class SelectedCheck : public VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    if (!env) return;
    for (std::size_t n = 0; n < 3; ++n) {
      wallets.push_back(env->wallet(n));
      env->credit_base(wallets.back().address, 10 * kVoteFee);
      env->network.nodes[wallets.back().address] = VoterRecord{std::uint64_t{kNow} * 1000 - kVoterMinimumAgeMs, 0, 100};
    }
    for (const std::string& key : {kProposal, kOtherProposal})
      env->put("proposal_keys", *base::hex_decode(key), base::as_bytes("1"));
  }

  chain::ProposalVoteTransaction vote(const Wallet& voter, const std::string& proposal, std::uint8_t yes,
                                      std::uint32_t time = kNow) {
    chain::ProposalVoteTransaction tx;
    tx.time = time;
    tx.proposal_key = proposal;
    tx.address = voter.address;
    tx.vote = yes;
    tx.txfee = kVoteFee;
    tx.signature = voter.sign(chain::proposal_vote_tx_hash(tx));
    return tx;
  }
  chain::TransferTransaction transfer(const Wallet& from, const Wallet& to, std::uint64_t value,
                                      std::uint32_t time = kNow) {
    return signed_transfer(from, to, value, time);
  }

  // The verdicts of the rows in selection order, as one mined block sees them.
  std::vector<store::SelectedRowVerdict> judge_all(const std::vector<chain::BlockTransaction>& rows) {
    chain::BlockRecord block;
    block.header = chain::new_vrf_block(chain::new_unmined_block(wallets[0].address, std::string(64, '0'), 1, kNow, 0));
    chain::RewardsTransaction reward;
    reward.timestamp = kNow;
    block.transactions.push_back(reward);
    std::vector<store::SelectedRecord> selection;
    for (const auto& tx : rows)
      selection.push_back(store::SelectedRecord{"row", static_cast<std::int64_t>(selection.size()), *chain::encode_transaction(tx)});
    ChainSelectedTransactionCheck check(env->ctx);
    auto block_check = check.begin_block(block, 1, selection);
    EXPECT_TRUE(block_check) << (block_check ? "" : block_check.error());
    std::vector<store::SelectedRowVerdict> verdicts;
    if (!block_check) return verdicts;
    for (std::size_t i = 0; i < rows.size(); ++i) verdicts.push_back((*block_check)->judge(rows[i], selection[i].original));
    return verdicts;
  }

  std::vector<Wallet> wallets;
};

std::vector<Kind> kinds(const std::vector<store::SelectedRowVerdict>& verdicts) {
  std::vector<Kind> out;
  for (const auto& v : verdicts) out.push_back(v.kind);
  return out;
}

// Two votes of one voter on one proposal make the block's commit fail, and
// so does any vote after one that finishes the proposal: the second waits.
TEST_F(SelectedCheck, OneVotePerProposalInABlockTheOthersWait) {
  const auto verdicts = judge_all({vote(wallets[1], kProposal, 1), vote(wallets[1], kProposal, 0, kNow + 1),
                                   vote(wallets[2], kProposal, 1), vote(wallets[2], kOtherProposal, 1)});
  EXPECT_EQ(kinds(verdicts), (std::vector<Kind>{Kind::Admitted, Kind::Deferred, Kind::Deferred, Kind::Admitted}));
}

TEST_F(SelectedCheck, RowsTheBlockWouldFailAreRefusedWithVerificationsText) {
  const std::uint64_t funds = 10 * kVoteFee;
  auto saved = transfer(wallets[1], wallets[2], 5);
  env->record_txid(chain::transfer_tx_hash(saved));
  const auto verdicts = judge_all({saved,
                                   transfer(wallets[1], wallets[2], funds / 2, kNow + 1),
                                   transfer(wallets[1], wallets[2], funds / 2, kNow + 2),
                                   transfer(wallets[2], wallets[1], funds / 2, kNow + 3)});
  ASSERT_EQ(verdicts.size(), 4u);
  EXPECT_EQ(kinds(verdicts), (std::vector<Kind>{Kind::Refused, Kind::Admitted, Kind::Refused, Kind::Admitted}));
  EXPECT_EQ(verdicts[0].reason, "Validation failed for transfer transaction: This transaction already exists.");
  // Each alone is covered; both and their fees are not.
  EXPECT_EQ(verdicts[2].reason.rfind("Insufficient block-local funds: address=" + wallets[1].address, 0), 0u)
      << verdicts[2].reason;
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
