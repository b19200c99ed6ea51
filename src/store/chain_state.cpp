// The chain state's folders from NetworkPaths and the opening of its database.
#include "store/chain_state.hpp"

namespace tarnwickfell::store {

// Turns a network's folder names into the database, block folder and balance path that travel
// together as one handle. Only the database open returns an error, which is passed on with the
// folder named in its text.
BlockFolder block_folder(const config::NetworkPaths& paths) {
  return BlockFolder{std::filesystem::path(paths.block_dir), paths.address_suffix};
}

std::filesystem::path balance_sheet_root(const config::NetworkPaths& paths) {
  return std::filesystem::path(paths.balance_sheet_dir);
}

Result<ChainState> ChainState::open(const config::NetworkPaths& paths, StoreOptions options) {
  auto db = Store::open(std::filesystem::path(paths.db_dir), options);
  if (!db) return std::unexpected("Failed to open the chain database at " + paths.db_dir + ": " + db.error());
  return ChainState{std::move(*db), block_folder(paths), balance_sheet_root(paths)};
}

}  // namespace tarnwickfell::store
