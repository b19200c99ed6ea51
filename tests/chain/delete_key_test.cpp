/*
 * Turns a padded storage key into the list of entries its deletion touches, builds rollback
 * targets from a one-byte index, and carries the delete-key record through bytes and JSON. A
 * target is the 22-byte address followed by a key name. The table compares only the names, after a
 * helper has checked and removed the address. The codec part starts from one valid record and
 * breaks single fields, or two at once, to pin the error texts and their order.
 */
#include "chain/delete_key.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::chain {
namespace {

using base::Bytes;

// An error comes back as a single entry, so the table can hold successes and failures in one
// column. Otherwise the address prefix is checked and cut off each target.
std::vector<std::string> names(const std::expected<std::vector<Bytes>, std::string>& targets) {
  std::vector<std::string> out;
  if (!targets) return {targets.error()};
  for (const Bytes& t : *targets) {
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 22), test::address_bytes(8));
    out.emplace_back(base::as_chars(base::ByteView(t).subspan(22)));
  }
  return out;
}

// Builds 21 names: the key with its padding, then the trimmed key with _00 to _19. The order
// counts, since the lists are compared element by element.
std::vector<std::string> field_targets(const std::string& padded, const std::string& trimmed) {
  std::vector<std::string> out{padded};
  for (int n = 0; n < 20; ++n) out.push_back(trimmed + (n < 10 ? "_0" : "_") + std::to_string(n));
  return out;
}

// Fills the key to the fixed 50 bytes; a longer key would be cut.
std::string padded(std::string_view key, char pad = ' ') {
  std::string k(key);
  k.resize(50, pad);
  return k;
}

TEST(DeleteKey, TargetsTable) {
  const std::string addr = test::address_text(8);
  struct Case {
    std::string key;
    std::vector<std::string> want;
  };
  // A suffix of exactly two characters that reads as a number below 20 names one field, so only
  // that trimmed name is a target; "+5" passes as such a number. With _20, _7, _007 or a second
  // underscore, the key is taken as a whole and expands to all 21 names. Fifty zero bytes count as
  // empty.
  const Case cases[] = {
      {padded("notes"), field_targets(padded("notes"), "notes")},
      {padded("notes_07"), {"notes_07"}},
      {padded("notes_+5"), {"notes_+5"}},
      {padded("notes_20"), field_targets(padded("notes_20"), "notes_20")},
      {padded("notes_7"), field_targets(padded("notes_7"), "notes_7")},
      {padded("notes_007"), field_targets(padded("notes_007"), "notes_007")},
      {padded("my_notes_05"), field_targets(padded("my_notes_05"), "my_notes_05")},
      {std::string(50, '\0'), {"Delete key cannot be empty."}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(delete_key_targets(addr, c.key)), c.want) << c.key;
  EXPECT_EQ(delete_key_targets("bad", padded("x")).error(), "Could not encode storage value address.");
}

TEST(DeleteKey, RollbackTargetPosition) {
  // 255 is the largest index that fits the one byte appended to the key.
  EXPECT_EQ(delete_key_rollback_target(Bytes{1, 2}, 255).value(), (Bytes{1, 2, 0xFF}));
  EXPECT_EQ(delete_key_rollback_target(Bytes{1, 2}, 256).error(), "Delete-key rollback target index overflowed.");
}

DeleteKeyTransaction record() {
  DeleteKeyTransaction tx;
  tx.time = 3;
  tx.storagekey = test::repeat_hex("55", 32);
  tx.key = padded("notes");
  tx.address = test::address_text(8);
  tx.txfee = 4;
  tx.signature = base::hex_lower(test::signature_bytes());
  return tx;
}

TEST(DeleteKey, CodecRoundTripAndTexts) {
  auto framed = delete_key_to_bytes(record());
  ASSERT_TRUE(framed) << framed.error();
  // One type byte and a body of 782: 4 + 32 + 50 + 22 + 8 bytes, then a 666-byte signature.
  ASSERT_EQ(framed->size(), 783u);
  // key at body offset 36, address at 86
  EXPECT_EQ(Bytes(framed->begin() + 1 + 86, framed->begin() + 1 + 108), test::address_bytes(8));
  auto back = delete_key_from_bytes(base::ByteView(*framed).subspan(1), 113);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, padded("notes"));
  EXPECT_EQ(serialize_unsigned_delete_key(*back),
            "{\"txtype\":113,\"time\":3,\"storagekey\":\"" + test::repeat_hex("55", 32) + "\",\"key\":\"" +
                padded("notes") + "\",\"address\":\"" + test::address_text(8) + "\",\"txfee\":4}");

  Bytes bad_key = *framed;
  // The extra 1 skips the type byte. A key that is not UTF-8 makes decoding fail instead of being
  // replaced by a substitute text.
  bad_key[1 + 36] = 0xFF;
  EXPECT_EQ(delete_key_from_bytes(base::ByteView(bad_key).subspan(1), 113).error(), "Invalid delete key bytes");
  EXPECT_EQ(delete_key_from_bytes(Bytes(781, 0), 113).error(), "Invalid Byte Count");

  DeleteKeyTransaction tx = record();
  tx.key.pop_back();
  // The storage key is bad too, but the key length is checked first.
  tx.storagekey = "z";
  EXPECT_EQ(delete_key_to_bytes(tx).error(), "Invalid delete key length");
  tx = record();
  // Valid hex, but one byte where the field needs 32.
  tx.storagekey = "00";
  EXPECT_EQ(delete_key_to_bytes(tx).error(), "Invalid storage key byte length");
  tx = record();
  tx.address = test::address_text(8) + " ";
  EXPECT_EQ(delete_key_to_bytes(tx).error(), "Invalid delete-key short address");
  tx = record();
  tx.signature = "abc";
  EXPECT_EQ(delete_key_to_bytes(tx).error(), "Invalid delete-key signature: Odd number of digits");
  tx.signature = "abcd";
  EXPECT_EQ(delete_key_to_bytes(tx).error(), "Invalid delete-key signature byte count");
}

}  // namespace
}  // namespace tarnwickfell::chain
