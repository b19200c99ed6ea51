/*
 * Pins the JSON reader, writers and value types to exact results. Text goes through parse, and
 * what comes back is compared as compact text, as a kind or as an error message with its line and
 * column. A directory of sample documents is judged by file name prefix, with a table of decisions
 * for the cases where either outcome is allowed. The writer tests run the other way, from values
 * built in code to text, and finite doubles are then read back. The tests share constants and one
 * helper but no changing state.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace tarnwickfell::base::json {
namespace {

// All 128 bits set, which is 2^128 - 1, the largest integer the reader keeps exact.
constexpr u128 kU128Max = ~static_cast<u128>(0);
// The shift is done on the unsigned type and sets bit 127 alone; read as a signed value that
// pattern is -2^127.
const i128 kI128Min = static_cast<i128>(static_cast<u128>(1) << 127);

// Gives one string for either outcome, so a table can compare a single column. Text that is
// accepted comes back as "parsed: " and its compact form, which makes an unexpected success show
// the value in the failure message and lets a table mix good and bad input.
std::string error_of(std::string_view text, const ParseOptions& options = {}) {
  auto r = parse(text, options);
  if (r) return "parsed: " + to_compact(*r);
  return r.error().to_string();
}

// ------------------------------------------------------------ conformance

// Decisions for the implementation-defined cases of the conformance suite:
// true = accepted. Every i_ file must be listed here.
const std::map<std::string, std::pair<bool, const char*>> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", {true, "underflows to 0.0"}},
    {"i_number_huge_exp.json", {false, "overflows a double: number out of range"}},
    {"i_number_neg_int_huge_exp.json", {false, "overflows a double: number out of range"}},
    {"i_number_pos_double_huge_exp.json", {false, "overflows a double: number out of range"}},
    {"i_number_real_neg_overflow.json", {false, "overflows a double: number out of range"}},
    {"i_number_real_pos_overflow.json", {false, "overflows a double: number out of range"}},
    {"i_number_real_underflow.json", {true, "underflows to 0.0"}},
    {"i_number_too_big_neg_int.json", {true, "below -2^127: read as a double"}},
    {"i_number_too_big_pos_int.json", {true, "1e20 written out fits a UInt"}},
    {"i_number_very_big_negative_int.json", {true, "below -2^127: read as a double"}},
    {"i_object_key_lone_2nd_surrogate.json", {false, "lone surrogate"}},
    {"i_string_1st_surrogate_but_2nd_missing.json", {false, "lone surrogate"}},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", {false, "lone surrogate"}},
    {"i_string_UTF-16LE_with_BOM.json", {false, "not UTF-8"}},
    {"i_string_UTF-8_invalid_sequence.json", {false, "invalid UTF-8"}},
    {"i_string_UTF8_surrogate_U+D800.json", {false, "surrogate encoded in UTF-8"}},
    {"i_string_incomplete_surrogate_and_escape_valid.json", {false, "lone surrogate"}},
    {"i_string_incomplete_surrogate_pair.json", {false, "lone surrogate"}},
    {"i_string_incomplete_surrogates_escape_valid.json", {false, "lone surrogate"}},
    {"i_string_invalid_lonely_surrogate.json", {false, "lone surrogate"}},
    {"i_string_invalid_surrogate.json", {false, "lone surrogate"}},
    {"i_string_invalid_utf-8.json", {false, "invalid UTF-8"}},
    {"i_string_inverted_surrogates_U+1D11E.json", {false, "lone surrogate"}},
    {"i_string_iso_latin_1.json", {false, "invalid UTF-8"}},
    {"i_string_lone_second_surrogate.json", {false, "lone surrogate"}},
    {"i_string_lone_utf8_continuation_byte.json", {false, "invalid UTF-8"}},
    {"i_string_not_in_unicode_range.json", {false, "beyond U+10FFFF"}},
    {"i_string_overlong_sequence_2_bytes.json", {false, "overlong UTF-8"}},
    {"i_string_overlong_sequence_6_bytes.json", {false, "overlong UTF-8"}},
    {"i_string_overlong_sequence_6_bytes_null.json", {false, "overlong UTF-8"}},
    {"i_string_truncated-utf-8.json", {false, "invalid UTF-8"}},
    {"i_string_utf16BE_no_BOM.json", {false, "not UTF-8"}},
    {"i_string_utf16LE_no_BOM.json", {false, "not UTF-8"}},
    {"i_structure_500_nested_arrays.json", {false, "deeper than the depth limit of 128, refused on purpose"}},
    {"i_structure_UTF-8_BOM_empty_object.json", {false, "a leading byte order mark is refused"}},
};

// The prefix of a file name decides what is expected: y_ must parse, n_ must be refused, and i_
// must match the decision table above. A name with another prefix is parsed and counted but not
// judged.
TEST(JsonConformance, ParsingSuite) {
  // The macro has to expand to a string literal, because it is joined to the path by literal
  // concatenation.
  const std::filesystem::path dir = TW_TEST_DATA_DIR "/json/test_parsing/";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = test::read_file(entry.path());
    const auto result = parse(text);
    ++files;
    if (name.starts_with("y_")) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a successful result.
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error().to_string();
      if (result) {
        // The compact form reads back as the same value.
        const auto again = parse(to_compact(*result));
        // A fatal check, since the next line dereferences the second result.
        ASSERT_TRUE(again.has_value()) << name;
        EXPECT_EQ(*again, *result) << name;
      }
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(result.has_value()) << name << " was accepted";
    } else if (name.starts_with("i_")) {
      const auto it = kImplementationDefined.find(name);
      // Also fatal, because the next line reads through the iterator. A new i_ file without an
      // entry therefore stops the whole run until someone decides its outcome.
      ASSERT_NE(it, kImplementationDefined.end()) << name << " has no decision";
      EXPECT_EQ(result.has_value(), it->second.first) << name << " (" << it->second.second << ")";
    }
  }
  // An empty or half-filled directory would otherwise pass without testing anything.
  EXPECT_GT(files, 300u);
}

// ------------------------------------------------------------ writers

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f \xc3\xa9 \xe2\x82\xac", "\"\x7f \xc3\xa9 \xe2\x82\xac\""},
      {std::string("COIN\0\0\0", 7), R"("COIN\u0000\u0000\u0000")"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.want);
    // A string at the top level has no layout, so the pretty writer must give the same text as the
    // string writer.
    EXPECT_EQ(to_pretty(Value(c.in)), c.want);
  }
}

TEST(JsonWriter, IntegersAreFullDecimal) {
  struct Case {
    Value v;
    std::string want;
  };
  // The rows sit on both sides of the 64 bit limits. The cast to 128 bits comes before the 1 is
  // added or subtracted: in 64 bits the unsigned sum would wrap to 0 and the signed difference
  // would overflow.
  const Case cases[] = {
      {Value(0), "0"},
      {Value(-1), "-1"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) + 1), "18446744073709551616"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(static_cast<i128>(std::numeric_limits<std::int64_t>::min()) - 1), "-9223372036854775809"},
      {Value(kU128Max), "340282366920938463463374607431768211455"},
      {Value(kI128Min), "-170141183460469231731687303715884105728"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(c.v), c.want);
}

// Finite doubles from 1e-5 up to but not including 1e16 in magnitude are written without an
// exponent, and those outside it, zero apart, with one. Whole numbers in the plain range keep
// ".0": 5.0 written as "5" would read back as an integer. JSON has no infinity or NaN, so these
// become null.
TEST(JsonWriter, DoublesShortestWithPlainRange) {
  struct Case {
    double d;
    std::string want;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {5.0, "5.0"},
      {-0.5, "-0.5"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},  // lower edge of the plain range
      {9.99e-6, "9.99e-6"},
      {1e-8, "1e-8"},
      {2.5e-6, "2.5e-6"},
      {-2.5e-7, "-2.5e-7"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},  // largest double below 1e16
      {1e16, "1e16"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {1.5e300, "1.5e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_double(out, c.d);
    EXPECT_EQ(out, c.want) << c.want;
    // A non-finite value is left out because its null would not read back as a number, and NaN
    // does not equal itself in any case.
    if (std::isfinite(c.d)) {
      // What is written reads back as the same double.
      auto back = parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      // This comparison treats 0.0 and -0.0 as equal, so for the negative zero row it is the text
      // check above that guards the sign.
      EXPECT_EQ(back->as_double(), c.d) << out;
    }
  }
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  Object inner;
  inner.set("k", Value("v w"));
  Object o;
  o.set("txtype", Value(2));
  o.set("list", Value(Array{Value(1), Value(nullptr), Value(true), Value(false), Value(Array{})}));
  o.set("inner", Value(std::move(inner)));
  o.set("empty", Value(Object{}));
  // Members appear in the order in which they were set, not sorted by key.
  EXPECT_EQ(to_compact(Value(o)), R"({"txtype":2,"list":[1,null,true,false,[]],"inner":{"k":"v w"},"empty":{}})");

  // The writers append to what the buffer holds already.
  std::string out = "x=";
  write_compact(out, Value(Array{Value("a"), Value(0.5)}));
  write_string(out, "b");
  write_double(out, 2.0);
  // No separator is put between successive writes, so a caller that builds a larger text has to
  // add its own.
  EXPECT_EQ(out, R"(x=["a",0.5]"b"2.0)");
}

// Each level adds two spaces, a colon is followed by one space, and empty arrays and objects stay
// on one line at every depth. There is no line feed after the last bracket.
TEST(JsonWriter, PrettyLayout) {
  Object d;
  d.set("d", Value(nullptr));
  Object t;
  t.set("a", Value(Array{}));
  t.set("b", Value(Object{}));
  t.set("c", Value(Array{Value(1), Value(std::move(d)), Value(Array{Value(Array{})})}));
  Object o;
  o.set("block", Value(7));
  o.set("transaction", Value(std::move(t)));
  o.set("e", Value("x"));
  EXPECT_EQ(to_pretty(Value(o)),
            "{\n"
            "  \"block\": 7,\n"
            "  \"transaction\": {\n"
            "    \"a\": [],\n"
            "    \"b\": {},\n"
            "    \"c\": [\n"
            "      1,\n"
            "      {\n"
            "        \"d\": null\n"
            "      },\n"
            "      [\n"
            "        []\n"
            "      ]\n"
            "    ]\n"
            "  },\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty(Value(1.5)), "1.5");

  // A value started at an indent of its own (inside a hand-written frame).
  std::string out;
  // The opening bracket is not indented, since the caller has already placed it. The argument 4
  // counts spaces and applies to the lines that follow: the element gets 4 + 2 = 6 and the closing
  // bracket gets 4.
  write_pretty(out, Value(Array{Value(1)}), 4);
  EXPECT_EQ(out, "[\n      1\n    ]");
}

// ------------------------------------------------------------ reader

TEST(JsonReader, IntegersClassifiedByHowTheyAreWritten) {
  struct Case {
    std::string text;
    Kind kind;
    std::string compact;  // how it is written back
  };
  const Case cases[] = {
      {"0", Kind::UInt, "0"},
      {"7", Kind::UInt, "7"},
      {"-5", Kind::Int, "-5"},
      {"340282366920938463463374607431768211455", Kind::UInt, "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", Kind::Double, "3.402823669209385e38"},
      {"-170141183460469231731687303715884105728", Kind::Int, "-170141183460469231731687303715884105728"},
      {"-170141183460469231731687303715884105729", Kind::Double, "-1.7014118346046923e38"},
      {"0000", Kind::Null, ""},  // leading zeros are refused (see below)
      {"-0", Kind::Double, "-0.0"},  // keeps its sign
      {"1.0", Kind::Double, "1.0"},
      {"1e2", Kind::Double, "100.0"},
      {"1E-2", Kind::Double, "0.01"},
      {"-1e-400", Kind::Double, "-0.0"},  // underflow rounds to zero
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // Kind::Null serves as the mark for text that must be refused; no row here expects a real
    // null.
    if (c.kind == Kind::Null) {
      EXPECT_FALSE(r.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(*r), c.compact) << c.text;
  }
  EXPECT_EQ(parse("340282366920938463463374607431768211455")->as_u128(), kU128Max);
  EXPECT_EQ(parse("-170141183460469231731687303715884105728")->as_i128(), kI128Min);
  // Comparing with 0.0 could not tell the two zeros apart, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit(*parse("-0")->as_double()));
}

// A document re-written from its parsed form with every number as it was
// written: integers exact, every other number kept as its text.
TEST(JsonReader, NumberTextsKeptAsWritten) {
  ParseOptions keep;
  keep.keep_number_text = true;
  // The fifth number is 2^64, too large for 64 bits but still an exact integer, so it needs no
  // kept text. The nested object shows that the option reaches every depth.
  const auto v = parse(R"([1.50, 1e400, -0, 2.5E-3, 18446744073709551616, 3, {"a": -7.0}])", keep);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(to_compact(*v), R"([1.50,1e400,-0,2.5E-3,18446744073709551616,3,{"a":-7.0}])");
  EXPECT_EQ((*v->as_array())[0].kind(), Kind::NumberText);
  // A kept text can still be asked for its numeric value, and the trailing zero of 1.50 matters
  // only for writing.
  EXPECT_EQ((*v->as_array())[0].as_double(), 1.5);
  // Code that switches on the kind still meets UInt for plain integers with this option on.
  EXPECT_EQ((*v->as_array())[5].kind(), Kind::UInt);
  EXPECT_FALSE(parse("1e400"));  // without the option: out of range
  // The option changes how a number is stored, not the grammar, so the leading zero is refused as
  // before.
  EXPECT_FALSE(parse("[01.5]", keep));
  EXPECT_EQ(to_compact(*number_text("0.10")), "0.10");
  // number_text takes one whole number and nothing around it; even the white space that parse
  // skips is refused.
  for (const char* bad : {"", " 1", "1 ", "1.", "+1", "[1]", "x"}) EXPECT_FALSE(number_text(bad)) << bad;
}

// The column counts the bytes of the line up to and including the one that proved the text wrong,
// starting at 1. In "[1 2]" that byte is the 2, the fourth. When the input ends too early the
// column is the number of bytes on the last line, so "[1" gives 2. What was being read chooses the
// message: "[1" still lacks its bracket and reports a list, but "[1," is waiting for a value.
TEST(JsonReader, ErrorsOnOneLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1ex]", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1.5e99999", "number out of range at line 1 column 10"},
      {"1x", "trailing characters at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

// The line number rises with each line feed and the column starts again from 0. Input that ends
// right after a line feed is therefore reported at column 0 of the next line. A carriage return
// does not start a line of its own.
TEST(JsonReader, ErrorPositionsOnSeveralLines) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n  1,\n  2\n", "EOF while parsing a list at line 4 column 0"},
      {"{\n  \"a\": [1, 2,, 3]\n}", "expected value at line 2 column 14"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      // The line feed is the offending byte: counted, so the place is the next line's start.
      {"[\"ab\ncd\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\r\n  \"k\": \"\\q\"\r\n}", "invalid escape at line 2 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;

  const auto r = parse("[\n  1,\n  x]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "expected value");
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().column, 3u);
  // The offset counts from the start of the text and includes the offending byte: the first two
  // lines take 2 + 5 = 7 bytes, then come two spaces and the x, giving 10.
  EXPECT_EQ(r.error().offset, 10u);
}

TEST(JsonReader, EndPositionOfTheRootValue) {
  // Readers that find a member missing report the place where the object ended.
  const std::string text = "{\n  \"public_key\": \"ab\"\n}\n\n";
  ASSERT_TRUE(parse(text).has_value());
  EXPECT_EQ(end_position(text), (Position{3, 1}));
  EXPECT_EQ(end_position("{}"), (Position{1, 2}));
  EXPECT_EQ(position_at("ab\ncd", 3), (Position{2, 0}));
  // An offset beyond the text is cut back to its length, here 5, instead of reading past the end.
  EXPECT_EQ(position_at("ab\ncd", 99), (Position{2, 2}));
}

// By default a repeated key is accepted, and strict mode turns it into an error that also carries
// the key. The column is 16 because the second "a" takes bytes 14 to 16 and the closing quote is
// the last one read.
TEST(JsonReader, DuplicateMembers) {
  const std::string text = R"({"a":1,"b":2,"a":3})";
  // Default: the last value wins, in the place of the first.
  auto r = parse(text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_compact(*r), R"({"a":3,"b":2})");

  ParseOptions strict;
  strict.reject_duplicate_members = true;
  auto s = parse(text, strict);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().to_string(), "duplicate member `a` at line 1 column 16");
  // The key has a field of its own, so a caller can recognise this error without searching the
  // message.
  EXPECT_EQ(s.error().duplicate_key, "a");

  // Keys are compared after unescaping, in nested objects too, and across lines.
  EXPECT_EQ(error_of("[{\"x\":{\"ab\":1,\n\"a\\u0062\":2}}]", strict), "duplicate member `ab` at line 2 column 9");
  // The place is after the key and the white space that follows it.
  EXPECT_EQ(error_of("{\"a\":1,\"a\" \t: 2}", strict), "duplicate member `a` at line 1 column 12");
  // The same key in different objects is no duplicate.
  EXPECT_TRUE(parse(R"([{"a":1},{"a":2,"b":{"a":3}}])", strict).has_value());
  // A non-duplicate error is not marked as one.
  EXPECT_FALSE(parse("{\"a\" 1}", strict).error().duplicate_key.has_value());
}

TEST(JsonReader, DepthLimit) {
  // Builds depth containers around a single 0. The scalar does not count as a level, which is why
  // a depth of 128 still passes.
  auto nested = [](std::size_t depth, char open, char close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) {
      s += open;
      if (open == '{') s += "\"k\":";
    }
    s += "0";
    s.append(depth, close);
    return s;
  };
  EXPECT_TRUE(parse(nested(128, '[', ']')).has_value());
  EXPECT_TRUE(parse(nested(128, '{', '}')).has_value());
  EXPECT_EQ(error_of(nested(129, '[', ']')), "recursion limit exceeded at line 1 column 129");
  // Each object level puts five bytes in front of the next, the brace and "k": with its quotes, so
  // brace 129 stands at 128 * 5 + 1 = 641.
  EXPECT_EQ(error_of(nested(129, '{', '}')), "recursion limit exceeded at line 1 column 641");
  // Deep input far past the limit is refused without exhausting the stack.
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");

  ParseOptions shallow;
  shallow.max_depth = 2;
  // The limit applies to containers open at the same time. The inner array is closed before the
  // object opens, so the depth reaches 2 and not 3.
  EXPECT_TRUE(parse("[[1],{}]", shallow).has_value());
  EXPECT_EQ(error_of("[[[1]]]", shallow), "recursion limit exceeded at line 1 column 3");
}

// Columns count bytes, not characters, and a bad sequence is reported at the byte that breaks it.
// 0xC0 can never begin a sequence and fails at once in column 2, whereas 0xED is a valid start and
// the 0xA0 after it is at fault, in column 3. A sequence cut short by the closing quote is blamed
// on the quote, but one cut short by the end of the text is reported as an unfinished string.
TEST(JsonReader, Utf8AndByteOrderMark) {
  struct Case {
    std::string text;
    std::string want;  // the decoded value's compact form, or the error
  };
  const Case cases[] = {
      {"\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\"", "parsed: \"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\""},
      {R"("\u20ac\ud83d\ude00\u00E9\/")", "parsed: \"\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9/\""},
      {R"("\u0000")", "parsed: \"\\u0000\""},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},         // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},     // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"}, // beyond U+10FFFF
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},         // cut short
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},             // lone continuation
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
      {"[\xC3\xA9]", "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

TEST(JsonReader, LongStringsWithEscapesAndNonAscii) {
  // Runs longer than a machine word, with the special byte at every offset.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string plain(20, 'a');
    std::string escaped = plain;
    // Two characters go in, a backslash and an n, and must come out as the single line feed
    // inserted into want.
    escaped.insert(at, "\\n");
    auto r = parse("\"" + escaped + "\"");
    ASSERT_TRUE(r.has_value());
    std::string want = plain;
    want.insert(at, "\n");
    EXPECT_EQ(*r->as_string(), want);

    std::string control = plain;
    // The byte replaces a letter instead of being inserted, so the string keeps its 20 characters.
    control[at] = '\x01';
    // The opening quote takes column 1, so index 0 is column 2; a control byte at index 7 is
    // reported in column 9.
    EXPECT_EQ(error_of("\"" + control + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2));
    std::string quoted = plain;
    // Both bytes of the character go in together, so as the offset moves the pair also lands
    // across a word boundary.
    quoted.insert(at, "\xC3\xA9");
    EXPECT_EQ(*parse("\"" + quoted + "\"")->as_string(), quoted);
  }
}

// ------------------------------------------------------------ values and objects

TEST(JsonObject, ReplaceKeepsPlace) {
  Object o;
  o.set("a", Value(1));
  o.set("b", Value(2));
  o.set("c", Value(3));
  // Setting an existing key may change the type of its value, yet the member stays between a and
  // c.
  o.set("b", Value("two"));
  // The bare subscript is the whole test step: a lookup through operator[] adds the missing key,
  // so code that must not change the object should use find or contains.
  o["d"];  // absent: appended as null
  o["a"] = Value(false);
  EXPECT_EQ(to_compact(Value(o)), R"({"a":false,"b":"two","c":3,"d":null})");
  EXPECT_EQ(o.size(), 4u);
  EXPECT_TRUE(o.contains("d"));
  // Asking for a missing key this way reports false and adds nothing; the size was checked just
  // before.
  EXPECT_FALSE(o.contains("e"));
}

TEST(JsonObject, LookupAfterManyInserts) {
  // Thousands of keys test lookup well beyond the size at which a short scan would do, and
  // replacing every other one shows that an update neither moves a member nor adds a second.
  Object o;
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) o.set("key" + std::to_string(i), Value(i));
  for (int i = 0; i < kCount; i += 2) o.set("key" + std::to_string(i), Value(-i));  // replaced in place
  ASSERT_EQ(o.size(), static_cast<std::size_t>(kCount));
  // The copy is taken before the move, as the source is not to be relied on afterwards. Both
  // results then go through the same checks, because lookup has to work in each of them
  // independently.
  const Object copy = o;
  Object moved = std::move(o);
  // The cast gives both list elements the same pointer type; with one const and one non-const
  // pointer the list type could not be deduced.
  for (const Object* obj : {&copy, static_cast<const Object*>(&moved)}) {
    for (int i = 0; i < kCount; ++i) {
      const Value* v = obj->find("key" + std::to_string(i));
      ASSERT_NE(v, nullptr) << i;
      // Even keys were replaced by their negative, so key4 holds -4 and key5 still holds 5.
      EXPECT_EQ(v->as_i64(), i % 2 == 0 ? -i : i);
      EXPECT_EQ(obj->members()[static_cast<std::size_t>(i)].first, "key" + std::to_string(i));
    }
    // A shared prefix is not a match, and neither is the first number past the last key.
    EXPECT_EQ(obj->find("key"), nullptr);
    EXPECT_EQ(obj->find("key5000"), nullptr);
  }
  // Equality follows the members and their order.
  EXPECT_EQ(copy, moved);
  Object ab, ba;
  ab.set("a", Value(1));
  ab.set("b", Value(2));
  ba.set("b", Value(2));
  ba.set("a", Value(1));
  EXPECT_NE(ab, ba);
}

// An accessor gives an empty result when the kind does not fit or the number is out of range for
// the type asked for; it does not wrap or round to make it fit.
TEST(JsonValue, CheckedAccessors) {
  EXPECT_EQ(Value(5).as_u64(), 5u);
  EXPECT_EQ(Value(-5).as_u64(), std::nullopt);
  EXPECT_EQ(Value(-5).as_i64(), -5);
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
  EXPECT_EQ(Value(kU128Max).as_u64(), std::nullopt);
  EXPECT_EQ(Value(kU128Max).as_i128(), std::nullopt);
  EXPECT_EQ(Value(kU128Max).as_u128(), kU128Max);
  // A double is not read as an integer even when it is whole. The other direction is allowed, as
  // the next line shows with 3.
  EXPECT_EQ(Value(2.0).as_u64(), std::nullopt);
  EXPECT_EQ(Value(3).as_double(), 3.0);
  EXPECT_EQ(Value("3").as_double(), std::nullopt);
  EXPECT_EQ(Value(true).as_bool(), true);
  EXPECT_EQ(Value(nullptr).as_bool(), std::nullopt);
  // Strings are handed out by pointer, so a mismatch is a null pointer here and must be checked
  // before it is dereferenced.
  EXPECT_EQ(Value(1).as_string(), nullptr);
  // A non-negative Int is a UInt, so equal numbers compare equal.
  EXPECT_EQ(Value(static_cast<i128>(7)), Value(7u));
  EXPECT_EQ(Value(static_cast<i128>(7)).kind(), Kind::UInt);
}

}  // namespace
}  // namespace tarnwickfell::base::json
