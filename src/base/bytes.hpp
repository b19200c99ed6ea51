// Little-endian field codecs: a reading cursor over a byte string and an
// appending writer. Every integer of every binary format goes through these.
#pragma once
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::base {

using u128 = unsigned __int128;
using i128 = __int128;

// The one failure text of ByteReader. It is a view, so each failing read copies it into the
// std::string it returns.
inline constexpr std::string_view kEndOfData = "failed to fill whole buffer";

// The 128-bit types are named on their own because std::is_integral_v is false for them in strict
// standard mode.
template <class T>
concept LeInteger = std::is_integral_v<T> || std::is_same_v<T, u128> || std::is_same_v<T, i128>;

// Reads exactly sizeof(T) bytes at p, which may be unaligned; the caller checks that they exist.
// Bytes 34 12 give 0x1234 on a host of either byte order.
template <LeInteger T>
T load_le(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  // The inner cast widens the byte before the shift: an int could not be shifted by the 56 or 120
  // bits that wide types need.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}

template <LeInteger T>
void store_le(std::uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  // Going through the unsigned type keeps the two's complement bits: -2 as a 16-bit value is
  // stored as FE FF.
  U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A cursor over borrowed bytes. Every read fails with kEndOfData when fewer
// bytes remain than it needs, and then consumes nothing.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}
  explicit ByteReader(std::string_view data) : data_(as_bytes(data)) {}

  std::size_t position() const { return pos_; }
  // Cannot wrap, since no read moves pos_ past the end of data_.
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  // The result is a view into the source bytes, not a copy, so it is valid only as long as they
  // are. Zero bytes can be read even at the end.
  std::expected<ByteView, std::string> read_exact_bytes(std::size_t n) {
    // Comparing with remaining() instead of testing pos_ + n keeps a huge n from overflowing the
    // sum.
    if (remaining() < n) return std::unexpected(std::string(kEndOfData));
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  template <LeInteger T>
  std::expected<T, std::string> read_le() {
    if (remaining() < sizeof(T)) return std::unexpected(std::string(kEndOfData));
    T v = load_le<T>(data_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }

  std::expected<std::uint8_t, std::string> read_u8_field() { return read_le<std::uint8_t>(); }
  std::expected<std::uint16_t, std::string> read_u16() { return read_le<std::uint16_t>(); }
  std::expected<std::uint32_t, std::string> read_u32() { return read_le<std::uint32_t>(); }
  std::expected<std::uint64_t, std::string> read_u64() { return read_le<std::uint64_t>(); }
  std::expected<u128, std::string> read_u128() { return read_le<u128>(); }
  std::expected<std::int8_t, std::string> read_i8() { return read_le<std::int8_t>(); }
  std::expected<std::int16_t, std::string> read_i16() { return read_le<std::int16_t>(); }
  std::expected<std::int32_t, std::string> read_i32() { return read_le<std::int32_t>(); }
  std::expected<std::int64_t, std::string> read_i64() { return read_le<std::int64_t>(); }
  std::expected<i128, std::string> read_i128() { return read_le<i128>(); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Appends to a byte vector that the caller owns (and has reserved).
class ByteWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer.
  explicit ByteWriter(Bytes& out) : out_(out) {}
  template <LeInteger T>
  void put_le(T value) {
    std::size_t at = out_.size();
    // This may reallocate, so the pointer is taken afterwards, from the saved offset.
    out_.resize(at + sizeof(T));
    store_le<T>(out_.data() + at, value);
  }
  void put_u8(std::uint8_t v) { out_.push_back(v); }
  // b must not view the vector being written, as insert may move its storage.
  void put_bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void put_bytes(std::string_view s) { put_bytes(as_bytes(s)); }
  // Counts the whole vector, including bytes that were there before the writer.
  std::size_t size() const { return out_.size(); }

 private:
  Bytes& out_;
};

}  // namespace tarnwickfell::base
