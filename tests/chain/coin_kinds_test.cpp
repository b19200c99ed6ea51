// Genesis, rewards and transfer records: bodies laid out field by field at their fixed
// offsets against records, compact JSON and hashes, and the failure texts.
#include "chain/kinds/coin_kinds.hpp"

#include <gtest/gtest.h>

#include "chain/crypto/skein.hpp"
#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;
using test::padded;

// Each case checks one stored message both ways against the same record, so the 48 bytes, the JSON
// text and the hash have to agree. The message fills the whole body from offset 0, and its
// trailing spaces belong to it: the 20-character text is followed by 28 spaces in the record and
// in the JSON alike.
TEST(GenesisKind, GoldenRecord) {
  struct Case {
    std::string message;  // 48 bytes as stored
    // The text expected between the JSON quotes. It can be longer than 48 bytes, since each
    // escaped character grows from one byte to two.
    std::string json_message;
  };
  const Case cases[] = {
      {std::string(48, ' '), std::string(48, ' ')},
      {padded("Tarnwickfell genesis", 48), padded("Tarnwickfell genesis", 48)},
      // Quotation mark, backslash and tab take their two-character escapes;
      // the accented letter keeps its two UTF-8 bytes.
      {padded("a\"b\\c\td\xC3\xA9", 48), "a\\\"b\\\\c\\td\xC3\xA9" + std::string(39, ' ')},
  };
  for (const Case& c : cases) {
    Body body(48);
    body.raw(0, c.message);
    GenesisTransaction want;
    want.message = c.message;
    test::expect_golden(body, 0, want, R"({"txtype":0,"message":")" + c.json_message + R"("})",
                        genesis_from_bytes, genesis_record_bytes, serialize_unsigned_genesis, genesis_tx_hash);
  }
}

// 0xFF can't occur in UTF-8, so decoding succeeds but puts an 18-byte substitute text in place of
// the message. That record still serializes to JSON, yet it can't go back to bytes, because the
// fixed field needs exactly 48. Decoding followed by encoding is therefore not a round trip for
// such a body.
TEST(GenesisKind, InvalidUtf8MessageDecodesButDoesNotEncode) {
  Body body(48);
  body.raw(0, padded("\xFF", 48));
  auto tx = genesis_from_bytes(body.bytes());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->message, "Invalid UTF-8 Data");
  EXPECT_EQ(serialize_unsigned_genesis(*tx), R"({"txtype":0,"message":"Invalid UTF-8 Data"})");
  test::expect_error(genesis_record_bytes(*tx), "Invalid fixed-width genesis transaction field");
}

TEST(RewardsKind, GoldenRecord) {
  Body body(12);
  // Integers are little-endian: the first four bytes give timestamp 1, and 00 E1 F5 05 with four
  // zero bytes gives 0x05F5E100, which is 100,000,000.
  body.raw(0, base::Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0xE1, 0xF5, 0x05, 0x00, 0x00, 0x00, 0x00});
  RewardsTransaction want;
  want.timestamp = 1;
  want.value = 100'000'000;
  test::expect_golden(body, 1, want, R"({"txtype":1,"timestamp":1,"value":100000000})", rewards_from_bytes,
                      rewards_to_bytes, serialize_unsigned_rewards, rewards_tx_hash);

  Body big(12);
  // Both values lie above the signed range of their width, so a signed conversion anywhere on the
  // way would print a negative number. The JSON must also carry all 20 digits of the value, which
  // a double could not hold.
  big.u32(0, 4'000'000'000u).u64(4, UINT64_MAX);
  want.timestamp = 4'000'000'000u;
  want.value = UINT64_MAX;
  test::expect_golden(big, 1, want, R"({"txtype":1,"timestamp":4000000000,"value":18446744073709551615})",
                      rewards_from_bytes, rewards_to_bytes, serialize_unsigned_rewards, rewards_tx_hash);
}

// The fields lie end to end: 4 + 8 + 15 + 4 + 22 + 22 + 8 bytes put the signature at offset 83,
// and its 666 bytes end the body at 749. Changing one width moves every later offset.
Body transfer_body() {
  Body b(749);
  b.u32(0, 1'700'000'000)
      .u64(4, 250'000'000)
      .raw(12, padded("VEKT", 15))
      .u32(27, 7)
      .raw(31, address_bytes(0x11))
      .raw(53, address_bytes(0xAB))
      .u64(75, 100'000)
      .raw(83, test::signature_bytes(5));
  return b;
}

// The same transfer as transfer_body, in record form. The two must be edited together, because the
// golden and encoding tests compare one with the other.
TransferTransaction transfer_record() {
  TransferTransaction tx;
  tx.time = 1'700'000'000;
  tx.value = 250'000'000;
  tx.coin = padded("VEKT", 15);
  tx.nft_series = 7;
  tx.sender = address_text(0x11);
  tx.receiver = address_text(0xAB);
  tx.txfee = 100'000;
  tx.signature = test::signature_hex(5);
  return tx;
}

TEST(TransferKind, GoldenRecord) {
  // The coin keeps its 11 padding spaces, and the signature is left out of the unsigned text.
  const std::string json = R"({"txtype":2,"time":1700000000,"value":250000000,"coin":"VEKT           ","nft_series":7,)"
                           R"("sender":")" + address_text(0x11) + R"(","receiver":")" + address_text(0xAB) +
                           R"(","txfee":100000})";
  test::expect_golden(transfer_body(), 2, transfer_record(), json, transfer_from_bytes, transfer_to_bytes,
                      serialize_unsigned_transfer, transfer_tx_hash);
}

TEST(TransferKind, DecodeFailures) {
  Body both_bad = transfer_body();
  // With both addresses broken, the sender's error is the one returned, which pins the order of
  // the checks.
  both_bad.raw(31, test::broken_address_bytes()).raw(53, test::broken_address_bytes());
  Body receiver_bad = transfer_body();
  receiver_bad.raw(53, test::broken_address_bytes());
  test::expect_decode_failures({
      {"short", 2, Body(748), "Invalid Byte Count"},
      {"long", 2, Body(750), "Invalid Byte Count"},
      {"both addresses", 2, both_bad, "Invalid sender short address bytes"},
      {"receiver", 2, receiver_bad, "Invalid receiver short address bytes"},
  });
}

TEST(TransferKind, InvalidUtf8CoinDecodesToTheSubstitute) {
  Body body = transfer_body();
  body.raw(12, padded("\xFF", 15));
  auto tx = transfer_from_bytes(body.bytes());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->coin, "Invalid UTF-8 Data");
  test::expect_error(transfer_to_bytes(*tx), "Invalid fixed-width transfer transaction field");
}

TEST(TransferKind, EncodeFailures) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(TransferTransaction&);
    std::string want;
  };
  // Cases with two faults fix the order of the checks. A wrong coin width wins over a bad sender,
  // and hex is parsed before its length is judged, so "zz" reports its first character rather than
  // a byte count. Removing one digit makes the count odd, while removing two leaves valid hex that
  // is one byte short.
  const Case cases[] = {
      {"both addresses", [](TransferTransaction& t) { t.sender = "x"; t.receiver = "y"; },
       "Invalid sender short address"},
      {"receiver", [](TransferTransaction& t) { t.receiver = address_text(0xAB) + "x"; },
       "Invalid receiver short address"},
      {"coin trimmed", [](TransferTransaction& t) { t.coin = "VEKT"; },
       "Invalid fixed-width transfer transaction field"},
      {"coin width first", [](TransferTransaction& t) { t.coin = "VEKT"; t.sender = "x"; },
       "Invalid fixed-width transfer transaction field"},
      {"signature odd", [](TransferTransaction& t) { t.signature.pop_back(); },
       "Invalid transfer signature hex: Odd number of digits"},
      {"signature short", [](TransferTransaction& t) { t.signature.resize(t.signature.size() - 2); },
       "Invalid transfer signature byte count"},
      {"signature long", [](TransferTransaction& t) { t.signature += "00"; }, "Invalid transfer signature byte count"},
      {"signature character", [](TransferTransaction& t) { t.signature[3] = 'g'; },
       "Invalid transfer signature hex: Invalid character 'g' at position 3"},
      {"short signature with a bad character", [](TransferTransaction& t) { t.signature = "zz"; },
       "Invalid transfer signature hex: Invalid character 'z' at position 0"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one edit from leaking into the next.
    TransferTransaction tx = transfer_record();
    c.edit(tx);
    test::expect_error(transfer_to_bytes(tx), c.want, c.name);
  }
}

TEST(TransferKind, UpperCaseHexAndAddressesEncodeToTheSameBytes) {
  TransferTransaction tx = transfer_record();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : tx.signature) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The digits of 0x11 have no letters, so for the address it is the upper-case suffix that is put
  // to the test.
  tx.sender = base::hex_lower(base::Bytes(20, 0x11)) + ".VEKT";
  auto r = transfer_to_bytes(tx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, transfer_body().framed(2));
}

// The hash takes the coin exactly as the record holds it, so "VEKT" and its padded form give
// different hashes, even though the trimmed record could not be encoded. Replacing the signature
// leaves the hash unchanged.
TEST(TransferKind, PaddingBelongsToTheHash) {
  TransferTransaction padded_tx = transfer_record();
  TransferTransaction trimmed = padded_tx;
  trimmed.coin = "VEKT";
  EXPECT_NE(transfer_tx_hash(padded_tx), transfer_tx_hash(trimmed));
  TransferTransaction resigned = padded_tx;
  resigned.signature = test::signature_hex(9);
  EXPECT_EQ(transfer_tx_hash(padded_tx), transfer_tx_hash(resigned));
}

}  // namespace
}  // namespace tarnwickfell::chain
