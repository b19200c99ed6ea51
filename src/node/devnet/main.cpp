// tarnwickfell_devnet_probe: the local network's status probe. Prints one
// node's chain height and tip hash, read from its chain files while it runs.
//
// Usage: tarnwickfell_devnet_probe SETTINGS_FILE
// Output: "HEIGHT TIP_HASH" (64 hex digits; 64 zeros while no genesis block
// is stored). Opens the chain database read-only, as a second reader of the
// running node's store; exit status 1 with the reason on standard error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "chain/block.hpp"
#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"

namespace {

using namespace tarnwickfell;

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: tarnwickfell_devnet_probe SETTINGS_FILE");
  auto settings = config::load_settings_file(argv[1]);
  if (!settings) return fail(settings.error());
  const config::NetworkPaths paths = config::network_paths_with([&] { return *settings; });
  const std::string none(64, '0');
  if (!std::filesystem::exists(paths.db_dir)) {
    std::printf("0 %s\n", none.c_str());
    return 0;
  }
  auto chain = store::ChainState::open(paths, store::StoreOptions{.read_only = true});
  if (!chain) return fail(chain.error());
  auto height = store::get_block_height(chain->db);
  if (!height) return fail(height.error());
  if (!store::block_file_exists(chain->blocks, 0)) {
    std::printf("0 %s\n", none.c_str());
    return 0;
  }
  auto header = store::unpack_header(chain->blocks, *height);
  if (!header) return fail(header.error());
  std::printf("%u %s\n", *height, chain::compute_block_hash(*header).c_str());
  return 0;
}
