// Compact JSON of fixed record shapes: the out-of-line parts of the writer
// (growth, 128-bit decimals, the escaping scan and its slow path).
#include "chain/compact_json.hpp"

#include "base/json.hpp"
#include "base/number.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwickfell::chain {
namespace {

constexpr std::size_t kU128Digits = base::kMaxU128Digits;

// True when no byte of the word is below 0x20, a quotation mark or a backslash.
bool word_is_plain(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((w - ones * 0x20) & ~w & highs) != 0;
  return !control && !has_zero(w ^ (ones * '"')) && !has_zero(w ^ (ones * '\\'));
}

}  // namespace

bool CompactObject::needs_escaping(std::string_view s) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);  // v <= 0x20 ...
    const __m128i not_space = _mm_andnot_si128(_mm_cmpeq_epi8(v, space), control);  // ... and not 0x20
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if (_mm_movemask_epi8(_mm_or_si128(not_space, special)) != 0) return true;
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (!word_is_plain(w)) return true;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

void CompactObject::escaped(std::string_view text) {
  out_.resize(len_);
  base::json::write_string(out_, text);
  len_ = out_.size();
}

// Grows into the reserved capacity at once, then doubles.
void CompactObject::grow(std::size_t n) {
  const std::size_t grown = len_ + n <= out_.capacity() ? out_.capacity() : 2 * out_.capacity();
  out_.resize(std::max(len_ + n, grown));
}

CompactObject& CompactObject::field(std::string_view name, base::u128 value) {
  name_part(name);
  char* p = room(kU128Digits);
  len_ += static_cast<std::size_t>(base::write_decimal(p, value) - p);
  return *this;
}

CompactObject& CompactObject::signed_field(std::string_view name, base::i128 value) {
  name_part(name);
  char* p = room(1 + kU128Digits);
  char* const start = p;
  base::u128 magnitude = static_cast<base::u128>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = base::u128{0} - magnitude;
  }
  len_ += static_cast<std::size_t>(base::write_decimal(p, magnitude) - start);
  return *this;
}

}  // namespace tarnwickfell::chain
