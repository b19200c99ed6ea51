// Block selection order, the typed rows, and the removal of a failing
// address's pending rows, against the real server.
#include <gtest/gtest.h>

#include "chain_fake.hpp"
#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/selection.hpp"
#include "records.hpp"

namespace tarnwickfell::mempool {
namespace {

using namespace testing;

void ok(const Result<void>& r) { ASSERT_TRUE(r) << r.error().text; }

TEST(MempoolSelection, FeeOrderWithTiesBrokenByTimeTableNameAndId) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  ok(insert_transfer_mempool(m.slot, transfer(1, 1, 2, 100, 10)));  // transfer id 1, time T+1
  ok(insert_transfer_mempool(m.slot, transfer(2, 1, 2, 100, 10)));  // transfer id 2, time moved to T+1 below
  ok(insert_burn_mempool(m.slot, burn(1)));                         // fee 10, time T+1
  ok(insert_swap_mempool(m.slot, swap(3)));                         // fee1 5, fee2 9: priority 9
  ok(insert_create_token_mempool(m.slot, [] { auto t = create_token(4); t.txfee = 20; return t; }()));
  ok(insert_transfer_mempool(m.slot, transfer(5, 1, 2, 100, 10)));  // time T+5: after the ties
  ok(insert_marketing_mempool(m.slot, marketing(0)));               // fee 10, time T: before the ties
  m.sql("UPDATE transfer SET time = time - 1 WHERE id = 2");
  ok(insert_transfer_mempool(m.slot, transfer(6)));
  m.sql("UPDATE transfer SET processed = true, processed_block_number = 1 WHERE id = 4");  // not selected

  auto rows = select_mempool_transactions(m.slot, kBlockSelectionLimit);
  ASSERT_TRUE(rows) << rows.error().text;
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const MempoolRow& r : *rows) order.emplace_back(r.kind, r.id);
  std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"token", 1}, {"marketing", 1}, {"burn", 1}, {"transfer", 1}, {"transfer", 2}, {"transfer", 3}, {"swap", 1}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(rows->back().priority_fee, 9);

  auto two = select_mempool_transactions(m.slot, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST(MempoolSelection, RowsCarryTheFieldsOfTheirKind) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::SwapTransaction s = swap(1, 3, 4);
  ok(insert_swap_mempool(m.slot, s));
  ok(insert_loan_payment_mempool(m.slot, loan_payment(2, hash_text(7), 5, 300, 3)));
  ok(insert_vanity_address_mempool(m.slot, vanity(3)));
  auto selected = select_block_transactions(m.slot);
  ASSERT_TRUE(selected) << selected.error().text;
  ASSERT_EQ(selected->size(), 3u);
  for (const SelectedTransaction& t : *selected) {
    const MempoolRow& r = t.row;
    EXPECT_FALSE(r.original.empty());
    switch (t.table) {
      case Table::swap:
        EXPECT_EQ(r.fee1, 5);
        EXPECT_EQ(r.fee2, 9);
        EXPECT_EQ(r.sender2, s.sender2);
        EXPECT_EQ(r.signature1, s.signature1);
        EXPECT_EQ(r.signature2, s.signature2);
        EXPECT_EQ(r.hash, chain::swap_tx_hash(s));
        EXPECT_FALSE(r.address);
        break;
      case Table::loan_payment:
        EXPECT_EQ(r.tip1, 3);
        EXPECT_EQ(r.payback_amount, 300);
        EXPECT_EQ(r.contract_hash, hash_text(7));
        EXPECT_EQ(r.stored_txid, hash_text(0));
        break;
      case Table::vanity_address:
        EXPECT_EQ(r.stored_txid, "abcdefghijklmnopqrst.vekt");
        EXPECT_EQ(r.address, address(1));
        break;
      default:
        ADD_FAILURE() << r.kind;
    }
  }
}

TEST(MempoolSelection, RowsThatCannotBeTypedEndTheSelection) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  MempoolRow bogus;
  bogus.kind = "rewards";
  EXPECT_EQ(to_selected_transaction(bogus).error().text, "Unsupported mempool kind rewards");
  ok(insert_transfer_mempool(m.slot, transfer(1)));
  m.sql("UPDATE transfer SET sender = NULL");
  EXPECT_EQ(select_block_transactions(m.slot).error().text, "Missing required column sender");
}

TEST(MempoolSelection, BalanceFailureRemovesOnlyRowsTheAddressPaysFor) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  std::vector<std::string> lines;
  MempoolClientSlot slot(m.slot.settings(), [&](LogLevel, std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(slot.connect_mempool());
  FakeChain chain;
  const std::string b = address(2);
  ok(insert_transfer_mempool(slot, transfer(1, 1, 2)));   // b receives: stays
  ok(insert_transfer_mempool(slot, transfer(2, 2, 3)));   // b sends: removed
  ok(insert_swap_mempool(slot, swap(3, 4, 2)));           // b is side 2: removed
  ok(insert_burn_mempool(slot, burn(4, 2)));              // removed
  ok(insert_loan_contract_mempool(slot, loan_contract(5, 6, 2), [](std::string_view c) {
    return std::optional<std::string>(c.substr(0, 15));
  }));                                                    // b borrows and pledges: removed
  ok(insert_burn_mempool(slot, burn(6, 7)));              // someone else: stays
  ok(insert_transfer_mempool(slot, transfer(7, 2, 3)));
  m.sql("UPDATE transfer SET processed = true, processed_block_number = 1 WHERE id = 3");  // processed: stays

  EXPECT_EQ(balance_failure_address("Failed to apply balance effect operand=addition address=x coin=y"), std::nullopt);
  EXPECT_EQ(remove_rows_after_balance_failure(slot, chain, "disk full"), 0u);
  std::string failure = "Failed to apply balance effect: operand=subtraction address= " + b + " coin=VEKT amount=5";
  EXPECT_EQ(balance_failure_address(failure), b);
  auto removed = remove_rows_after_balance_failure(slot, chain, failure);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, 4u);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 2);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer WHERE receiver = $1", {Param::text(b)}), 1);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM swap") + m.scalar("SELECT COUNT(*) FROM loan_contract"), 0);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM burn"), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[mempool] removed 4 unprocessed local transactions involving " + b +
                          " after selected transaction balance failure");
}

}  // namespace
}  // namespace tarnwickfell::mempool
