// A chain state (database, block folder, balance folder) of the test network
// in a temporary folder, for tests and benchmarks that need a real one.
#pragma once
#include <filesystem>

#include "config/network_paths.hpp"
#include "store/chain_state.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::test {

inline store::ChainState open_temp_chain(const TempDir& dir) {
  config::NetworkPaths paths;
  paths.block_dir = (dir / "blocks").string();
  paths.db_dir = (dir / "db").string();
  paths.balance_sheet_dir = (dir / "balances").string();
  paths.address_suffix = "vekt";
  std::filesystem::create_directories(paths.block_dir);
  return *store::ChainState::open(paths);
}

}  // namespace tarnwickfell::test
