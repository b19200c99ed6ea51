// Field readers and writers shared by the transaction body codecs.
#include "chain/record_codec.hpp"

#include "base/json.hpp"
#include "base/number.hpp"
#include "chain/address.hpp"

namespace tarnwickfell::chain::codec {

// Supplies the field steps that body codecs chain together, and builds compact JSON in call order.
// The raw reads dereference their result untested, so the body length must be checked first, as
// expect_body_size does. Address and hex writers validate fully before they append, so a failed
// call adds nothing to the output.
ByteView take_bytes(ByteReader& r, std::size_t n) { return *r.read_exact_bytes(n); }

std::string take_hex(ByteReader& r, std::size_t n) { return base::hex_lower(take_bytes(r, n)); }

std::expected<std::string, std::string> take_short_address(ByteReader& r, std::string_view error) {
  auto text = format_short_address(take_bytes(r, kShortAddressSize));
  if (!text) return std::unexpected(std::string(error));
  return std::move(*text);
}

std::expected<void, std::string> put_short_address(ByteWriter& w, std::string_view text, std::string_view error) {
  auto bytes = parse_short_address(text);
  if (!bytes) return std::unexpected(std::string(error));
  w.put_bytes(*bytes);
  return {};
}

// The size counts decoded bytes, not digits: a size of 666 needs 1332 hex digits.
std::expected<void, std::string> put_hex_exact(ByteWriter& w, std::string_view hex, std::size_t size,
                                               std::string_view hex_error_prefix, std::string_view size_error) {
  auto bytes = base::hex_decode(hex);
  if (!bytes) return std::unexpected(std::string(hex_error_prefix) + bytes.error());
  if (bytes->size() != size) return std::unexpected(std::string(size_error));
  w.put_bytes(*bytes);
  return {};
}

// The constructor leaves a lone brace, so a length of 1 means no member yet and no comma. Two uint
// calls followed by finish give {"a":1,"b":2}. Names are copied unescaped, so they must need no
// escaping.
void CompactJson::key(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  out_ += '"';
  out_ += name;
  out_ += "\":";
}

CompactJson& CompactJson::uint(std::string_view name, base::u128 value) {
  key(name);
  out_ += base::to_decimal(value);
  return *this;
}

CompactJson& CompactJson::sint(std::string_view name, base::i128 value) {
  key(name);
  out_ += base::to_decimal(value);
  return *this;
}

CompactJson& CompactJson::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

CompactJson& CompactJson::text(std::string_view name, std::string_view value) {
  key(name);
  base::json::write_string(out_, value);
  return *this;
}

}  // namespace tarnwickfell::chain::codec
