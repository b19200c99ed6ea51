/*
 * Checks the byte layout, JSON text, hash and error texts of the storage records. Bodies are
 * assembled field by field and compared with what the encoders give, so a shifted field shows up
 * as a byte difference. A framed record is one type code byte followed by the body, which is why
 * tests skip the first byte before comparing or decoding. The last test sends several kinds
 * through the block dispatch, where that first byte selects the decoder.
 */
#include "chain/storage_kinds.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/number.hpp"
#include "chain/crypto/skein.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::chain {
namespace {

using base::Bytes;
using test::address_bytes;
using test::address_text;
using test::signature_bytes;

// A scalar storage-value body from the layout:
// time 4 | storagekey 32 | key 50 | value W | address 22 | txfee 8 | signature 666.
Bytes scalar_body(std::string_view key, const Bytes& value) {
  // The fixed fields add up to 4 + 32 + 50 + 22 + 8 + 666 = 782 bytes, so the body is 782 + W
  // long. Key and value are written as given: the caller supplies a key of exactly 50 bytes and
  // the value in little-endian order.
  Bytes body;
  base::ByteWriter w(body);
  // Above 2147483647, so a time read as a signed 32-bit number would print negative in the JSON.
  w.put_le<std::uint32_t>(4000000000u);
  w.put_bytes(Bytes(32, 0x11));
  w.put_bytes(key);
  w.put_bytes(value);
  w.put_bytes(address_bytes(9));
  w.put_le<std::uint64_t>(77);
  w.put_bytes(signature_bytes());
  return body;
}

std::string field(std::string_view name, char pad = ' ') {
  std::string k(name);
  // Also cuts a name longer than 50 bytes.
  k.resize(kStorageFieldKeySize, pad);
  return k;
}

TEST(StorageKinds, I16ValueRoundTripsWithJsonAndHash) {
  // FE FF is 0xFFFE with the low byte first, which is -2 as a signed 16-bit number.
  const Bytes body = scalar_body(field("notes"), Bytes{0xFE, 0xFF});
  ASSERT_EQ(body.size(), 784u);
  // The type code is passed beside the body, because the body does not contain it.
  auto tx = storage_i16_from_bytes(body, 109);
  ASSERT_TRUE(tx) << tx.error();
  EXPECT_EQ(tx->value, -2);
  EXPECT_EQ(tx->key, field("notes"));
  const std::string json = serialize_unsigned_storage_value(*tx);
  EXPECT_EQ(json, "{\"txtype\":109,\"time\":4000000000,\"storagekey\":\"" + test::repeat_hex("11", 32) +
                      "\",\"key\":\"" + field("notes") + "\",\"value\":-2,\"address\":\"" + address_text(9) +
                      "\",\"txfee\":77}");
  // The hash is taken over the JSON text itself, so a change in member order, spacing or number
  // format would change every transaction hash. The signature is not part of that text.
  EXPECT_EQ(storage_i16_tx_hash(*tx), crypto::skein_hex(std::string_view(json)));
  StorageValueWithHash summary = storage_i16_with_hash(*tx);
  EXPECT_EQ(summary.hash, storage_i16_tx_hash(*tx));
  EXPECT_EQ(summary.txtype, 109);
  EXPECT_EQ(summary.key, tx->key);
  auto framed = storage_i16_to_bytes(*tx);
  ASSERT_TRUE(framed) << framed.error();
  EXPECT_EQ(Bytes(framed->begin() + 1, framed->end()), body);
}

TEST(StorageKinds, BodyLengthsPerKind) {
  // Each decoder accepts exactly its own length: 782 + width, 994 for strings.
  const Bytes u16_body = scalar_body(field("k"), Bytes{1, 0});
  // A 2-byte value makes 784 bytes, while a bool record needs 783.
  EXPECT_EQ(storage_bool_from_bytes(u16_body, 101).error(), "Invalid Byte Count");
  EXPECT_TRUE(storage_u16_from_bytes(u16_body, 103));
  EXPECT_EQ(storage_key_from_bytes(Bytes(699, 0), 100).error(), "Invalid Byte Count");
}

TEST(StorageKinds, BoolValueBytes) {
  EXPECT_EQ(storage_bool_from_bytes(scalar_body(field("b"), Bytes{2}), 101).error(), "Invalid storage bool value");
  for (std::uint8_t b : {0, 1}) {
    auto tx = storage_bool_from_bytes(scalar_body(field("b"), Bytes{b}), 101);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->value, b == 1);
    EXPECT_NE(serialize_unsigned_storage_value(*tx).find(b ? "\"value\":true" : "\"value\":false"), std::string::npos);
  }
}

TEST(StorageKinds, KeyTextKeepsPaddingAndInvalidUtf8IsSubstituted) {
  auto tx = storage_u8_from_bytes(scalar_body(field("abcde", '\0'), Bytes{5}), 102);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->key.size(), 50u);
  std::string escaped_nuls;
  for (int i = 0; i < 45; ++i) escaped_nuls += "\\u0000";
  EXPECT_NE(serialize_unsigned_storage_value(*tx).find("\"key\":\"abcde" + escaped_nuls + "\""), std::string::npos);
  EXPECT_EQ(trim_field_padding(tx->key), "abcde");

  // The byte FF never occurs in valid UTF-8. Decoding still succeeds, but the key becomes an
  // 18-character message, so the record cannot be encoded again: the encoder wants 50 bytes.
  auto bad = storage_u8_from_bytes(scalar_body("\xFF" + std::string(49, ' '), Bytes{5}), 102);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->key, "Invalid UTF-8 Data");
  EXPECT_EQ(storage_u8_to_bytes(*bad).error(), "Invalid storage value key length");
}

TEST(StorageKinds, ExtremeIntegersKeepAllDigits) {
  // Sixteen FF bytes are 2^128 - 1. Going through a floating-point number would lose most of its
  // 39 digits.
  Bytes all_ones(16, 0xFF);
  auto u = storage_u128_from_bytes(scalar_body(field("u"), all_ones), 106);
  ASSERT_TRUE(u);
  EXPECT_NE(serialize_unsigned_storage_value(*u).find("\"value\":340282366920938463463374607431768211455,"),
            std::string::npos);
  // This is -2^127, which has no positive counterpart in 128 bits, so printing it by negating
  // first would overflow.
  Bytes min(16, 0);
  min[15] = 0x80;  // low half first, so the sign bit is in the last byte
  auto i = storage_i128_from_bytes(scalar_body(field("i"), min), 112);
  ASSERT_TRUE(i);
  EXPECT_NE(serialize_unsigned_storage_value(*i).find("\"value\":-170141183460469231731687303715884105728,"),
            std::string::npos);
  const Bytes framed = storage_i128_to_bytes(*i).value();
  EXPECT_EQ(Bytes(framed.begin() + 1, framed.end()), scalar_body(field("i"), min));
}

// A record that encodes without error; each case below spoils a fresh copy of it.
StorageU64Transaction u64_record() {
  StorageU64Transaction tx;
  tx.txtype = 105;
  tx.storagekey = test::repeat_hex("22", 32);
  tx.key = field("count");
  tx.value = 12;
  tx.address = address_text(4);
  tx.txfee = 1;
  tx.signature = base::hex_lower(signature_bytes());
  return tx;
}

TEST(StorageKinds, ScalarEncoderChecksInOrder) {
  struct Case {
    std::string what;
    void (*change)(StorageU64Transaction&);
    std::string error;
  };
  // The first case breaks three fields and expects the key's text, so the key length is checked
  // before the others. An odd digit count fails as hex, while 62 digits decode to 31 bytes and
  // fail on length. In the same way 1330 signature digits are valid hex but give 665 bytes instead
  // of 666.
  const Case cases[] = {
      {"key 49 and everything else bad",
       [](StorageU64Transaction& t) { t.key.resize(49); t.storagekey = "z"; t.address = "x"; },
       "Invalid storage value key length"},
      {"key 51", [](StorageU64Transaction& t) { t.key += ' '; }, "Invalid storage value key length"},
      {"storagekey 62", [](StorageU64Transaction& t) { t.storagekey.resize(62); }, "Invalid storage key byte length"},
      {"storagekey odd", [](StorageU64Transaction& t) { t.storagekey.resize(63); },
       "Invalid storage key hash: Odd number of digits"},
      {"mixed-case suffix", [](StorageU64Transaction& t) { t.address.replace(t.address.size() - 4, 4, "Vekt"); },
       "Invalid storage value short address"},
      {"signature not hex", [](StorageU64Transaction& t) { t.signature[1] = 'x'; },
       "Invalid storage value signature hex: Invalid character 'x' at position 1"},
      {"signature 1330 digits", [](StorageU64Transaction& t) { t.signature.resize(1330); },
       "Invalid storage value signature byte count"},
  };
  for (const auto& c : cases) {
    StorageU64Transaction tx = u64_record();
    c.change(tx);
    auto r = storage_u64_to_bytes(tx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  auto ok = storage_u64_to_bytes(u64_record());
  ASSERT_TRUE(ok);
  // One type byte, 782 fixed bytes and 8 for the value.
  EXPECT_EQ(ok->size(), 791u);
}

StorageStringTransaction string_record() {
  StorageStringTransaction tx;
  tx.txtype = 107;
  tx.storagekey = test::repeat_hex("33", 32);
  tx.key = field("notes");
  tx.value = std::string(180, 'v');
  tx.address = address_text(5);
  tx.previous = std::string(64, '0');
  tx.txfee = 3;
  tx.signature = base::hex_lower(signature_bytes());
  return tx;
}

TEST(StorageKinds, StringValueLayoutAndTexts) {
  auto framed = storage_string_to_bytes(string_record());
  ASSERT_TRUE(framed) << framed.error();
  // 1 + 4 + 32 + 50 + 180 + 22 + 32 + 8 + 666 = 995.
  ASSERT_EQ(framed->size(), 995u);
  // previous stands between the address (offset 266) and the fee (offset 320).
  EXPECT_EQ(Bytes(framed->begin() + 1 + 266, framed->begin() + 1 + 288), address_bytes(5));
  auto back = storage_string_from_bytes(base::ByteView(*framed).subspan(1), 107);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->previous, std::string(64, '0'));
  const std::string json = serialize_unsigned_storage_value(*back);
  EXPECT_NE(json.find("\"address\":\"" + address_text(5) + "\",\"previous\":\"" + std::string(64, '0') +
                      "\",\"txfee\":3}"),
            std::string::npos);

  StorageStringTransaction tx = string_record();
  // 181 bytes: the encoder refuses a wrong length and does not cut the value.
  tx.value += 'x';
  EXPECT_EQ(storage_string_to_bytes(tx).error(), "Invalid storage string value length");
  tx = string_record();
  // "00" is valid hex but only one byte, so it fails on length; the single "0" below fails
  // earlier, as hex.
  tx.previous = "00";
  EXPECT_EQ(storage_string_to_bytes(tx).error(), "Invalid previous string hash length");
  tx.previous = "0";
  EXPECT_EQ(storage_string_to_bytes(tx).error(), "Invalid previous string hash: Odd number of digits");
}

TEST(StorageKinds, StorageKeyRecord) {
  StorageKeyTransaction tx;
  tx.time = 10;
  tx.address = address_text(6);
  tx.txfee = 2;
  tx.signature = base::hex_lower(signature_bytes());
  auto framed = storage_key_to_bytes(tx);
  ASSERT_TRUE(framed);
  // This kind has no key or value: 1 + 4 + 22 + 8 + 666 = 701.
  EXPECT_EQ(framed->size(), 701u);
  EXPECT_EQ(serialize_unsigned_storage_key(tx),
            "{\"txtype\":100,\"time\":10,\"address\":\"" + address_text(6) + "\",\"txfee\":2}");
  tx.signature = "q";
  EXPECT_EQ(storage_key_to_bytes(tx).error(), "Invalid storage key signature hex: Odd number of digits");
  // The signature is still bad here, so the address text shows that the address is checked first.
  tx.address = "q";
  EXPECT_EQ(storage_key_to_bytes(tx).error(), "Invalid storage key short address");
}

TEST(StorageKinds, EntryKeyAndPaddingTrim) {
  auto key = storage_entry_key(address_text(1), "notes_00");
  ASSERT_TRUE(key);
  // The entry key is the 22 address bytes followed directly by the name, with no separator.
  Bytes want = address_bytes(1);
  for (char c : std::string("notes_00")) want.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*key, want);
  std::string mixed = address_text(1);
  mixed.replace(mixed.size() - 4, 4, "vEKT");
  EXPECT_EQ(storage_entry_key(mixed, "n").error(), "Could not encode storage value address.");

  // The length 6 is given because the text contains a NUL, which would otherwise end it. Spaces
  // and NULs are trimmed from the end in any mix, while the inner space stays; a leading space and
  // a tab are kept too.
  EXPECT_EQ(trim_field_padding(std::string("a b \0 ", 6)), "a b");
  EXPECT_EQ(trim_field_padding(std::string(50, ' ')), "");
  EXPECT_EQ(trim_field_padding(" x\t"), " x\t");
}

}  // namespace
}  // namespace tarnwickfell::chain

#include "chain/block_transaction.hpp"

namespace tarnwickfell::chain {
namespace {

// Framed records of the storage, delete-key and governance kinds pass through
// the block dispatch unchanged, with the same hash as the kind's own.
TEST(StorageKinds, BlockDispatchRoundTripsEveryKind) {
  DeleteKeyTransaction del;
  del.storagekey = test::repeat_hex("55", 32);
  del.key = std::string(50, 'k');
  del.address = test::address_text(8);
  del.signature = base::hex_lower(test::signature_bytes());
  ProposalVoteTransaction vote;
  vote.proposal_key = test::repeat_hex("66", 32);
  vote.address = test::address_text(2);
  vote.signature = del.signature;
  StorageKeyTransaction key;
  key.address = test::address_text(1);
  key.signature = del.signature;
  StorageI16Transaction i16;
  i16.txtype = 109;
  i16.storagekey = del.storagekey;
  i16.key = std::string(50, 'n');
  i16.value = -300;
  i16.address = test::address_text(3);
  i16.signature = del.signature;
  // The expected hashes come from each kind's own function, so the dispatch is compared with
  // something outside itself. string_record() is visible here because unnamed namespaces reopened
  // in one source file are the same namespace.
  const std::pair<BlockTransaction, std::string> records[] = {
      {del, delete_key_tx_hash(del)},
      {vote, proposal_vote_tx_hash(vote)},
      {key, storage_key_tx_hash(key)},
      {i16, storage_i16_tx_hash(i16)},
      {string_record(), storage_string_tx_hash(string_record())},
  };
  for (const auto& [record, hash] : records) {
    auto framed = encode_transaction(record);
    ASSERT_TRUE(framed) << framed.error();
    auto back = decode_transaction((*framed)[0], base::ByteView(*framed).subspan(1));
    ASSERT_TRUE(back) << back.error();
    // Equal indexes mean the decoder chose the same alternative of the variant, not merely one
    // with a similar layout.
    EXPECT_EQ(back->index(), record.index());
    EXPECT_EQ(transaction_hash(*back), hash);
    EXPECT_EQ(encode_transaction(*back).value(), *framed);
  }
}

}  // namespace
}  // namespace tarnwickfell::chain
