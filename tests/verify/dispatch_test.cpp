// The dispatch of one block transaction: the kind's prefix, the mempool
// shortcut (which skips the signature step only) and the block-wide rules.
#include <gtest/gtest.h>

#include <cctype>

#include "chain/governance_kinds.hpp"
#include "mempool/inserts.hpp"
#include "mempool/records.hpp"
#include "verify/dispatch.hpp"
#include "verify/governance_checks.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/service.hpp"
#include "verify/shared_lookups.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

using testing::ChainFixture;
using testing::KeyedWallet;
using testing::wallets;

class DispatchTest : public testing::MempoolChainTest {
 protected:
  void SetUp() override {
    MempoolChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fixture->register_wallet(wallets()[0]);
    fixture->register_wallet(wallets()[1]);
    fixture->credit(wallets()[0].address, base_coin_ticker(), 1000);
  }

  // A signed base-coin transfer from wallet 0 to `to`.
  chain::TransferTransaction transfer(std::uint32_t n, const std::string& to, std::uint64_t value = 100) {
    chain::TransferTransaction tx;
    tx.time = 1'800'000'000 + n;
    tx.value = value;
    tx.coin = base_coin_ticker();
    tx.sender = wallets()[0].address;
    tx.receiver = to;
    tx.txfee = 1 + value / 100;
    tx.signature = chain::sign_with_wallet_key(chain::transfer_tx_hash(tx), wallets()[0].private_hex);
    return tx;
  }
  static BlockTxEntry entry(const chain::TransferTransaction& tx) {
    return BlockTxEntry{tx, *chain::transfer_to_bytes(tx)};
  }
  CheckResult dispatch(const BlockTxEntry& e) {
    return verify_transaction_kind(e, wallets()[0].address, fixture->context(), scope, 1'800'000'000);
  }
  static std::string forged(std::string signature) {
    signature[10] = signature[10] == 'a' ? 'b' : 'a';
    return signature;
  }

  BlockScope scope;
};

TEST_F(DispatchTest, TransactionNotPendingHereIsCheckedInFull) {
  EXPECT_EQ(dispatch(entry(transfer(1, wallets()[1].address))), std::string());
  chain::TransferTransaction bad = transfer(2, wallets()[1].address);
  bad.signature = forged(bad.signature);
  EXPECT_EQ(dispatch(entry(bad)), std::unexpected(std::string("Validation failed for transfer transaction: "
                                                              "Invalid signature the Transfer Transaction.")));
}

TEST_F(DispatchTest, PendingTransactionSkipsOnlyItsSignatureStep) {
  chain::TransferTransaction pending = transfer(1, wallets()[1].address);
  pending.signature = forged(pending.signature);  // the mempool row was admitted with it
  ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), pending));
  EXPECT_EQ(dispatch(entry(pending)), pending.signature);
  // Without its record bytes the mempool is not asked, and the signature counts.
  EXPECT_EQ(dispatch(BlockTxEntry{pending, std::nullopt}),
            std::unexpected(std::string("Validation failed for transfer transaction: "
                                        "Invalid signature the Transfer Transaction.")));

  // Every state rule still runs: a pending transfer to a receiver that is not
  // registered fails here whatever this node's mempool holds.
  chain::TransferTransaction stray = transfer(2, wallets()[2].address);
  ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), stray));
  EXPECT_EQ(dispatch(entry(stray)), std::unexpected(std::string("Validation failed for transfer transaction: "
                                                                "Receiver Wallet Address is not registered.")));
}

// With fewer workers than processors the reader makes the signatures'
// digests alone; with as many the pool's jobs make them with it.
TEST_F(DispatchTest, ServiceReadsThePendingRowsOfTheBlockAtOnce) {
  chain::TransferTransaction pending = transfer(1, wallets()[1].address);
  pending.signature = forged(pending.signature);
  ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), pending));
  const chain::TransferTransaction plain = transfer(2, wallets()[1].address);
  for (const unsigned workers : {1u, available_processors()}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    auto service = VerificationService::start(ServiceOptions{workers, {}});
    auto verdict = request_verification(service->sender(), wallets()[0].address, {entry(pending), entry(plain)},
                                        fixture->context(), 1'800'000'000);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, (std::vector<std::string>{pending.signature, ""}));

    // Other bytes under the pending signature are not the pending row.
    BlockTxEntry altered = entry(pending);
    altered.original->back() ^= 1;
    EXPECT_EQ(request_verification(service->sender(), wallets()[0].address, {altered}, fixture->context(),
                                   1'800'000'000),
              std::unexpected(std::string("Validation failed for transfer transaction: "
                                          "Invalid signature the Transfer Transaction.")));
  }
}

// A block of two chunks: entry 0 is prepared before the pending rows are in
// at most worker counts, the last entry mostly after; both rows' answers count.
TEST_F(DispatchTest, PendingRowsCountAtEitherEndOfALongBlock) {
  fixture->credit(wallets()[0].address, base_coin_ticker(), 10'000);
  std::vector<BlockTxEntry> entries;
  for (std::uint32_t n = 0; n <= kChunkSize; ++n) entries.push_back(entry(transfer(n, wallets()[1].address, 1)));
  std::vector<std::string> expected(entries.size());
  for (const std::size_t at : {std::size_t{0}, kChunkSize}) {
    auto& tx = std::get<chain::TransferTransaction>(entries[at].transaction);
    tx.signature = forged(tx.signature);  // only a pending row lets it pass
    entries[at] = entry(tx);
    ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), tx));
    expected[at] = tx.signature;
  }
  for (const unsigned workers : {1u, available_processors()}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    auto service = VerificationService::start(ServiceOptions{workers, {}});
    auto verdict = request_verification(service->sender(), wallets()[0].address, entries, fixture->context(),
                                        1'800'000'000);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, expected);
  }
}

// The last entry of the first chunk and the first of the second both refuse.
// The first chunk's refusal is the verdict; with several workers the second
// chunk may fail first in time and cut the first short, which then reports
// the stop signal, but the second chunk's text never decides.
TEST_F(DispatchTest, ARefusalInALaterChunkNeverDisplacesAnEarlierOne) {
  fixture->credit(wallets()[0].address, base_coin_ticker(), 10'000);
  std::vector<BlockTxEntry> entries;
  for (std::uint32_t n = 0; n < kChunkSize; ++n) entries.push_back(entry(transfer(n, wallets()[1].address, 1)));
  auto& last_of_first = std::get<chain::TransferTransaction>(entries.back().transaction);
  last_of_first.signature = forged(last_of_first.signature);
  entries.back() = entry(last_of_first);
  entries.push_back(entry(transfer(kChunkSize, wallets()[2].address, 1)));  // receiver not registered
  const std::string first_refusal = "Validation failed for transfer transaction: Invalid signature the Transfer Transaction.";
  for (const unsigned workers : {1u, available_processors()}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    auto service = VerificationService::start(ServiceOptions{workers, {}});
    for (int block = 0; block < 3; ++block) {
      auto verdict = request_verification(service->sender(), wallets()[0].address, entries, fixture->context(),
                                          1'800'000'000);
      ASSERT_FALSE(verdict);
      if (workers == 1) EXPECT_EQ(verdict.error(), first_refusal);
      else EXPECT_TRUE(verdict.error() == first_refusal || verdict.error() == kStopSignalReceived) << verdict.error();
    }
  }
}

// The block view asks each table only the signatures of its own kind, in one
// query: a pending row of a one-signature table, the second signature of a
// two-signature table (the mempool signature of a swap) and its first are
// found; a signature under another kind's type code or other bytes is not,
// and a record without a known type code is asked of every table.
TEST_F(DispatchTest, BlockViewFindsEachKindsPendingRowsInItsOwnTable) {
  namespace rec = mempool::testing;
  const chain::BurnTransaction burn = rec::burn(1);
  const chain::SwapTransaction swap = rec::swap(2);
  const chain::MarketingTransaction marketing = rec::marketing(3);
  ASSERT_TRUE(mempool::insert_burn_mempool(fixture->mempool(), burn));
  ASSERT_TRUE(mempool::insert_swap_mempool(fixture->mempool(), swap));
  ASSERT_TRUE(mempool::insert_marketing_mempool(fixture->mempool(), marketing));
  const base::Bytes burn_bytes = *chain::encode_transaction(burn);
  const base::Bytes swap_bytes = *chain::encode_transaction(swap);
  const base::Bytes marketing_bytes = *chain::encode_transaction(marketing);
  struct Case {
    const char* name;
    std::optional<std::uint8_t> type_code;  // as the block's record gives it
    std::string signature;
    base::Bytes original;  // what the view is then asked about
    bool pending;
  } cases[] = {
      {"a burn row", burn_bytes[0], burn.signature, burn_bytes, true},
      {"a swap row by its second signature", swap_bytes[0], swap.signature2, swap_bytes, true},
      {"a swap row by its first signature", swap_bytes[0], swap.signature1, swap_bytes, true},
      {"a burn signature under the swap code", swap_bytes[0], burn.signature, burn_bytes, false},
      {"a marketing row asked of every table", std::nullopt, marketing.signature, marketing_bytes, true},
      {"other bytes under a pending signature", burn_bytes[0], burn.signature, swap_bytes, false},
  };
  for (const Case& c : cases) {
    auto view = BlockPendingView::load(fixture->context(), {PendingAsk{c.type_code, c.signature}});
    ASSERT_TRUE(view) << c.name << ": " << view.error();
    EXPECT_EQ((*view)->already_pending(c.signature, c.original), c.pending) << c.name;
  }
}

// Long hex signatures are asked by their leading characters, as an index
// range that the view narrows to the signatures asked: a row is found
// whichever digit ends the prefix, a row that only shares the prefix of an
// asked signature is not, and an upper-case signature is asked whole.
TEST_F(DispatchTest, BlockViewAsksLongSignaturesByTheirPrefix) {
  namespace rec = mempool::testing;
  const std::string nine = rec::signature(11);  // its 96th character is a 9
  std::string eff = rec::signature(12);
  eff[95] = 'f';
  std::string upper = rec::signature(14);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string neighbour = rec::signature(13);
  neighbour.back() = neighbour.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::uint32_t n;
    std::string row_signature;  // of the pending row
    std::string asked;          // the block's signature
    bool pending;               // whether the row is found
  } cases[] = {
      {"a prefix ending in 9", 11, nine, nine, true},
      {"a prefix ending in f", 12, eff, eff, true},
      {"a row sharing only the prefix of the asked signature", 13, neighbour, rec::signature(13), false},
      {"an upper-case signature", 14, upper, upper, true},
  };
  for (const Case& c : cases) {
    chain::BurnTransaction row = rec::burn(c.n);
    row.signature = c.row_signature;
    ASSERT_TRUE(mempool::insert_burn_mempool(fixture->mempool(), row)) << c.name;
    const base::Bytes bytes = *chain::encode_transaction(row);
    auto view = BlockPendingView::load(fixture->context(), {PendingAsk{bytes[0], c.asked}});
    ASSERT_TRUE(view) << c.name << ": " << view.error();
    EXPECT_EQ((*view)->already_pending(c.row_signature, bytes), c.pending) << c.name;
  }
}

// A block's validity never depends on this node's mempool: under the block
// view the pending spends of other rows count for nothing.
TEST_F(DispatchTest, BlockViewSetsAsideNoPendingSpends) {
  const VerifyContext ctx = fixture->context();
  auto view = BlockPendingView::load(ctx, {});
  ASSERT_TRUE(view) << view.error();
  const std::string& sender = wallets()[0].address;
  ASSERT_TRUE(mempool::insert_transfer_mempool(fixture->mempool(), transfer(1, wallets()[1].address)));
  EXPECT_EQ(pending_coin_spend_with_fees(ctx, sender), 102u);  // a submission still sees the row
  VerifyContext through_view = ctx;
  through_view.pending = view->get();
  EXPECT_EQ(pending_coin_spend_with_fees(through_view, sender), 0u);
  EXPECT_EQ(pending_asset_spend(through_view, sender, "VEKT"), 0u);
}

// Votes are relayed to every node, so a block carrying one is mostly checked
// where the same vote waits in the mempool: under the block view that row is
// not an earlier vote. A submission still sees it, and the same vote twice in
// one block still fails.
TEST_F(DispatchTest, VotePendingHereDoesNotFailItsBlock) {
  const KeyedWallet& voter = wallets()[0];
  fixture->register_wallet(voter, 100);
  fixture->credit(voter.address, base_coin_ticker(), 1'000'000'000);
  const std::string proposal(64, 'a');  // open for votes
  const std::string approved(64, 'b');  // open for implementation votes
  const std::string development(64, 'f');
  for (const auto& [tree, key] :
       {std::pair{"proposal_keys", proposal}, std::pair{"finished_proposal_votes", approved}}) {
    auto t = fixture->chain().db.open_tree(std::string_view(tree));
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->insert(*base::hex_decode(key), base::as_bytes("1")));
  }

  chain::ProposalVoteTransaction vote;
  vote.time = 1'800'000'000;
  vote.proposal_key = proposal;
  vote.address = voter.address;
  vote.vote = 1;
  vote.txfee = 100'000'000;
  vote.signature = chain::sign_with_wallet_key(chain::proposal_vote_tx_hash(vote), voter.private_hex);
  chain::ActivationVoteTransaction activation;
  activation.time = 1'800'000'000;
  activation.proposal_key = approved;
  activation.development_hash = development;
  activation.development_location = "https://example.org/dev" + std::string(77, ' ');
  activation.address = voter.address;
  activation.vote = 1;
  activation.txfee = 100'000'000;
  activation.signature = chain::sign_with_wallet_key(chain::activation_vote_tx_hash(activation), voter.private_hex);
  ASSERT_TRUE(mempool::insert_proposal_vote_mempool(fixture->mempool(), vote));
  ASSERT_TRUE(mempool::insert_activation_vote_mempool(fixture->mempool(), activation));
  const BlockTxEntry vote_entry{vote, *chain::proposal_vote_to_bytes(vote)};
  const BlockTxEntry activation_entry{activation, *chain::activation_vote_to_bytes(activation)};

  EXPECT_EQ(verify_proposal_vote(vote, fixture->context(), 1'800'000'000, 1),
            std::unexpected(std::string("This node wallet has already voted on this proposal.")));
  EXPECT_EQ(verify_activation_vote(activation, fixture->context(), 1'800'000'000, 1),
            std::unexpected(std::string("This node wallet has already voted on this implementation.")));

  auto service = VerificationService::start(ServiceOptions{2, {}});
  auto verdict = request_verification(service->sender(), voter.address, {vote_entry, activation_entry},
                                      fixture->context(), 1'800'000'000);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(*verdict, (std::vector<std::string>{vote.signature, activation.signature}));

  EXPECT_EQ(request_verification(service->sender(), voter.address, {vote_entry, vote_entry}, fixture->context(),
                                 1'800'000'000),
            std::unexpected(std::string("Duplicate transaction hash inside block.")));
  EXPECT_EQ(request_verification(service->sender(), voter.address, {activation_entry, activation_entry},
                                 fixture->context(), 1'800'000'000),
            std::unexpected(std::string("Duplicate transaction hash inside block.")));
}

TEST_F(DispatchTest, BlockRulesFollowTheKindCheckWithoutPrefix) {
  const BlockTxEntry e = entry(transfer(1, wallets()[1].address, 600));
  EXPECT_EQ(dispatch(e), std::string());
  EXPECT_EQ(dispatch(e), std::unexpected(std::string("Duplicate transaction hash inside block.")));
  // 600 + 7 reserved of 1,000: a second transfer of 390 + 4 does not fit.
  EXPECT_EQ(dispatch(entry(transfer(2, wallets()[1].address, 390))),
            std::unexpected("Insufficient block-local funds: address=" + wallets()[0].address +
                            " coin=VEKT available=1000 required=1001"));
}

TEST(TransactionSignatureTest, PicksTheMempoolSignature) {
  chain::SwapTransaction swap;
  swap.signature1 = "one";
  swap.signature2 = "two";
  EXPECT_EQ(transaction_signature(swap), "two");
  chain::TransferTransaction transfer;
  transfer.signature = "sig";
  EXPECT_EQ(transaction_signature(transfer), "sig");
  EXPECT_EQ(transaction_signature(chain::RewardsTransaction{}), std::nullopt);
  EXPECT_EQ(transaction_signature(chain::GenesisTransaction{}), std::nullopt);
}

}  // namespace
}  // namespace tarnwickfell::verify
