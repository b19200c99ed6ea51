// Skein 1.3 hashing: Skein-256 with a 256-bit output (Threefish-256 state) and
// Skein-512 with a 512-bit output (Threefish-512 state), plain hashing with the
// standard configuration block (schema "SHA3", version 1), no key, no tree.
// Skein-512-256 is a different function and is not offered.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::chain::crypto {

using Digest256 = std::array<std::uint8_t, 32>;
using Digest512 = std::array<std::uint8_t, 64>;

// Streaming forms, for inputs too large to hold (a tool hashes whole files).
class Skein256 {
 public:
  Skein256();
  void update(base::ByteView data);
  Digest256 finish();  // the object must not be used afterwards

 private:
  std::uint64_t chain_[4];
  std::uint64_t tweak_[2];
  std::uint8_t buffer_[32];
  std::size_t buffered_;
};

class Skein512 {
 public:
  Skein512();
  void update(base::ByteView data);
  Digest512 finish();

 private:
  std::uint64_t chain_[8];
  std::uint64_t tweak_[2];
  std::uint8_t buffer_[64];
  std::size_t buffered_;
};

Digest256 skein256(base::ByteView data);
Digest512 skein512(base::ByteView data);

// Skein-256 as 64 lowercase hex digits: the transaction, block and key hash.
std::string skein_hex(base::ByteView data);
inline std::string skein_hex(std::string_view text) { return skein_hex(base::as_bytes(text)); }

}  // namespace tarnwickfell::chain::crypto
