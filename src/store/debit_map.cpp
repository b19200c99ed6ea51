// Debit map totals with checked arithmetic and canonical address keys.
#include "store/debit_map.hpp"

#include <functional>

#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "store/chain_trees.hpp"

namespace tarnwickfell::store {

// Keeps one signed total for each address and coin. add_address_debit resolves the address first,
// so texts that lead to the same wallet share a total, and take_effect_entry then drains the map
// one entry at a time.
std::size_t DebitKeyHash::operator()(const DebitKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.address);
  return h ^ (std::hash<std::string>{}(k.coin) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::string canonical_effect_address(const Store& chain, std::string_view address) {
  StoreChainTrees trees(chain);
  if (auto wallet = chain::resolve_wallet_address(trees, address); wallet && *wallet) return **wallet;
  // The registry lookup resolves short addresses only; a vanity name goes to its owner.
  if (auto owner = chain::lookup_vanity_owner(trees, address); owner && *owner) {
    // The owner must itself resolve to a wallet. If it does not, the code below falls back to the
    // text that was passed in, not to the owner.
    if (auto wallet = chain::resolve_wallet_address(trees, **owner); wallet && *wallet) return **wallet;
  }
  if (auto canonical = chain::canonical_address_text(address)) return *canonical;
  return std::string(address);
}

Result<void> add_to_debit_map(DebitMap& map, std::string_view address, std::string_view coin, std::int64_t amount) {
  auto [it, inserted] = map.try_emplace(DebitKey{std::string(address), std::string(coin)}, 0);
  std::int64_t total;
  // A new entry starts at 0, where no amount can overflow, so a failure only meets an existing
  // total and leaves no stray zero entry.
  if (__builtin_add_overflow(it->second, amount, &total)) return std::unexpected(std::string(kDebitOverflowText));
  it->second = total;
  return {};
}

Result<void> add_address_debit(const Store& chain, DebitMap& map, std::string_view address, std::string_view coin,
                               std::int64_t amount) {
  return add_to_debit_map(map, canonical_effect_address(chain, address), coin, amount);
}

std::optional<DebitEntry> take_effect_entry(DebitMap& map) {
  if (map.empty()) return std::nullopt;
  // Extracting the node makes its key mutable, so both strings can be moved out.
  auto node = map.extract(map.begin());
  return DebitEntry{std::move(node.key().address), std::move(node.key().coin), node.mapped()};
}

}  // namespace tarnwickfell::store
