// Asset ids, the base-coin ticker, canonical asset texts and the read-only
// chain lookups shared by the transaction checks.
#include "verify/shared_lookups.hpp"

#include <mutex>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::verify {
namespace {

// Only widens: a 4-character text gets 11 spaces at width 15, while one already longer than the
// width comes back whole, not cut.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// Guards ticker_source, which one thread may set while another makes the first read of the ticker.
std::mutex ticker_source_lock;
std::string ticker_source{config::kCoinTicker};

}  // namespace

void set_base_coin_ticker(std::string_view ticker) {
  std::lock_guard lock(ticker_source_lock);
  ticker_source = std::string(ticker);
}

const std::string& base_coin_ticker() {
  // The initializer runs once even when several threads arrive together, so the returned reference
  // stays valid and its text constant without a lock.
  static const std::string ticker = [] {
    std::lock_guard lock(ticker_source_lock);
    return padded(ticker_source, kTickerWidth);
  }();
  return ticker;
}

// The stored ticker carries padding spaces, so both sides are trimmed before they are compared; an
// unpadded coin field can then match.
bool names_base_coin(std::string_view coin) {
  // The ticker is fixed once read, and so is its folded form.
  static const std::string base_folded = base::to_lowercase(base::trim_white_space(base_coin_ticker()));
  return base::to_lowercase(base::trim_white_space(coin)) == base_folded;
}

std::expected<bool, std::string> is_resolvable_address(const chain::ChainStateTrees& trees,
                                                       std::string_view address) {
  // The outer result carries a lookup failure, the inner optional a missing address; only the
  // latter becomes false.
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
  // Inverted on purpose: presence in the tree means a duplicate, so a found key gives false.
  return !*present;
}

std::expected<std::uint64_t, std::string> total_payments(const store::Store& db,
                                                         std::string_view contract_hash_hex) {
  auto tree = db.tree_for_reading(base::as_bytes(kContractPaymentsTree));
  if (!tree) return std::unexpected("Failed to open contract payments: " + tree.error());
  auto key = base::hex_decode(contract_hash_hex);
  // The tree is opened first, so a store that fails to open is reported even for a malformed hash.
  if (!key) return 0;
  auto value = tree->get(*key);
  if (!value) return std::unexpected("Failed to read contract payments: " + value.error());
  // An empty value passes the length test and sums to 0 below.
  if (!*value || (*value)->size() % 8 != 0) return 0;
  std::uint64_t sum = 0;
  // The value is a run of 8-byte little-endian amounts: 24 bytes hold three, read at offsets 0, 8
  // and 16.
  for (std::size_t at = 0; at < (*value)->size(); at += 8) {
    const std::uint64_t piece = base::load_le<std::uint64_t>((*value)->data() + at);
    // Compared before adding, since unsigned addition would wrap silently: with sum at UINT64_MAX
    // - 5, a piece of 5 still fits and 6 is refused.
    if (sum > UINT64_MAX - piece) return std::unexpected(std::string("Recorded loan payments overflowed."));
    sum += piece;
  }
  return sum;
}

}  // namespace tarnwickfell::verify
