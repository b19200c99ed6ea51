// One JSON value type, one strict RFC 8259 reader and the exact writers every
// program uses.
//
// Values: null, bool, integers (kept exact: non-negative literals up to 2^128-1
// as UInt, negative ones down to -2^127 as Int), doubles, number texts (a
// JSON number kept as its decimal text and written unchanged), strings
// (UTF-8), arrays and objects. An object keeps its members in insertion order; setting
// a key that is present replaces the value in place; lookup is not linear.
//
// Reader: strict RFC 8259 (no comments, no trailing commas, no leading BOM,
// no leading zeros, no lone surrogates, valid UTF-8 only), depth limit 128.
// A number written without fraction and exponent is an integer when it fits
// the ranges above, otherwise a double ("-0" is the double -0.0, so its sign
// survives); a number beyond the double range is an error, one below it
// reads as zero. With `keep_number_text` every number that is not such an
// integer is kept as its text instead (so a document re-written from its
// parsed form shows each number as it was written). A member given twice keeps its first place and takes the
// last value, unless duplicates are refused. Errors carry a text, a 1-based
// line and a column counted in bytes (see Position); to_string() gives
// "TEXT at line L column C".
//
// Writers:
//  - compact: no white space at all; strings escape '"' '\\' and \b \f \n \r \t,
//    other bytes below 0x20 as \u00xx (lowercase hex), everything else raw.
//    This exact text is what transaction and block hashes cover.
//  - pretty: two-space indent, "key": value, one member or element a line,
//    "{}" and "[]" when empty, no final line feed.
//  Doubles: shortest digits that read back to the same double; plain notation
//  with at least one digit after the point for 1e-5 <= |v| < 1e16 (0.0 for
//  zero), otherwise exponent form like 1e-8, 2.5e-7, 1e16 (lowercase e, no
//  plus sign); a value that is not finite is written as null.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"

namespace tarnwickfell::base::json {

class Value;
class Object;
using Array = std::vector<Value>;

namespace detail {
// The reader's way of appending members it has already checked to be unique.
struct ObjectBuilder {
  static void append_unique(Object& object, std::pair<std::string, Value>&& member);
};
}  // namespace detail

class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void reserve(std::size_t n);  // room for n members
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts at the end, or replaces the value of a present key in place.
  // Returned references and pointers stay valid until the next insertion.
  Value& set(std::string key, Value value);
  // The value of `key`, inserted as null at the end when absent.
  Value& operator[](std::string_view key);

  const std::vector<Member>& members() const;
  auto begin() const { return members().begin(); }
  auto end() const { return members().end(); }

  // Equal when the same members stand in the same order (the order is part
  // of the document: the compact text, and so every hash, depends on it).
  bool operator==(const Object& other) const;

 private:
  friend struct detail::ObjectBuilder;
  std::size_t find_index(std::string_view key) const;  // members_.size() when absent
  void index_member(std::size_t i);
  void rebuild_index();

  std::vector<Member> members_;
  // Open-addressing table of member positions plus one (0 = empty slot),
  // built once an object grows past a few members; small objects are
  // searched linearly, which is faster than hashing at that size.
  std::vector<std::uint32_t> slots_;
};

enum class Kind { Null, Bool, UInt, Int, Double, String, Array, Object, NumberText };

// A JSON number as its text (the grammar of RFC 8259, checked by whoever
// makes it: the reader, or number_text below).
struct NumberText {
  std::string text;
  bool operator==(const NumberText&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : Value(static_cast<i128>(i)) {}
  Value(unsigned i) : Value(static_cast<u128>(i)) {}
  Value(long i) : Value(static_cast<i128>(i)) {}
  Value(unsigned long i) : Value(static_cast<u128>(i)) {}
  Value(long long i) : Value(static_cast<i128>(i)) {}
  Value(unsigned long long i) : Value(static_cast<u128>(i)) {}
  Value(u128 i) : v_(i) {}
  Value(i128 i) {  // non-negative values are stored as UInt, so equal numbers compare equal
    if (i >= 0) v_ = static_cast<u128>(i); else v_ = i;
  }
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(NumberText n) : v_(std::move(n)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_number() const { return is_integer() || kind() == Kind::Double || kind() == Kind::NumberText; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked accessors: empty when the value is of another kind or out of range.
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<u128> as_u128() const;
  std::optional<i128> as_i128() const;
  std::optional<double> as_double() const;  // any number, converted to the nearest double
  const NumberText* as_number_text() const;
  const std::string* as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, u128, i128, double, std::string, Array, Object, NumberText> v_;
};

// A place in a text: `line` is 1-based; `column` is the number of bytes
// consumed on that line (so the first byte of a line is column 1, and the
// place just after a line feed is column 0 of the next line).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// The position after the first `offset` bytes of `text` (offset is clamped
// to the text's size).
Position position_at(std::string_view text, std::size_t offset);
// The position just after the last byte of `text` that is not JSON white
// space: for a text that parsed, where its root value ended (the closing
// brace of a root object, included). Readers that check an object's members
// after parsing report a missing member there.
Position end_position(std::string_view text);

// The position is the one of the byte at which the fault was detected, that
// byte included; at the end of the input, the position after the last byte.
struct ParseError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t offset = 0;  // bytes consumed when the fault was detected
  // Set for the "duplicate member `KEY`" error (the position is then just
  // after the key's closing quote and the white space after it), so callers
  // can word it their own way.
  std::optional<std::string> duplicate_key;
  std::string to_string() const;  // "MESSAGE at line L column C"
};

struct ParseOptions {
  std::size_t max_depth = 128;  // nesting of arrays and objects; one more is "recursion limit exceeded"
  bool reject_duplicate_members = false;  // "duplicate member `KEY`" error instead of last-wins
  bool keep_number_text = false;  // numbers other than exact integers as NumberText
};

// `text` as a number value when it is one JSON number (nothing around it).
std::optional<Value> number_text(std::string text);

// Parses one JSON document; white space may surround it, nothing else.
std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

void write_compact(std::string& out, const Value& v);
std::string to_compact(const Value& v);
// `indent` is the number of blanks in front of the line on which the value
// starts; nested lines get two more per level.
void write_pretty(std::string& out, const Value& v, int indent = 0);
std::string to_pretty(const Value& v);

// Pieces of the writers, for code that streams a known shape directly.
void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double d);

}  // namespace tarnwickfell::base::json
