// Asset ids, the base-coin ticker, canonical asset texts and the read-only
// chain lookups shared by the transaction checks.
#include "verify/shared_lookups.hpp"

#include <mutex>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::verify {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::mutex ticker_source_lock;
std::string ticker_source{config::kCoinTicker};

}  // namespace

std::string nft_item_id(std::string_view name, std::uint32_t series) {
  if (series == 0) return std::string(name);
  // White space is cut at the end only: leading white space stays.
  const std::string_view core = base::trim_white_space(name);
  const std::size_t end = core.empty() ? 0 : static_cast<std::size_t>(core.data() - name.data()) + core.size();
  return std::string(name.substr(0, end)) + "_" + std::to_string(series);
}

void set_base_coin_ticker(std::string_view ticker) {
  std::lock_guard lock(ticker_source_lock);
  ticker_source = std::string(ticker);
}

const std::string& base_coin_ticker() {
  static const std::string ticker = [] {
    std::lock_guard lock(ticker_source_lock);
    return padded(ticker_source, kTickerWidth);
  }();
  return ticker;
}

std::string lowercase_alphanumerics(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    if (is_ascii_alnum(c)) out.push_back(ascii_lower(static_cast<char>(c)));
  return out;
}

std::optional<std::string> canonical_ticker(std::string_view text) {
  std::string letters = lowercase_alphanumerics(text);
  if (letters.size() < 3 || letters.size() > kTickerWidth) return std::nullopt;
  return padded(std::move(letters), kTickerWidth);
}

std::optional<std::string> canonical_asset_id(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::size_t cut = trimmed.rfind('_');
  if (cut == std::string_view::npos) return canonical_ticker(trimmed);
  const std::string_view name = trimmed.substr(0, cut);
  const std::string_view series = trimmed.substr(cut + 1);
  if (series.empty() || series.size() > 5 || name.size() < 3 || name.size() > kTickerWidth) return std::nullopt;
  for (unsigned char c : name)
    if (!is_ascii_alnum(c)) return std::nullopt;
  bool nonzero = false;
  for (unsigned char c : series) {
    if (!is_ascii_digit(c)) return std::nullopt;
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

std::optional<std::string> canonical_coin(std::string_view coin, std::string_view base) {
  if (same_ticker_ignoring_ascii_case(coin, base)) return std::string(base);
  return canonical_asset_id(coin);
}

bool names_base_coin(std::string_view coin) {
  return base::to_lowercase(base::trim_white_space(coin)) ==
         base::to_lowercase(base::trim_white_space(base_coin_ticker()));
}

std::expected<bool, std::string> is_resolvable_address(const chain::ChainStateTrees& trees,
                                                       std::string_view address) {
  auto resolved = chain::resolve_wallet_address(trees, address);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->has_value();
}

std::expected<bool, std::string> storage_tree_lookup(const store::Tree& tree, base::ByteView key) {
  auto value = tree.get(key);
  if (!value) return std::unexpected(value.error());
  return value->has_value();
}

std::expected<bool, std::string> verify_db(const store::Store& db, std::string_view tree_name,
                                           std::string_view hex_key) {
  auto tree = db.tree_for_reading(base::as_bytes(tree_name));
  if (!tree) return std::unexpected("Failed to open txid tree: " + tree.error());
  auto key = base::hex_decode(hex_key);
  if (!key) return std::unexpected("Invalid transaction hash: " + key.error());
  auto present = registry_lookup_result(*tree, *key);
  if (!present) return std::unexpected("Failed to check txid tree: " + present.error());
  return !*present;
}

std::expected<std::uint64_t, std::string> total_payments(const store::Store& db,
                                                         std::string_view contract_hash_hex) {
  auto tree = db.tree_for_reading(base::as_bytes(kContractPaymentsTree));
  if (!tree) return std::unexpected("Failed to open contract payments: " + tree.error());
  auto key = base::hex_decode(contract_hash_hex);
  if (!key) return 0;
  auto value = tree->get(*key);
  if (!value) return std::unexpected("Failed to read contract payments: " + value.error());
  if (!*value || (*value)->size() % 8 != 0) return 0;
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < (*value)->size(); at += 8) {
    const std::uint64_t piece = base::load_le<std::uint64_t>((*value)->data() + at);
    if (sum > UINT64_MAX - piece) return std::unexpected(std::string("Recorded loan payments overflowed."));
    sum += piece;
  }
  return sum;
}

}  // namespace tarnwickfell::verify
