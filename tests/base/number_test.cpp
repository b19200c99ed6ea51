/*
 * Checks integer-to-text and text-to-integer conversion at the limits of 8-, 64- and 128-bit
 * types. Expected values are literal strings, so the 128-bit results are not checked against
 * arithmetic of the same kind. Parsed 128-bit values go back through to_decimal for comparison, so
 * a fault in printing can also fail the parse test. Errors are compared by their exact text, which
 * makes that wording part of the contract.
 */
#include "base/number.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::base {
namespace {

TEST(Decimal, PrintsFull128BitRange) {
  EXPECT_EQ(to_decimal(static_cast<u128>(0)), "0");
  EXPECT_EQ(to_decimal(~static_cast<u128>(0)), "340282366920938463463374607431768211455");
  // The shift is done unsigned because 2^127 exceeds the largest i128; the cast then yields the
  // minimum, whose magnitude has no positive i128 counterpart.
  const i128 min = static_cast<i128>(static_cast<u128>(1) << 127);
  EXPECT_EQ(to_decimal(min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(to_decimal(static_cast<i128>(-1)), "-1");
  EXPECT_EQ(to_decimal(UINT64_MAX), "18446744073709551615");
  // Past 64 bits the digits come in parts of 19: inner zeros must survive.
  const u128 ten19 = 10'000'000'000'000'000'000u;
  EXPECT_EQ(to_decimal(static_cast<u128>(UINT64_MAX) + 1), "18446744073709551616");
  // 10^20 + 5 splits into 10 and 5, and the 5 must be padded to nineteen digits. The next value,
  // 10^38 + 7, splits into 1, 0 and 7, so a whole part is zero.
  EXPECT_EQ(to_decimal(ten19 * 10 + 5), "100000000000000000005");
  EXPECT_EQ(to_decimal(ten19 * ten19 + 7), "100000000000000000000000000000000000007");
  EXPECT_EQ(to_decimal(static_cast<i128>(-(ten19 * 100))), "-1000000000000000000000");
}

TEST(Decimal, ParseTable) {
  struct Case {
    std::string text;
    std::string want;  // decimal value, or the error text
  };
  const Case u8_cases[] = {
      {"0", "0"}, {"+7", "7"}, {"255", "255"}, {"007", "7"},
      {"256", "number too large to fit in target type"},
      {"", "cannot parse integer from empty string"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"99999x", "number too large to fit in target type"},  // overflow is met before the x
  };
  for (const auto& c : u8_cases) {
    auto r = parse_integer<std::uint8_t>(c.text);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.want) << c.text;
  }
  const Case i128_cases[] = {
      {"-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728"},
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"170141183460469231731687303715884105728", "number too large to fit in target type"},
      {"-170141183460469231731687303715884105729", "number too small to fit in target type"},
      {"-", "invalid digit found in string"},
  };
  for (const auto& c : i128_cases) {
    auto r = parse_integer<i128>(c.text);
    EXPECT_EQ(r ? to_decimal(*r) : r.error(), c.want) << c.text;
  }
  EXPECT_EQ(to_decimal(parse_integer<u128>("340282366920938463463374607431768211455").value()),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(parse_integer<u128>("340282366920938463463374607431768211456").error(),
            "number too large to fit in target type");
  // The signed range reaches one further below zero, so -128 must parse although its magnitude
  // does not fit in int8_t.
  EXPECT_EQ(parse_integer<std::int8_t>("-128").value(), -128);
  EXPECT_EQ(parse_integer<std::int8_t>("-129").error(), "number too small to fit in target type");
}

}  // namespace
}  // namespace tarnwickfell::base
