// Block saves against the real mempool: a mined block takes its transactions
// from PostgreSQL and marks them; a failed or killed save returns them to
// pending; a balance failure removes the payer's pending rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/save_mempool.hpp"
#include "store/chain_height.hpp"
#include "store/chain_trees.hpp"
#include "store/save_fixture.hpp"
#include "store/save_journal.hpp"

namespace tarnwickfell::store {
namespace {

using namespace save_test;
using mempool::testing::PreparedMempool;

constexpr std::uint32_t kT0 = 1'700'000'000;

struct MempoolChain {
  explicit MempoolChain(const test::PostgresServer& server)
      : pm(server), trees(c.db), adapter(pm.slot, trees) {
    c.ctx.mempool = &adapter;
    c.peers.mode = NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, kAddition));
  }
  std::int64_t processed(std::string_view table, std::int64_t height) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table) +
                         " WHERE processed = true AND processed_block_number = $1",
                     {mempool::Param::int8(height)});
  }
  std::int64_t pending(std::string_view table) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table) + " WHERE processed = false");
  }
  chain::BlockRecord next(std::uint32_t t) { return c.block({rewards(41'666'666'666, t)}, t); }

  Chain c;
  PreparedMempool pm;
  StoreChainTrees trees;
  mempool::SaveMempoolAdapter adapter;
};

TEST(SaveWithMempool, MinedBlockTakesAndMarksPendingRows) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  auto pay = transfer(kAlice, kBob, 700'000'000, 1'000'000);
  auto token = create_token(kAlice, 5'000, 100'000'000);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, pay));
  ASSERT_TRUE(mempool::insert_create_token_mempool(m.pm.slot, token));
  ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));

  EXPECT_EQ(m.processed("transfer", 1), 1);
  EXPECT_EQ(m.processed("token", 1), 1);
  EXPECT_EQ(m.c.balance(kBob), 700'000'000u);
  EXPECT_EQ(m.c.balance(kAlice, kToken), 5'000u);
  EXPECT_EQ(m.c.balance(kMiner), 101'000'000u);
  std::string file = test::read_file(m.c.ctx.blocks.file_of(1));
  // Header, proof, the rewards record, then both selected records (higher priority fee first).
  EXPECT_EQ(file.size(), chain::kEmptyBlockSize + record_of(rewards(0, 0)).size() + record_of(pay).size() +
                             record_of(token).size());
}

TEST(SaveWithMempool, FailedSaveReturnsItsRowsToPending) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kBob, 5, 1'000'000)));
  const ChainSnapshot before = snapshot(m.c);
  m.c.ctx.step_hook = [](int step) -> std::optional<std::string> {
    if (step == kStepHeight) return "injected failure";
    return std::nullopt;
  };
  EXPECT_EQ(m.c.save(m.next(kT0 + 15), false).error(), "injected failure");
  EXPECT_EQ(m.pending("transfer"), 1);
  EXPECT_EQ(snapshot(m.c), before);
}

TEST(SaveWithMempool, BalanceFailureRemovesThePayersPendingRows) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kBob, kAlice, 5, 1'000'000, kVekt, 2)));
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kMiner, 5, 1'000, kVekt, 3)));
  const ChainSnapshot before = snapshot(m.c);
  auto r = m.c.save(m.next(kT0 + 15), false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("operand=subtraction"), std::string::npos) << r.error();
  EXPECT_EQ(m.pending("transfer"), 1);  // Bob's row went, Alice's stays
  EXPECT_EQ(snapshot(m.c), before);
}

TEST(SaveWithMempool, LoanPaymentWithoutItsContractOnChainIsRemovedNotStaged) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  const auto orphan = loan_payment(kAlice, std::string(64, 'c'), 5, kT0 + 10);  // no such contract on chain
  ASSERT_TRUE(mempool::insert_loan_payment_mempool(m.pm.slot, orphan));
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kBob, 5, 1'000'000)));
  ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
  EXPECT_EQ(m.processed("transfer", 1), 1);
  EXPECT_EQ(m.pm.scalar("SELECT count(*) FROM loan_payment"), 0);  // gone, not left to fail the next block
  ASSERT_TRUE(m.c.save(m.next(kT0 + 30), false));
}

TEST(SaveWithMempool, SaveKilledAfterMarkingIsTakenBackWithItsMarks) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kBob, 5, 1'000'000)));
  const ChainSnapshot before = snapshot(m.c);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: its own database environment and mempool connection.
    auto db = Store::open(m.c.dir / "db");
    mempool::MempoolClientSlot slot(m.pm.slot.settings());
    if (!db || !slot.connect_mempool()) ::_exit(2);
    StoreChainTrees trees(*db);
    mempool::SaveMempoolAdapter adapter(slot, trees);
    m.c.ctx.db = *db;
    m.c.ctx.mempool = &adapter;
    m.c.ctx.step_hook = [](int step) -> std::optional<std::string> {
      if (step == kStepTorrent) ::raise(SIGKILL);
      return std::nullopt;
    };
    auto b = m.next(kT0 + 15);
    (void)save_block(b, m.c.ctx, chain::compute_block_hash(b.header), {}, kT0 + 15, false, false);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(m.processed("transfer", 1), 1);  // marked by the killed save
  auto outcome = recover_interrupted_save(m.c.db, m.c.ctx.balance_root, m.adapter.recovery());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, RecoveryOutcome::Kind::TakenBack);
  EXPECT_EQ(m.pending("transfer"), 1);
  EXPECT_EQ(snapshot(m.c), before);
  ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
  EXPECT_EQ(m.processed("transfer", 1), 1);
}

}  // namespace
}  // namespace tarnwickfell::store
