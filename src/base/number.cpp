// Decimal printing of 128-bit integers.
#include "base/number.hpp"

#include <charconv>
#include <cstring>

namespace tarnwickfell::base {

char* write_decimal(char* out, u128 v) {
  constexpr std::uint64_t kTen19 = 10'000'000'000'000'000'000u;
  if (v <= UINT64_MAX) return std::to_chars(out, out + 20, static_cast<std::uint64_t>(v)).ptr;
  // Up to three parts of at most 19 digits, the lower ones zero-padded: two
  // 128-bit divisions instead of one per digit.
  std::uint64_t parts[2];
  int n = 0;
  while (v > UINT64_MAX) {
    parts[n++] = static_cast<std::uint64_t>(v % kTen19);
    v /= kTen19;
  }
  out = std::to_chars(out, out + 20, static_cast<std::uint64_t>(v)).ptr;
  while (n > 0) {
    char buf[19];
    const char* end = std::to_chars(buf, buf + sizeof buf, parts[--n]).ptr;
    const auto len = static_cast<std::size_t>(end - buf);
    std::memset(out, '0', sizeof buf - len);
    std::memcpy(out + sizeof buf - len, buf, len);
    out += sizeof buf;
  }
  return out;
}

std::string to_decimal(u128 v) {
  char buf[kMaxU128Digits];
  return std::string(buf, write_decimal(buf, v));
}

std::string to_decimal(i128 v) {
  if (v >= 0) return to_decimal(static_cast<u128>(v));
  return "-" + to_decimal(static_cast<u128>(0) - static_cast<u128>(v));
}

}  // namespace tarnwickfell::base
