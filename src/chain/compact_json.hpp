// Compact JSON of fixed record shapes, written straight into a string: the
// exact bytes that transaction and block hashes cover.
//
// A CompactObject writes one object member by member, in call order (finish()
// closes it and must be called): names are plain ASCII identifiers written as
// given, strings are escaped exactly as the JSON module's compact writer does,
// integers are plain decimal digits. The result is the text json::to_compact
// gives for the equivalent Value, without building one. The mining loop
// writes two such objects per nonce attempt, so the writer fills the string
// through a cursor, inline, and trims it once at the end.
#pragma once
#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tarnwickfell::chain {

class CompactObject {
 public:
  // Appends to `out` (reserve it for the expected size), which must not be
  // touched until finish().
  explicit CompactObject(std::string& out) : out_(out), len_(out.size()) { put_char('{'); }

  template <std::unsigned_integral T>
  CompactObject& field(std::string_view name, T value) {
    name_part(name);
    char* p = room(kU64Digits);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + kU64Digits, static_cast<std::uint64_t>(value)).ptr - p);
    return *this;
  }
  CompactObject& field(std::string_view name, base::u128 value);
  CompactObject& field(std::string_view name, std::string_view text) {
    name_part(name);
    if (needs_escaping(text)) {
      escaped(text);
    } else {
      char* p = room(text.size() + 2);
      p[0] = '"';
      std::memcpy(p + 1, text.data(), text.size());
      p[text.size() + 1] = '"';
      len_ += text.size() + 2;
    }
    return *this;
  }
  // Signed integers carry a minus sign when negative (the signed storage kinds).
  CompactObject& signed_field(std::string_view name, base::i128 value);
  CompactObject& bool_field(std::string_view name, bool value) {
    name_part(name);
    const std::string_view word = value ? "true" : "false";
    std::memcpy(room(word.size()), word.data(), word.size());
    len_ += word.size();
    return *this;
  }
  // Opens a nested object as the value of `name`; close it with close().
  CompactObject& open(std::string_view name) {
    name_part(name);
    put_char('{');
    first_ = true;
    return *this;
  }
  CompactObject& close() {
    put_char('}');
    first_ = false;
    return *this;
  }
  // Closes the outer object and trims `out` to the text written.
  void finish() {
    put_char('}');
    out_.resize(len_);
  }

 private:
  static constexpr std::size_t kU64Digits = 20;

  static bool needs_escaping(std::string_view s);
  void escaped(std::string_view text);
  void grow(std::size_t n);

  // Space for n more bytes at the cursor.
  char* room(std::size_t n) {
    if (len_ + n > out_.size()) grow(n);
    return out_.data() + len_;
  }
  void put_char(char c) {
    *room(1) = c;
    ++len_;
  }
  void name_part(std::string_view name) {
    char* p = room(name.size() + 4);
    char* const start = p;
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    len_ += static_cast<std::size_t>(p - start);
  }

  std::string& out_;
  std::size_t len_;
  bool first_ = true;
};

}  // namespace tarnwickfell::chain
