// Hex text of byte strings: lowercase writing, case-blind strict reading.
// Reading checks the length first ("Odd number of digits"), then, for fixed
// outputs, the decoded size ("Invalid string length"), then every character
// ("Invalid character 'x' at position N", N the zero-based byte position).
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwickfell::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Two lowercase digits per byte, high nibble first.
std::string hex_lower(ByteView bytes);
inline std::string to_hex(ByteView bytes) { return hex_lower(bytes); }
std::string hex_lower(std::string_view bytes);

std::expected<Bytes, std::string> hex_decode(std::string_view text);

// Decodes exactly out.size() bytes into out.
std::expected<void, std::string> hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

// The text of the invalid-character failure for byte `c` at `position`.
std::string invalid_hex_character_text(unsigned char c, std::size_t position);

// A block hash text reduced to a u64 from its characters 0, 4, 8, ... 60.
std::expected<std::uint64_t, std::string> hash_hex_to_u64(std::string_view hash_text);

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace tarnwickfell::base
