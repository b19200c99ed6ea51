// The running net change of each (address, coin) balance while the mempool's
// selection simulates a block: credits positive, debits negative.
//
// Contract. A total is a signed 64-bit number that never wraps: an addition
// that would leave the i64 range fails with "Debit map total overflowed." and
// leaves the total as it was. Address and coin are compared as exact texts;
// callers canonicalise addresses first (add_address_debit does).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/kv.hpp"

namespace tarnwickfell::store {

struct DebitKey {
  std::string address;
  std::string coin;
  bool operator==(const DebitKey&) const = default;
};

struct DebitKeyHash {
  std::size_t operator()(const DebitKey& k) const noexcept;
};

using DebitMap = std::unordered_map<DebitKey, std::int64_t, DebitKeyHash>;

struct DebitEntry {
  std::string address;
  std::string coin;
  std::int64_t total = 0;
  bool operator==(const DebitEntry&) const = default;
};

inline constexpr std::string_view kDebitOverflowText = "Debit map total overflowed.";

// The registered short address the text resolves to (a wallet, or the owner
// of a vanity name), else its canonical text, else the text itself. Never fails.
std::string canonical_effect_address(const Store& chain, std::string_view address);

Result<void> add_to_debit_map(DebitMap& map, std::string_view address, std::string_view coin, std::int64_t amount);
Result<void> add_address_debit(const Store& chain, DebitMap& map, std::string_view address, std::string_view coin,
                               std::int64_t amount);
// Removes and returns one entry, in the map's own order; none when empty.
std::optional<DebitEntry> take_effect_entry(DebitMap& map);

}  // namespace tarnwickfell::store
