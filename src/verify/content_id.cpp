// Multibase decoding and the content-identifier test of the NFT check.
// Encodings follow the multiformats multibase table.
#include "verify/content_id.hpp"

#include <array>
#include <string>

#include "base/utf8.hpp"

namespace tarnwickfell::verify {
namespace {

// Decodes multibase text to bytes and tests whether those bytes form a content identifier. The
// first character of the text picks an alphabet and one of three decoders: bit-packed, big-number
// radix, or emoji table. is_content_identifier takes the decoded bytes and walks their header with
// read_varint, which moves a shared position forward field by field. The state is local to each
// call apart from constant alphabets, and a malformed text comes back as an empty optional or
// false.
constexpr std::string_view kBase58Btc = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase58Flickr = "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kBase36Lower = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kBase36Upper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 256 code points of base256emoji, byte value = index.
constexpr std::array<char32_t, 256> kEmoji = {
    0x1f680, 0x1fa90, 0x2604, 0x1f6f0, 0x1f30c, 0x1f311, 0x1f312, 0x1f313, 0x1f314, 0x1f315,
    0x1f316, 0x1f317, 0x1f318, 0x1f30d, 0x1f30f, 0x1f30e, 0x1f409, 0x2600, 0x1f4bb, 0x1f5a5,
    0x1f4be, 0x1f4bf, 0x1f602, 0x2764, 0x1f60d, 0x1f923, 0x1f60a, 0x1f64f, 0x1f495, 0x1f62d,
    0x1f618, 0x1f44d, 0x1f605, 0x1f44f, 0x1f601, 0x1f525, 0x1f970, 0x1f494, 0x1f496, 0x1f499,
    0x1f622, 0x1f914, 0x1f606, 0x1f644, 0x1f4aa, 0x1f609, 0x263a, 0x1f44c, 0x1f917, 0x1f49c,
    0x1f614, 0x1f60e, 0x1f607, 0x1f339, 0x1f926, 0x1f389, 0x1f49e, 0x270c, 0x2728, 0x1f937,
    0x1f631, 0x1f60c, 0x1f338, 0x1f64c, 0x1f60b, 0x1f497, 0x1f49a, 0x1f60f, 0x1f49b, 0x1f642,
    0x1f493, 0x1f929, 0x1f604, 0x1f600, 0x1f5a4, 0x1f603, 0x1f4af, 0x1f648, 0x1f447, 0x1f3b6,
    0x1f612, 0x1f92d, 0x2763, 0x1f61c, 0x1f48b, 0x1f440, 0x1f62a, 0x1f611, 0x1f4a5, 0x1f64b,
    0x1f61e, 0x1f629, 0x1f621, 0x1f92a, 0x1f44a, 0x1f973, 0x1f625, 0x1f924, 0x1f449, 0x1f483,
    0x1f633, 0x270b, 0x1f61a, 0x1f61d, 0x1f634, 0x1f31f, 0x1f62c, 0x1f643, 0x1f340, 0x1f337,
    0x1f63b, 0x1f613, 0x2b50, 0x2705, 0x1f97a, 0x1f308, 0x1f608, 0x1f918, 0x1f4a6, 0x2714,
    0x1f623, 0x1f3c3, 0x1f490, 0x2639, 0x1f38a, 0x1f498, 0x1f620, 0x261d, 0x1f615, 0x1f33a,
    0x1f382, 0x1f33b, 0x1f610, 0x1f595, 0x1f49d, 0x1f64a, 0x1f639, 0x1f5e3, 0x1f4ab, 0x1f480,
    0x1f451, 0x1f3b5, 0x1f91e, 0x1f61b, 0x1f534, 0x1f624, 0x1f33c, 0x1f62b, 0x26bd, 0x1f919,
    0x2615, 0x1f3c6, 0x1f92b, 0x1f448, 0x1f62e, 0x1f646, 0x1f37b, 0x1f343, 0x1f436, 0x1f481,
    0x1f632, 0x1f33f, 0x1f9e1, 0x1f381, 0x26a1, 0x1f31e, 0x1f388, 0x274c, 0x270a, 0x1f44b,
    0x1f630, 0x1f928, 0x1f636, 0x1f91d, 0x1f6b6, 0x1f4b0, 0x1f353, 0x1f4a2, 0x1f91f, 0x1f641,
    0x1f6a8, 0x1f4a8, 0x1f92c, 0x2708, 0x1f380, 0x1f37a, 0x1f913, 0x1f619, 0x1f49f, 0x1f331,
    0x1f616, 0x1f476, 0x1f974, 0x25b6, 0x27a1, 0x2753, 0x1f48e, 0x1f4b8, 0x2b07, 0x1f628,
    0x1f31a, 0x1f98b, 0x1f637, 0x1f57a, 0x26a0, 0x1f645, 0x1f61f, 0x1f635, 0x1f44e, 0x1f932,
    0x1f920, 0x1f927, 0x1f4cc, 0x1f535, 0x1f485, 0x1f9d0, 0x1f43e, 0x1f352, 0x1f617, 0x1f911,
    0x1f30a, 0x1f92f, 0x1f437, 0x260e, 0x1f4a7, 0x1f62f, 0x1f486, 0x1f446, 0x1f3a4, 0x1f647,
    0x1f351, 0x2744, 0x1f334, 0x1f4a3, 0x1f438, 0x1f48c, 0x1f4cd, 0x1f940, 0x1f922, 0x1f445,
    0x1f4a1, 0x1f4a9, 0x1f450, 0x1f4f8, 0x1f47b, 0x1f910, 0x1f92e, 0x1f3bc, 0x1f975, 0x1f6a9,
    0x1f34e, 0x1f34a, 0x1f47c, 0x1f48d, 0x1f4e3, 0x1f942,
};

// A character's place in the alphabet is its digit value. The match is case-sensitive, so 'A'
// against the lower-case hex alphabet gives -1 and the whole text is refused.
int index_of(std::string_view alphabet, char c) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Bit-packed encodings (RFC 4648 style): `bits` per character, optional '=' padding.
std::optional<base::Bytes> decode_bits(std::string_view text, std::string_view alphabet, unsigned bits, bool padded) {
  // For the unpadded forms '=' stays in the text, is not found in the alphabet and ends the
  // decoding with none.
  if (padded)
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  base::Bytes out;
  unsigned buffer = 0;
  unsigned held = 0;
  for (char c : text) {
    const int v = index_of(alphabet, c);
    if (v < 0) return std::nullopt;
    // New bits enter from the right and a byte leaves from the left once eight are held. Base32
    // "my" is 12 then 24: 12 << 5 | 24 = 408 with ten bits held, 408 >> 2 gives 102 (0x66), and
    // the two bits left over are zero.
    buffer = (buffer << bits) | static_cast<unsigned>(v);
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> held));
      // Clearing the bits already written keeps the buffer below 14 bits (at most 7 held plus 6
      // new), so the shift never overflows. It also lets the final test see the leftover bits
      // alone.
      buffer &= (1u << held) - 1;
    }
  }
  // The leftover must be shorter than one character and all zero. Base64 "Zg" leaves four zero
  // bits and passes; "Zh" decodes to the same byte but leaves a 1 and is refused. A lone base32
  // character leaves five bits and is refused as well.
  if (held >= bits || buffer != 0) return std::nullopt;
  return out;
}

// Radix encodings (base10, base36, base58): a big number, leading zero digits kept as zero bytes.
std::optional<base::Bytes> decode_radix(std::string_view text, std::string_view alphabet) {
  const unsigned radix = static_cast<unsigned>(alphabet.size());
  // Leading zero digits add nothing to the number's value, so they are counted here and put back
  // at the end as one zero byte each.
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == alphabet[0]) ++zeros;
  base::Bytes number;  // big-endian
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const int v = index_of(alphabet, text[i]);
    if (v < 0) return std::nullopt;
    // Each digit multiplies the number by the radix and adds itself, working from the last byte to
    // the first. Base10 "0256" reaches {25} after the 5; then 6 + 25 * 10 = 256 leaves byte 0 and
    // carry 1, giving {1, 0}. With the counted zero in front the result is 00 01 00.
    unsigned carry = static_cast<unsigned>(v);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += static_cast<unsigned>(*it) * radix;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    // The carry left after the top byte becomes new leading bytes. The first nonzero digit also
    // enters this way, since the number starts empty.
    while (carry) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  base::Bytes out(zeros, 0);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

std::optional<base::Bytes> decode_emoji(std::string_view text) {
  if (!base::utf8_valid(text)) return std::nullopt;
  base::Bytes out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = base::utf8_next(text, pos);
    std::size_t i = 0;
    while (i < kEmoji.size() && kEmoji[i] != cp) ++i;
    // A code point outside the table refuses the whole text. Otherwise its index is the byte, such
    // as 2 for 0x2604, and with 256 entries the index fits in eight bits.
    if (i == kEmoji.size()) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(i));
  }
  return out;
}

// Changes ASCII letters only, so the digits of an alphabet keep their places and each character
// keeps its value.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::optional<base::Bytes> multibase_decode(std::string_view text) {
  // Guards both text[0] and substr(1), which throws on an empty view.
  if (text.empty()) return std::nullopt;
  static const std::string kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
  static const std::string kBase32Hex = "0123456789abcdefghijklmnopqrstuv";
  static const std::string kBase32Z = "ybndrfg8ejkmcpqxot1uwisza345h769";
  // The upper-case alphabets are built from the lower-case ones above, so they must be initialised
  // after them. Being static, they are built once, on the first call.
  static const std::string kBase32Up = upper(kBase32);
  static const std::string kBase32HexUp = upper(kBase32Hex);
  const std::string_view rest = text.substr(1);
  switch (text[0]) {
    case '\0': return base::Bytes(rest.begin(), rest.end());
    case '0': return decode_bits(rest, "01", 1, false);
    case '7': return decode_bits(rest, "01234567", 3, false);
    case '9': return decode_radix(rest, "0123456789");
    case 'f': return decode_bits(rest, "0123456789abcdef", 4, false);
    case 'F': return decode_bits(rest, "0123456789ABCDEF", 4, false);
    case 'b': return decode_bits(rest, kBase32, 5, false);
    case 'B': return decode_bits(rest, kBase32Up, 5, false);
    case 'c': return decode_bits(rest, kBase32, 5, true);
    case 'C': return decode_bits(rest, kBase32Up, 5, true);
    case 'v': return decode_bits(rest, kBase32Hex, 5, false);
    case 'V': return decode_bits(rest, kBase32HexUp, 5, false);
    case 't': return decode_bits(rest, kBase32Hex, 5, true);
    case 'T': return decode_bits(rest, kBase32HexUp, 5, true);
    case 'h': return decode_bits(rest, kBase32Z, 5, false);
    case 'k': return decode_radix(rest, kBase36Lower);
    case 'K': return decode_radix(rest, kBase36Upper);
    case 'z': return decode_radix(rest, kBase58Btc);
    case 'Z': return decode_radix(rest, kBase58Flickr);
    case 'm': return decode_bits(rest, kBase64, 6, false);
    case 'M': return decode_bits(rest, kBase64, 6, true);
    case 'u': return decode_bits(rest, kBase64Url, 6, false);
    case 'U': return decode_bits(rest, kBase64Url, 6, true);
    default: break;
  }
  // base256emoji: the prefix is the rocket, U+1F680.
  std::size_t pos = 0;
  // The rocket takes four bytes in UTF-8, so no single-character case can match it. It also stands
  // for byte 0 in the table, so it must be cut off before decoding or the result would gain a
  // leading zero.
  if (!base::utf8_valid(text) || base::utf8_next(text, pos) != kEmoji[0]) return std::nullopt;
  return decode_emoji(text.substr(pos));
}

std::optional<std::uint64_t> read_varint(base::ByteView bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 9; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[pos++];
    // Seven bits per byte, lowest group first: 0x80 0x01 gives 0 + (1 << 7) = 128. The largest
    // shift is 56, so nine bytes fill at most 63 bits.
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  // The ninth byte still announced another one. Here, as when the bytes run out, pos stays past
  // the bytes already read.
  return std::nullopt;
}

bool is_content_identifier(std::string_view text) {
  if (text.size() < 2) return false;
  const bool bare_v0 = text.size() == 46 && text.starts_with("Qm");
  // 'Q' is not a multibase prefix, so a bare text must bypass multibase_decode and be decoded with
  // its first character included.
  const auto bytes = bare_v0 ? decode_radix(text, kBase58Btc) : multibase_decode(text);
  if (!bytes) return false;
  const base::ByteView b(*bytes);
  // 0x12 is the SHA2-256 code and 0x20 its length of 32, so the whole must be 2 + 32 = 34 bytes.
  // This test has to precede the version read, which would take 0x12 as version 18 and refuse it.
  if (b.size() >= 2 && b[0] == 0x12 && b[1] == 0x20) return b.size() == 34;
  std::size_t pos = 0;
  const auto version = read_varint(b, pos);
  if (!version || *version != 1) return false;
  // The codec and the hash code are read to move pos forward; their values are not judged.
  if (!read_varint(b, pos)) return false;  // codec
  if (!read_varint(b, pos)) return false;  // hash function code
  const auto length = read_varint(b, pos);
  if (!length || *length > 64) return false;
  // pos never passes the size, so the subtraction cannot wrap. With one byte for each of the four
  // header fields, a 32-byte digest needs 36 bytes: 36 - 4 = 32. Missing and trailing bytes both
  // fail.
  return b.size() - pos == *length;
}

}  // namespace tarnwickfell::verify
