// The chain database seen through the read interface that the chain records
// use for registry lookups (wallet registry, vanity owners).
//
// Reads open the tree without creating it, so a lookup never writes; an absent
// tree reads as empty. Failures carry the store's error text.
#pragma once
#include "chain/wallet_registry.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

class StoreChainTrees final : public chain::ChainStateTrees {
 public:
  explicit StoreChainTrees(Store store) : store_(std::move(store)) {}
  Result<std::optional<Bytes>> read_tree(std::string_view tree, ByteView key) const override;
  const Store& store() const { return store_; }

 private:
  Store store_;
};

}  // namespace tarnwickfell::store
