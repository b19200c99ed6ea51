// Decimal integers of every width, 128 bits included, never through double.
// Parsing is strict: an optional leading '+' (or '-' for signed types), then
// ASCII digits only; failures carry the standard texts below.
#pragma once
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/bytes.hpp"

namespace tarnwickfell::base {

inline constexpr std::string_view kParseEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kParseInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kParseTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kParseTooSmall = "number too small to fit in target type";

// At most 39 digits (40 with a sign) are written.
inline constexpr std::size_t kMaxU128Digits = 39;
// Writes the decimal digits of `v` at `out` and returns the end; `out` must
// have room for kMaxU128Digits characters.
char* write_decimal(char* out, u128 v);

std::string to_decimal(u128 v);
std::string to_decimal(i128 v);
inline std::string to_decimal(std::uint64_t v) { return to_decimal(static_cast<u128>(v)); }
inline std::string to_decimal(std::int64_t v) { return to_decimal(static_cast<i128>(v)); }

template <LeInteger T>
std::expected<T, std::string> parse_integer(std::string_view text) {
  constexpr bool is_signed = std::is_same_v<T, i128> || std::is_signed_v<T>;
  using U = std::conditional_t<std::is_same_v<T, i128> || std::is_same_v<T, u128>, u128, std::uint64_t>;
  if (text.empty()) return std::unexpected(std::string(kParseEmpty));
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    if (negative && !is_signed) return std::unexpected(std::string(kParseInvalidDigit));
    i = 1;
    if (text.size() == 1) return std::unexpected(std::string(kParseInvalidDigit));
  }
  // Magnitude limit: max for positive, |min| for negative.
  U limit;
  if constexpr (std::is_same_v<T, u128>) {
    limit = ~static_cast<u128>(0);
  } else if constexpr (std::is_same_v<T, i128>) {
    limit = (static_cast<u128>(1) << 127) - (negative ? 0 : 1);
  } else if constexpr (is_signed) {
    limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  } else {
    limit = static_cast<U>(std::numeric_limits<T>::max());
  }
  // Digits are taken left to right; the first fault met decides the text.
  U value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::unexpected(std::string(kParseInvalidDigit));
    U d = static_cast<U>(c - '0');
    if (value > (limit - d) / 10) return std::unexpected(std::string(negative ? kParseTooSmall : kParseTooLarge));
    value = value * 10 + d;
  }
  if constexpr (is_signed) {
    if (negative) return static_cast<T>(static_cast<U>(0) - value);
  }
  return static_cast<T>(value);
}

}  // namespace tarnwickfell::base
