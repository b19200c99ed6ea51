// The per-kind inserts against the real server: the row they write, the
// duplicate refusals and the range and encoding refusals that write nothing.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "records.hpp"

namespace tarnwickfell::mempool {
namespace {

using namespace testing;

// Runs the mempool insert functions against a real server and reads the tables back with plain
// SQL. Each test first requires the server, and those that write rows build a PreparedMempool, so
// they start with empty tables and may count rows or expect the first id. Successful inserts are
// checked by the stored columns and by the duplicate lookup, refused ones by their error text and,
// in several tests, by an unchanged row count. The two constants sit on either side of the signed
// 64-bit limit: this one is 2^63, the first value that no longer fits.
constexpr std::uint64_t kTooLarge = 9'223'372'036'854'775'808ull;
// 2^63 - 1, the largest amount a signed 64-bit column can hold, used to show that the limit itself
// is still accepted.
constexpr std::uint64_t kI64Max = 9'223'372'036'854'775'807ull;

// Collateral lookup for loan inserts that accepts every asset: it returns the first 15 characters,
// the width of a coin field, and never the empty result that means refusal.
std::optional<std::string> collateral_as_is(std::string_view c) { return std::string(c.substr(0, 15)); }

TEST(MempoolInserts, TransferRowHoldsTheRecordAndItsBytes) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction tx = transfer(1);
  // Above the signed 32-bit maximum of 2,147,483,647, so the time column cannot show it as a
  // positive number.
  tx.time = 4'000'000'000u;
  tx.txfee = kI64Max;
  ASSERT_TRUE(insert_transfer_mempool(m.slot, tx));
  Rows r = m.sql("SELECT id, time, fee, sender, value, coin, nft_series, receiver, hash, signature, processed,"
                 " processed_block_number, original FROM transfer");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.integer(0, r.column("id")), 1);
  // The column holds the same 32 bits read as signed: 4,000,000,000 - 4,294,967,296 =
  // -294,967,296. Code that reads this column must convert back to unsigned to get the time.
  EXPECT_EQ(r.integer(0, r.column("time")), -294'967'296);
  EXPECT_EQ(r.integer(0, r.column("fee")), static_cast<std::int64_t>(kI64Max));
  EXPECT_EQ(r.text(0, r.column("sender")), tx.sender);
  // The padding is stored too: four letters and eleven spaces make the 15-character field, so a
  // query for the bare ticker has to allow for it.
  EXPECT_EQ(r.text(0, r.column("coin")), "VEKT           ");
  EXPECT_EQ(r.text(0, r.column("hash")), chain::transfer_tx_hash(tx));
  EXPECT_EQ(r.text(0, r.column("signature")), tx.signature);
  EXPECT_EQ(r.integer(0, r.column("processed")), 0);
  EXPECT_TRUE(r.is_null(0, r.column("processed_block_number")));
  // The full encoding is kept beside the columns, and the duplicate lookup compares against these
  // bytes.
  EXPECT_EQ(r.bytes(0, r.column("original")), *chain::transfer_to_bytes(tx));
}

TEST(MempoolInserts, TransferInsertedTwiceIsCaughtByTheDuplicateTestAndTheIndex) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction tx = transfer(1);
  base::Bytes bytes = *chain::transfer_to_bytes(tx);
  EXPECT_EQ(mempool_already_pending(m.slot, tx.signature, bytes), false);
  ASSERT_TRUE(insert_transfer_mempool(m.slot, tx));
  EXPECT_EQ(mempool_already_pending(m.slot, tx.signature, bytes), true);
  // The same signature over other bytes is no duplicate for the test...
  chain::TransferTransaction other = tx;
  // The value changes but the signature is left alone, which gives different encoded bytes under
  // the same signature.
  other.value += 1;
  EXPECT_EQ(mempool_already_pending(m.slot, tx.signature, *chain::transfer_to_bytes(other)), false);
  // ...but the unique index refuses a second row with that signature.
  auto second = insert_transfer_mempool(m.slot, other);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("transfer_sig_unique_idx"), std::string::npos) << second.error().text;
  // Processed rows are no longer pending.
  m.sql("UPDATE transfer SET processed = true, processed_block_number = 5");
  // The row is still in the table with the same signature and bytes; only its processed columns
  // changed, and that alone turns the answer from true to false.
  EXPECT_EQ(mempool_already_pending(m.slot, tx.signature, bytes), false);
}

TEST(MempoolInserts, DuplicateTestFindsEveryKindBySignatureAndBytes) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::SwapTransaction tx = swap(1);
  ASSERT_TRUE(insert_swap_mempool(m.slot, tx));
  // A swap carries more than one signature, so the lookup has to match the second one as well.
  EXPECT_EQ(mempool_already_pending(m.slot, tx.signature2, *chain::swap_to_bytes(tx)), true);
  chain::DeleteKeyTransaction del = delete_key(2);
  ASSERT_TRUE(insert_delete_key_mempool(m.slot, del));
  base::Bytes del_bytes = *chain::delete_key_to_bytes(del);
  EXPECT_EQ(mempool_already_pending(m.slot, del.signature, del_bytes), true);
  // The first byte of a record is its type code, which tells the lookup where to search. With an
  // unknown code the answer is false even though the signature is pending.
  del_bytes[0] = 1;  // a type code no table holds
  EXPECT_EQ(mempool_already_pending(m.slot, del.signature, del_bytes), false);
  // Empty bytes have no type code to read; the lookup answers false instead of failing.
  EXPECT_EQ(mempool_already_pending(m.slot, del.signature, {}), false);
  // A second swap reusing one signature is refused by the unique index.
  chain::SwapTransaction again = swap(7);
  // Only signature2 is taken over from the first swap, so sharing that one field is enough for a
  // refusal.
  again.signature2 = tx.signature2;
  EXPECT_FALSE(insert_swap_mempool(m.slot, again));
}

// The duplicate test asks by the digest made on the client for ASCII texts
// (a backslash too) and by the text, digested by the server, for any other:
// each finds its own row and no row of a text that differs by one character.
TEST(MempoolInserts, DuplicateTestFindsSignaturesOfAnyText) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  // A single type code byte is enough here, because the lookup needs it to reach the token table
  // and then compares it with the stored original. The rows go in by plain SQL since the insert
  // functions take whole records, not free text signatures.
  const base::Bytes original = {3};
  struct Case {
    std::string pending, near;
  };
  // The literals are split after \xa9 because e and f are hex digits and would otherwise be read
  // as part of the escape. The second case holds one real backslash followed by n, which must be
  // digested as two characters and not as an escape.
  const Case cases[] = {{"sign\xc3\xa9" "e", "sign\xc3\xa9" "f"}, {"sig\\nature", "sig\\natura"},
                        {transfer(1).signature, transfer(1).signature.substr(1)}};
  // All rows are inserted before the first lookup, so every lookup runs with the other cases' rows
  // present and could expose a false match.
  for (const Case& c : cases)
    m.sql("INSERT INTO token (time, fee, creator, number, ticker, hash, signature, original)"
          " VALUES (1, 1, 'a', 1, 'T', 'h', $1, $2)",
          {Param::text(c.pending), Param::bytea(original)});
  for (const Case& c : cases) {
    EXPECT_EQ(mempool_already_pending(m.slot, c.pending, original), true) << c.pending;
    EXPECT_EQ(mempool_already_pending(m.slot, c.near, original), false) << c.near;
  }
}

// One insert of each kind, through the function each kind uses.
struct KindCase {
  // Pasted into the COUNT query as it stands, so it must be the exact name of the table that
  // insert_ok writes to.
  std::string_view table;
  std::function<Result<void>(const MempoolClientSlot&)> insert_ok;
  std::function<Result<void>(const MempoolClientSlot&)> insert_too_large;  // the first out-of-range value
  // Compared for equality with the whole error text, and also used as the trace label of the case.
  std::string_view refusal;
};

// The cases run in order on one database, so successful inserts that share a table use different
// record numbers, such as transfer 1 and 3, to keep clear of the unique indexes. Where a case
// makes two fields too large, the expected text fixes which is checked first: a transfer's fee
// before its value, a swap's second fee before its first value. A new kind needs a row here to be
// covered.
std::vector<KindCase> kind_cases() {
  return {
      {"transfer", [](auto& s) { return insert_transfer_mempool(s, transfer(1)); },
       [](auto& s) { auto t = transfer(2); t.txfee = kTooLarge; t.value = kTooLarge; return insert_transfer_mempool(s, t); },
       "Transfer fee exceeds i64 mempool limit"},
      {"transfer", [](auto& s) { return insert_transfer_mempool(s, transfer(3)); },
       [](auto& s) { auto t = transfer(4); t.value = kTooLarge; return insert_transfer_mempool(s, t); },
       "Transfer value exceeds i64 mempool limit"},
      {"token", [](auto& s) { return insert_create_token_mempool(s, create_token(1)); },
       [](auto& s) { auto t = create_token(2); t.number = kTooLarge; return insert_create_token_mempool(s, t); },
       "Create-token amount exceeds i64 mempool limit"},
      {"nft", [](auto& s) { return insert_create_nft_mempool(s, create_nft(1)); },
       [](auto& s) { auto t = create_nft(2); t.txfee = kTooLarge; return insert_create_nft_mempool(s, t); },
       "NFT fee exceeds i64 mempool limit"},
      {"burn", [](auto& s) { return insert_burn_mempool(s, burn(1)); },
       [](auto& s) { auto t = burn(2); t.value = kTooLarge; return insert_burn_mempool(s, t); },
       "Burn value exceeds i64 mempool limit"},
      {"issue_token", [](auto& s) { return insert_issue_token_mempool(s, issue_token(1)); },
       [](auto& s) { auto t = issue_token(2); t.txfee = kTooLarge; return insert_issue_token_mempool(s, t); },
       "Issue-token fee exceeds i64 mempool limit"},
      {"marketing", [](auto& s) { return insert_marketing_mempool(s, marketing(1)); },
       [](auto& s) { auto t = marketing(2); t.txfee = kTooLarge; return insert_marketing_mempool(s, t); },
       "Marketing fee exceeds i64 mempool limit"},
      {"swap", [](auto& s) { return insert_swap_mempool(s, swap(1)); },
       [](auto& s) { auto t = swap(2); t.txfee2 = kTooLarge; t.value1 = kTooLarge; return insert_swap_mempool(s, t); },
       "Swap fee2 exceeds i64 mempool limit"},
      {"loan_contract",
       [](auto& s) { return insert_loan_contract_mempool(s, loan_contract(1), collateral_as_is); },
       [](auto& s) {
         // The lookup accepts the asset, so the amount is the only reason left to refuse.
         auto t = loan_contract(2);
         t.collateral_amount = kTooLarge;
         return insert_loan_contract_mempool(s, t, collateral_as_is);
       },
       "Collateral amount exceeds i64 mempool limit"},
      {"loan_payment", [](auto& s) { return insert_loan_payment_mempool(s, loan_payment(1, hash_text(1))); },
       [](auto& s) {
         auto t = loan_payment(2, hash_text(1));
         t.tip = kTooLarge;
         // Both the tip and the payment are out of range; the expected text names the payment, so
         // it has to be checked before the tip.
         t.payback_amount = kTooLarge;
         return insert_loan_payment_mempool(s, t);
       },
       "Loan payment amount exceeds i64 mempool limit"},
      {"collateral_claim", [](auto& s) { return insert_collateral_claim_mempool(s, collateral_claim(1)); },
       [](auto& s) { auto t = collateral_claim(2); t.txfee = kTooLarge; return insert_collateral_claim_mempool(s, t); },
       "Collateral fee exceeds i64 mempool limit"},
      {"vanity_address", [](auto& s) { return insert_vanity_address_mempool(s, vanity(1)); },
       [](auto& s) { auto t = vanity(2); t.txfee = kTooLarge; return insert_vanity_address_mempool(s, t); },
       "Vanity fee exceeds i64 mempool limit"},
      {"storage_key", [](auto& s) { return insert_storage_key_mempool(s, storage_key(1)); },
       [](auto& s) { auto t = storage_key(2); t.txfee = kTooLarge; return insert_storage_key_mempool(s, t); },
       "Storage-key fee exceeds i64 mempool limit"},
      {"storage_value", [](auto& s) { return insert_storage_i16_mempool(s, storage_value<std::int16_t>(1, -7)); },
       [](auto& s) {
         // The stored value, 2^100, is itself far beyond 64 bits, yet the refusal must name the
         // fee: the limit concerns the fee, not a 128-bit storage value.
         auto t = storage_value<base::u128>(2, base::u128(1) << 100);
         t.txfee = kTooLarge;
         return insert_storage_u128_mempool(s, t);
       },
       "Storage value fee exceeds i64 mempool limit"},
      {"storage_value",
       [](auto& s) { return insert_storage_string_mempool(s, storage_value<std::string>(3, padded("hi", 180))); },
       [](auto& s) { auto t = delete_key(4); t.txfee = kTooLarge; return insert_delete_key_mempool(s, t); },
       "Delete-key fee exceeds i64 mempool limit"},
      {"storage_value", [](auto& s) { return insert_delete_key_mempool(s, delete_key(5)); },
       [](auto& s) { auto t = storage_value<bool>(6, true); t.txfee = kTooLarge; return insert_storage_bool_mempool(s, t); },
       "Storage value fee exceeds i64 mempool limit"},
      {"proposal_key", [](auto& s) { return insert_proposal_key_mempool(s, proposal_key(1)); },
       [](auto& s) { auto t = proposal_key(2); t.txfee = kTooLarge; return insert_proposal_key_mempool(s, t); },
       "Proposal-key fee exceeds i64 mempool limit"},
      {"proposal_vote", [](auto& s) { return insert_proposal_vote_mempool(s, proposal_vote(1)); },
       [](auto& s) { auto t = proposal_vote(2, 9); t.txfee = kTooLarge; return insert_proposal_vote_mempool(s, t); },
       "Proposal-vote fee exceeds i64 mempool limit"},
      {"activation_vote", [](auto& s) { return insert_activation_vote_mempool(s, activation_vote(1)); },
       [](auto& s) { auto t = activation_vote(2, 9); t.txfee = kTooLarge; return insert_activation_vote_mempool(s, t); },
       "Activation-vote fee exceeds i64 mempool limit"},
  };
}

TEST(MempoolInserts, EveryKindWritesOneRowAndRefusesValuesBeyondI64) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  for (const KindCase& c : kind_cases()) {
    // Table names repeat among the cases, so the refusal text is what tells them apart in a
    // failure message.
    SCOPED_TRACE(std::string(c.refusal));
    std::string count = "SELECT COUNT(*) FROM " + std::string(c.table);
    // Counted afresh for each case because several share a table: storage_value goes from 0 to 1,
    // 1 to 2 and 2 to 3 over its three cases.
    std::int64_t before = m.scalar(count);
    auto ok = c.insert_ok(m.slot);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(m.scalar(count), before + 1);
    auto refused = c.insert_too_large(m.slot);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, c.refusal);
    // Still one more than before, so the refused insert left no row behind.
    EXPECT_EQ(m.scalar(count), before + 1);
  }
}

TEST(MempoolInserts, StorageValuesAndDeleteKeyShareOneTableByTypeCode) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  auto u64 = storage_value<std::uint64_t>(1, 99);
  ASSERT_TRUE(insert_storage_u64_mempool(m.slot, u64));
  // -(2^90) does not fit in 64 bits, so this insert also covers a negative value wider than a
  // bigint column.
  ASSERT_TRUE(insert_storage_i128_mempool(m.slot, storage_value<base::i128>(2, -(base::i128(1) << 90))));
  ASSERT_TRUE(insert_delete_key_mempool(m.slot, delete_key(3)));
  Rows r = m.sql("SELECT txtype, hash, original FROM storage_value ORDER BY id");
  ASSERT_EQ(r.size(), 3u);
  // Ordering by id gives the order of insertion, so the codes are those of the u64 value, the i128
  // value and the deletion. The code is what tells a deletion from a stored value in this table.
  EXPECT_EQ(r.integer(0, 0), 105);
  EXPECT_EQ(r.integer(1, 0), 112);
  EXPECT_EQ(r.integer(2, 0), 113);
  EXPECT_EQ(r.text(0, 1), chain::storage_u64_tx_hash(u64));
  EXPECT_EQ(r.bytes(0, 2), *chain::storage_u64_to_bytes(u64));
  EXPECT_EQ(r.bytes(2, 2), *chain::delete_key_to_bytes(delete_key(3)));
}

TEST(MempoolInserts, ASecondVoteOfOneNodeIsRefused) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  ASSERT_TRUE(insert_proposal_vote_mempool(m.slot, proposal_vote(1, 3)));
  auto again = insert_proposal_vote_mempool(m.slot, proposal_vote(2, 3));  // other signature, same node
  ASSERT_FALSE(again);
  // The index name in the error shows that the node rule refused the vote, and not the signature
  // or a failure to encode.
  EXPECT_NE(again.error().text.find("proposal_vote_node_unique_idx"), std::string::npos) << again.error().text;
  ASSERT_TRUE(insert_activation_vote_mempool(m.slot, activation_vote(3, 3)));
  auto activation = activation_vote(4, 3);
  // Same node and same development hash as the vote before, hence refused; the refused record
  // leaves no row, so it can be changed and sent again below.
  EXPECT_FALSE(insert_activation_vote_mempool(m.slot, activation));
  activation.development_hash = hash_text(8);  // another implementation of the proposal
  // One node may hold several pending activation votes as long as each names a different
  // development hash.
  EXPECT_TRUE(insert_activation_vote_mempool(m.slot, activation));
}

TEST(MempoolInserts, RecordsThatDoNotEncodeWriteNothing) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  chain::TransferTransaction short_coin = transfer(1);
  short_coin.coin = "VEKT";  // not the 15-byte field
  EXPECT_EQ(insert_transfer_mempool(m.slot, short_coin).error().text, "Failed to serialize transaction");
  chain::TransferTransaction short_signature = transfer(2);
  // The signature is hex text, so dropping two characters shortens it by exactly one byte and
  // keeps it valid hex.
  short_signature.signature.resize(short_signature.signature.size() - 2);  // 665 bytes
  EXPECT_EQ(insert_transfer_mempool(m.slot, short_signature).error().text, "Failed to serialize transaction");
  chain::CreateTokenTransaction bad_creator = create_token(3);
  bad_creator.creator = "nobody";
  // A bad creator address has an error text of its own, distinct from the general serialize
  // failure.
  EXPECT_EQ(insert_create_token_mempool(m.slot, bad_creator).error().text, "Invalid creator short address");
  // The empty result from the lookup means that the asset is not acceptable, and the insert turns
  // it into an error.
  EXPECT_EQ(insert_loan_contract_mempool(m.slot, loan_contract(4), [](std::string_view) { return std::nullopt; })
                .error()
                .text,
            "Invalid loan collateral asset");
  // COUNT(*) is never below zero, so a sum of zero means that all three tables are empty.
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer") + m.scalar("SELECT COUNT(*) FROM token") +
                m.scalar("SELECT COUNT(*) FROM loan_contract"),
            0);
}

TEST(MempoolInserts, WithoutAClientTheInsertFails) {
  TW_REQUIRE_POSTGRES(server);
  // The settings point at a running server, but prepare_mempool is never called on this slot.
  // Constructing a slot does not give it a client, and the insert must report that as an error.
  MempoolClientSlot empty(settings_for(server, "postgres"));
  EXPECT_EQ(insert_transfer_mempool(empty, transfer(1)).error().text, "DB not initialized");
}

}  // namespace
}  // namespace tarnwickfell::mempool
