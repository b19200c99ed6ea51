// Short addresses and vanity addresses: parsing, formatting and the canonical
// text every record and lookup uses.
#include "chain/address.hpp"

#include <algorithm>

#include "chain/crypto/openssl.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::chain {
namespace {

// Converts addresses between text and a 22-byte array of body, dot and network byte, for two kinds
// of body: 20 raw bytes written as 40 hex digits, or a 20-byte name. Parsing splits the text at
// its dot, settles the network from the suffix, then checks the body; formatting starts from the
// bytes and refuses with an empty optional just as parsing does. canonical_address_text runs parse
// and format in sequence, so accepted spellings that differ only in case end as one text.
constexpr std::size_t kAddressBodySize = 20;
constexpr std::size_t kDotOffset = 20;
constexpr std::size_t kNetworkByteOffset = 21;
constexpr std::size_t kShortAddressHexDigits = 2 * kAddressBodySize;

struct SplitText {
  std::string_view body;
  std::string_view suffix;
};

// The text before and after its first dot.
std::optional<SplitText> split_at_dot(std::string_view text) {
  // Later dots stay in the suffix: "a.b.vek" gives the suffix "b.vek", which
  // network_byte_from_suffix refuses. Both views point into the caller's text.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return SplitText{text.substr(0, dot), text.substr(dot + 1)};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_vanity_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The 22-byte layout shared by both address kinds: body, dot, network byte.
template <class Array>
Array address_bytes(std::string_view body, std::uint8_t network_byte) {
  // The copy has no bound of its own, so body must hold at most 20 bytes; normalize_vanity_name
  // has already held the name to exactly 20.
  Array out{};
  std::copy(body.begin(), body.end(), out.begin());
  out[kDotOffset] = kAddressDot;
  out[kNetworkByteOffset] = network_byte;
  return out;
}

// The lowercase suffix of a well-formed 22-byte address, or nothing.
std::optional<std::string> checked_lower_suffix(base::ByteView bytes) {
  // The size test has to stay first, as it keeps both index reads inside the view.
  if (bytes.size() != kShortAddressSize || bytes[kDotOffset] != kAddressDot) return std::nullopt;
  const std::string ticker = suffix_for_network_byte(bytes[kNetworkByteOffset]);
  if (ticker.empty()) return std::nullopt;
  return ascii_lowercase(ticker);
}

}  // namespace

std::optional<ShortAddress> short_address_from_public_key(base::ByteView public_key) {
  if (!meets_wallet_key_rule(public_key)) return std::nullopt;
  // Two hashes shrink the key: Skein-256, then RIPEMD-160 of that digest, whose 20 bytes fill the
  // body exactly.
  const crypto::Digest256 digest = crypto::skein256(public_key);
  const auto hash = crypto::ripemd160(digest);
  ShortAddress out{};
  std::copy(hash.begin(), hash.end(), out.begin());
  out[kDotOffset] = kAddressDot;
  out[kNetworkByteOffset] = kTestNetworkByte;
  return out;
}

std::optional<ShortAddress> parse_short_address(std::string_view text) {
  const auto split = split_at_dot(text);
  if (!split) return std::nullopt;
  const std::uint8_t network_byte = network_byte_from_suffix(split->suffix);
  if (network_byte == 0) return std::nullopt;
  // 40 digits fill the 20 body bytes; a 20-character name stops here and is left to
  // parse_vanity_address.
  if (split->body.size() != kShortAddressHexDigits) return std::nullopt;
  // The decoder refuses any character that is no hex digit.
  ShortAddress out{};
  if (!base::hex_decode_into(split->body, std::span(out).first(kAddressBodySize))) return std::nullopt;
  out[kDotOffset] = kAddressDot;
  out[kNetworkByteOffset] = network_byte;
  return out;
}

std::optional<std::string> format_short_address(base::ByteView bytes) {
  const auto suffix = checked_lower_suffix(bytes);
  if (!suffix) return std::nullopt;
  return base::hex_lower(bytes.first(kAddressBodySize)) + "." + *suffix;
}

// Four exact spellings pass; mixed case such as "Vek" gives 0, which the parsers take as a
// refusal.
std::uint8_t network_byte_from_suffix(std::string_view suffix) {
  if (suffix == "vek") return kMainNetworkByte;
  if (suffix == "vekt") return kTestNetworkByte;
  if (suffix == "VEK") return kMainNetworkByte;
  if (suffix == "VEKT") return kTestNetworkByte;
  return 0;
}

std::string suffix_for_network_byte(std::uint8_t network_byte) {
  switch (network_byte) {
    case kMainNetworkByte:
      return "VEK";
    case kTestNetworkByte:
      return "VEKT";
    default:
      return {};
  }
}

std::optional<std::string> normalize_vanity_name(std::string_view name) {
  if (name.size() != kAddressBodySize) return std::nullopt;
  // Only leading white space is skipped: 17 spaces and "Bob" become 17 spaces and "bob", while
  // "Bob" and 17 spaces fail at the first trailing space. White space alone fails too.
  const auto first_letter = std::find_if_not(name.begin(), name.end(), is_vanity_white_space);
  if (first_letter == name.end() || !std::all_of(first_letter, name.end(), is_ascii_letter)) {
    return std::nullopt;
  }
  return ascii_lowercase(name);
}

std::optional<VanityAddressBytes> parse_vanity_address(std::string_view text) {
  const auto split = split_at_dot(text);
  if (!split) return std::nullopt;
  const std::uint8_t network_byte = network_byte_from_suffix(split->suffix);
  if (network_byte == 0) return std::nullopt;
  const auto name = normalize_vanity_name(split->body);
  if (!name) return std::nullopt;
  return address_bytes<VanityAddressBytes>(*name, network_byte);
}

std::optional<std::string> format_vanity_address(base::ByteView bytes) {
  const auto suffix = checked_lower_suffix(bytes);
  if (!suffix) return std::nullopt;
  // The letter check of the name is stricter than UTF-8 validity: only ASCII passes.
  const auto name = normalize_vanity_name(base::as_chars(bytes.first(kAddressBodySize)));
  if (!name) return std::nullopt;
  return *name + "." + *suffix;
}

std::optional<std::string> canonical_address_text(std::string_view text) {
  // No text satisfies both parsers, since one needs a 40-character body and the other 20, so the
  // order of the tries doesn't affect the result.
  if (const auto short_address = parse_short_address(text)) return format_short_address(*short_address);
  if (const auto vanity = parse_vanity_address(text)) return format_vanity_address(*vanity);
  return std::nullopt;
}

bool address_is_valid(std::string_view text) {
  // Main-network texts parse but answer false here, although canonical_address_text still accepts
  // them.
  if (const auto short_address = parse_short_address(text)) {
    return (*short_address)[kNetworkByteOffset] == kTestNetworkByte;
  }
  if (const auto vanity = parse_vanity_address(text)) return (*vanity)[kNetworkByteOffset] == kTestNetworkByte;
  return false;
}

std::filesystem::path push_wallet_bal_file(const std::filesystem::path& folder) {
  return folder / kWalletBalanceFileName;
}

}  // namespace tarnwickfell::chain
