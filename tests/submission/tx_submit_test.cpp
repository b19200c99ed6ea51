// Transaction submission against a real chain database and a real
// PostgreSQL mempool: stored and relayed once, duplicates answered without a
// second row or relay, refusals with their texts, and the insert race.
#include "submission/tx_submit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <utility>

#include "chain/kinds/coin_kinds.hpp"
#include "mempool/inserts.hpp"
#include "store/save_lock.hpp"
#include "support/eventually.hpp"
#include "verify/fixture.hpp"

namespace tarnwickfell::submission {
namespace {

using verify::testing::Environment;
using verify::testing::Wallet;

// Stands in for the peer network: records what would be written to the miners.
class RecordingRelay final : public MinerRelay {
 public:
  void broadcast_transaction(base::ByteView transaction) override { sent.emplace_back(transaction.begin(), transaction.end()); }
  std::vector<base::Bytes> sent;
};

class TxSubmit : public verify::testing::VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    if (!env) return;
    sender = env->wallet(0);
    receiver = env->wallet(1);
    env->credit_base(sender.address, 1'000'000'000);
  }
  chain::TransferTransaction signed_transfer(std::uint64_t value = 250) const {
    chain::TransferTransaction tx;
    tx.time = 1'700'000'000;
    tx.value = value;
    tx.coin = verify::base_coin_ticker();
    tx.sender = sender.address;
    tx.receiver = receiver.address;
    tx.txfee = 3;
    tx.signature = sender.sign(chain::transfer_tx_hash(tx));
    return tx;
  }
  std::string submit(const base::Bytes& record) {
    SubmissionContext ctx{env->ctx, relay, [this] {
                            // The hook runs once, taken off the member first:
                            // resetting a std::function from inside its own call
                            // would free the closure it is running.
                            if (auto hook = std::exchange(before_insert, nullptr)) hook();
                            return std::uint32_t{1'700'000'100};
                          },
                          &writes};
    return tx_submit(ctx, record.at(0), base::ByteView(record).subspan(1));
  }
  std::int64_t pending_rows() { return env->sql("SELECT count(*) FROM transfer").integer(0, 0).value_or(-1); }

  Wallet sender, receiver;
  RecordingRelay relay;
  std::function<void()> before_insert;
  store::SaveLock writes;
};

TEST_F(TxSubmit, StoresAndRelaysOnceThenAnswersDuplicates) {
  const auto tx = signed_transfer();
  const base::Bytes record = *chain::transfer_to_bytes(tx);
  EXPECT_EQ(submit(record), "successful_broadcast: true");
  EXPECT_EQ(pending_rows(), 1);
  ASSERT_EQ(relay.sent.size(), 1u);
  EXPECT_EQ(relay.sent[0], record);

  EXPECT_EQ(submit(record), "successful_broadcast: false already_in_mempool");
  EXPECT_EQ(pending_rows(), 1);
  EXPECT_EQ(relay.sent.size(), 1u);  // a duplicate is not relayed again
}

TEST_F(TxSubmit, RefusalsStoreNothing) {
  chain::TransferTransaction bad = signed_transfer();
  bad.signature = sender.sign(std::string(64, 'a'));
  const base::Bytes rewards = chain::rewards_to_bytes(chain::RewardsTransaction{1, 5, 6});
  base::Bytes broken_address = *chain::transfer_to_bytes(signed_transfer(9));
  broken_address[1 + 31 + 20] = 0x00;  // the sender's dot byte
  const std::vector<std::pair<base::Bytes, std::string>> cases = {
      {*chain::transfer_to_bytes(bad), "error: Invalid signature the Transfer Transaction."},
      {rewards, "error: No such transaction type"},
      {broken_address, "error: Invalid sender short address bytes"},
  };
  for (const auto& [record, reply] : cases) EXPECT_EQ(submit(record), reply);
  EXPECT_EQ(pending_rows(), 0);
  EXPECT_TRUE(relay.sent.empty());
}

TEST_F(TxSubmit, LosingAnInsertRaceIsAnsweredAsAlreadyInMempool) {
  // The other submission of the same transaction (a peer's relay of it)
  // stores its row after this one has passed the duplicate test and before
  // it inserts; the miner may take that row into a block at once, and the
  // row stays marked processed while the block is saved.
  for (const bool taken_by_a_block : {false, true}) {
    SCOPED_TRACE(taken_by_a_block ? "taken by a block being saved" : "pending");
    env->sql("DELETE FROM transfer");
    const auto tx = signed_transfer();
    const base::Bytes record = *chain::transfer_to_bytes(tx);
    before_insert = [&] {
      ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, tx));
      if (taken_by_a_block) env->sql("UPDATE transfer SET processed = true, processed_block_number = 9");
    };
    EXPECT_EQ(submit(record), "successful_broadcast: false already_in_mempool");
    EXPECT_EQ(pending_rows(), 1);
    EXPECT_TRUE(relay.sent.empty());
  }
}

TEST_F(TxSubmit, ACheckOverlappedByABlockSaveIsReadAgainstTheSavedBlock) {
  // A block holding a pending payment is being saved: its row is already
  // marked processed, its debit is not yet committed. A second payment of the
  // same funds checked in that gap finds the first in neither the mempool nor
  // the chain; it must be read against the saved block and refused.
  for (const bool begun_during_the_check : {false, true}) {
    SCOPED_TRACE(begun_during_the_check ? "the save begins during the check" : "the save runs when the check starts");
    sender = env->wallet(begun_during_the_check ? 3 : 2);
    env->credit_base(sender.address, 400);
    env->sql("DELETE FROM transfer");
    const auto first = signed_transfer(250);
    ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, first));

    std::atomic<bool> answered{false};
    std::latch marked(1);
    std::thread saver;
    auto start_save = [&] {
      saver = std::thread([&] {
        std::unique_lock save(writes);
        env->sql("UPDATE transfer SET processed = true, processed_block_number = 9");
        marked.count_down();
        // The block commits once the submission waits for it, or has
        // answered without waiting.
        test::eventually([&] { return writes.readers_waiting() > 0 || answered; }, std::chrono::seconds(30),
                         std::chrono::milliseconds(1));
        auto debited = env->chain.balance_sheet().update_balance_sheet(sender.address, 253,
                                                                      verify::base_coin_ticker(), store::kSubtraction);
        EXPECT_TRUE(debited) << (debited ? "" : debited.error());
      });
      marked.wait();
    };
    if (begun_during_the_check) before_insert = start_save;
    else start_save();
    const std::string reply = submit(*chain::transfer_to_bytes(signed_transfer(251)));
    answered = true;
    saver.join();
    EXPECT_EQ(reply, "error: Insuficient funds for this Transfer Transaction!");
    EXPECT_EQ(pending_rows(), 1);
    EXPECT_TRUE(relay.sent.empty());
  }
}

TEST_F(TxSubmit, ARowWhoseBlockWasSavedSinceTheCheckIsMarkedNotLeftPending) {
  const auto tx = signed_transfer();
  const base::Bytes record = *chain::transfer_to_bytes(tx);
  // The row is in; the block holding the transaction has been saved at
  // height 7 after the check, and its marking did not find the row.
  ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, tx));
  EXPECT_FALSE(settle_if_saved_meanwhile(env->ctx, tx)) << "no block holds it yet";
  EXPECT_EQ(env->sql("SELECT count(*) FROM transfer WHERE processed = false").integer(0, 0), 1);
  env->put("txid", *base::hex_decode(chain::transfer_tx_hash(tx)), base::as_bytes("7:2"));
  EXPECT_TRUE(settle_if_saved_meanwhile(env->ctx, tx));
  EXPECT_EQ(env->sql("SELECT count(*) FROM transfer WHERE processed AND processed_block_number = 7").integer(0, 0), 1);
}

}  // namespace
}  // namespace tarnwickfell::submission
