// The shared machinery of every transaction kind's codec: reading a body
// field by field into a record, writing a record back as its framed bytes,
// and hashing a record's unsigned JSON form.
//
// Decoding: the body length is checked first ("Invalid Byte Count"), then the
// fields are read in body order. Integers are little-endian, hashes and
// signatures become lowercase hex, fixed-width texts are taken as stored
// (padding kept, never trimmed) or become "Invalid UTF-8 Data", addresses
// become their texts or end decoding with the field's own failure text.
//
// Encoding: the output is reserved at its framed length, the type code goes
// first, then the fields in body order. An encoder never returns bytes whose
// length differs from the kind's framed length: a text field that is not
// exactly its width, a hex field that does not decode to exactly its width,
// or an unparsable address refuses the record with a text.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/compact_json.hpp"
#include "chain/keys.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kHashWidth = 32;
inline constexpr std::size_t kSignatureWidth = kSignatureSize;  // FN-DSA, padded form
inline constexpr std::size_t kAddressWidth = kShortAddressSize;
inline constexpr std::string_view kInvalidByteCount = "Invalid Byte Count";

// Reads the fields of a body whose length the caller has checked.
class BodyReader {
 public:
  explicit BodyReader(base::ByteView body) : reader_(body) {}

  template <base::LeInteger T>
  T integer() {
    auto v = reader_.read_le<T>();
    if (!v) overrun();
    return *v;
  }
  base::ByteView bytes(std::size_t width);
  // The field as UTF-8 text with its padding, or "Invalid UTF-8 Data".
  std::string text(std::size_t width);
  std::string hex(std::size_t width);
  // The short-address (vanity) text, or `failure` when the bytes are no such address.
  std::expected<std::string, std::string> short_address(std::string_view failure);
  std::expected<std::string, std::string> vanity_address(std::string_view failure);
  // The same, stored in `into`.
  std::expected<void, std::string> short_address(std::string& into, std::string_view failure) {
    return store(short_address(failure), into);
  }
  std::expected<void, std::string> vanity_address(std::string& into, std::string_view failure) {
    return store(vanity_address(failure), into);
  }
  // Every field layout reads its body exactly; anything else is a layout fault.
  void finish() const;

 private:
  [[noreturn]] static void overrun();
  static std::expected<void, std::string> store(std::expected<std::string, std::string> text, std::string& into) {
    if (!text) return std::unexpected(std::move(text.error()));
    into = std::move(*text);
    return {};
  }

  base::ByteReader reader_;
};

// The checked start of every decoder: nothing is read from a body of the wrong length.
inline std::expected<BodyReader, std::string> open_body(base::ByteView body, TransactionKind kind) {
  if (body.size() != body_length(kind)) return std::unexpected(std::string(kInvalidByteCount));
  return BodyReader(body);
}

// Writes one framed record of a kind into a buffer reserved at its final size.
class RecordWriter {
 public:
  RecordWriter(TransactionKind kind, std::uint8_t txtype);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  template <base::LeInteger T>
  void integer(T value) {
    writer_.put_le<T>(value);
  }
  void text(std::string_view text) { writer_.put_bytes(text); }
  void address(const ShortAddress& bytes) { writer_.put_bytes(bytes); }
  // Hex-decodes a hash or signature of `width` bytes. Failures read
  // "Invalid <label> hex: " and the hex decoder's text, or
  // "Invalid <label> byte count" for valid hex of another length.
  std::expected<void, std::string> hex(std::string_view text, std::size_t width, std::string_view label);
  // The framed bytes; refused should their length differ from the kind's.
  std::expected<base::Bytes, std::string> finish() &&;

 private:
  base::Bytes out_;
  base::ByteWriter writer_{out_};
  TransactionKind kind_;
};

// Decodes hex of exactly `width` bytes for fields whose texts do not follow
// RecordWriter::hex: a text that is not hex fails with `hex_prefix` and the
// decoder's text, valid hex of another length with `size_text`.
std::expected<base::Bytes, std::string> hex_field(std::string_view hex, std::size_t width,
                                                  std::string_view hex_prefix, std::string_view size_text);
// The same for a 32-byte hash, as a fixed array.
std::expected<std::array<std::uint8_t, 32>, std::string> hash_field(std::string_view hex, std::string_view hex_prefix,
                                                                    std::string_view size_text);

// The short-address bytes of an address text, or `failure`.
std::expected<ShortAddress, std::string> address_field(std::string_view text, std::string_view failure);

// True when every text has exactly its field width (pairs of text and width).
inline bool fixed_widths_hold(std::initializer_list<std::pair<std::string_view, std::size_t>> fields) {
  for (const auto& [text, width] : fields)
    if (text.size() != width) return false;
  return true;
}

// Writes a record's unsigned JSON form: `txtype` first, then what `members`
// adds; returns the compact text.
template <class Members>
std::string unsigned_json(std::uint8_t txtype, Members&& members) {
  std::string out;
  out.reserve(256);
  CompactObject object(out);
  object.field("txtype", txtype);
  members(object);
  object.finish();
  return out;
}

// Skein-256 of compact JSON text, as the 64-digit transaction hash.
std::string json_hash(std::string_view compact_json);

}  // namespace tarnwickfell::chain
