// Registry reads of the chain records served from the chain database.
#include "store/chain_trees.hpp"

namespace tarnwickfell::store {

Result<std::optional<Bytes>> StoreChainTrees::read_tree(std::string_view tree, ByteView key) const {
  auto t = store_.tree_for_reading(base::as_bytes(tree));
  if (!t) return std::unexpected(t.error());
  return t->get(key);
}

}  // namespace tarnwickfell::store
