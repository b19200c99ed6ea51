// The JSON value type, the strict reader and the compact and pretty writers
// shared by every program.
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>

#include "base/number.hpp"
#include "base/utf8.hpp"

namespace tarnwickfell::base::json {

// ---------------------------------------------------------------- Object

namespace {

// Objects up to this many members are searched linearly; past it the hash
// index is built and then kept up to date on every insert.
constexpr std::size_t kIndexThreshold = 8;

std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

Object::Object() = default;
// The index holds positions rather than pointers, so a memberwise copy of it fits the copied
// members as it stands.
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

std::size_t Object::size() const { return members_.size(); }
void Object::reserve(std::size_t n) { members_.reserve(n); }
const std::vector<Object::Member>& Object::members() const { return members_; }
// Members are compared in insertion order, so {"a":1,"b":2} and {"b":2,"a":1} are unequal. The
// hash index takes no part.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

// Gives the position of `key`, or members_.size() when it is absent; the callers test for that
// value. Small objects have no table and are scanned, larger ones are probed linearly from the
// key's hash.
std::size_t Object::find_index(std::string_view key) const {
  const std::size_t n = members_.size();
  if (slots_.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (members_[i].first == key) return i;
    }
    return n;
  }
  // The table size is a power of two, so the mask acts as a modulo: with 32 slots, the probe after
  // slot 31 is slot 0.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = key_hash(key) & mask;; s = (s + 1) & mask) {
    const std::uint32_t slot = slots_[s];
    // A free slot ends the search, because an insert of this key would have taken it. The loop
    // needs at least one free slot to stop, which the half-full limit in index_member() provides.
    if (slot == 0) return n;
    if (members_[slot - 1].first == key) return slot - 1;
  }
}

// Builds the table afresh from members_, with at least two slots per member. The first build comes
// at 9 members: 16 slots are fewer than 18, so it gets 32.
void Object::rebuild_index() {
  std::size_t capacity = 16;
  while (capacity < 2 * members_.size()) capacity *= 2;
  slots_.assign(capacity, 0);
  // The table is now non-empty and large enough, so index_member() goes straight to its probe and
  // does not call back here.
  for (std::size_t i = 0; i < members_.size(); ++i) index_member(i);
}

// Records member `i` in the table, growing it to stay at most half full.
void Object::index_member(std::size_t i) {
  // Without a table there is nothing to record until the threshold is passed. The member must
  // already be in members_, since its count decides this and a rebuild covers it too.
  if (slots_.empty()) {
    if (members_.size() > kIndexThreshold) rebuild_index();
    return;
  }
  // With 32 slots the 17th member triggers this (34 > 32) and the table doubles to 64. The rebuild
  // has already recorded member `i`, so going on would enter it twice.
  if (2 * members_.size() > slots_.size()) {
    rebuild_index();
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = key_hash(members_[i].first) & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  // Positions are stored plus one, because zero marks a free slot; find_index() subtracts it
  // again.
  slots_[s] = static_cast<std::uint32_t>(i + 1);
}

// Appends without looking the key up, so the caller must know that it is not in the object yet. A
// repeated key would leave two members, of which a linear search finds only the first.
void detail::ObjectBuilder::append_unique(Object& object, Object::Member&& member) {
  object.members_.push_back(std::move(member));
  object.index_member(object.members_.size() - 1);
}

// The pointer refers into the member vector, so an insert that makes the vector reallocate leaves
// it dangling. The same holds for the references given by set() and operator[].
const Value* Object::find(std::string_view key) const {
  const std::size_t i = find_index(key);
  return i == members_.size() ? nullptr : &members_[i].second;
}

Value* Object::find(std::string_view key) {
  const std::size_t i = find_index(key);
  return i == members_.size() ? nullptr : &members_[i].second;
}

// An existing key keeps its place and only its value changes; a new key goes to the end. Member
// order is therefore the order of first insertion.
Value& Object::set(std::string key, Value value) {
  const std::size_t i = find_index(key);
  if (i != members_.size()) {
    members_[i].second = std::move(value);
    return members_[i].second;
  }
  members_.emplace_back(std::move(key), std::move(value));
  // Must follow the append, as index_member() reads the key from members_ and counts the new
  // member.
  index_member(members_.size() - 1);
  return members_.back().second;
}

// A missing key is added with a null value, so even a read through this operator can grow the
// object. Use find() to look without inserting.
Value& Object::operator[](std::string_view key) {
  const std::size_t i = find_index(key);
  if (i != members_.size()) return members_[i].second;
  members_.emplace_back(std::string(key), Value());
  index_member(members_.size() - 1);
  return members_.back().second;
}

// ---------------------------------------------------------------- Value

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// Only a value held as u128 qualifies. A double such as 1.0 gives nothing, and neither does an
// integer above 64 bits; values are not truncated.
std::optional<std::uint64_t> Value::as_u64() const {
  if (const u128* u = std::get_if<u128>(&v_)) {
    if (*u <= std::numeric_limits<std::uint64_t>::max()) return static_cast<std::uint64_t>(*u);
  }
  return std::nullopt;
}

// Integers may sit in either alternative: the reader stores non-negative ones as u128 and negative
// ones as i128, so both are range-checked here.
std::optional<std::int64_t> Value::as_i64() const {
  if (const u128* u = std::get_if<u128>(&v_)) {
    if (*u <= static_cast<u128>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(*u);
  } else if (const i128* i = std::get_if<i128>(&v_)) {
    if (*i >= std::numeric_limits<std::int64_t>::min() && *i <= std::numeric_limits<std::int64_t>::max()) {
      return static_cast<std::int64_t>(*i);
    }
  }
  return std::nullopt;
}

std::optional<u128> Value::as_u128() const {
  if (const u128* u = std::get_if<u128>(&v_)) return *u;
  return std::nullopt;
}

std::optional<i128> Value::as_i128() const {
  if (const u128* u = std::get_if<u128>(&v_)) {
    // All ones shifted right by one is 2^127 - 1, the largest i128; anything above would not
    // survive the cast.
    if (*u <= (~static_cast<u128>(0) >> 1)) return static_cast<i128>(*u);
  } else if (const i128* i = std::get_if<i128>(&v_)) {
    return *i;
  }
  return std::nullopt;
}

// Accepts every numeric alternative. Integers beyond 2^53 may be rounded, as a double has 53
// significant bits.
std::optional<double> Value::as_double() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const u128* u = std::get_if<u128>(&v_)) return static_cast<double>(*u);
  if (const i128* i = std::get_if<i128>(&v_)) return static_cast<double>(*i);
  if (const NumberText* n = std::get_if<NumberText>(&v_)) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), d);
    // The whole text must be consumed and be in range, so a kept number such as 1e999 gives
    // nothing rather than an infinity.
    if (ec == std::errc() && ptr == n->text.data() + n->text.size()) return d;
  }
  return std::nullopt;
}

// These accessors give null when the value holds another alternative; otherwise the pointer refers
// into this value and lives no longer than its content.
const NumberText* Value::as_number_text() const { return std::get_if<NumberText>(&v_); }

const std::string* Value::as_string() const { return std::get_if<std::string>(&v_); }
const Array* Value::as_array() const { return std::get_if<Array>(&v_); }
Array* Value::as_array() { return std::get_if<Array>(&v_); }
const Object* Value::as_object() const { return std::get_if<Object>(&v_); }
Object* Value::as_object() { return std::get_if<Object>(&v_); }

// ---------------------------------------------------------------- positions

Position position_at(std::string_view text, std::size_t offset) {
  // An offset past the end is taken as the end of the text.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  Position pos;
  pos.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  pos.column = offset - line_start;
  return pos;
}

namespace {
// Exactly the four bytes JSON allows between tokens. std::isspace would also accept vertical tab
// and form feed and depends on the locale.
bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
}  // namespace

Position end_position(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  return position_at(text, end);
}

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- reader

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kKeyNotString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Marks "no earlier member"; the largest size_t cannot be a position on the member stack.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when one of the eight bytes of `w` must be escaped on output: a
// quote, a backslash or a control byte. (The tests may also fire for a byte
// above a true hit, never without one.)
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Subtracting 0x20 sets the top bit of bytes below it: 0x0A becomes 0xEA, while 'A' (0x41)
  // becomes 0x21. Masking with ~w drops bytes that had the top bit set already, so non-ASCII text
  // does not count as a control byte.
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  // The XOR turns each byte equal to the quote (0x22) or backslash (0x5C) into zero, which
  // has_zero then detects.
  return (below_space | has_zero(w ^ (0x22 * kOnes)) | has_zero(w ^ (0x5C * kOnes))) != 0;
}

// True when one of the eight bytes of `w` needs a closer look inside a
// string being read: one that needs an escape, or a non-ASCII byte.
bool word_has_special(std::uint64_t w) { return (w & 0x8080808080808080ull) != 0 || word_needs_escape(w); }

// Steps over whole 8-byte words of [q, end) in which `special` finds nothing.
template <class Special>
const char* skip_plain_words(const char* q, const char* end, Special special) {
  // Stops at the start of the word with the hit, not at the byte itself, and leaves a tail of
  // under eight bytes untouched. Callers must finish with a byte-by-byte loop.
  while (end - q >= 8) {
    std::uint64_t w;
    // memcpy allows the load from an unaligned address, which a cast pointer would not.
    std::memcpy(&w, q, 8);
    if (special(w)) break;
    q += 8;
  }
  return q;
}

bool plain_string_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// One pass over the text; `p_` is the next byte to consume. On a fault the
// first error is kept and every level returns false.
class Reader {
 public:
  // The text and the options are referred to, not copied, so both must outlive the reader.
  Reader(std::string_view text, const ParseOptions& options)
      : text_(text), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  std::expected<Value, ParseError> run() {
    Value root;
    if (!parse_value(root, 0)) return std::unexpected(std::move(error_));
    skip_white_space();
    if (p_ != end_) {
      fail(kTrailingCharacters, p_ + 1);
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  // `at` points just past the byte at which the fault was detected.
  bool fail(std::string_view message, const char* at) {
    const std::size_t offset = static_cast<std::size_t>(std::min(at, end_) - text_.data());
    const Position pos = position_at(text_, offset);
    error_.message = std::string(message);
    error_.line = pos.line;
    error_.column = pos.column;
    error_.offset = offset;
    return false;
  }

  void skip_white_space() {
    while (p_ != end_ && is_white_space(*p_)) ++p_;
  }

  // `depth` is the number of containers already open. Only arrays and objects count against the
  // limit, so with max_depth 0 a scalar is still read and any container is refused.
  bool parse_value(Value& out, std::size_t depth) {
    skip_white_space();
    if (p_ == end_) return fail(kEofValue, end_);
    switch (*p_) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        if (!parse_literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!parse_literal("false")) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!parse_literal("null")) return false;
        out = Value();
        return true;
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return fail(kExpectedValue, p_ + 1);
    }
  }

  // Does not look at what follows the word: "truex" passes here and then fails in the caller as
  // trailing characters, or as a missing comma inside a container. "nul" is an end-of-text fault,
  // "nulx" an identifier fault.
  bool parse_literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return fail(kEofValue, end_);
      if (*p_ != c) return fail(kExpectedIdent, p_ + 1);
      ++p_;
    }
    return true;
  }

  enum class Next { More, Close, Fault };

  // After an element or member: steps over a comma and the white space after
  // it (More), or stops at the closing bracket without taking it (Close).
  Next separator(char close, std::string_view eof_message, std::string_view expected_message) {
    skip_white_space();
    // The comma operator drops the false from fail() and returns Fault; the error itself is
    // already stored.
    if (p_ == end_) return fail(eof_message, end_), Next::Fault;
    if (*p_ == close) return Next::Close;
    if (*p_ != ',') return fail(expected_message, p_ + 1), Next::Fault;
    ++p_;
    skip_white_space();
    // Once a comma is read a value is due, so "[1," reports a missing value while "[1" reports an
    // unfinished list.
    if (p_ == end_) return fail(kEofValue, end_), Next::Fault;
    // "[1,]" fails here at column 4, and "{\"a\":1,}" takes the same path, so the loops in
    // parse_array() and parse_object() need no check of their own.
    if (*p_ == close) return fail(kTrailingComma, p_ + 1), Next::Fault;
    return Next::More;
  }

  // Elements are gathered on a stack shared by all levels and moved into an
  // array of the exact size at the closing bracket.
  bool parse_array(Value& out, std::size_t depth) {
    // Checked before anything is consumed. This limit is what bounds the recursion between
    // parse_value() and the container readers, and with it the use of the call stack.
    if (depth > options_.max_depth) return fail(kRecursionLimit, p_ + 1);
    ++p_;  // '['
    // Entries below `base` belong to enclosing arrays that are still open. In [1,[2,3]] the inner
    // array has base 1, takes 2 and 3 off the stack and leaves the 1 alone.
    const std::size_t base = value_stack_.size();
    skip_white_space();
    if (p_ == end_) return fail(kEofList, end_);
    if (*p_ != ']') {
      for (;;) {
        // The element is read into a local and pushed afterwards, because nested arrays push to
        // the same stack and a reference into it could dangle.
        Value item;
        if (!parse_value(item, depth)) return false;
        value_stack_.push_back(std::move(item));
        const Next next = separator(']', kEofList, kExpectedListEnd);
        if (next == Next::Fault) return false;
        if (next == Next::Close) break;
      }
    }
    ++p_;  // ']'
    // Taken only after the last push, since growth of the stack would invalidate an earlier
    // iterator.
    const auto first = value_stack_.begin() + static_cast<std::ptrdiff_t>(base);
    Array items(std::make_move_iterator(first), std::make_move_iterator(value_stack_.end()));
    // Drops the moved-from elements, so the enclosing array finds the stack as it left it.
    value_stack_.erase(first, value_stack_.end());
    out = Value(std::move(items));
    return true;
  }

  // Members are gathered on a stack like array elements (duplicates found by
  // a linear search there) until the object grows past the size at which
  // Object indexes its keys; from then on they go into the object directly.
  bool parse_object(Value& out, std::size_t depth) {
    if (depth > options_.max_depth) return fail(kRecursionLimit, p_ + 1);
    ++p_;  // '{'
    const std::size_t base = member_stack_.size();
    Object object;
    bool direct = false;
    skip_white_space();
    if (p_ == end_) return fail(kEofObject, end_);
    if (*p_ != '}') {
      for (;;) {
        // Reading *p_ is allowed on every pass: the first follows the end check above, later ones
        // follow a More from separator(), which has made that check.
        if (*p_ != '"') return fail(kKeyNotString, p_ + 1);
        std::string key;
        if (!parse_string(key)) return false;
        std::size_t earlier = kNone;
        if (direct) {
          // In direct mode only the fact that the key exists matters; the 0 is not used as a
          // position, as object.set() finds the member itself.
          if (object.contains(key)) earlier = 0;
        } else {
          // Starting at `base` keeps keys of enclosing objects out of the comparison. At most 8
          // entries are scanned, since a ninth switches the object to direct mode.
          for (std::size_t i = base; i < member_stack_.size(); ++i) {
            if (member_stack_[i].first == key) {
              earlier = i;
              break;
            }
          }
        }
        skip_white_space();
        // Tested after the white space but before the colon, so a repeated key is reported ahead
        // of a missing colon or value. In {"a":1,"a":2} the fault is at column 10, the closing
        // quote of the second key.
        if (earlier != kNone && options_.reject_duplicate_members) {
          fail("duplicate member `" + key + "`", p_);
          // The key is moved only now because the message above was built from it.
          error_.duplicate_key = std::move(key);
          return false;
        }
        if (p_ == end_) return fail(kEofObject, end_);
        if (*p_ != ':') return fail(kExpectedColon, p_ + 1);
        ++p_;
        Value value;
        if (!parse_value(value, depth)) return false;
        if (direct) {
          object.set(std::move(key), std::move(value));
        } else if (earlier != kNone) {
          member_stack_[earlier].second = std::move(value);  // last wins, in the first one's place
        } else {
          member_stack_.emplace_back(std::move(key), std::move(value));
          // The ninth distinct member moves all nine into the object and reserves room for 18.
          // That append also makes the object build its index, so later lookups by key are hashed.
          if (member_stack_.size() - base > kIndexThreshold) {
            move_members(object, base, 2 * (member_stack_.size() - base));
            direct = true;
          }
        }
        const Next next = separator('}', kEofObject, kExpectedObjectEnd);
        if (next == Next::Fault) return false;
        if (next == Next::Close) break;
      }
    }
    ++p_;  // '}'
    // Objects of up to 8 members get here with everything still on the stack and are reserved to
    // their exact size; in direct mode the stack is already back at `base`.
    if (!direct) move_members(object, base, member_stack_.size() - base);
    out = Value(std::move(object));
    return true;
  }

  // The stack holds no key twice, so the members go in without a lookup.
  void move_members(Object& object, std::size_t base, std::size_t reserve) {
    object.reserve(reserve);
    for (std::size_t i = base; i < member_stack_.size(); ++i) {
      detail::ObjectBuilder::append_unique(object, std::move(member_stack_[i]));
    }
    // Cuts the stack back to `base`, so that members of the enclosing object are on top again.
    member_stack_.erase(member_stack_.begin() + static_cast<std::ptrdiff_t>(base), member_stack_.end());
  }

  // `p_` is at the opening quote. Runs of plain bytes are copied in one go;
  // a string without escapes is one allocation.
  bool parse_string(std::string& out) {
    ++p_;
    out.clear();
    // `run` is the start of bytes read but not yet copied. It moves only past an escape, so
    // checked non-ASCII sequences stay in the run and are copied with their neighbours.
    const char* run = p_;
    for (;;) {
      // The word steps do the bulk and the byte loop finishes. Then `p_` is at the end, a quote, a
      // backslash, a control byte or a byte of 0x80 or more, which are the cases told apart below.
      p_ = skip_plain_words(p_, end_, word_has_special);
      while (p_ != end_ && plain_string_byte(static_cast<unsigned char>(*p_))) ++p_;
      if (p_ == end_) return fail(kEofString, end_);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        // The pending run must be written before the escape appends its character, or the order of
        // the text would change.
        out.append(run, p_);
        if (!parse_escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return fail(kControlCharacter, p_ + 1);
      } else if (!skip_utf8_sequence()) {
        return false;
      }
    }
  }

  // `p_` is at a byte of 0x80 or more: checks one UTF-8 sequence (shortest
  // form, no surrogates, at most U+10FFFF) and steps over it.
  bool skip_utf8_sequence() {
    const std::size_t at = static_cast<std::size_t>(p_ - text_.data());
    bool complete = false;
    const std::size_t n = utf8_valid_prefix(text_, at, complete);
    if (!complete) {
      // A sequence that is good so far but cut off by the end of the text counts as an unfinished
      // string; a wrong byte inside it is an invalid code point, reported just past that byte.
      if (n > 0 && p_ + n == end_) return fail(kEofString, end_);
      return fail(kInvalidCodePoint, p_ + n + 1);
    }
    p_ += n;
    return true;
  }

  // `p_` is at the backslash.
  bool parse_escape(std::string& out) {
    ++p_;
    if (p_ == end_) return fail(kEofString, end_);
    // The letter is consumed before it is checked, so faults from here on pass `p_` rather than p_
    // + 1.
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(kInvalidEscape, p_);
    }
    std::uint32_t unit;
    if (!parse_hex4(unit)) return false;
    // A trailing surrogate with no leading one before it stands for no character.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kInvalidCodePoint, p_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A leading surrogate must be followed at once by an escaped trailing one.
      for (char want : {'\\', 'u'}) {
        if (p_ == end_) return fail(kEofString, end_);
        if (*p_ != want) return fail(kLoneLeadingSurrogate, p_ + 1);
        ++p_;
      }
      std::uint32_t trail;
      if (!parse_hex4(trail)) return false;
      if (trail < 0xDC00 || trail > 0xDFFF) return fail(kLoneLeadingSurrogate, p_);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    }
    utf8_append(out, static_cast<char32_t>(unit));
    return true;
  }

  // Takes exactly four digits of either case; further hex digits after them are ordinary string
  // bytes.
  bool parse_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail(kEofString, end_);
      const int h = hex_value(*p_++);
      if (h < 0) return fail(kInvalidEscape, p_);
      unit = unit * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // Steps over a run of digits; false (with the error set) when there is none.
  bool digits_required() {
    if (p_ == end_) return fail(kEofValue, end_);
    if (!is_digit(*p_)) return fail(kInvalidNumber, p_ + 1);
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  bool parse_number(Value& out) {
    // The caller has seen a '-' or a digit at `p_`, so the first read is within the text.
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail(kEofValue, end_);
    if (*p_ == '0') {
      ++p_;
      // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at column 2.
      if (p_ != end_ && is_digit(*p_)) return fail(kInvalidNumber, p_ + 1);
    } else if (!digits_required()) {
      return false;
    }
    const char* int_end = p_;
    // Decided by the spelling, not the value: 1.0 and 1e2 have a point or an exponent and do not
    // become integers.
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integral = false;
      if (!digits_required()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits_required()) return false;
    }
    // A false here is no error. It means -0 or an integer out of range, which goes on as kept text
    // or as a double.
    if (integral && integer_value(start + (negative ? 1 : 0), int_end, negative, out)) return true;
    if (options_.keep_number_text) {
      out = Value(NumberText{std::string(start, p_)});
      return true;
    }
    return double_value(start, p_, out);
  }

  // Exact integer when the digits fit the range of their sign; -0 is left to
  // the double path so its sign survives.
  static bool integer_value(const char* first, const char* last, bool negative, Value& out) {
    const std::ptrdiff_t ndigits = last - first;
    // The largest u128 has 39 digits, and the grammar has already excluded leading zeros, so a
    // longer number cannot fit.
    if (ndigits > 39) return false;
    u128 magnitude = 0;
    if (ndigits <= 19) {  // cannot overflow 64 bits
      std::uint64_t small = 0;
      for (const char* q = first; q != last; ++q) small = small * 10 + static_cast<unsigned>(*q - '0');
      magnitude = small;
    } else {
      constexpr u128 kMax = ~static_cast<u128>(0);
      for (const char* q = first; q != last; ++q) {
        const unsigned d = static_cast<unsigned>(*q - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently: magnitude *
        // 10 + d fits exactly when magnitude is at most (kMax - d) / 10, rounded down.
        if (magnitude > (kMax - d) / 10) return false;
        magnitude = magnitude * 10 + d;
      }
    }
    if (!negative) {
      out = Value(magnitude);
      return true;
    }
    // The negative range reaches -2^127, one further than the positive range, so this magnitude is
    // still accepted.
    constexpr u128 kMinMagnitude = static_cast<u128>(1) << 127;
    if (magnitude == 0 || magnitude > kMinMagnitude) return false;
    // Negated while unsigned, where wrapping is defined. Negating 2^127 as an i128 would overflow,
    // as that type has no +2^127.
    out = Value(static_cast<i128>(static_cast<u128>(0) - magnitude));
    return true;
  }

  bool double_value(const char* first, const char* last, Value& out) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    // from_chars reports too large and too small with the same code and leaves `d` unset, so
    // overflows() has to tell the two apart.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(first, last)) return fail(kNumberOutOfRange, last);
      // The sign is kept: "-1e-400" reads as -0.0.
      d = *first == '-' ? -0.0 : 0.0;  // below the smallest subnormal: rounds to zero
    } else if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
      return fail(kNumberOutOfRange, last);
    }
    out = Value(d);
    return true;
  }

  // For a number that cannot be held as a double: whether it is too large
  // (rather than too small), from the place of its first significant digit.
  static bool overflows(const char* first, const char* last) {
    // Only the sign of the final sum matters. "0.001e400" gives -2 + 400, above zero, so too
    // large; "123e-500" gives 3 - 500, so too small.
    const char* q = first;
    if (*q == '-') ++q;
    long long magnitude = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false, seen_digit = false;
    for (; q != last && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
      } else if (!seen_digit && *q == '0') {
        if (seen_point) --magnitude;
      } else {
        seen_digit = true;
        if (!seen_point) ++magnitude;
      }
    }
    long long exponent = 0;
    bool exponent_negative = false;
    if (q != last) {
      ++q;
      if (*q == '+' || *q == '-') exponent_negative = *q++ == '-';
      // Capping at 2^40 on each step keeps an exponent of any length from overflowing the long
      // long.
      for (; q != last; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1LL << 40);
    }
    return magnitude + (exponent_negative ? -exponent : exponent) > 0;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  const ParseOptions& options_;
  ParseError error_;
  // Elements of all open arrays, innermost on top; sharing one stack saves growing a separate
  // vector for each array.
  std::vector<Value> value_stack_;
  // Members of the open objects not yet in direct mode, innermost on top.
  std::vector<Object::Member> member_stack_;
};

}  // namespace

// Checks `text` by parsing it, then keeps its exact spelling. The result is number text even for a
// plain integer such as 12.
std::optional<Value> number_text(std::string text) {
  ParseOptions options;
  options.keep_number_text = true;
  // Zero refuses arrays and objects at their opening bracket, before their content is read.
  options.max_depth = 0;
  auto v = parse(text, options);
  if (!v || !v->is_number()) return std::nullopt;
  // The parser allows white space around the value, but it would become part of the kept text and
  // be written out with it, so it is refused at both ends.
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t' ||
      text.front() == '\n' || text.back() == '\n' || text.front() == '\r' || text.back() == '\r')
    return std::nullopt;
  return Value(NumberText{std::move(text)});
}

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  return Reader(text, options).run();
}

// ---------------------------------------------------------------- writers

namespace {

// Escape of each byte below 0x20 and of '"' and '\\'; 0 for bytes written as they are.
struct EscapeTable {
  char letter[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) letter[c] = 'u';
    letter[static_cast<int>('\b')] = 'b';
    letter[static_cast<int>('\f')] = 'f';
    letter[static_cast<int>('\n')] = 'n';
    letter[static_cast<int>('\r')] = 'r';
    letter[static_cast<int>('\t')] = 't';
    letter[static_cast<int>('"')] = '"';
    letter[static_cast<int>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscapes;

// Appends to a string through a raw pointer: the string is grown ahead (by
// doubling) and cut back to what was written when the sink is done, so each
// piece costs a bounds check and a copy rather than a string operation.
class Sink {
 public:
  // Writing starts after the existing content. While the sink lives, the string may be longer than
  // what was written, so it must not be read or changed elsewhere until the destructor trims it.
  explicit Sink(std::string& out) : out_(out), len_(out.size()) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(len_); }

  // Room for `n` more bytes; commit what was written with advance().
  char* room(std::size_t n) {
    // Growing may move the buffer, so a pointer from room() holds only until the next call that
    // asks for room.
    if (out_.size() - len_ < n) [[unlikely]] grow(n);
    return out_.data() + len_;
  }
  void advance(char* written_end) { len_ = static_cast<std::size_t>(written_end - out_.data()); }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(const char* p, std::size_t n) {
    // The source must lie outside the output string, since room() may reallocate that string
    // before the copy.
    std::memcpy(room(n), p, n);
    len_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void blanks(int n) {
    // A negative count would turn into a huge size_t in the cast.
    if (n <= 0) return;
    std::memset(room(static_cast<std::size_t>(n)), ' ', static_cast<std::size_t>(n));
    len_ += static_cast<std::size_t>(n);
  }

 private:
  // Doubling keeps the cost of many small pieces proportional to the output; the 256 spare bytes
  // spare a short string several early growths. Kept out of line so that room() stays small.
  [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n + 256)); }

  std::string& out_;
  std::size_t len_;
};

void put_string(Sink& sink, std::string_view s) {
  sink.put('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  const char* q = run;
  for (;;) {
    // Looks only for bytes to escape, unlike the reader, so non-ASCII bytes are copied through
    // unchanged and not checked as UTF-8.
    q = skip_plain_words(q, end, word_needs_escape);
    while (q != end && kEscapes.letter[static_cast<unsigned char>(*q)] == 0) ++q;
    if (q == end) break;
    const unsigned char c = static_cast<unsigned char>(*q);
    const char letter = kEscapes.letter[c];
    sink.put(run, static_cast<std::size_t>(q - run));
    // The next run begins after the escaped byte, which is thereby left out of the plain copies.
    run = ++q;
    if (letter == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      sink.put(esc, 6);
    } else {
      const char esc[2] = {'\\', letter};
      sink.put(esc, 2);
    }
  }
  sink.put(run, static_cast<std::size_t>(end - run));
  sink.put('"');
}

void put_double(Sink& sink, double d) {
  // JSON has no spelling for infinities and NaN, so they become null and do not read back as
  // numbers.
  if (!std::isfinite(d)) {
    sink.put("null");
    return;
  }
  // Handled apart because zero lies below the 1e-5 bound and would otherwise come out in exponent
  // form.
  if (d == 0) {
    sink.put(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: D[.DDD]e(+|-)XX.
  char sci[32];
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific).ptr;
  char digits[24];
  std::size_t ndigits = 0;
  const char* q = sci;
  for (; *q != 'e'; ++q) {
    if (*q != '.') digits[ndigits++] = *q;
  }
  ++q;  // 'e'
  // from_chars accepts a minus but not a plus, so the plus has to be skipped.
  if (*q == '+') ++q;
  int exponent = 0;
  std::from_chars(q, sci_end, exponent);

  // At most a sign, 17 digits, "0." and 5 zeros, or "e-324".
  char* const text = sink.room(40);
  char* w = text;
  if (std::signbit(d)) *w++ = '-';
  const double magnitude = std::fabs(d);
  // Plain decimals are used from 1e-5 up to but not including 1e16, exponent form outside.
  // `exponent` is the power of ten of the first digit.
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
      // Pads with zeros when the digits run out before the point: 1500 has digits "15" and
      // exponent 3, so four places give "1500", and ".0" follows.
      for (std::size_t i = 0; i < int_digits; ++i) *w++ = i < ndigits ? digits[i] : '0';
      *w++ = '.';
      // The ".0" makes the text read back as a double rather than an integer.
      if (ndigits <= int_digits) *w++ = '0';
      for (std::size_t i = int_digits; i < ndigits; ++i) *w++ = digits[i];
    } else {
      *w++ = '0';
      *w++ = '.';
      // Writes one zero fewer than the negative exponent: 0.00123 has digits "123" and exponent
      // -3, so two zeros go between the point and the digits.
      for (int i = -1; i > exponent; --i) *w++ = '0';
      for (std::size_t i = 0; i < ndigits; ++i) *w++ = digits[i];
    }
  } else {
    *w++ = digits[0];
    // A single digit gets no point, so the results look like 1e16 and 1.5e-7, with no plus sign
    // and no padded exponent.
    if (ndigits > 1) {
      *w++ = '.';
      for (std::size_t i = 1; i < ndigits; ++i) *w++ = digits[i];
    }
    *w++ = 'e';
    w = std::to_chars(w, text + 40, exponent).ptr;
  }
  sink.advance(w);
}

void put_unsigned(Sink& sink, u128 v) {
  if (v <= std::numeric_limits<std::uint64_t>::max()) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room. Wider values
    // take the slower path through a string.
    char* p = sink.room(20);
    sink.advance(std::to_chars(p, p + 20, static_cast<std::uint64_t>(v)).ptr);
  } else {
    sink.put(to_decimal(v));
  }
}

void put_signed(Sink& sink, i128 v) {
  if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max()) {
    // 20 bytes also hold the smallest 64-bit value, a minus and 19 digits.
    char* p = sink.room(20);
    sink.advance(std::to_chars(p, p + 20, static_cast<std::int64_t>(v)).ptr);
  } else {
    sink.put(to_decimal(v));
  }
}

// Scalars are written the same way by both writers; false for containers.
bool put_scalar(Sink& sink, const Value& v) {
  // The kind names the alternative held, so each dereferenced accessor below has a value.
  switch (v.kind()) {
    case Kind::Null: sink.put("null"); return true;
    case Kind::Bool: sink.put(*v.as_bool() ? "true" : "false"); return true;
    case Kind::UInt: put_unsigned(sink, *v.as_u128()); return true;
    case Kind::Int: put_signed(sink, *v.as_i128()); return true;
    case Kind::Double: put_double(sink, *v.as_double()); return true;
    case Kind::String: put_string(sink, *v.as_string()); return true;
    // Written as it was read and without quotes, so digits a double could not hold are preserved.
    case Kind::NumberText: sink.put(v.as_number_text()->text); return true;
    case Kind::Array:
    case Kind::Object: return false;
  }
  return false;
}

void put_compact(Sink& sink, const Value& v) {
  if (put_scalar(sink, v)) return;
  if (const Array* items = v.as_array()) {
    sink.put('[');
    bool first = true;
    for (const Value& item : *items) {
      if (!first) sink.put(',');
      first = false;
      put_compact(sink, item);
    }
    sink.put(']');
    return;
  }
  sink.put('{');
  bool first = true;
  // Not a scalar and not an array leaves only an object, so the dereference is valid. Members come
  // out in their stored order.
  for (const auto& [key, value] : *v.as_object()) {
    if (!first) sink.put(',');
    first = false;
    put_string(sink, key);
    sink.put(':');
    put_compact(sink, value);
  }
  sink.put('}');
}

// `indent` is the depth in blanks of the line on which the value starts. The opening bracket is
// not indented here, because it follows a key or blanks the caller has written.
void put_pretty(Sink& sink, const Value& v, int indent) {
  if (put_scalar(sink, v)) return;
  if (const Array* items = v.as_array()) {
    if (items->empty()) {
      sink.put("[]");
      return;
    }
    sink.put("[\n");
    for (std::size_t i = 0; i < items->size(); ++i) {
      sink.blanks(indent + 2);
      put_pretty(sink, (*items)[i], indent + 2);
      // The separator is chosen by position, so the last element gets a line feed but no comma.
      sink.put(i + 1 < items->size() ? ",\n" : "\n");
    }
    sink.blanks(indent);
    sink.put(']');
    return;
  }
  const Object& object = *v.as_object();
  if (object.empty()) {
    sink.put("{}");
    return;
  }
  sink.put("{\n");
  std::size_t i = 0;
  for (const auto& [key, value] : object) {
    sink.blanks(indent + 2);
    put_string(sink, key);
    sink.put(": ");
    put_pretty(sink, value, indent + 2);
    // The increment comes before the comparison, so `i` counts the members written, this one
    // included.
    sink.put(++i < object.size() ? ",\n" : "\n");
  }
  sink.blanks(indent);
  sink.put('}');
}

}  // namespace

// Appends to `out`, as the other write functions do; the string has its final length only once the
// sink is destroyed on return.
void write_string(std::string& out, std::string_view s) {
  Sink sink(out);
  put_string(sink, s);
}

void write_double(std::string& out, double d) {
  Sink sink(out);
  put_double(sink, d);
}

void write_compact(std::string& out, const Value& v) {
  Sink sink(out);
  put_compact(sink, v);
}

std::string to_compact(const Value& v) {
  std::string out;
  // The sink inside this call is gone before `out` is returned, so the result carries no spare
  // bytes.
  write_compact(out, v);
  return out;
}

// `indent` applies to the inner lines and the closing bracket, not to the first line, so a value
// can be written in the middle of an already indented text.
void write_pretty(std::string& out, const Value& v, int indent) {
  Sink sink(out);
  put_pretty(sink, v, indent);
}

// No line feed follows the last bracket; a caller that wants one must add it.
std::string to_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

}  // namespace tarnwickfell::base::json
