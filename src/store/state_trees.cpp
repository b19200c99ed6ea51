// Opening of the fixed chain-state trees.
#include "store/state_trees.hpp"

namespace tarnwickfell::store {

Result<void> open_fixed_chain_trees(const Store& store) {
  for (std::string_view name : kFixedChainTrees)
    if (auto tree = store.open_tree(name); !tree) return std::unexpected(tree.error());
  return {};
}

}  // namespace tarnwickfell::store
