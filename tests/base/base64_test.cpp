// Strict Base64: RFC 4648 vectors both ways, and the refusals with their texts.
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::base {
namespace {

TEST(Base64, Rfc4648VectorsRoundTrip) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(as_chars(*decoded), plain);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 250; n <= 256; ++n) {
    Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, part);
  }
  EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RefusalsCarryTheDecoderTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v\n", "Invalid symbol 10, offset 4."},        // trailing line break
      {"Zm9v\nZm9v", "Invalid symbol 10, offset 4."},    // line break inside
      {"Zm9v\nZm9vYmF\n", "Invalid symbol 10, offset 12."},  // a stray last character is seen first
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9", "Invalid padding"},                         // missing padding
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY===", "Invalid symbol 61, offset 5."},        // padding after one symbol
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 61, offset 2."},            // a symbol after padding
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},        // padding before the last quad
      {"Zh==", "Invalid last symbol 104, offset 1."},      // non-zero spare bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF-", "Invalid symbol 45, offset 7."},        // URL-safe alphabet refused
      {"Zm9vYm_y", "Invalid symbol 95, offset 6."},
  };
  for (auto [text, error] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

}  // namespace
}  // namespace tarnwickfell::base
