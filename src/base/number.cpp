// Decimal printing of 128-bit integers.
#include "base/number.hpp"

namespace tarnwickfell::base {

std::string to_decimal(u128 v) {
  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::string out(static_cast<std::size_t>(n), '0');
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = buf[n - 1 - i];
  return out;
}

std::string to_decimal(i128 v) {
  if (v >= 0) return to_decimal(static_cast<u128>(v));
  return "-" + to_decimal(static_cast<u128>(0) - static_cast<u128>(v));
}

}  // namespace tarnwickfell::base
