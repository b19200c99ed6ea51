// Asset ids, canonical asset texts and recorded contract payments, shared by
// the block balance reservation and the rewards check.
#include "verify/asset_ids.hpp"

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::verify {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded; bytes of other characters must match exactly.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string pad15(std::string text) {
  if (text.size() < 15) text.append(15 - text.size(), ' ');
  return text;
}

}  // namespace

std::string_view base_coin_ticker() { return config::kCoinTicker; }

bool names_base_coin(std::string_view coin) {
  // The ticker is padded to 15 characters, so without trimming both sides a plain "vekt" would
  // already fail on length.
  return ascii_case_equal(base::trim_white_space(coin), base::trim_white_space(base_coin_ticker()));
}

std::string nft_item_id(std::string_view name, std::uint32_t series) {
  if (series == 0) return std::string(name);
  // White space is trimmed at the end only: leading spaces of the name stay.
  const std::string_view core = base::trim_white_space(name);
  // The end is the core's offset in the name plus its size: " Art " with series 3 gives 1 + 3 = 4
  // and so " Art_3". An all-blank name has no core to measure from and gives "_3".
  const std::size_t end = core.empty() ? 0 : static_cast<std::size_t>(core.data() - name.data()) + core.size();
  return std::string(name.substr(0, end)) + "_" + std::to_string(series);
}

std::string lowercase_alphanumerics(std::string_view text) {
  std::string out;
  for (char c : text)
    if (ascii_alnum(c)) out.push_back(ascii_lower(c));
  return out;
}

std::optional<std::string> canonical_ticker(std::string_view text) {
  std::string letters = lowercase_alphanumerics(text);
  // Length is judged after other characters are dropped: "Go-ld" becomes "gold" and eleven spaces,
  // while "a-b" leaves two letters and has no form.
  if (letters.size() < 3 || letters.size() > 15) return std::nullopt;
  return pad15(std::move(letters));
}

std::optional<std::string> canonical_asset_id(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  // The last underscore separates name and series, so "a_b_1" is refused for the underscore left
  // in its name. Unlike a ticker, a name with a series is not padded, and a stray character
  // refuses it instead of being dropped.
  const std::size_t cut = trimmed.rfind('_');
  if (cut == std::string_view::npos) return canonical_ticker(trimmed);
  const std::string_view name = trimmed.substr(0, cut);
  const std::string_view series = trimmed.substr(cut + 1);
  if (series.empty() || series.size() > 5 || name.size() < 3 || name.size() > 15) return std::nullopt;
  for (char c : name)
    if (!ascii_alnum(c)) return std::nullopt;
  bool nonzero = false;
  for (char c : series) {
    if (c < '0' || c > '9') return std::nullopt;
    nonzero = nonzero || c != '0';
  }
  if (!nonzero) return std::nullopt;
  return lowercase_alphanumerics(name) + "_" + std::string(series);
}

std::optional<std::string> canonical_coin(std::string_view coin, std::string_view base) {
  if (ascii_case_equal(base::trim_white_space(coin), base::trim_white_space(base))) return std::string(base);
  return canonical_asset_id(coin);
}

std::uint64_t total_payments(const VerifyContext& ctx, std::string_view contract_hash_hex) {
  auto tree = ctx.db().tree_for_reading(base::as_bytes(std::string_view("contract_payments")));
  if (!tree) return 0;
  auto key = base::hex_decode(contract_hash_hex);
  if (!key) return 0;
  auto value = tree->get(*key);
  // The value is a run of 8-byte little-endian payments, so 24 bytes are three of them; an empty
  // value passes this test and sums to 0.
  if (!value || !*value || (*value)->size() % 8 != 0) return 0;
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < (*value)->size(); at += 8) {
    const std::uint64_t payment = base::load_le<std::uint64_t>((*value)->data() + at);
    // The room left is compared before adding: with 5 units of room a payment of 10 sets the sum
    // to the maximum, where it stays.
    sum = payment > UINT64_MAX - sum ? UINT64_MAX : sum + payment;  // never wraps
  }
  return sum;
}

}  // namespace tarnwickfell::verify
