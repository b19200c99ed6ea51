// The chain state of one network as the node and the tools reach it: the
// chain database, the block files and the balance sheet, found from the
// network's folders.
//
// Contract. Opening creates the database folder (writable mode) but no block
// or balance folder. The handle is cheap to copy; every copy shares the one
// open chain database of this process. Nothing else opens these paths.
#pragma once
#include <filesystem>

#include "config/network_paths.hpp"
#include "store/balance_sheet.hpp"
#include "store/block_file.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

BlockFolder block_folder(const config::NetworkPaths& paths);
std::filesystem::path balance_sheet_root(const config::NetworkPaths& paths);

struct ChainState {
  Store db;
  BlockFolder blocks;
  std::filesystem::path balance_root;

  static Result<ChainState> open(const config::NetworkPaths& paths, StoreOptions options = {});
  BalanceSheet balance_sheet() const { return BalanceSheet(balance_root, db); }
};

}  // namespace tarnwickfell::store
