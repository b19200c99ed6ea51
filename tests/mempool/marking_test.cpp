// Marking rows processed by id, by signature and by txid, returning them to pending,
// and the clean-up of old processed rows, against the real server.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/marking.hpp"
#include "records.hpp"

namespace tarnwickfell::mempool {
namespace {

using namespace testing;

void ok(const Result<void>& r) { ASSERT_TRUE(r) << r.error().text; }

TEST(MempoolMarking, SelectedRowsAreMarkedByIdAndReturnedToPending) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  ok(insert_transfer_mempool(m.slot, transfer(1)));
  ok(insert_transfer_mempool(m.slot, transfer(2)));
  ok(insert_swap_mempool(m.slot, swap(3)));
  auto selected = select_block_transactions(m.slot);
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 3u);

  ok(mark_selected_rows(m.slot, *selected, 42));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed AND processed_block_number = 42"), 2);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM swap WHERE processed AND processed_block_number = 42"), 1);
  EXPECT_EQ(select_block_transactions(m.slot)->size(), 0u);

  ok(unmark_selected_rows(m.slot, *selected));
  EXPECT_EQ(select_block_transactions(m.slot)->size(), 3u);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed_block_number IS NOT NULL"), 0);
  ok(mark_rows_processed_by_id(m.slot, Table::token, {}, 1));  // an empty list runs nothing
}

TEST(MempoolMarking, DownloadedBlockMarksBySignatureAndUnmarks) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction t = transfer(1);
  chain::SwapTransaction s = swap(2);
  ok(insert_transfer_mempool(m.slot, t));
  ok(insert_swap_mempool(m.slot, s));
  ok(insert_transfer_mempool(m.slot, transfer(3)));  // not in the block

  std::vector<std::string> block = {t.signature, s.signature2};
  EXPECT_EQ(unmark_rows_by_signature(m.slot, {}), false);
  EXPECT_EQ(unmark_rows_by_signature(m.slot, block), false);  // nothing processed yet
  ok(mark_downloaded_block_rows(m.slot, 7, block));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed AND processed_block_number = 7"), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM swap WHERE processed AND processed_block_number = 7"), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed = false"), 1);
  EXPECT_EQ(mark_downloaded_rows_processed(m.slot, 0, 8, block), 1u);  // transfer.signature
  EXPECT_EQ(mark_downloaded_rows_processed(m.slot, 8, 8, block), 1u);  // swap.signature2
  EXPECT_FALSE(mark_downloaded_rows_processed(m.slot, 18, 8, block));

  EXPECT_EQ(unmark_rows_by_signature(m.slot, block), true);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed = false") +
                m.scalar("SELECT COUNT(*) FROM swap WHERE processed = false"),
            3);
}

// Rows are found by the digest of the signature text, made on the client for
// ASCII texts (a backslash too) and by the server for any other: both kinds,
// in one list, find exactly their own rows.
TEST(MempoolMarking, SignaturesOfAnyTextAreFoundByTheirDigest) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction t = transfer(1);
  ok(insert_transfer_mempool(m.slot, t));
  const std::string other = "sign\xc3\xa9" "e";  // not ASCII: digested by the server
  m.sql("INSERT INTO token (time, fee, creator, number, ticker, hash, signature, original) VALUES"
        " (1, 1, 'a', 1, 'T', 'h', 'sign\xc3\xa9" "e', '\\x03'), (1, 1, 'a', 1, 'T', 'h', 'signee', '\\x03'),"
        " (1, 1, 'a', 1, 'T', 'h', 'sig\\nature', '\\x03')");
  const std::vector<std::string> block = {other, "sig\\nature", t.signature, t.signature.substr(1)};
  ok(mark_downloaded_block_rows(m.slot, 7, block));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed AND processed_block_number = 7"), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM token WHERE processed AND signature = 'sign\xc3\xa9" "e'"), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM token WHERE processed"), 2);
  EXPECT_EQ(unmark_rows_by_signature(m.slot, std::vector<std::string>{other}), true);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM token WHERE processed"), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed"), 1);
}

TEST(MempoolMarking, PendingRowsOfASavedTxidAreMarkedWhateverTheirSignature) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction t = transfer(1);
  chain::TransferTransaction resigned = t;  // the same transaction signed again
  resigned.signature = transfer(2).signature;
  ok(insert_transfer_mempool(m.slot, t));
  ok(insert_transfer_mempool(m.slot, resigned));
  ok(insert_transfer_mempool(m.slot, transfer(3)));  // another txid
  ok(mark_downloaded_block_rows(m.slot, 7, std::vector<std::string>{t.signature}));
  const std::vector<std::string> txids{chain::transfer_tx_hash(t)};
  ok(mark_pending_rows_by_txid(m.slot, 9, {}));  // an empty list runs nothing
  ok(mark_pending_rows_by_txid(m.slot, 9, txids));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed AND processed_block_number = 7"), 1)
      << "a row already marked keeps its height";
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed AND processed_block_number = 9"), 1)
      << "the copy signed again is marked";
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE processed = false"), 1);
}

TEST(MempoolMarking, CleanupDeletesOldestThousandPerSavedBlock) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  // 2,500 rows processed in blocks 1 to 3 (in an order other than their ids),
  // and 10 rows of block 4, which a save of height 13 must keep.
  m.sql("INSERT INTO transfer (time, fee, sender, value, coin, receiver, hash, signature, processed,"
        " processed_block_number, original)"
        " SELECT g, 1, 'a', 1, 'VEKT', 'b', 'h', 'sig' || g, true, 3 - (g % 3), '\\x02'"
        " FROM generate_series(1, 2500) AS g");
  m.sql("INSERT INTO transfer (time, fee, sender, value, coin, receiver, hash, signature, processed,"
        " processed_block_number, original)"
        " SELECT g, 1, 'a', 1, 'VEKT', 'b', 'h', 'new' || g, true, 4, '\\x02' FROM generate_series(1, 10) AS g");
  ok(insert_transfer_mempool(m.slot, transfer(1)));  // pending: never deleted
  auto run = [&](std::uint32_t height) {
    auto task = mempool_processing_task(m.slot, height);
    if (task) task->wait();
    return task.has_value();
  };
  // The lowest (block, id) pairs left, as one number: block * 10^6 + id.
  auto lowest_left = [&] {
    return m.scalar("SELECT MIN(processed_block_number::bigint * 1000000 + id) FROM transfer WHERE processed");
  };

  EXPECT_FALSE(run(10));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 2511);
  // The first 1,000 in (block, id) order are the 833 rows of block 1 and the
  // 167 lowest ids of block 2.
  std::int64_t cut = m.scalar(
      "SELECT processed_block_number::bigint * 1000000 + id FROM transfer WHERE processed"
      " ORDER BY processed_block_number, id OFFSET 1000 LIMIT 1");
  EXPECT_TRUE(run(13));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 1511);
  EXPECT_EQ(lowest_left(), cut);
  EXPECT_TRUE(run(13));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 511);
  EXPECT_TRUE(run(13));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 11);  // block 4 and the pending row
  EXPECT_TRUE(run(14));
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 1);

  // While a run is active no second one starts.
  m.slot.cleanup_flag() = true;
  EXPECT_FALSE(run(20));
  m.slot.cleanup_flag() = false;
}

TEST(MempoolMarking, CleanupAtHeightElevenTakesBlockOne) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  m.sql("INSERT INTO burn (time, fee, address, coin, value, hash, signature, processed, processed_block_number,"
        " original) SELECT g, 1, 'a', 'VEKT', 1, 'h', 'sig' || g, true, g, '\\x0a' FROM generate_series(1, 3) AS g");
  auto task = mempool_processing_task(m.slot, 11);
  ASSERT_TRUE(task);
  task->wait();
  EXPECT_EQ(m.scalar("SELECT MIN(processed_block_number) FROM burn"), 2);
}

TEST(MempoolMarking, DestroyingTheSlotStopsAndWaitsForARunningCleanup) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  m.sql("INSERT INTO transfer (time, fee, sender, value, coin, receiver, hash, signature, processed,"
        " processed_block_number, original)"
        " SELECT g, 1, 'a', 1, 'VEKT', 'b', 'h', 'sig' || g, true, 1, '\\x02' FROM generate_series(1, 5000) AS g");
  auto slot = std::make_unique<MempoolClientSlot>(settings_for(server, m.db.name()));
  ok(slot->connect_mempool());
  auto task = mempool_processing_task(*slot, 20);
  ASSERT_TRUE(task);
  slot.reset();  // while the run is active: the run ends with its slot
  EXPECT_EQ(task->wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // At most the one batch it was running when told to stop went.
  const std::int64_t left = m.scalar("SELECT COUNT(*) FROM transfer");
  EXPECT_TRUE(left == 5000 || left == 4000) << left;
}

}  // namespace
}  // namespace tarnwickfell::mempool
