// The settings file's INI dialect: comments, quotes, escapes, duplicates and
// the positions of parse errors.
#include "config/ini.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::config {
namespace {

struct ValueCase {
  std::string name;
  std::string text;
  std::string section;
  std::string key;
  std::optional<std::string> value;  // nullopt: the key is absent
};

class IniValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(IniValueTest, ReadsValue) {
  const auto& c = GetParam();
  auto doc = parse_ini(c.text);
  ASSERT_TRUE(doc) << doc.error();
  const IniSection* s = doc->section(c.section);
  const std::string* v = s ? s->get(c.key) : nullptr;
  if (c.value) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, *c.value);
  } else {
    EXPECT_EQ(v, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, IniValueTest,
    testing::Values(
        ValueCase{"Equals", "[S]\nk=v\n", "S", "k", "v"},
        ValueCase{"Colon", "[S]\nk: v\n", "S", "k", "v"},
        ValueCase{"BlanksTrimmed", "[ S ]\n  k \t=  v w  \n", "S", "k", "v w"},
        ValueCase{"SemicolonInValue", "[S]\nk = a ; b # c\n", "S", "k", "a ; b # c"},
        ValueCase{"CommentLines", "; c\n# c\n[S]\n;k=x\nk=v\n", "S", "k", "v"},
        ValueCase{"EmptyValue", "[S]\nk =\n", "S", "k", ""},
        ValueCase{"EmptyValueAtEnd", "[S]\nk =", "S", "k", ""},
        ValueCase{"DoubleQuotes", "[S]\nk = \"  a b  \"\n", "S", "k", "  a b  "},
        ValueCase{"SingleQuotes", "[S]\nk = 'x;y'\n", "S", "k", "x;y"},
        ValueCase{"TextAfterQuote", "[S]\nk = \"a\" b  \n", "S", "k", "a b"},
        ValueCase{"Escapes", "[S]\nk = a\\tb\\nc\\0d\n", "S", "k", std::string("a\tb\nc\0d", 7)},
        ValueCase{"HexEscape", "[S]\nk = \\x00e9\\x20AC\n", "S", "k", "\xC3\xA9\xE2\x82\xAC"},
        ValueCase{"SingleBackslashDisappears", "[S]\nk = C:\\data\n", "S", "k", "C:data"},
        ValueCase{"DoubledBackslash", "[S]\nk = C:\\\\data\n", "S", "k", "C:\\data"},
        ValueCase{"LineContinuation", "[S]\nk = a\\\nb\nj = c\n", "S", "k", "ab"},
        ValueCase{"CrLf", "[S]\r\nk = v\r\nj = w\r\n", "S", "j", "w"},
        ValueCase{"EscapeInKey", "[S]\nk\\=x = v\n", "S", "k=x", "v"},
        ValueCase{"FirstDuplicateWins", "[S]\nk = 1\nk = 2\n", "S", "k", "1"},
        ValueCase{"RepeatedSectionContinues", "[S]\na = 1\n[T]\n[S]\nb = 2\n", "S", "b", "2"},
        ValueCase{"CaseSensitiveKey", "[S]\nK = v\n", "S", "k", std::nullopt},
        ValueCase{"CaseSensitiveSection", "[s]\nk = v\n", "S", "k", std::nullopt},
        ValueCase{"BeforeFirstSection", "k = v\n[S]\n", "", "k", "v"},
        ValueCase{"EntryAfterHeaderOnSameLine", "[S] k = v\n", "S", "k", "v"},
        // Invalid UTF-8 at the end of the text is kept as it is, never read past.
        ValueCase{"InvalidBytesAtTheEnd", "k=" + std::string(30, '\xFF'), "", "k", std::string(30, '\xFF')}),
    [](const auto& info) { return info.param.name; });

TEST(IniTest, KeepsEveryEntryInFileOrder) {
  auto doc = parse_ini("[P]\nb = 1\na = 2\nb = 3\n");
  ASSERT_TRUE(doc);
  const auto& e = doc->section("P")->entries;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].key + e[0].value + e[1].key + e[1].value + e[2].key + e[2].value, "b1a2b3");
}

struct ErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

class IniErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(IniErrorTest, ReportsPositionAndText) {
  auto doc = parse_ini(GetParam().text);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, IniErrorTest,
    testing::Values(ErrorCase{"IndentedComment", "[S]\n  ; note\n", "2:3 doesn't support inline comment"},
                    ErrorCase{"CommentAfterHeader", "[S] # note\n", "1:5 doesn't support inline comment"},
                    ErrorCase{"MissingKeyEquals", "[S]\n= v\n", "2:1 missing key"},
                    ErrorCase{"MissingKeyColon", "[S]\nk = 1\n  : v\n", "3:3 missing key"},
                    ErrorCase{"BadHexDigits", "[S]\nk = \\xZZZZ\n", "2:5 unknown character in \\xHH form"},
                    ErrorCase{"SurrogateHex", "[S]\nk = \\xD800\n", "2:5 unknown character in \\xHH form"},
                    ErrorCase{"ShortHex", "[S]\nk = \\x12", "2:5 unknown character in \\xHH form"},
                    ErrorCase{"ColumnCountsCharacters", "[S]\n\xC3\xA9\xC3\xA9 = \\xQ\n",
                              "2:6 unknown character in \\xHH form"},
                    ErrorCase{"KeyWithoutSeparator", "[S]\nlonely\n", "2:1 missing \"=\" or \":\" after key"},
                    ErrorCase{"UnclosedSection", "[S\nk = v\n", "1:1 missing \"]\" after section name"},
                    ErrorCase{"UnclosedQuote", "[S]\nk = \"abc\n", "2:5 missing closing quote"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwickfell::config

namespace tarnwickfell::config {
namespace {

// Values written by ini_value_text read back exactly, whatever they hold.
TEST(IniTest, WrittenValuesReadBackUnchanged) {
  const std::vector<std::string> values = {
      "plain_value-1.2:3/x", "it's", "\"quoted\"", "back\\slash", "\\", " lead", "trail ", "  ", "",
      "semi;colon # hash",   "tab\there", "line\nbreak\r", std::string("nul\0byte", 8), "\x7f", "ünïcode\u00a0",
      "$tw$ 'x' \"y\" \\z", "'",  "=", "[section]",
  };
  for (const std::string& value : values) {
    const std::string text = ini_value_text(value);
    auto doc = parse_ini("[s]\nkey = " + text + "\nnext = 1\n");
    ASSERT_TRUE(doc) << text << ": " << doc.error();
    const std::string* read = doc->section("s")->get("key");
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(*read, value) << text;
    EXPECT_EQ(*doc->section("s")->get("next"), "1") << text;
  }
  EXPECT_EQ(ini_value_text("tarnwickfell_db"), "tarnwickfell_db");  // plain values stay as typed
}

}  // namespace
}  // namespace tarnwickfell::config
