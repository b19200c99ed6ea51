// Field readers and writers shared by the transaction kind codecs, and the
// transaction hash over a compact JSON text.
#include "chain/kinds/record_codec.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/utf8.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::chain {

// Reads body fields in sequence and writes framed records, with two kinds of failure kept apart.
// Data that cannot be converted returns an error text, while a layout that does not fit its body
// panics, since open_body has already checked the length. The text, hex and address readers all
// take their bytes through this method, which advances the shared reader, so call order decides
// which field is read.
base::ByteView BodyReader::bytes(std::size_t width) {
  auto field = reader_.read_exact_bytes(width);
  if (!field) overrun();
  return *field;
}

std::string BodyReader::text(std::size_t width) { return base::utf8_field_to_string(bytes(width)); }

std::string BodyReader::hex(std::size_t width) { return base::hex_lower(bytes(width)); }

// The formatter's own reason is dropped in favour of the caller's text, which names the field.
std::expected<std::string, std::string> BodyReader::short_address(std::string_view failure) {
  auto text = format_short_address(bytes(kAddressWidth));
  if (!text) return std::unexpected(std::string(failure));
  return std::move(*text);
}

std::expected<std::string, std::string> BodyReader::vanity_address(std::string_view failure) {
  auto text = format_vanity_address(bytes(kAddressWidth));
  if (!text) return std::unexpected(std::string(failure));
  return std::move(*text);
}

void BodyReader::finish() const {
  if (!reader_.at_end()) base::panic("transaction body layout leaves bytes unread");
}

void BodyReader::overrun() { base::panic("transaction body layout reads past the body"); }

// The type code goes in here, so it precedes any field a caller can write.
RecordWriter::RecordWriter(TransactionKind kind, std::uint8_t txtype) : kind_(kind) {
  out_.reserve(framed_length(kind));
  writer_.put_u8(txtype);
}

std::expected<void, std::string> RecordWriter::hex(std::string_view text, std::size_t width,
                                                   std::string_view label) {
  auto hex_failure = [&](const std::string& reason) {
    return std::unexpected("Invalid " + std::string(label) + " hex: " + reason);
  };
  // The expected size, such as 64 digits for 32 bytes, is decoded straight into the record without
  // a temporary buffer.
  if (text.size() == 2 * width) {
    std::size_t at = out_.size();
    // The space must exist before the span is taken. A failed decode leaves these bytes in the
    // buffer, so the encoder has to stop on error.
    out_.resize(at + width);
    if (auto r = base::hex_decode_into(text, std::span(out_).subspan(at, width)); !r) return hex_failure(r.error());
    return {};
  }
  // Another length: a text that is no hex at all reports its hex fault first.
  if (auto r = base::hex_decode(text); !r) return hex_failure(r.error());
  return std::unexpected("Invalid " + std::string(label) + " byte count");
}

std::expected<base::Bytes, std::string> RecordWriter::finish() && {
  // This catches a missing or extra field, but not two wrong widths that cancel out.
  if (out_.size() != framed_length(kind_))
    return std::unexpected(std::string("Encoded record length differs from its kind's"));
  return std::move(out_);
}

std::expected<base::Bytes, std::string> hex_field(std::string_view hex, std::size_t width,
                                                  std::string_view hex_prefix, std::string_view size_text) {
  // Decoding comes before the width check, so text that is not hex reports that fault even when
  // its length is wrong too.
  auto bytes = base::hex_decode(hex);
  if (!bytes) return std::unexpected(std::string(hex_prefix) + bytes.error());
  if (bytes->size() != width) return std::unexpected(std::string(size_text));
  return bytes;
}

std::expected<std::array<std::uint8_t, 32>, std::string> hash_field(std::string_view hex, std::string_view hex_prefix,
                                                                    std::string_view size_text) {
  auto bytes = hex_field(hex, kHashWidth, hex_prefix, size_text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::array<std::uint8_t, 32> out{};
  // The copy cannot overrun the array, because hex_field accepts exactly 32 bytes.
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::expected<ShortAddress, std::string> address_field(std::string_view text, std::string_view failure) {
  auto bytes = parse_short_address(text);
  if (!bytes) return std::unexpected(std::string(failure));
  return *bytes;
}

// The text is hashed byte for byte, so any change in spacing or member order changes the result.
std::string json_hash(std::string_view compact_json) { return crypto::skein_hex(compact_json); }

}  // namespace tarnwickfell::chain
