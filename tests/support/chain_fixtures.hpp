// Small hand-made chain values for codec tests: short addresses built byte by
// byte (20 bytes, 0x2E, network byte 2) with their texts, and a signature-shaped
// 666-byte field.
#pragma once
#include <cstdint>
#include <string>

#include "base/hex.hpp"

namespace tarnwickfell::test {

// 20 bytes seed, seed+1, ... then '.' and the test network byte.
inline base::Bytes address_bytes(std::uint8_t seed) {
  base::Bytes b;
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<std::uint8_t>(seed + i));
  b.push_back(0x2E);
  b.push_back(0x02);
  return b;
}

inline std::string address_text(std::uint8_t seed) {
  base::Bytes b = address_bytes(seed);
  b.resize(20);
  return base::hex_lower(b) + ".vekt";
}

inline base::Bytes signature_bytes(std::uint8_t fill = 0x5A) {
  base::Bytes sig(666, fill);
  sig[0] = 0x39;
  return sig;
}

inline std::string repeat_hex(std::string_view pair, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += pair;
  return out;
}

}  // namespace tarnwickfell::test
