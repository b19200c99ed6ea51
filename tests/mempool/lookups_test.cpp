// The pending-spend sums, loan reservation and payback, count, largest fee
// and lookup by id, against the real server.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "base/bytes.hpp"
#include "chain_fake.hpp"
#include "fixture.hpp"
#include "mempool/dropped.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "records.hpp"

namespace tarnwickfell::mempool {
namespace {

using namespace testing;

// Fifteen bytes wide, "VEKT" and eleven spaces, the width in which the records carry their coins.
// The sums below are asked for with this padded text.
const std::string kBase = padded("VEKT");
// Stands in for the collateral lookup that the loan insert takes. It cuts the 21-byte collateral
// field to its first 15 bytes, so "TOK" with 18 spaces becomes exactly padded("TOK"), the asset
// the borrower's case asks for. It never returns nullopt.
std::optional<std::string> collateral_as_is(std::string_view c) { return std::string(c.substr(0, 15)); }

// An ASSERT leaves only the function it stands in, so a failed insert is reported with its error
// text but the calling test goes on.
void ok(const Result<void>& r) { ASSERT_TRUE(r) << r.error().text; }

// One row of the table: setup fills the emptied mempool and the fake chain, then the sum for one
// address and one asset is compared with expected. The name is a view, so it has to point at a
// string literal.
struct SpendCase {
  std::string_view name;
  std::function<void(MempoolClientSlot&, FakeChain&)> setup;
  std::uint8_t address;
  std::optional<std::string> asset;  // nullopt: the coin lookup with fees
  std::uint64_t expected;
};

std::vector<SpendCase> spend_cases() {
  auto none = [](MempoolClientSlot&, FakeChain&) {};
  // Value and fee fall on different assets here: 500 on TOK and 10 on the coin, so neither sum may
  // contain the other's part.
  auto token_transfer = [](MempoolClientSlot& s, FakeChain&) { ok(insert_transfer_mempool(s, transfer(1, 1, 2, 500, 10, "TOK"))); };
  auto nft_transfer = [](MempoolClientSlot& s, FakeChain&) { ok(insert_transfer_mempool(s, transfer(1, 1, 2, 1, 10, "ART", 3))); };
  auto coin_transfer = [](MempoolClientSlot& s, FakeChain&) { ok(insert_transfer_mempool(s, transfer(1, 1, 2, 100, 10))); };
  // The swap's amounts are split by side. Side 1 owes 5 + 100 + 1 = 106 in the coin; side 2 owes 9
  // in the coin for its fee and 7 + 2 = 9 in TOK.
  auto a_swap = [](MempoolClientSlot& s, FakeChain&) { ok(insert_swap_mempool(s, swap(1, 1, 2))); };
  // The lender is address 1 and owes 1000 + 10 = 1010 in the coin; the borrower is address 2 and
  // owes only the 50 of collateral, no fee.
  auto a_loan = [](MempoolClientSlot& s, FakeChain&) { ok(insert_loan_contract_mempool(s, loan_contract(7, 1, 2), collateral_as_is)); };
  // The payer, address 2, is neither lender (1) nor borrower (3) of the contract, so nothing but
  // the payment itself enters its sum: 10 + 300 + 3 = 313.
  auto pending_contract_payment = [](MempoolClientSlot& s, FakeChain&) {
    ok(insert_loan_contract_mempool(s, loan_contract(7, 1, 3), collateral_as_is));
    ok(insert_loan_payment_mempool(s, loan_payment(8, hash_text(7), 2, 300, 3)));
  };
  // No contract row is pending here, so the coin of the payment can only be learned from the
  // chain's record. The stored id, 32 bytes of 7, is the binary form of hash_text(7), which the
  // payment names.
  auto chain_contract_payment = [](MempoolClientSlot& s, FakeChain& chain) {
    auto contract = loan_contract(7, 1, 3);
    chain.store(base::Bytes(32, 7), 4, 1, *chain::loan_contract_to_bytes(contract));
    ok(insert_loan_payment_mempool(s, loan_payment(8, hash_text(7), 2, 300, 3)));
  };
  // Both payments lose their payback and tip from the sum and keep their fees: 10 + 10 = 20. The
  // contract in the chain is there to show that the second payment is left out for its text, not
  // for want of a contract.
  auto unknown_contract_payment = [](MempoolClientSlot& s, FakeChain& chain) {
    chain.store(base::Bytes(32, 7), 4, 1, *chain::loan_contract_to_bytes(loan_contract(7, 1, 3)));
    ok(insert_loan_payment_mempool(s, loan_payment(8, hash_text(6), 2, 300, 3)));  // contract nowhere
    // A contract hash that is no hex text is skipped, even for a known contract.
    ok(insert_loan_payment_mempool(s, loan_payment(9, hash_text(7), 2, 300, 3)));
    // The row is inserted well formed and spoiled afterwards by SQL. The id 2 relies on row ids
    // starting again at 1 for each case; if the update missed, the payment would count in full and
    // the sum would be 323.
    ASSERT_TRUE((*s.get_mempool_client())
                    ->execute("UPDATE loan_payment SET contract_hash = 'zz' || substr(contract_hash, 3) WHERE id = 2"));
  };
  auto a_burn = [](MempoolClientSlot& s, FakeChain&) { ok(insert_burn_mempool(s, burn(1, 1, 5))); };
  auto processed = [](MempoolClientSlot& s, FakeChain&) {
    ok(insert_transfer_mempool(s, transfer(1, 1, 2, 100, 10)));
    // No WHERE is needed, as the transfer just inserted is the table's only row. Without this
    // update the same row would give 110.
    ASSERT_TRUE((*s.get_mempool_client())->execute("UPDATE transfer SET processed = true, processed_block_number = 3"));
  };
  return {
      {"no rows, coin", none, 1, std::nullopt, 0},
      {"no rows, asset", none, 1, padded("TOK"), 0},
      {"token transfer: fee against the coin", token_transfer, 1, std::nullopt, 10},
      {"token transfer: value against the token", token_transfer, 1, padded("TOK"), 500},
      {"token transfer: nothing for the receiver", token_transfer, 2, padded("TOK"), 0},
      {"NFT series 3 by its item name", nft_transfer, 1, "ART_3", 1},
      {"NFT series 3 not by its bare name", nft_transfer, 1, padded("ART"), 0},
      {"coin transfer: value and fee", coin_transfer, 1, std::nullopt, 110},
      {"coin transfer: receiver pays nothing", coin_transfer, 2, std::nullopt, 0},
      {"swap side 1: fee1, value1 and tip1 in the coin", a_swap, 1, std::nullopt, 106},
      {"swap side 2: its fee2 only in the coin", a_swap, 2, std::nullopt, 9},
      {"swap side 2: value2 and tip2 of its token", a_swap, 2, padded("TOK"), 9},
      {"loan: lender's fee and loan", a_loan, 1, std::nullopt, 1010},
      {"loan: borrower's collateral", a_loan, 2, padded("TOK"), 50},
      {"payment on a pending contract: fee, payback and tip", pending_contract_payment, 2, std::nullopt, 313},
      {"payment on a contract in the chain: reservation", chain_contract_payment, 2, std::nullopt, 313},
      {"payment on a chain contract in another coin", chain_contract_payment, 2, padded("TOK"), 0},
      {"payments on unknown or unreadable contracts: fees only", unknown_contract_payment, 2, std::nullopt, 20},
      {"burn of the coin: value and fee", a_burn, 1, std::nullopt, 15},
      {"processed rows do not count", processed, 1, std::nullopt, 0},
  };
}

TEST(MempoolLookups, PendingSpendCases) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  for (const SpendCase& c : spend_cases()) {
    SCOPED_TRACE(std::string(c.name));
    // All cases share one database, so rows left by the case before would add to this one's sum.
    // The chain is made anew for the same reason.
    m.sql(emptying_batch());
    FakeChain chain;
    c.setup(m.slot, chain);
    std::string who = address(c.address);
    auto got = c.asset ? pending_asset_spend(m.slot, chain, who, *c.asset)
                       : pending_coin_spend_with_fees(m.slot, chain, who, kBase);
    // A lookup error ends the whole test, as *got must not be read then; a wrong sum only fails
    // its own case and the loop goes on.
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(MempoolLookups, AddressKeysAreCanonicalSoAnyCaseFindsTheRows) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  FakeChain chain;
  std::string lower = address(1), upper = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(mempool_address_keys(chain, upper), std::vector<std::string>{lower});
  // A text that does not parse as an address comes back unchanged as its own single key, not as an
  // error or an empty list.
  EXPECT_EQ(mempool_address_keys(chain, "not an address"), std::vector<std::string>{"not an address"});
  ok(insert_transfer_mempool(m.slot, transfer(1, 1, 2, 100, 10)));
  EXPECT_EQ(pending_coin_spend_with_fees(m.slot, chain, upper, kBase), 110u);
}

TEST(MempoolLookups, ContractPaybackAndReservationOverflow) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  FakeChain chain;
  ok(insert_loan_payment_mempool(m.slot, loan_payment(1, hash_text(7), 2, 300, 3)));
  ok(insert_loan_payment_mempool(m.slot, loan_payment(2, hash_text(7), 3, 200, 3)));
  // Payments of different payers on one contract are added, paybacks only: 300 + 200, without the
  // tips of 3 or the fees of 10.
  EXPECT_EQ(pending_contract_payback(m.slot, hash_text(7)), 500u);
  EXPECT_EQ(pending_contract_payback(m.slot, hash_text(6)), 0u);

  // Three payments of i64-max each on a contract in the chain pass the u64 range.
  chain.store(base::Bytes(32, 5), 4, 1, *chain::loan_contract_to_bytes(loan_contract(5, 1, 3)));
  // Two such payments add up to 2^64 - 2, which still fits, so it takes the third to overflow. The
  // tip is 0 to keep that arithmetic plain.
  constexpr std::uint64_t kMax = 9'223'372'036'854'775'807ull;
  for (std::uint32_t n = 10; n < 13; ++n) ok(insert_loan_payment_mempool(m.slot, loan_payment(n, hash_text(5), 4, kMax, 0)));
  auto r = pending_loan_payment_reservation(m.slot, chain, {address(4)}, "VEKT");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Pending loan payment reservation overflowed");
  // The same payment rows read beside the pending-spend sum of the coin.
  auto spend = pending_coin_spend_with_fees(m.slot, chain, address(4), kBase);
  ASSERT_FALSE(spend);
  EXPECT_EQ(spend.error().text, "Pending loan payment reservation overflowed");
}

TEST(MempoolLookups, CountAndLargestFeeReplies) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  EXPECT_EQ(count_pending_transactions(m.slot), base::Bytes(4, 0));
  EXPECT_EQ(mempool_largest_fee(m.slot), base::Bytes(8, 0));
  ok(insert_transfer_mempool(m.slot, transfer(1, 1, 2, 100, 10)));
  ok(insert_swap_mempool(m.slot, swap(2)));  // fee2 9
  ok(insert_burn_mempool(m.slot, burn(3)));
  // Marking the burn processed does not take it out of either reply: the count below stays 3, and
  // its fee of 77 beats the 10 of the transfer and the 9 of the swap.
  m.sql("UPDATE burn SET processed = true, processed_block_number = 1, fee = 77");
  // Both replies are little-endian with a fixed width, four bytes for the count and eight for the
  // fee.
  EXPECT_EQ(count_pending_transactions(m.slot), (base::Bytes{3, 0, 0, 0}));
  EXPECT_EQ(mempool_largest_fee(m.slot), (base::Bytes{77, 0, 0, 0, 0, 0, 0, 0}));
  // This slot has the same settings but no connect call, and the reply is zero although the
  // database holds three rows.
  MempoolClientSlot empty(m.slot.settings());
  EXPECT_EQ(count_pending_transactions(empty), base::Bytes(4, 0));
}

// A transaction dropped as never mineable is told as dropped, with the
// reason of its last drop, until the clean-up forgets its block.
TEST(MempoolLookups, ADroppedTransactionIsToldWithItsReason) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  FakeChain chain;
  const base::Bytes id(32, 0x5c);
  const std::string hash = base::hex_lower(id);
  ok(record_dropped(m.slot, 40, std::vector<store::DroppedRow>{{hash, "Ticker already exists exist."}}));
  // The same hash is recorded a second time with a later block, and the lookup below must show
  // only block 41 and its reason.
  ok(record_dropped(m.slot, 41, std::vector<store::DroppedRow>{{hash, "Insuficient funds for this Transfer Transaction!"}}));
  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, id).error(),
            "error: Dropped from the mempool after block 41, it can never be mined: "
            "Insuficient funds for this Transfer Transaction!");
  // Pending again (restored after a rollback), it is pending, not dropped.
  chain::TransferTransaction again = transfer(1);
  ok(insert_transfer_mempool(m.slot, again));
  const base::Bytes again_id = *base::hex_decode(chain::transfer_tx_hash(again));
  // The drop is recorded after the insert, so the height of 0 below shows that a pending row wins
  // over a dropped one whichever came last.
  ok(record_dropped(m.slot, 41, std::vector<store::DroppedRow>{{base::hex_lower(again_id), "gone"}}));
  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, again_id)->height, 0u);
  // The hash was dropped at 40 and again at 41. Forgetting up to 40 must leave it known, since its
  // last drop counts; forgetting 41 makes it the same as an id never seen.
  ASSERT_TRUE(forget_dropped(m.slot, 40));
  EXPECT_TRUE(mempool_original_by_hash(m.slot, chain, id).error().starts_with("error: Dropped from the mempool"));
  ASSERT_TRUE(forget_dropped(m.slot, 41));
  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, id).error(), "error: Key not found");
}

TEST(MempoolLookups, TransactionByIdFromTheChainThenThePendingRows) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  FakeChain chain;
  chain::TransferTransaction pending = transfer(1);
  ok(insert_transfer_mempool(m.slot, pending));
  base::Bytes pending_id = *base::hex_decode(chain::transfer_tx_hash(pending));

  // The record is no valid transaction. The lookup hands the stored bytes back as they are,
  // together with the height given to store.
  base::Bytes chain_id(32, 0xAB), record{2, 1, 2, 3};
  chain.store(chain_id, 12, 3, record);
  auto in_chain = mempool_original_by_hash(m.slot, chain, chain_id);
  ASSERT_TRUE(in_chain);
  EXPECT_EQ(in_chain->height, 12u);
  EXPECT_EQ(in_chain->record, record);

  auto in_mempool = mempool_original_by_hash(m.slot, chain, pending_id);
  ASSERT_TRUE(in_mempool);
  // Height 0 is how a pending transaction is told from one in a block.
  EXPECT_EQ(in_mempool->height, 0u);
  EXPECT_EQ(in_mempool->record, *chain::transfer_to_bytes(pending));

  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, base::Bytes(32, 1)).error(), "error: Key not found");
  // An id of 31 bytes gets the ordinary not-found answer, even though it is the start of a pending
  // id.
  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, base::ByteView(pending_id).first(31)).error(),
            "error: Key not found");
  // A failed read must give its own error and not pass for a missing key. The flag stays set on
  // this fake, so the check comes last.
  chain.fail_record_reads = true;
  EXPECT_EQ(mempool_original_by_hash(m.slot, chain, chain_id).error(), "error: Error parsing block");
}

}  // namespace
}  // namespace tarnwickfell::mempool
