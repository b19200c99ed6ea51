// Asset ids and canonical coin texts for the balance effects of recorded blocks.
#include "store/asset_ids.hpp"

#include "base/utf8.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::store {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lowercase_alphanumerics(std::string_view text) {
  std::string out;
  for (char c : text)
    if (ascii_alnum(c)) out.push_back(ascii_lower(c));
  return out;
}

// Counts the length after everything but letters and digits is dropped, so punctuation and inner
// spaces never cause a refusal by themselves: "AB-C" becomes "abc" plus 12 spaces, while "a-b"
// keeps only 2 characters and gives none.
std::optional<std::string> canonical_ticker(std::string_view text) {
  std::string letters = lowercase_alphanumerics(text);
  if (letters.size() < 3 || letters.size() > 15) return std::nullopt;
  letters.resize(15, ' ');
  return letters;
}

// The last underscore separates name and series; without one the whole text is treated as a
// ticker. Here the name is checked as it stands and not filtered first, so "my-art_7" is refused.
// Leading zeros of the series survive: "Art_007" becomes "art_007", a different id from "art_7".
std::optional<std::string> canonical_asset_id(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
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

bool same_ticker_ignoring_ascii_case(std::string_view a, std::string_view b) {
  a = base::trim_white_space(a);
  b = base::trim_white_space(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view base_coin_ticker() { return config::kCoinTicker; }

std::string nft_item_id(std::string_view name, std::uint32_t series) {
  if (series == 0) return std::string(name);
  // Only trailing white space goes: leading spaces of the name stay.
  const std::string_view core = base::trim_white_space(name);
  // `core` is a view into `name`, so the pointer difference is the width of the leading white
  // space. For " Art " it is 1, plus 3 for the core, which keeps " Art" and gives " Art_7" for
  // series 7. A blank name has no core and gives "_7".
  const std::size_t end = core.empty() ? 0 : static_cast<std::size_t>(core.data() - name.data()) + core.size();
  return std::string(name.substr(0, end)) + "_" + std::to_string(series);
}

std::optional<std::string> canonical_coin(std::string_view coin, std::string_view base) {
  // This test comes first so that the base coin keeps the exact spelling and padding of `base`;
  // canonical_asset_id would lower-case it.
  if (same_ticker_ignoring_ascii_case(coin, base)) return std::string(base);
  return canonical_asset_id(coin);
}

}  // namespace tarnwickfell::store
