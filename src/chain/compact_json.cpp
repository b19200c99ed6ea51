// Compact JSON of fixed record shapes: decimal digits, escaped strings and
// the member punctuation, with no intermediate value tree.
#include "chain/compact_json.hpp"

#include <charconv>

#include "base/json.hpp"
#include "base/number.hpp"

namespace tarnwickfell::chain {

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_decimal(std::string& out, base::u128 value) {
  if (value <= UINT64_MAX) {
    append_decimal(out, static_cast<std::uint64_t>(value));
  } else {
    out += base::to_decimal(value);
  }
}

void CompactObject::name_part(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += name;
  out_ += "\":";
}

CompactObject& CompactObject::field(std::string_view name, std::string_view text) {
  name_part(name);
  base::json::write_string(out_, text);
  return *this;
}

CompactObject& CompactObject::signed_field(std::string_view name, base::i128 value) {
  name_part(name);
  out_ += base::to_decimal(value);
  return *this;
}

CompactObject& CompactObject::bool_field(std::string_view name, bool value) {
  name_part(name);
  out_ += value ? "true" : "false";
  return *this;
}

CompactObject& CompactObject::open(std::string_view name) {
  name_part(name);
  out_ += '{';
  first_ = true;
  return *this;
}

CompactObject& CompactObject::close() {
  out_ += '}';
  first_ = false;
  return *this;
}

}  // namespace tarnwickfell::chain
