// The check of a mined block's selected rows: verification's judgement of
// each row against the chain and the block so far, and the rules only a
// block's commit enforces (one vote per proposal, one claim per loan).
#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/save_mempool.hpp"
#include "store/chain_trees.hpp"
#include "store/dead_rows.hpp"
#include "store/record_block.hpp"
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

  chain::CreateNftTransaction series(const Wallet& creator, const std::string& name, std::uint32_t count) {
    chain::CreateNftTransaction tx;
    tx.time = kNow;
    tx.creator = creator.address;
    tx.series = 1;
    tx.nft_name = padded(name);
    tx.item_ipfs = padded("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", 100);
    tx.count = count;
    tx.desc = padded("a collection", 100);
    tx.txfee = 50'000'000;
    tx.signature = creator.sign(chain::create_nft_hash(tx));
    return tx;
  }

  // Wallet 1's creation of the token "newt", its fee credited.
  chain::CreateTokenTransaction newt_creation() {
    chain::CreateTokenTransaction create;
    create.time = kNow;
    create.creator = wallets[1].address;
    create.ticker = padded("newt");
    create.number = 1'000;
    create.hard_limit = 0;
    create.txfee = 50'000'000'000;
    env->credit_base(wallets[1].address, create.txfee);
    create.signature = wallets[1].sign(chain::create_token_tx_hash(create));
    return create;
  }

  // The verdicts of the rows in selection order, as one mined block sees them.
  std::vector<store::SelectedRowVerdict> judge_all(const std::vector<chain::BlockTransaction>& rows,
                                                   bool alone = false) {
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
    for (std::size_t i = 0; i < rows.size(); ++i)
      verdicts.push_back(alone ? (*block_check)->rejudge(rows[i], selection[i].original)
                               : (*block_check)->judge(rows[i], selection[i].original));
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

// Rows come by fee, not in chain order: a row the chain refuses while another
// pending row may make what it lacks waits (a transfer of a token whose
// creation is selected behind it); one that nothing pending names is refused.
TEST_F(SelectedCheck, RowsWaitingForAnotherPendingRowAreDeferred) {
  const auto create = newt_creation();
  auto of_token = [&](const Wallet& from, const std::string& ticker, std::uint32_t time) {
    chain::TransferTransaction tx = transfer(from, wallets[0], 10, time);
    tx.coin = padded(ticker);
    tx.signature = from.sign(chain::transfer_tx_hash(tx));
    return tx;
  };
  const std::vector<chain::BlockTransaction> rows = {of_token(wallets[1], "newt", kNow + 1), create,
                                                     of_token(wallets[2], "gone", kNow + 2)};
  EXPECT_EQ(kinds(judge_all(rows)), (std::vector<Kind>{Kind::Deferred, Kind::Admitted, Kind::Refused}));
  // Judged again alone after a block from a peer: only the dead one goes.
  EXPECT_EQ(kinds(judge_all(rows, true)), (std::vector<Kind>{Kind::Deferred, Kind::Admitted, Kind::Refused}));
  // Alone, rows that one block could not carry together all stay.
  const std::uint64_t funds = 10 * kVoteFee;
  EXPECT_EQ(kinds(judge_all({transfer(wallets[1], wallets[2], funds / 2, kNow + 3),
                             transfer(wallets[1], wallets[2], funds / 2, kNow + 4)},
                            true)),
            (std::vector<Kind>{Kind::Admitted, Kind::Admitted}));
}

// The sweep after a block from a peer: rows that wait only on each other
// (two issues of a token that no row creates, each naming what the other
// lacks, or two rows of one such issue signed twice) can never be mined and
// go with the chain's reason; a transfer that waits on a token creation the
// chain takes stays, and so does a payment past its payer's funds that waits
// on that transfer in turn (the transfer pays its payer).
TEST_F(SelectedCheck, RowsThatWaitOnlyOnEachOtherAreSweptWithTheChainsReason) {
  const auto create = newt_creation();
  auto of_newt = [&](const Wallet& from, const Wallet& to, std::uint32_t time) {
    chain::TransferTransaction tx = transfer(from, to, 10, time);
    tx.coin = padded("newt");
    tx.signature = from.sign(chain::transfer_tx_hash(tx));
    return tx;
  };
  auto issue_of = [&](const std::string& ticker, std::uint32_t time) {
    chain::IssueTokenTransaction tx;
    tx.time = time;
    tx.creator = wallets[2].address;
    tx.ticker = padded(ticker);
    tx.number = 1'000;
    tx.txfee = kVoteFee;
    tx.signature = wallets[2].sign(chain::issue_token_tx_hash(tx));
    return tx;
  };
  const auto first = of_newt(wallets[1], wallets[0], kNow + 1);
  const auto second = transfer(wallets[0], wallets[1], 20 * kVoteFee, kNow + 2);
  const auto issue1 = issue_of("gone", kNow + 3), issue2 = issue_of("gone", kNow + 4);
  const auto lone = issue_of("lone", kNow + 5), lone_again = issue_of("lone", kNow + 5);
  ASSERT_NE(lone.signature, lone_again.signature);
  ASSERT_TRUE(mempool::insert_create_token_mempool(env->slot, create));
  for (const auto& tx : {first, second}) ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, tx));
  for (const auto& tx : {issue1, issue2, lone, lone_again})
    ASSERT_TRUE(mempool::insert_issue_token_mempool(env->slot, tx));

  store::StoreChainTrees trees(env->chain.db);
  mempool::SaveMempoolAdapter adapter(env->slot, trees);
  ChainSelectedTransactionCheck selected(env->ctx);
  chain::VrfBlock tip;
  tip.unmined_block.timestamp = kNow + 10;
  tip.unmined_block.miner = wallets[0].address;
  std::vector<std::string> lines;
  auto swept = store::sweep_after_block(adapter, selected, tip, 1, kNow + 10, nullptr,
                                        [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(swept->kept, 3u);
  EXPECT_EQ(swept->dropped, 4u);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  ASSERT_EQ(lines.size(), 4u) << text;
  for (const auto& issue : {issue1, issue2, lone})
    EXPECT_NE(text.find("(transaction " + chain::issue_token_tx_hash(issue) + ") after block 1: " +
                        "Validation failed for issue token transaction: Token does not exist."),
              std::string::npos)
        << text;
}

// Rows past the block's effect budget wait for the next block; smaller rows
// behind them still fill it.
TEST_F(SelectedCheck, RowsPastTheEffectBudgetWait) {
  std::vector<chain::BlockTransaction> rows;
  for (const char* name : {"sera", "serb", "serc", "serd", "sere"})
    rows.push_back(series(wallets[1], name, store::kMaxSeriesItems));
  rows.push_back(transfer(wallets[2], wallets[0], 5));
  ASSERT_GT(5 * store::staged_effect_weight(rows[0]), store::kBlockEffectBudget);
  const auto verdicts = judge_all(rows);
  EXPECT_EQ(kinds(verdicts), (std::vector<Kind>{Kind::Admitted, Kind::Admitted, Kind::Admitted, Kind::Admitted,
                                                Kind::Deferred, Kind::Admitted}));
  ASSERT_EQ(verdicts.size(), rows.size());
  EXPECT_EQ(verdicts[4].reason, "the block's effect budget is spent");
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
