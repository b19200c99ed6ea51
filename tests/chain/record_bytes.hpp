// Test support for the record codecs: bodies written byte by byte at the
// offsets of their fixed layouts, and the address and signature values
// the tables use.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::chain::test {

// A zero-filled body of a given length, written at explicit offsets.
class Body {
 public:
  explicit Body(std::size_t length) : bytes_(length, 0) {}

  Body& le(std::size_t offset, unsigned __int128 value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }
  Body& u8(std::size_t offset, std::uint8_t v) { return le(offset, v, 1); }
  Body& u16(std::size_t offset, std::uint16_t v) { return le(offset, v, 2); }
  Body& u32(std::size_t offset, std::uint32_t v) { return le(offset, v, 4); }
  Body& u64(std::size_t offset, std::uint64_t v) { return le(offset, v, 8); }
  Body& raw(std::size_t offset, base::ByteView b) {
    for (std::size_t i = 0; i < b.size(); ++i) bytes_.at(offset + i) = b[i];
    return *this;
  }
  Body& raw(std::size_t offset, std::string_view s) { return raw(offset, base::as_bytes(s)); }

  const base::Bytes& bytes() const { return bytes_; }
  base::Bytes& bytes() { return bytes_; }
  // The framed record: type code, then the body.
  base::Bytes framed(std::uint8_t type_code) const {
    base::Bytes out(1 + bytes_.size());
    out[0] = type_code;
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 1);
    return out;
  }

 private:
  base::Bytes bytes_;
};

// A short address whose 20 body bytes all equal `fill`, on the test network.
inline base::Bytes address_bytes(std::uint8_t fill) {
  base::Bytes b(20, fill);
  b.push_back(0x2E);
  b.push_back(0x02);
  return b;
}
inline std::string address_text(std::uint8_t fill) { return base::hex_lower(base::Bytes(20, fill)) + ".vekt"; }

// 22 bytes whose separator byte (index 20) is wrong.
inline base::Bytes broken_address_bytes() {
  base::Bytes b = address_bytes(0x33);
  b[20] = 0x2F;
  return b;
}

// 666 bytes of a recognisable pattern, and its hex text.
inline base::Bytes signature_bytes(std::uint8_t seed) {
  base::Bytes b(666);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}
inline std::string signature_hex(std::uint8_t seed) { return base::hex_lower(signature_bytes(seed)); }

inline base::Bytes hash_bytes(std::uint8_t seed) {
  base::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}
inline std::string hash_hex(std::uint8_t seed) { return base::hex_lower(hash_bytes(seed)); }

// Left-aligned text padded with spaces to `width`.
inline std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  out.resize(width, ' ');
  return out;
}

}  // namespace tarnwickfell::chain::test

#include <gtest/gtest.h>

#include "chain/block_transaction.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::chain::test {

// One row of a kind's golden table: the body decodes to `want` (by the
// kind's own decoder and by the dispatch), the record's unsigned form is
// `want_json` exactly, its hash is Skein-256 of that text, and the record
// encodes back to the framed body.
template <class Record, class Decode, class Encode, class Serialize, class Hash>
void expect_golden(const Body& body, std::uint8_t code, const Record& want, const std::string& want_json,
                   Decode decode, Encode encode, Serialize serialize, Hash hash) {
  auto decoded = decode(body.bytes(), code);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(*decoded == want);
  EXPECT_EQ(serialize(*decoded), want_json);
  EXPECT_EQ(hash(*decoded), crypto::skein_hex(want_json));
  auto encoded = encode(*decoded);
  if constexpr (requires { encoded.has_value(); }) {
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, body.framed(code));
  } else {
    EXPECT_EQ(encoded, body.framed(code));
  }

  auto dispatched = decode_transaction(code, body.bytes());
  ASSERT_TRUE(dispatched) << dispatched.error();
  ASSERT_TRUE(std::holds_alternative<Record>(*dispatched));
  EXPECT_TRUE(std::get<Record>(*dispatched) == want);
  EXPECT_EQ(type_code(transaction_kind(*dispatched)), code);
  EXPECT_EQ(transaction_hash(*dispatched), crypto::skein_hex(want_json));
  auto reencoded = encode_transaction(*dispatched);
  ASSERT_TRUE(reencoded) << reencoded.error();
  EXPECT_EQ(*reencoded, body.framed(code));
}

template <class T>
void expect_error(const std::expected<T, std::string>& result, std::string_view want, std::string_view name = "") {
  ASSERT_FALSE(result) << name;
  EXPECT_EQ(result.error(), want) << name;
}

// A body that must not decode, by the dispatch on its type code.
struct DecodeFailure {
  std::string name;
  std::uint8_t code;
  Body body;
  std::string want;
};
inline void expect_decode_failures(std::initializer_list<DecodeFailure> cases) {
  for (const DecodeFailure& c : cases) expect_error(decode_transaction(c.code, c.body.bytes()), c.want, c.name);
}

// A record that must not encode.
struct EncodeFailure {
  std::string name;
  BlockTransaction tx;
  std::string want;
};
inline void expect_encode_failures(std::initializer_list<EncodeFailure> cases) {
  for (const EncodeFailure& c : cases) expect_error(encode_transaction(c.tx), c.want, c.name);
}

}  // namespace tarnwickfell::chain::test
