#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarnwickfell::base {
namespace {

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true}, {"plain", true}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
      {"\xFF", false}, {"\xC0\x80", false},          // overlong NUL
      {"\xED\xA0\x80", false},                       // surrogate
      {"\xF4\x90\x80\x80", false},                   // above U+10FFFF
      {"\xE2\x82", false},                           // truncated
      {"\x80", false},                               // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << hex_lower(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  // The classic example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
  EXPECT_EQ(utf8_lossy("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy("ok\xE2\x82"), "ok\uFFFD");
}

TEST(Utf8, FieldToStringKeepsPaddingOrSubstitutes) {
  const std::string padded = "VEKT           ";
  EXPECT_EQ(utf8_field_to_string(as_bytes(padded)), padded);
  const std::string bad = "\xFF              ";
  EXPECT_EQ(utf8_field_to_string(as_bytes(bad)), "Invalid UTF-8 Data");
}

TEST(Utf8, ScalarsTrimAndLowercase) {
  EXPECT_EQ(utf8_scalar_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  // U+3000 ideographic space and U+0085 next line are White_Space; U+200B is not.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t x y\xC2\x85\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(to_lowercase("ABC\xC3\x89"), "abc\xC3\xA9");
  EXPECT_EQ(to_lowercase("\xC4\xB0"), "i\xCC\x87");  // U+0130 maps to two characters
}

// Each input is a view cut from a longer buffer, so a read past the view's end
// would see the bytes that complete the sequence.
TEST(Utf8, NextNeverReadsPastTheText) {
  struct Case {
    std::string buffer;
    std::size_t size;  // the view: buffer[0, size)
    std::size_t pos;
    char32_t scalar;
    std::size_t next;
  };
  const Case cases[] = {
      {"a", 1, 0, U'a', 1},
      {"\xC3\xA9", 2, 0, 0xE9, 2},
      {"\xF0\x9F\x98\x80", 4, 0, 0x1F600, 4},
      {"\xC3\xA9", 1, 0, kReplacementCharacter, 1},              // two-byte sequence cut after its lead
      {"x\xE2\x82\xAC", 3, 1, kReplacementCharacter, 3},         // three-byte sequence cut short
      {"\xF0\x9F\x98\x80", 3, 0, kReplacementCharacter, 3},     // four-byte sequence cut short
      {"\xFF\x80\x80\x80", 4, 0, kReplacementCharacter, 1},     // no lead byte
      {"\x80\x80", 2, 0, kReplacementCharacter, 1},               // lone continuation
      {"\xE2(\x80", 3, 0, kReplacementCharacter, 1},              // lead byte without its continuation
      {"ab", 2, 2, kReplacementCharacter, 2},                     // at the end
      {"ab", 1, 5, kReplacementCharacter, 1},                     // past the end
  };
  for (const Case& c : cases) {
    const std::string_view text(c.buffer.data(), c.size);
    std::size_t pos = c.pos;
    EXPECT_EQ(utf8_next(text, pos), c.scalar) << hex_lower(c.buffer) << " @" << c.pos;
    EXPECT_EQ(pos, c.next) << hex_lower(c.buffer) << " @" << c.pos;
  }
}

TEST(Utf8, TrimSeesOnlyItsOwnBytes) {
  // U+2003 em space, cut from the view after two of its three bytes.
  const std::string buffer = "x\xE2\x80\x83";
  EXPECT_EQ(trim_white_space(std::string_view(buffer.data(), 3)), "x\xE2\x80");
  EXPECT_EQ(trim_white_space(buffer), "x");
  const std::string invalid(30, '\xFF');
  EXPECT_EQ(trim_white_space(invalid), invalid);
  EXPECT_EQ(trim_white_space(" \xC3"), "\xC3");
}

// White space and lowercasing answer ASCII without ICU: for every ASCII code
// point the answer is ICU's own, alone and beside non-ASCII text.
TEST(Utf8, AsciiAnswersAreIcus) {
  const auto icu_lower = [](std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  std::string every_ascii;
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    EXPECT_EQ(is_white_space(cp), static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE)))
        << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    const std::string one(1, static_cast<char>(cp));
    EXPECT_EQ(to_lowercase(one), icu_lower(one)) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    every_ascii += static_cast<char>(cp);
  }
  // Trimming around text that ICU still judges: NEL and NBSP are white space,
  // the Turkish dotted capital I lowercases to two code points.
  const std::string texts[] = {every_ascii, " \t VEKT \r\n", "\xC2\x85 VekT\xC2\xA0", "\xC4\xB0STANBUL", "Ab\xFF"};
  for (const std::string& text : texts) EXPECT_EQ(to_lowercase(text), icu_lower(text)) << hex_lower(text);
  EXPECT_EQ(trim_white_space(" \t VEKT \r\n"), "VEKT");
  EXPECT_EQ(trim_white_space("\xC2\x85 VekT\xC2\xA0"), "VekT");
  EXPECT_EQ(trim_white_space("\x0B\x1FX\x1C\x0C"), "\x1FX\x1C");  // U+001C..U+001F are no white space
}

}  // namespace
}  // namespace tarnwickfell::base
