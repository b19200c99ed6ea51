// Hex writing and reading with the system's exact failure texts.
#include "base/hex.hpp"

#include <fmt/format.h>

#include <array>

namespace tarnwickfell::base {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns 0 to 15 for a digit of either case, else -1; decode_chars relies on that value being
// negative.
constexpr int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Handles code points below 0x800 only, which covers the single byte values passed here: 0xE9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// nibble() for every byte, -1 for a byte that is no hex digit.
constexpr std::array<std::int8_t, 256> kNibbles = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<std::int8_t>(nibble(static_cast<unsigned char>(c)));
  return table;
}();

// The text must have even length and out must hold half as many bytes; both callers ensure this.
// On failure out has already been overwritten.
std::expected<void, std::string> decode_chars(std::string_view text, std::uint8_t* out) {
  // Valid text (the common case, signatures of 1,332 digits) in one pass
  // without branches; the digit-by-digit loop below finds the first fault.
  int faults = 0;
  // Written as i + 1 < size so that empty text does not wrap around.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = kNibbles[static_cast<unsigned char>(text[i])];
    const int lo = kNibbles[static_cast<unsigned char>(text[i + 1])];
    // -1 has every bit set, so a single bad digit makes faults negative for good, while values 0
    // to 15 never touch the sign bit.
    faults |= hi | lo;
    // "3f" gives 3 << 4 | 15 = 0x3F. A bad digit stores a meaningless byte here, which the error
    // return tells the caller to ignore.
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
  }
  if (faults >= 0) return {};
  // Goes in text order, high digit first, so the position reported is that of the leftmost fault.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(static_cast<unsigned char>(text[i]));
    if (hi < 0) return std::unexpected(invalid_hex_character_text(static_cast<unsigned char>(text[i]), i));
    int lo = nibble(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0)
      return std::unexpected(invalid_hex_character_text(static_cast<unsigned char>(text[i + 1]), i + 1));
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

}  // namespace

std::string hex_lower(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0xAF is written as "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) { return hex_lower(as_bytes(bytes)); }

// The offending byte is shown as the character with that code point, quoted
// and escaped the way a character literal is written.
std::string invalid_hex_character_text(unsigned char c, std::size_t position) {
  std::string shown;
  switch (c) {
    case '\0': shown = "\\0"; break;
    case '\t': shown = "\\t"; break;
    case '\n': shown = "\\n"; break;
    case '\r': shown = "\\r"; break;
    case '\'': shown = "\\'"; break;
    case '\\': shown = "\\\\"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD) {
        shown = fmt::format("\\u{{{:x}}}", c);
      } else {
        // Only one byte is looked at, so a multi-byte character in the input is reported by its
        // first byte alone: C3 A9 is shown as the character U+00C3.
        append_utf8(shown, c);
      }
  }
  return fmt::format("Invalid character '{}' at position {}", shown, position);
}

std::expected<Bytes, std::string> hex_decode(std::string_view text) {
  // Checked first because decode_chars reads digits in pairs. Empty text passes and gives empty
  // bytes.
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  Bytes out(text.size() / 2);
  if (auto r = decode_chars(text, out.data()); !r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  // Reached only for even lengths, so 63 digits for a 32-byte target are reported as odd, not as a
  // wrong length.
  if (text.size() / 2 != out.size()) return std::unexpected(std::string("Invalid string length"));
  return decode_chars(text, out.data());
}

// Builds the number from the first digit of each group of four; the other 48 digits are neither
// used nor checked. A hash starting "1abc2def" gives a result whose top byte is 0x12.
std::expected<std::uint64_t, std::string> hash_hex_to_u64(std::string_view hash_text) {
  if (hash_text.size() != 64) return std::unexpected(std::string("Invalid hash length. Must be 64 characters."));
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 64; i += 4) {
    int n = nibble(static_cast<unsigned char>(hash_text[i]));
    if (n < 0) return std::unexpected(std::string("Failed to convert to u64."));
    // Sixteen digits of 4 bits fill the 64 bits exactly, so nothing is shifted out.
    value = (value << 4) | static_cast<std::uint64_t>(n);
  }
  return value;
}

}  // namespace tarnwickfell::base
