// Block saves against the real mempool and verification's check of the
// selected rows: a mined block takes its transactions from PostgreSQL, checks
// them against the chain state and marks them; a row the chain or the block
// refuses (a transfer already saved, funds spent by an earlier row) is left
// out and removed; a failed or killed save returns the rows to pending, with
// or without an explicit recovery.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/save_mempool.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "store/chain_trees.hpp"
#include "store/save_fixture.hpp"
#include "store/save_journal.hpp"
#include "verify/fixture.hpp"
#include "verify/selected_check.hpp"

namespace tarnwickfell::store {
namespace {

using namespace save_test;
using mempool::testing::PreparedMempool;

constexpr std::uint32_t kT0 = 1'700'000'000;
constexpr std::uint64_t kAliceFunds = 100'000'000'000;
constexpr std::uint64_t kTokenFee = 50'000'000'000;

// A chain with a genesis block, Alice's funds, the real mempool and the real
// check of selected rows. The wallets are registered (the rows stand pending
// in this mempool, so their signatures are not checked again).
struct MempoolChain {
  explicit MempoolChain(const test::PostgresServer& server)
      : pm(server),
        trees(c.db),
        adapter(pm.slot, trees),
        state{c.db, c.ctx.blocks, c.ctx.balance_root},
        view(state),
        verify_context{state, pm.slot, view, network},
        check(verify_context) {
    c.ctx.mempool = &adapter;
    c.ctx.selected_check = &check;
    auto registry = *c.db.open_tree(std::string_view("wallet_registry"));
    for (const std::string& who : {kAlice, kBob, kMiner})
      EXPECT_TRUE(registry.insert(*chain::parse_short_address(who), Bytes(897, 0x09)));
    c.peers.mode = NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, kAliceFunds, kVekt, kAddition));
  }
  std::int64_t processed(std::string_view table, std::int64_t height) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table) +
                         " WHERE processed = true AND processed_block_number = $1",
                     {mempool::Param::int8(height)});
  }
  std::int64_t pending(std::string_view table) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table) + " WHERE processed = false");
  }
  std::int64_t rows(std::string_view table) {
    return pm.scalar("SELECT count(*) FROM " + std::string(table));
  }
  chain::BlockRecord next(std::uint32_t t) { return c.block({rewards(41'666'666'666, t)}, t); }

  Chain c;
  PreparedMempool pm;
  StoreChainTrees trees;
  mempool::SaveMempoolAdapter adapter;
  ChainState state;
  verify::StoreChainView view;
  verify::testing::FakeNetworkMap network;
  verify::VerifyContext verify_context;
  verify::ChainSelectedTransactionCheck check;
};

TEST(SaveWithMempool, MinedBlockTakesAndMarksPendingRows) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  auto pay = transfer(kAlice, kBob, 700'000'000, 7'000'000);
  auto token = create_token(kAlice, 5'000, kTokenFee);
  token.ticker = "toka           ";  // tickers are lower case
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, pay));
  ASSERT_TRUE(mempool::insert_create_token_mempool(m.pm.slot, token));
  ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));

  EXPECT_EQ(m.processed("transfer", 1), 1);
  EXPECT_EQ(m.processed("token", 1), 1);
  EXPECT_EQ(m.c.balance(kBob), 700'000'000u);
  EXPECT_EQ(m.c.balance(kAlice, token.ticker), 5'000u);
  EXPECT_EQ(m.c.balance(kMiner), kTokenFee + 7'000'000u);
  std::string file = test::read_file(m.c.ctx.blocks.file_of(1));
  // Header, proof, the rewards record, then both selected records (higher priority fee first).
  EXPECT_EQ(file.size(), chain::kEmptyBlockSize + record_of(rewards(0, 0)).size() + record_of(pay).size() +
                             record_of(token).size());
}

// A transfer saved in block 1 that stands pending again is not applied a
// second time in block 2: the check refuses it and the row goes. So does a
// row whose sender's funds an earlier row of the same block has taken.
TEST(SaveWithMempool, RowsTheChainAlreadyHoldsOrCannotPayForAreLeftOutAndRemoved) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  const auto pay = transfer(kAlice, kBob, 700'000'000, 7'000'000);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, pay));
  ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
  ASSERT_EQ(m.c.balance(kBob), 700'000'000u);
  const std::uint64_t alice = m.c.balance(kAlice);

  m.pm.sql("UPDATE transfer SET processed = false, processed_block_number = NULL");  // pending again
  const std::uint64_t half = alice / 2;
  const auto first = transfer(kAlice, kBob, half, half / 100, kVekt, 2);
  const auto second = transfer(kAlice, kMiner, half, half / 100, kVekt, 3);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, first));
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, second));
  ASSERT_TRUE(m.c.save(m.next(kT0 + 30), false));

  EXPECT_EQ(m.c.balance(kBob), 700'000'000u + half);  // the saved transfer once, the first new one
  EXPECT_EQ(m.c.balance(kAlice), alice - half - half / 100);
  EXPECT_EQ(m.processed("transfer", 1), 0);  // the re-selected row of block 1 was removed
  EXPECT_EQ(m.processed("transfer", 2), 1);
  EXPECT_EQ(m.rows("transfer"), 1);
  auto txid = *m.c.db.open_tree(kTxidTree);
  auto at = *txid.get(*base::hex_decode(chain::transaction_hash(pay)));
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(at->begin(), at->end()), "1:2");  // its entry still names block 1
  auto block = load_by_block_number(m.c.ctx.blocks, 2);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->transactions.size(), 2u);  // the rewards and the first new transfer
}

// What the save could never apply, selected from the real mempool: the check
// of the selection leaves the second row out (a token issue past the largest
// supply, an NFT named like a token of the same block) and removes it, or
// (a second wallet's claim of a name claimed in the block) keeps it for the
// next block, which then refuses it as held. The block is saved each time.
TEST(SaveWithMempool, RowsTheSaveCouldNeverApplyAreLeftOutOfTheSelection) {
  TW_REQUIRE_POSTGRES(server);
  auto issue = [](std::uint64_t number, std::uint32_t t) {
    chain::IssueTokenTransaction tx;
    tx.time = kT0 + t;
    tx.creator = kAlice;
    tx.ticker = "gold           ";
    tx.number = number;
    tx.txfee = 10'000'000'000;
    tx.signature = signature_hex(static_cast<std::uint8_t>(t));
    return tx;
  };
  auto claim = [](const std::string& who, std::uint8_t fill) {
    chain::VanityAddressTransaction tx;
    tx.timestamp = kT0 + fill;
    tx.address = who;
    tx.vanity_address = "abcdefghijklmnopqrst.vekt";
    tx.txfee = 500'000'000;
    tx.signature = signature_hex(fill);
    return tx;
  };
  auto token = create_token(kAlice, 9'000'000'000'000'000'000ull, kTokenFee);
  token.ticker = "gold           ";
  token.hard_limit = 0;
  chain::CreateNftTransaction nft;
  nft.time = kT0 + 5;
  nft.creator = kAlice;
  nft.nft_name = "gold           ";
  nft.item_ipfs = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG" + std::string(54, ' ');
  nft.series = 0;
  nft.count = 1;
  nft.desc = "a picture" + std::string(91, ' ');
  nft.txfee = 50'000'000;
  nft.signature = signature_hex(0x55);

  {  // the supply: 9e18 created, then 9e18 and 1e18 more in one block
    MempoolChain m(server);
    ASSERT_TRUE(mempool::insert_create_token_mempool(m.pm.slot, token));
    ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
    ASSERT_TRUE(mempool::insert_issue_token_mempool(m.pm.slot, issue(9'000'000'000'000'000'000ull, 20)));
    ASSERT_TRUE(mempool::insert_issue_token_mempool(m.pm.slot, issue(1'000'000'000'000'000'000ull, 21)));
    ASSERT_TRUE(m.c.save(m.next(kT0 + 30), false));
    EXPECT_EQ(m.processed("issue_token", 2), 1);
    EXPECT_EQ(m.rows("issue_token"), 1);
    EXPECT_EQ(m.c.balance(kAlice, token.ticker), 18'000'000'000'000'000'000ull);
  }
  {  // a token and an NFT of one name in one selection
    MempoolChain m(server);
    ASSERT_TRUE(mempool::insert_create_token_mempool(m.pm.slot, token));
    ASSERT_TRUE(mempool::insert_create_nft_mempool(m.pm.slot, nft));
    ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
    EXPECT_EQ(m.processed("token", 1) + m.processed("nft", 1), 1);
    EXPECT_EQ(m.rows("token") + m.rows("nft"), 1);
  }
  {  // one name claimed by two wallets
    MempoolChain m(server);
    ASSERT_TRUE(m.c.balances().update_balance_sheet(kBob, 1'000'000'000, kVekt, kAddition));
    ASSERT_TRUE(mempool::insert_vanity_address_mempool(m.pm.slot, claim(kAlice, 0x61)));
    ASSERT_TRUE(mempool::insert_vanity_address_mempool(m.pm.slot, claim(kBob, 0x62)));
    ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
    EXPECT_EQ(m.processed("vanity_address", 1), 1);
    EXPECT_EQ(m.pending("vanity_address"), 1);  // waits for the next block
    ASSERT_TRUE(m.c.save(m.next(kT0 + 30), false));
    EXPECT_EQ(m.rows("vanity_address"), 1);  // refused there: the name is held
    EXPECT_EQ(m.processed("vanity_address", 2), 0);
  }
}

TEST(SaveWithMempool, FailedSaveReturnsItsRowsToPending) {
  TW_REQUIRE_POSTGRES(server);
  MempoolChain m(server);
  ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kBob, 5, 1'000'000)));
  const ChainSnapshot before = snapshot(m.c);
  m.c.ctx.step_hook = [](SaveStep step) -> std::optional<std::string> {
    if (step == SaveStep::Height) return "injected failure";
    return std::nullopt;
  };
  EXPECT_EQ(m.c.save(m.next(kT0 + 15), false).error(), "injected failure");
  EXPECT_EQ(m.pending("transfer"), 1);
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

// A save killed after marking its rows is taken back with its marks: by the
// recovery at start-up, or, when none ran, by the next save, which then
// applies the transfer exactly once.
TEST(SaveWithMempool, SaveKilledAfterMarkingIsTakenBackWithItsMarks) {
  TW_REQUIRE_POSTGRES(server);
  for (bool start_up_recovery : {true, false}) {
    MempoolChain m(server);
    ASSERT_TRUE(mempool::insert_transfer_mempool(m.pm.slot, transfer(kAlice, kBob, 500, 1'000'000)));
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
      const ChainState state{*db, m.c.ctx.blocks, m.c.ctx.balance_root};
      verify::StoreChainView view(state);
      verify::ChainSelectedTransactionCheck check(verify::VerifyContext{state, slot, view, m.network});
      m.c.ctx.db = *db;
      m.c.ctx.mempool = &adapter;
      m.c.ctx.selected_check = &check;
      m.c.ctx.step_hook = [](SaveStep step) -> std::optional<std::string> {
        if (step == SaveStep::Torrent) ::raise(SIGKILL);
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
    if (start_up_recovery) {
      auto outcome = recover_interrupted_save(m.c.db, m.c.ctx.balance_root, m.adapter.recovery());
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->kind, RecoveryOutcome::Kind::TakenBack);
      EXPECT_EQ(m.pending("transfer"), 1);
      EXPECT_EQ(snapshot(m.c), before);
    }
    ASSERT_TRUE(m.c.save(m.next(kT0 + 15), false));
    EXPECT_EQ(m.processed("transfer", 1), 1);
    EXPECT_EQ(m.c.balance(kBob), 500u);
    EXPECT_EQ(m.c.balance(kAlice), kAliceFunds - 500 - 1'000'000);
    EXPECT_EQ(m.c.balance(kMiner), 1'000'000u);
    EXPECT_FALSE(std::filesystem::exists(save_journal_path(m.c.db)));
  }
}

}  // namespace
}  // namespace tarnwickfell::store
