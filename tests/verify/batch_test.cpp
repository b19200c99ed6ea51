// The block-wide rules against a real mempool: block-local funds, duplicates,
// one creation per asset, loan overpayment, and the reservation summary.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "mempool/inserts.hpp"
#include "mempool/records.hpp"
#include "store/txid_lookup.hpp"
#include "store/undo_journal.hpp"
#include "verify/shared_lookups.hpp"
#include "verify/batch_state.hpp"
#include "verify/pending_lookups.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

namespace rec = mempool::testing;

// GoogleTest builds a new fixture object for each test, so `state` starts empty and stands for one
// block being filled. admit() judges a transaction against those admitted before it, which makes
// the order of calls part of each case.
class BatchTest : public testing::MempoolChainTest {
 protected:
  VerifyContext ctx() const { return fixture->context(); }
  std::expected<void, std::string> admit(const chain::BlockTransaction& tx, bool pending = false) {
    return verify_block_batch(state, ctx(), tx, pending);
  }

  BlockBatchState state;
};

TEST_F(BatchTest, BlockLocalFundsCoverSixtyAndFortyButNotOneMore) {
  const std::string sender = rec::address(1);
  fixture->credit(sender, "gold", 100);
  fixture->credit(sender, "VEKT", 1000);
  EXPECT_TRUE(admit(rec::transfer(1, 1, 2, 60, 10, "gold")));
  EXPECT_TRUE(admit(rec::transfer(2, 1, 2, 40, 10, "gold")));
  // 60 + 40 already reserve all 100 gold, so one more needs 101. A refused transaction must leave
  // no trace: the GOLD attempt below again asks for 101, not 102, and the refused fee of 10 is not
  // added to the 20 reserved in VEKT.
  EXPECT_EQ(admit(rec::transfer(3, 1, 2, 1, 10, "gold")),
            std::unexpected("Insufficient block-local funds: address=" + sender +
                            " coin=gold available=100 required=101"));
  // The same asset in other letters is the same reservation.
  EXPECT_EQ(admit(rec::transfer(4, 1, 2, 1, 0, "GOLD")),
            std::unexpected("Insufficient block-local funds: address=" + sender +
                            " coin=GOLD available=100 required=101"));
  // The fees went under the base coin: 20 of 1,000 reserved, 980 left.
  EXPECT_TRUE(admit(rec::transfer(5, 1, 2, 970, 10, "VEKT")));
  // The two admitted fees and 970 + 10 make exactly 1,000, so a single unit more is 1,001. The
  // message repeats the ticker in the spelling of the transaction, although the match ignores
  // case.
  EXPECT_EQ(admit(rec::transfer(6, 1, 2, 1, 0, "vekt")),
            std::unexpected("Insufficient block-local funds: address=" + sender +
                            " coin=vekt available=1000 required=1001"));
}

TEST_F(BatchTest, WhatABlockPaysInDoesNotRaiseWhatCanBeSpent) {
  fixture->credit(rec::address(1), "VEKT", 100);
  EXPECT_TRUE(admit(rec::transfer(1, 1, 2, 100, 0, "VEKT")));
  // Address 2 has just been paid 100 in this block but has no saved balance, so available is 0.
  // Spending is measured against saved balances alone, even when the incoming payment stands
  // earlier in the block.
  EXPECT_EQ(admit(rec::transfer(2, 2, 3, 1, 0, "VEKT")),
            std::unexpected("Insufficient block-local funds: address=" + rec::address(2) +
                            " coin=VEKT available=0 required=1"));
}

TEST_F(BatchTest, PendingMempoolSpendsDoNotChangeWhatABlockMaySpend) {
  fixture->credit(rec::address(1), "VEKT", 100);
  // This row ties up 70 + 10 = 80 of the 100. If it counted, only 20 would be left and the
  // transfer of 100 below would be refused.
  ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), rec::transfer(1, 1, 2, 70, 10, "VEKT")));
  // Under the block's view of the mempool, another transfer of the sender may
  // use the whole balance: the pending row is not part of this block.
  auto view = BlockPendingView::load(ctx(), {});
  ASSERT_TRUE(view) << view.error();
  VerifyContext block_ctx = ctx();
  // The context gets a plain pointer into the loaded view, so `view` has to stay alive as long as
  // `block_ctx` is used.
  block_ctx.pending = view->get();
  EXPECT_TRUE(verify_block_batch(state, block_ctx, rec::transfer(2, 1, 2, 100, 0, "VEKT"), false));
  EXPECT_EQ(verify_block_batch(state, block_ctx, rec::transfer(3, 1, 2, 1, 0, "VEKT"), false),
            std::unexpected("Insufficient block-local funds: address=" + rec::address(1) +
                            " coin=VEKT available=100 required=101"));
}

TEST_F(BatchTest, DuplicatesInsideABlock) {
  fixture->credit(rec::address(1), "VEKT", 1000);
  const chain::TransferTransaction tx = rec::transfer(1, 1, 2, 1, 0, "VEKT");
  EXPECT_TRUE(admit(tx));
  EXPECT_EQ(admit(tx), std::unexpected(std::string("Duplicate transaction hash inside block.")));
  chain::TransferTransaction same_signature = rec::transfer(2, 1, 2, 1, 0, "VEKT");
  // Another transfer with a hash of its own gets the first one's signature, so that the signature
  // rule alone can refuse it.
  same_signature.signature = tx.signature;
  EXPECT_EQ(admit(same_signature), std::unexpected(std::string("Duplicate transaction signature inside block.")));

  // Rewards carry no signature: only their hashes are compared.
  EXPECT_TRUE(admit(chain::RewardsTransaction{1, 5, 0}));
  EXPECT_TRUE(admit(chain::RewardsTransaction{1, 6, 0}));
  EXPECT_EQ(admit(chain::RewardsTransaction{1, 5, 0}),
            std::unexpected(std::string("Duplicate transaction hash inside block.")));
}

TEST_F(BatchTest, AnAssetIsCreatedOncePerBlock) {
  for (std::uint8_t creator : {1, 2}) fixture->credit(rec::address(creator), "VEKT", 1'000'000'000'000);
  chain::CreateTokenTransaction first = rec::create_token(1, 1);
  chain::CreateTokenTransaction second = rec::create_token(2, 2);
  first.ticker = second.ticker = rec::padded("gold");
  EXPECT_TRUE(admit(first));
  EXPECT_EQ(admit(second), std::unexpected(std::string("Duplicate asset creation inside block.")));

  chain::CreateNftTransaction art = rec::create_nft(3, 1);
  chain::CreateNftTransaction art_again = rec::create_nft(4, 2);
  art.nft_name = art_again.nft_name = rec::padded("art");
  art.series = art_again.series = 0;
  art_again.count = art.count = 1;
  EXPECT_TRUE(admit(art));  // an NFT may share a token's name
  EXPECT_EQ(admit(art_again), std::unexpected(std::string("Duplicate asset creation inside block.")));
}

// What the block save could never apply in one block: a token and an NFT or
// series of one name (one balance file per name), one vanity name for two
// wallets, and issues of a token past the largest supply with the chain's.
TEST_F(BatchTest, NamesAndSuppliesTheSaveCouldNotApplyTwice) {
  for (std::uint8_t who : {1, 2, 3}) fixture->credit(rec::address(who), "VEKT", 1'000'000'000'000);
  // These helpers take a number `n` that has to differ between the transactions of a block, or the
  // duplicate-hash rule could answer in place of the rule under test.
  auto token = [](std::uint32_t n, std::string name) {
    chain::CreateTokenTransaction tx = rec::create_token(n, 1);
    tx.ticker = rec::padded(std::move(name));
    return chain::BlockTransaction(tx);
  };
  auto nft = [](std::uint32_t n, std::string name, std::uint8_t series) {
    chain::CreateNftTransaction tx = rec::create_nft(n, 2);
    tx.nft_name = rec::padded(std::move(name));
    tx.series = series;
    tx.count = series ? 3 : 1;
    return chain::BlockTransaction(tx);
  };
  auto claim = [](std::uint32_t n, std::uint8_t who, std::string name) {
    chain::VanityAddressTransaction tx = rec::vanity(n, who);
    tx.vanity_address = std::move(name);
    return chain::BlockTransaction(tx);
  };
  auto issue = [](std::uint32_t n, std::uint64_t number) {
    chain::IssueTokenTransaction tx = rec::issue_token(n, 1);
    tx.number = number;
    return chain::BlockTransaction(tx);
  };
  auto tokens = fixture->chain().db.open_tree(base::as_bytes(std::string_view("tokens")));
  ASSERT_TRUE(tokens);
  // The stored supply leaves room for 10 more units. So 6 + 4 lands exactly on the largest value
  // and passes, while 6 + 5 is one too many, though each issue alone would fit.
  ASSERT_TRUE(tokens->insert(base::as_bytes(rec::padded("TOK")), store::encode_u64(UINT64_MAX - 10)));

  const std::string duplicate = "Duplicate asset creation inside block.";
  const std::string taken = "Vanity Address is already owned by another wallet.";
  const std::string limit = "Token supply would exceed the largest possible supply of 18446744073709551615 units.";
  struct Case {
    std::string name;
    std::vector<chain::BlockTransaction> block;
    std::string last;  // the refusal of the block's last transaction; empty: admitted
  };
  // Both orders of token and NFT are listed because each kind has to look for the other. The
  // admitted name cases mark the limits of the rules: a single NFT and a series may share a name,
  // and a wallet may claim its vanity name twice.
  const std::vector<Case> cases = {
      {"token, then a single NFT of its name", {token(1, "gold"), nft(2, "gold", 0)}, duplicate},
      {"single NFT, then a token of its name", {nft(3, "gold", 0), token(4, "gold")}, duplicate},
      {"series, then a token of its name", {nft(5, "gold", 1), token(6, "gold")}, duplicate},
      {"token, then a series of its name", {token(7, "gold"), nft(8, "gold", 1)}, duplicate},
      {"a single NFT and a series of one name", {nft(9, "gold", 0), nft(10, "gold", 1)}, ""},
      {"one name claimed by two wallets", {claim(11, 1, "abcdefghijklmnopqrst.vekt"), claim(12, 2, "abcdefghijklmnopqrst.vekt")},
       taken},
      {"one name claimed twice by one wallet", {claim(13, 3, "abcdefghijklmnopqrst.vekt"), claim(14, 3, "abcdefghijklmnopqrst.vekt")},
       ""},
      {"issues up to the largest supply", {issue(15, 6), issue(16, 4)}, ""},
      {"issues past the largest supply", {issue(17, 6), issue(18, 5)}, limit},
  };
  for (const Case& k : cases) {
    // Each case is a block of its own; with the fixture's `state`, "gold" from one case would
    // refuse the next.
    BlockBatchState block;
    // All but the last transaction must be admitted, otherwise the refusal could belong to an
    // earlier one. Each case needs at least one transaction, as back() is called below.
    for (std::size_t i = 0; i + 1 < k.block.size(); ++i)
      ASSERT_TRUE(verify_block_batch(block, ctx(), k.block[i], false)) << k.name;
    auto last = verify_block_batch(block, ctx(), k.block.back(), false);
    EXPECT_EQ(last ? std::string() : last.error(), k.last) << k.name;
  }
}

TEST_F(BatchTest, TransactionAlreadyInTheChainIsRefused) {
  const chain::TransferTransaction tx = rec::transfer(1, 1, 2, 0, 0, "VEKT");
  auto txids = fixture->chain().db.open_tree(base::as_bytes(store::kTxidTree));
  ASSERT_TRUE(txids);
  // The tree is keyed by the raw hash bytes, not their hex text. No block 1 is saved in this test,
  // so the entry alone is enough for the refusal.
  ASSERT_TRUE(txids->insert(*base::hex_decode(chain::transfer_tx_hash(tx)), base::as_bytes(std::string_view("1:1"))));
  EXPECT_EQ(admit(tx), std::unexpected(std::string("This transaction already exists.")));
}

TEST_F(BatchTest, SummaryRefusals) {
  chain::SwapTransaction swap = rec::swap(1);
  // UINT64_MAX + 1 would wrap to 0 and the swap would look payable. The overflow is reported ahead
  // of the missing balance, as this test credits nobody.
  swap.value1 = UINT64_MAX;
  swap.tip1 = 1;
  EXPECT_EQ(admit(swap), std::unexpected(std::string("Swap sender1 debit overflowed.")));

  chain::LoanContractTransaction loan = rec::loan_contract(2);
  loan.collateral = rec::padded("ab", 21);
  EXPECT_EQ(admit(loan), std::unexpected(std::string("Invalid loan collateral asset.")));

  // hash_text(7) passes as a hash but names nothing on this chain; "zz" below already fails as a
  // hash and gets another message.
  EXPECT_EQ(admit(rec::loan_payment(3, rec::hash_text(7))),
            std::unexpected(std::string("Invalid loan contract: referenced transaction is not a loan contract")));
  EXPECT_EQ(admit(rec::loan_payment(4, "zz")).error().rfind("Invalid loan contract hash: ", 0), 0u);
}

TEST_F(BatchTest, LoanPaymentsInsideABlockStayWithinTheContract) {
  // A recorded contract of 10 payments of 10, with 30 already paid.
  chain::LoanContractTransaction contract = rec::loan_contract(1);
  // The contract is worth 10 * 10 = 100 in all. These values have to be final before the block is
  // saved and the hash computed, so that both describe the same contract.
  contract.payment_number = 10;
  contract.payment_amount = 10;
  chain::BlockRecord block;
  block.header.unmined_block = chain::new_unmined_block(rec::address(1), std::string(64, '0'), 1, 1, 0);
  block.miner_proof = std::string(1332, '0');
  block.transactions.push_back(contract);
  fixture->save_block(1, block);
  const std::string contract_hash = chain::loan_contract_tx_hash(contract);
  const base::Bytes hash_bytes = *base::hex_decode(contract_hash);
  // The payment check reaches the contract through this entry: "1:1" is the first transaction of
  // block 1, the block saved above.
  ASSERT_TRUE(fixture->chain().db.open_tree(base::as_bytes(store::kTxidTree))->insert(
      hash_bytes, base::as_bytes(std::string_view("1:1"))));
  base::Bytes paid;
  base::ByteWriter writer(paid);
  // Past payments are stored as one run of 8-byte little-endian amounts under the contract's hash:
  // 3 payments of 10 give 24 bytes.
  for (int i = 0; i < 3; ++i) writer.put_le<std::uint64_t>(10);
  ASSERT_TRUE(fixture->chain().db.open_tree(base::as_bytes(std::string_view("contract_payments")))->insert(hash_bytes, paid));
  EXPECT_EQ(total_payments(ctx().db(), contract_hash), 30u);

  fixture->credit(rec::address(2), "VEKT", 1000);
  EXPECT_TRUE(admit(rec::loan_payment(2, contract_hash, 2, 70, 0)));
  // 30 paid earlier plus 70 from this block settle all 100, so a payment of 1 is already too much.
  // Either figure alone would leave room; the rule has to add them.
  EXPECT_EQ(admit(rec::loan_payment(3, contract_hash, 2, 1, 0)),
            std::unexpected("Loan payments inside block exceed remaining contract balance: contract=" + contract_hash));
}

}  // namespace
}  // namespace tarnwickfell::verify
