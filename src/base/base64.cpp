// Strict standard Base64: canonical padding, no white space, zero spare bits,
// with the decoder's failure texts (symbol, length, last symbol, padding).
#include "base/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tarnwickfell::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

std::unexpected<std::string> invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

// The last quad (two to four characters, the tail of the text): up to two
// padding characters after at least two symbols, nothing after padding.
std::expected<void, std::string> decode_tail(std::string_view text, std::size_t start, Bytes& out) {
  std::uint8_t morsels[4] = {};
  std::size_t symbols = 0, pads = 0, first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == kPad) {
      if (i - start < 2) return invalid_symbol(i, b);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    const std::uint8_t m = kDecodeTable[b];
    if (m == kInvalid) return invalid_symbol(i, b);
    last_symbol = b;
    morsels[symbols++] = m;
  }
  if (!text.empty() && symbols < 2)
    return std::unexpected(fmt::format("Invalid input length: {}", start + symbols));
  if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::size_t whole_bytes = symbols * 6 / 8;
  const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t spare = ~std::uint32_t{0} >> (whole_bytes * 8);
  if (symbols > 0 && (bits & spare) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, start + symbols - 1));
  for (std::size_t i = 0; i < whole_bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
  return {};
}

}  // namespace

std::string base64_encode(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Failures are reported in the order a reader meets them: a stray last
// character of a text one longer than a whole number of quads first (the
// usual trailing line break), then the first bad character of the complete
// quads before the last one, then the last quad's own checks.
std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  if (rem == 1) {
    const auto last = static_cast<std::uint8_t>(text.back());
    if (last != kPad && kDecodeTable[last] == kInvalid) return invalid_symbol(text.size() - 1, last);
  }
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto b = static_cast<std::uint8_t>(text[i + j]);
      const std::uint8_t m = kDecodeTable[b];
      if (m == kInvalid) return invalid_symbol(i + j, b);
      v = (v << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (auto tail = decode_tail(text, body, out); !tail) return std::unexpected(tail.error());
  return out;
}

}  // namespace tarnwickfell::base
