// Thin wrappers over OpenSSL 3 for the primitives the chain uses: AES-128-CBC
// with PKCS#7 padding, HMAC-SHA256 with a constant-time tag compare, SHA-256,
// RIPEMD-160 and the operating system's random source.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/hex.hpp"

namespace tarnwickfell::chain::crypto {

using Aes128Key = std::array<std::uint8_t, 16>;
using Aes128Iv = std::array<std::uint8_t, 16>;

std::expected<base::Bytes, std::string> aes128_cbc_encrypt(const Aes128Key& key, const Aes128Iv& iv,
                                                           base::ByteView plaintext);
// Fails on a ciphertext that is not a whole number of blocks or whose padding is wrong.
std::expected<base::Bytes, std::string> aes128_cbc_decrypt(const Aes128Key& key, const Aes128Iv& iv,
                                                           base::ByteView ciphertext);

std::array<std::uint8_t, 32> hmac_sha256(base::ByteView key, base::ByteView data);
// Equal lengths and equal bytes, compared in time independent of the contents.
bool constant_time_equal(base::ByteView a, base::ByteView b);

std::array<std::uint8_t, 32> sha256(base::ByteView data);
std::array<std::uint8_t, 20> ripemd160(base::ByteView data);

// Fills `out` from the OS random source; fails only when that source fails.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace tarnwickfell::chain::crypto
