// Compact JSON of fixed record shapes, written straight into a string: the
// exact bytes that transaction and block hashes cover.
//
// A CompactObject writes one object member by member, in call order (finish()
// closes it): names
// are plain ASCII identifiers written as given, strings go through the JSON
// writer's escaping, integers are plain decimal digits. The result is the
// same text json::to_compact gives for the equivalent Value, without building
// one.
#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tarnwickfell::chain {

void append_decimal(std::string& out, std::uint64_t value);
void append_decimal(std::string& out, base::u128 value);

class CompactObject {
 public:
  // Appends to `out`; the caller reserves.
  explicit CompactObject(std::string& out) : out_(out) { out_ += '{'; }

  template <std::unsigned_integral T>
  CompactObject& field(std::string_view name, T value) {
    name_part(name);
    append_decimal(out_, static_cast<std::uint64_t>(value));
    return *this;
  }
  CompactObject& field(std::string_view name, base::u128 value) {
    name_part(name);
    append_decimal(out_, value);
    return *this;
  }
  CompactObject& field(std::string_view name, std::string_view text);
  // Signed integers carry a minus sign when negative (the signed storage kinds).
  CompactObject& signed_field(std::string_view name, base::i128 value);
  CompactObject& bool_field(std::string_view name, bool value);
  // Opens a nested object as the value of `name`; close it with close().
  CompactObject& open(std::string_view name);
  CompactObject& close();
  // Closes the outer object.
  void finish() { out_ += '}'; }

 private:
  void name_part(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

}  // namespace tarnwickfell::chain
