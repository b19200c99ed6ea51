// The mempool restore against the real PostgreSQL mempool: undone
// transactions become pending again by clearing their mark or by a new row,
// unpayable ones are skipped and kept as dropped, loan contracts take their
// own path.
#include <gtest/gtest.h>

#include "mempool/dropped.hpp"
#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/save_mempool.hpp"
#include "rollback/restore_mempool.hpp"
#include "store/asset_ids.hpp"
#include "store/chain_trees.hpp"
#include "undo_fixture.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::rollback {
namespace {

using namespace testing;
using mempool::testing::PreparedMempool;

struct NoVoters final : verify::NetworkMapView {
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view) const override { return std::nullopt; }
};

struct MempoolUndo {
  explicit MempoolUndo(const test::PostgresServer& server)
      : pm(server),
        trees(u.c.db),
        adapter(pm.slot, trees),
        state{u.c.db, u.c.ctx.blocks, u.c.ctx.balance_root},
        view(state),
        vctx{state, pm.slot, view, voters},
        restore(vctx) {
    u.c.ctx.mempool = &adapter;
    u.ctx.mempool = &restore;
    u.prepare();
  }
  std::int64_t count(std::string_view table, std::string_view where) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table) + " WHERE " + std::string(where));
  }

  UndoChain u;
  PreparedMempool pm;
  store::StoreChainTrees trees;
  mempool::SaveMempoolAdapter adapter;
  store::ChainState state;
  verify::StoreChainView view;
  NoVoters voters;
  verify::VerifyContext vctx;
  MempoolRestore restore;
};

TEST(RestoreMempool, MarkedRowsGoBackToPendingAndMissingOnesAreInserted) {
  TW_REQUIRE_POSTGRES(server);
  MempoolUndo m(server);
  // Block 2, mined: takes Alice's pending transfer and marks it.
  const auto marked = transfer(kAlice, kBob, 700'000'000, 1'000'000, kVekt, 50);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, marked));
  ASSERT_TRUE(m.u.c.save(m.u.next_block({}), false));
  ASSERT_EQ(m.count("transfer", "processed = true AND processed_block_number = 2"), 1);
  // Block 3, from a peer: a transfer this mempool never saw.
  const auto unseen = transfer(kBob, kAlice, 5'000, 1'000'000, kVekt, 51);
  ASSERT_TRUE(m.u.c.save(m.u.next_block({unseen}), true, {"", unseen.signature}));

  ASSERT_TRUE(m.u.undo(2));
  EXPECT_EQ(m.count("transfer", "processed = false AND processed_block_number IS NULL"), 2);
  EXPECT_EQ(m.count("transfer", "true"), 2);  // the marked row was cleared, not copied
  EXPECT_EQ(m.count("transfer", "signature = '" + unseen.signature + "' AND processed = false"), 1);
}

TEST(RestoreMempool, ThreeUndoneBlocksComeBackPendingInChainOrder) {
  TW_REQUIRE_POSTGRES(server);
  MempoolUndo m(server);
  std::vector<std::string> chain_order;
  for (std::uint8_t b = 0; b < 3; ++b) {
    std::vector<chain::BlockTransaction> txs;
    std::vector<std::string> signatures{""};
    for (std::uint8_t i = 0; i < 2; ++i) {
      auto tx = transfer(kAlice, kBob, 1'000 + b * 2 + i, 1'000'000, kVekt, 70 + b * 2 + i);
      chain_order.push_back(tx.signature);
      signatures.push_back(tx.signature);
      txs.push_back(tx);
    }
    ASSERT_TRUE(m.u.c.save(m.u.next_block(txs), true, signatures));
  }
  ASSERT_TRUE(m.u.undo(2));
  // New rows, numbered in the order they were inserted.
  auto rows = m.pm.sql("SELECT signature FROM transfer WHERE processed = false ORDER BY id");
  std::vector<std::string> pending;
  for (std::size_t r = 0; r < rows.size(); ++r) pending.push_back(*rows.text(r, 0));
  EXPECT_EQ(pending, chain_order);
}

TEST(RestoreMempool, ATransactionItsPayerCannotCoverIsSkippedAndKeepsItsMark) {
  TW_REQUIRE_POSTGRES(server);
  MempoolUndo m(server);
  const auto big = transfer(kBob, kAlice, 40'000'000'000, 1'000'000, kVekt, 52);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, big));
  ASSERT_TRUE(m.u.c.save(m.u.next_block({}), false));
  // After the rollback Bob's pending spends already use most of his coins.
  const auto pending = transfer(kBob, kMiner, 20'000'000'000, 1'000'000, kVekt, 53);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, pending));
  ASSERT_TRUE(m.u.undo(2));
  EXPECT_EQ(m.count("transfer", "signature = '" + big.signature + "' AND processed = true AND processed_block_number = 2"), 1);
  // Kept among the drops by its own txid, for a lookup of it to say why it went.
  const auto dropped = mempool::dropped_transaction(m.pm.slot, chain::transfer_tx_hash(big));
  ASSERT_TRUE(dropped) << dropped.error().text;
  ASSERT_TRUE(*dropped) << "the left-out transaction was not kept as dropped";
  EXPECT_EQ((*dropped)->reason, kNotSpendableAfterRollback);
  EXPECT_EQ((*dropped)->height, 1u);
}

// A token created in one undone block and moved in the next: the transfer's
// payer holds nothing of it on the rolled-back chain, but the creation came
// back before it, so it comes back too.
TEST(RestoreMempool, ATransactionPaidByAnEarlierRestoredOneComesBack) {
  TW_REQUIRE_POSTGRES(server);
  MempoolUndo m(server);
  const std::string ticker = padded("newt", 15);
  auto create = create_token(kAlice, 1'000, 1'000'000);
  create.ticker = ticker;
  ASSERT_TRUE(m.u.c.save(m.u.next_block({create}), true, {"", create.signature}));
  const auto moved = transfer(kAlice, kBob, 400, 1'000'000, ticker, 54);
  const auto rest = transfer(kAlice, kBob, 600, 1'000'000, ticker, 55);
  ASSERT_TRUE(m.u.c.save(m.u.next_block({moved}), true, {"", moved.signature}));
  ASSERT_TRUE(m.u.c.save(m.u.next_block({rest}), true, {"", rest.signature}));
  // Pending meanwhile: one more unit than the creation gives her.
  const auto beyond = transfer(kAlice, kMiner, 1, 1'000'000, ticker, 56);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, beyond));
  ASSERT_TRUE(m.u.undo(2));
  EXPECT_EQ(m.count("token", "processed = false"), 1);
  EXPECT_EQ(m.count("transfer", "signature = '" + moved.signature + "' AND processed = false"), 1);
  // The pending spend came first: the last of the three cannot be covered.
  EXPECT_EQ(m.count("transfer", "signature = '" + rest.signature + "'"), 0);
}

TEST(RestoreMempool, LoanContractsClearTheirMarkOrAreInserted) {
  TW_REQUIRE_POSTGRES(server);
  MempoolUndo m(server);
  // Block 1's contract never passed through this mempool: its undo inserts it.
  ASSERT_TRUE(m.u.c.save(m.u.next_block({}), true));
  auto second = loan_contract(3);
  second.txid = std::string(64, 'e');
  ASSERT_TRUE(mempool::insert_loan_contract_mempool(m.pm.slot, second, [](std::string_view c) {
    return store::canonical_coin(c);
  }));
  ASSERT_TRUE(m.pm.sql("UPDATE loan_contract SET processed = true, processed_block_number = 2").size() == 0);
  restore_mempool_transactions(second, m.vctx);
  restore_mempool_transactions(m.u.prepared.contract, m.vctx);
  EXPECT_EQ(m.count("loan_contract", "processed = false AND processed_block_number IS NULL"), 2);
  EXPECT_EQ(m.count("loan_contract", "true"), 2);
}

}  // namespace
}  // namespace tarnwickfell::rollback
