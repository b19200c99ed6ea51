// Reply readers of the lookup tools: what counts as the node's text, the
// undecoded fallback, records of every kind and the amount text.
#include "client/lookup_replies.hpp"

#include <gtest/gtest.h>

#include "chain/block_transaction.hpp"
#include "store/save_fixture.hpp"

namespace tarnwickfell::client {
namespace {

using base::Bytes;
using namespace store::save_test;

// The view of a plain literal ends at its first NUL, so payloads that need a zero byte are spelled
// out as Bytes instead.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(LookupReplies, NodeTextAndUndecodedFallback) {
  struct Case {
    Bytes payload;
    Answer::Kind kind;
    std::string text;
  };
  // Text that is left after trimming is an Error answer whatever it says. Control bytes come back
  // as visible escapes, so a reply cannot steer the terminal it is printed on.
  const Case node_text[] = {
      {text("  error: gone\n"), Answer::Kind::Error, "error: gone"},
      {text("\x1b]0;title\x07"), Answer::Kind::Error, "\\x1b]0;title\\x07"},
      {text(" \n"), Answer::Kind::NoAnswer, ""},
      {{}, Answer::Kind::NoAnswer, ""},
  };
  for (const auto& c : node_text) {
    const Answer a = node_text_reply(c.payload);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.text, c.text);
  }
  // Unlike node_text_reply, the fallback does not trim: two spaces are two bytes, 0x20 0x20, shown
  // as "2020". An empty payload alone counts as no answer.
  const Answer blanks = undecoded_reply(text("  "));
  EXPECT_EQ(blanks.kind, Answer::Kind::Error);
  EXPECT_EQ(blanks.text, "{\n  \"hex\": \"2020\"\n}");
  EXPECT_EQ(undecoded_reply({}).kind, Answer::Kind::NoAnswer);

  EXPECT_TRUE(is_node_error_text(text("Error: Calcaulting Network Info")));
  EXPECT_FALSE(is_node_error_text(text("erro")));
  EXPECT_FALSE(is_node_error_text(Bytes{'e', 'r', 'r', 'o', 'r', 0xFF}));  // not a text: may be a record
}

TEST(LookupReplies, EveryKindRendersAndBadRecordsStandAlone) {
  const Bytes pay = record_of(transfer(kAlice, kBob, 5, 2'500'000));
  chain::BurnTransaction burn;
  burn.time = 7;
  burn.address = kAlice;
  burn.coin = kVekt;
  burn.signature = signature_hex(0x01);
  const Bytes burn_record = record_of(burn);

  auto rendered = record_json(burn_record);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_TRUE(rendered->as_object()->contains("unsigned_burn"));
  // One byte past the end is refused, so a record must fill its input exactly.
  Bytes longer = burn_record;
  longer.push_back(0);
  EXPECT_EQ(record_json(longer).error(), "Invalid Byte Count");

  // A stored record has its block number in front as four little-endian bytes: D2 04 00 00 is
  // 0x04D2, or 1234.
  Bytes stored = {0xD2, 0x04, 0, 0};
  stored.insert(stored.end(), burn_record.begin(), burn_record.end());
  auto tx = stored_transaction_json(stored);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->as_object()->find("block")->as_u64(), 1234u);

  // Records follow each other without separators, so each one's end gives the next one's start.
  // The cut third record becomes an error entry and leaves the two before it intact; its offset,
  // 1478, is the sum of their lengths.
  Bytes all = pay;
  all.insert(all.end(), burn_record.begin(), burn_record.end());
  all.insert(all.end(), pay.begin(), pay.end() - 1);  // cut off
  const auto list = pending_records_json(all);
  const auto* records = list.as_object()->find("transactions")->as_array();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_TRUE((*records)[1].as_object()->contains("unsigned_burn"));
  EXPECT_EQ(*(*records)[2].as_object()->find("error")->as_string(), "Truncated transaction record at offset 1478");
  EXPECT_EQ(pending_records_json({}).as_object()->find("transactions")->as_array()->size(), 0u);
}

TEST(LookupReplies, BlockOfHeaderAndProofOnly) {
  chain::BlockRecord block;
  // With no transactions the block is 749 bytes, and one byte less no longer reads as a block.
  block.header = chain::new_vrf_block(chain::new_unmined_block(kMiner, std::string(64, '0'), 5'000, 1'700'000'000, 3));
  block.miner_proof = proof_hex();
  const Bytes bytes = *chain::block_to_bytes(block);
  ASSERT_EQ(bytes.size(), 749u);
  auto json = block_json(bytes);
  ASSERT_TRUE(json) << json.error();
  EXPECT_NE(base::json::to_pretty(*json).find("\"transactions\": []"), std::string::npos);
  EXPECT_FALSE(block_json(Bytes(bytes.begin(), bytes.end() - 1)));
  EXPECT_EQ(block_reply(text("error: Block 9 not found")).text, "error: Block 9 not found");
}

TEST(LookupReplies, AmountText) {
  // The largest value needs all 64 bits; a double keeps 53 and would change its last digits.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0.00000000"}, {1, "0.00000001"}, {12'345, "0.00012345"}, {100'000'000, "1.00000000"},
      {UINT64_MAX, "184467440737.09551615"}};
  for (const auto& [units, text] : cases) EXPECT_EQ(amount_text(units), text);
}

}  // namespace
}  // namespace tarnwickfell::client
