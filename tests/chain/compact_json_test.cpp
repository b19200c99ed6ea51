// The record JSON writer gives exactly the JSON module's compact text: every
// byte value at every position of a string, nested objects, and integers up
// to 128 bits.
#include "chain/compact_json.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/number.hpp"

namespace tarnwickfell::chain {
namespace {

namespace json = base::json;

// Writes a one-member object and closes it with finish(), so the result is a complete JSON text
// that can be compared directly.
std::string written(std::string_view name, std::string_view text) {
  std::string out;
  CompactObject o(out);
  o.field(name, text);
  o.finish();
  return out;
}

TEST(CompactObject, StringsMatchTheCompactWriterForEveryByteAndPosition) {
  for (int byte = 0; byte < 256; ++byte) {
    // The lengths lie on both sides of 8, 16 and 32, where a writer that scans a string in blocks
    // would change from whole blocks to a remainder.
    for (std::size_t length : {1u, 7u, 8u, 15u, 16u, 17u, 33u, 40u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        // Values from 128 up are not valid UTF-8 on their own here, yet the two writers must still
        // agree on them.
        text[at] = static_cast<char>(byte);
        json::Object object;
        object.set("k", json::Value(text));
        ASSERT_EQ(written("k", text), json::to_compact(json::Value(object))) << byte << " " << length << " " << at;
      }
    }
  }
}

TEST(CompactObject, MembersNestingAndIntegers) {
  // All 128 bits set. The list below also crosses the 64-bit edge at 2^64, and the step from 38 to
  // 39 digits between 10^38 - 1 and 10^38.
  const base::u128 big = ~base::u128{0};
  const base::u128 values[] = {0,
                               1,
                               UINT64_MAX,
                               base::u128{UINT64_MAX} + 1,
                               base::u128{10'000'000'000'000'000'000u} * 10'000'000'000'000'000'000u,
                               base::u128{10'000'000'000'000'000'000u} * 10'000'000'000'000'000'000u - 1,
                               big / 3,
                               big};
  for (base::u128 v : values) {
    // The writer appends to the string it is given, so text already there must survive.
    std::string out = "prefix:";
    CompactObject o(out);
    o.field("a", std::uint8_t{255}).open("inner").field("s", "x").field("n", std::uint32_t{0}).close();
    o.field("v", v);
    o.finish();
    EXPECT_EQ(out, R"(prefix:{"a":255,"inner":{"s":"x","n":0},"v":)" + base::to_decimal(v) + "}");
  }
}

TEST(CompactObject, SignedAndBoolMembers) {
  // Shifting 1 by 127 would not fit a signed 128-bit value, so -2^127 is reached by doubling
  // -2^126. It has no positive counterpart, which makes plain negation before printing overflow.
  const base::i128 smallest = -(base::i128{1} << 126) * 2;
  for (base::i128 v : {base::i128{0}, base::i128{-1}, base::i128{42}, base::i128{INT64_MIN}, smallest}) {
    std::string out;
    CompactObject o(out);
    o.signed_field("i", v).bool_field("t", true).bool_field("f", false);
    o.finish();
    EXPECT_EQ(out, R"({"i":)" + base::to_decimal(v) + R"(,"t":true,"f":false})");
  }
}

TEST(CompactObject, GrowsPastTheReservedSize) {
  const std::string long_text(1000, 'z');
  std::string out;
  // The text is far longer than the space reserved, so the string has to reallocate while the
  // object is still open.
  out.reserve(8);
  CompactObject o(out);
  o.field("t", long_text).field("u", std::uint64_t{7});
  o.finish();
  EXPECT_EQ(out, R"({"t":")" + long_text + R"(","u":7})");
}

}  // namespace
}  // namespace tarnwickfell::chain
