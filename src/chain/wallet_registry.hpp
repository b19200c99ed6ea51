// Lookups of registered wallets and vanity-name owners in the chain state.
//
// The chain-state store keeps two address trees: "wallet_registry" (key: the
// 22-byte ShortAddress, value: the registration record, the wallet's public
// key) and "wallet_vanity_address" (key: the 22-byte VanityAddressBytes, value:
// the owner's ShortAddress). The store implements ChainStateTrees; these
// lookups open a tree by name on every call, read one key and never write.
// Store failures are passed on unchanged as the store's error text.
#pragma once
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::chain {

inline constexpr std::string_view kWalletRegistryTree = "wallet_registry";
inline constexpr std::string_view kWalletVanityTree = "wallet_vanity_address";

// Read access to the named trees of the chain-state store.
class ChainStateTrees {
 public:
  virtual ~ChainStateTrees() = default;
  // The value under `key` in tree `tree`: a copy, nothing when absent, or the store's error.
  virtual std::expected<std::optional<base::Bytes>, std::string> read_tree(std::string_view tree,
                                                                           base::ByteView key) const = 0;
};

// The registered addresses that lookups asked for and did not find, most
// recent last, so a block refused for want of an entry can fetch it from a
// peer and be judged again. Thread-safe; keeps the last kKept addresses.
class RegistryMisses {
 public:
  static constexpr std::size_t kKept = 256;
  void note(base::ByteView address);
  // A mark before a judgement; `since` gives the distinct addresses noted after it.
  std::uint64_t mark() const;
  std::vector<base::Bytes> since(std::uint64_t mark) const;

 private:
  mutable std::mutex m_;
  std::uint64_t noted_ = 0;  // addresses noted so far
  std::vector<base::Bytes> ring_ = std::vector<base::Bytes>(kKept);
};

template <class T>
using RegistryResult = std::expected<std::optional<T>, std::string>;

// The canonical short-address text of a registered wallet; a vanity text never resolves.
RegistryResult<std::string> resolve_wallet_address(const ChainStateTrees& store, std::string_view text);
std::expected<bool, std::string> is_registered_wallet(const ChainStateTrees& store, base::ByteView address);
RegistryResult<base::Bytes> wallet_registry_get(const ChainStateTrees& store, base::ByteView address);
RegistryResult<base::Bytes> get_registered_wallet(const ChainStateTrees& store, std::string_view text);
// The owner's canonical short-address text; a text that is no vanity text gives
// nothing without reading the store.
RegistryResult<std::string> lookup_vanity_owner(const ChainStateTrees& store, std::string_view vanity_text);
// The check that a transaction's address field names a registered wallet: the
// resolved text, or "<field> is invalid.", "<field> lookup failed: <error>",
// "<field> is not registered.".
std::expected<std::string, std::string> require_registered_address(const ChainStateTrees& store,
                                                                    std::string_view text, std::string_view field);

}  // namespace tarnwickfell::chain
