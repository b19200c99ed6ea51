// Shared steps of the transaction body codecs: reading fixed fields into
// record texts and writing record texts back as fixed fields, each failure
// carrying the caller's text. Integers are little-endian.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/hex.hpp"

namespace tarnwickfell::chain::codec {

using base::ByteReader;
using base::Bytes;
using base::ByteView;
using base::ByteWriter;

inline constexpr std::string_view kInvalidByteCount = "Invalid Byte Count";

// A body of the wrong length is refused before anything is read.
inline std::expected<void, std::string> expect_body_size(ByteView body, std::size_t size) {
  if (body.size() != size) return std::unexpected(std::string(kInvalidByteCount));
  return {};
}

// Reads of a body whose length has been checked: they cannot run short.
template <base::LeInteger T>
T take_le(ByteReader& r) {
  return *r.template read_le<T>();
}
ByteView take_bytes(ByteReader& r, std::size_t n);
std::string take_hex(ByteReader& r, std::size_t n);
// A short address as text, or `error` when the bytes form none.
std::expected<std::string, std::string> take_short_address(ByteReader& r, std::string_view error);

// Writes `text` (a short-address text) as 22 bytes, or fails with `error`.
std::expected<void, std::string> put_short_address(ByteWriter& w, std::string_view text, std::string_view error);
// Hex-decodes `hex` and writes exactly `size` bytes. A text that is not hex
// fails with `hex_error_prefix` followed by the decoder's text; another
// decoded length fails with `size_error`.
std::expected<void, std::string> put_hex_exact(ByteWriter& w, std::string_view hex, std::size_t size,
                                               std::string_view hex_error_prefix, std::string_view size_error);

// Compact JSON of an unsigned record, member by member, in call order.
class CompactJson {
 public:
  explicit CompactJson(std::size_t reserve = 256) { out_.reserve(reserve); out_ += '{'; }
  CompactJson& uint(std::string_view name, base::u128 value);
  CompactJson& sint(std::string_view name, base::i128 value);
  CompactJson& boolean(std::string_view name, bool value);
  CompactJson& text(std::string_view name, std::string_view value);
  std::string finish() { out_ += '}'; return std::move(out_); }

 private:
  void key(std::string_view name);
  std::string out_;
};

}  // namespace tarnwickfell::chain::codec
