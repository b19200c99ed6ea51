/*
 * Checks hex encoding and decoding against literal expected text, including the exact wording of
 * failures. Decoded bytes are turned back into hex before they are compared, so the success rows
 * of the decode table rely on the encoder that the first test pins down. The tests share no state.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::base {
namespace {

TEST(Hex, LowerWritesTwoDigitsPerByte) {
  const Bytes b{0x00, 0xAB, 0x0F, 0xF0};
  EXPECT_EQ(hex_lower(b), "00ab0ff0");
  EXPECT_EQ(to_hex(Bytes{}), "");
}

// A row with an empty want_error expects success, so want_hex may be empty as well, as it is for
// empty input.
struct DecodeCase {
  std::string text;
  std::string want_hex;    // decoded bytes as hex, when it succeeds
  std::string want_error;  // failure text otherwise
};

TEST(Hex, DecodeTable) {
  // The last row splits its literal because \x010 would be read as one hex escape instead of two
  // characters.
  const DecodeCase cases[] = {
      {"", "", ""},
      {"00AbfF", "00abff", ""},
      {"abc", "", "Odd number of digits"},
      {"zz", "", "Invalid character 'z' at position 0"},
      {"0g", "", "Invalid character 'g' at position 1"},
      {"000g", "", "Invalid character 'g' at position 3"},
      {"0g0", "", "Odd number of digits"},  // length is judged before characters
      {"0 ", "", "Invalid character ' ' at position 1"},
      {"0\n", "", "Invalid character '\\n' at position 1"},
      {"'0", "", "Invalid character '\\'' at position 0"},
      {"\xC3\xA9", "", "Invalid character '\xC3\x83' at position 0"},  // the byte 0xC3 as U+00C3
      {std::string("\x01" "0", 2), "", "Invalid character '\\u{1}' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(hex_lower(*r), c.want_hex);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.want_error) << c.text;
    }
  }
}

TEST(Hex, DecodeIntoChecksLengthBeforeCharacters) {
  std::uint8_t out[2];
  EXPECT_EQ(hex_decode_into("abc", out).error(), "Odd number of digits");
  // A two byte buffer takes exactly four digits, so "zz" fails on its length before its bad
  // characters are looked at.
  EXPECT_EQ(hex_decode_into("zz", out).error(), "Invalid string length");
  EXPECT_EQ(hex_decode_into("zz00", out).error(), "Invalid character 'z' at position 0");
  ASSERT_TRUE(hex_decode_into("ABcd", out));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
}

TEST(HashHexToU64, Table) {
  const std::string zeros(64, '0');
  EXPECT_EQ(hash_hex_to_u64(zeros).value(), 0u);
  EXPECT_EQ(hash_hex_to_u64(std::string(64, 'f')).value(), UINT64_MAX);
  EXPECT_EQ(hash_hex_to_u64(std::string(64, 'F')).value(), UINT64_MAX);
  EXPECT_EQ(hash_hex_to_u64(std::string(63, '0')).error(), "Invalid hash length. Must be 64 characters.");
  std::string g4 = zeros;
  g4[4] = 'g';
  EXPECT_EQ(hash_hex_to_u64(g4).error(), "Failed to convert to u64.");
  std::string g1 = zeros;
  g1[1] = 'g';  // only every fourth character is read
  EXPECT_EQ(hash_hex_to_u64(g1).value(), 0u);
  // Indices 0, 4 and so on up to 60 give the 16 digits, highest first: the 8 becomes the top
  // digit, the 1 at 60 the lowest, and the f at 61 is skipped.
  std::string first = zeros;
  first[0] = '8';
  first[60] = '1';
  first[61] = 'f';
  EXPECT_EQ(hash_hex_to_u64(first).value(), 0x8000000000000001ull);
}

}  // namespace
}  // namespace tarnwickfell::base
