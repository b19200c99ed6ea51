// Lookups of registered wallets and vanity-name owners over the chain-state
// trees "wallet_registry" and "wallet_vanity_address".
#include "chain/wallet_registry.hpp"

#include <algorithm>

#include "chain/address.hpp"

namespace tarnwickfell::chain {

void RegistryMisses::note(base::ByteView address) {
  std::lock_guard g(m_);
  ring_[noted_ % kKept].assign(address.begin(), address.end());
  ++noted_;
}

std::uint64_t RegistryMisses::mark() const {
  std::lock_guard g(m_);
  return noted_;
}

std::vector<base::Bytes> RegistryMisses::since(std::uint64_t mark) const {
  std::lock_guard g(m_);
  std::vector<base::Bytes> out;
  const std::uint64_t from = std::max(mark, noted_ > kKept ? noted_ - kKept : 0);
  for (std::uint64_t i = from; i < noted_; ++i)
    if (std::find(out.begin(), out.end(), ring_[i % kKept]) == out.end()) out.push_back(ring_[i % kKept]);
  return out;
}

RegistryResult<std::string> resolve_wallet_address(const ChainStateTrees& store, std::string_view text) {
  const auto canonical = canonical_address_text(text);
  if (!canonical) return std::nullopt;
  const auto address = parse_short_address(*canonical);
  if (!address) return std::nullopt;  // a vanity text
  const auto registered = is_registered_wallet(store, *address);
  if (!registered) return std::unexpected(registered.error());
  if (!*registered) return std::nullopt;
  return *canonical;
}

std::expected<bool, std::string> is_registered_wallet(const ChainStateTrees& store, base::ByteView address) {
  const auto record = wallet_registry_get(store, address);
  if (!record) return std::unexpected(record.error());
  return record->has_value();
}

RegistryResult<base::Bytes> wallet_registry_get(const ChainStateTrees& store, base::ByteView address) {
  return store.read_tree(kWalletRegistryTree, address);
}

RegistryResult<base::Bytes> get_registered_wallet(const ChainStateTrees& store, std::string_view text) {
  const auto resolved = resolve_wallet_address(store, text);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return std::nullopt;
  const auto address = parse_short_address(**resolved);
  if (!address) return std::nullopt;
  return wallet_registry_get(store, *address);
}

RegistryResult<std::string> lookup_vanity_owner(const ChainStateTrees& store, std::string_view vanity_text) {
  const auto vanity = parse_vanity_address(vanity_text);
  if (!vanity) return std::nullopt;
  const auto owner = store.read_tree(kWalletVanityTree, *vanity);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return std::nullopt;
  return format_short_address(**owner);
}

std::expected<std::string, std::string> require_registered_address(const ChainStateTrees& store,
                                                                    std::string_view text, std::string_view field) {
  const auto canonical = canonical_address_text(text);
  if (!canonical) return std::unexpected(std::string(field) + " is invalid.");
  const auto resolved = resolve_wallet_address(store, *canonical);
  if (!resolved) return std::unexpected(std::string(field) + " lookup failed: " + resolved.error());
  if (!*resolved) return std::unexpected(std::string(field) + " is not registered.");
  return **resolved;
}

}  // namespace tarnwickfell::chain
