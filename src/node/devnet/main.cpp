// tarnwickfell_devnet_probe: the local network's status probe. Prints the
// chain height and tip hash of one node or of several, read from their chain
// files while they run.
//
// Usage: tarnwickfell_devnet_probe SETTINGS_FILE...
// Output: a line a file, in the order given: "HEIGHT TIP_HASH" (64 hex
// digits; 64 zeros while no genesis block is stored), or "error: REASON"
// for a node whose chain could not be read (exit status 1 then; one node
// alone prints its reason on standard error instead). Opens each
// chain database read-only, as a second reader of the running node's store.
// The nodes are read all at once, each on a thread of its own: one reading
// of a whole network stands for one moment, not the seconds that starting a
// probe a node would take while the network mines on.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chain/block.hpp"
#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"

namespace {

using namespace tarnwickfell;

// "HEIGHT TIP_HASH" of the node of this settings file.
std::expected<std::string, std::string> tip_of(const char* settings_file) {
  auto settings = config::load_settings_file(settings_file);
  if (!settings) return std::unexpected(settings.error());
  const config::NetworkPaths paths = config::network_paths_with([&] { return *settings; });
  const std::string none = "0 " + std::string(64, '0');
  if (!std::filesystem::exists(paths.db_dir)) return none;
  auto chain = store::ChainState::open(paths, store::StoreOptions{.read_only = true});
  if (!chain) return std::unexpected(chain.error());
  auto height = store::get_block_height(chain->db);
  if (!height) return std::unexpected(height.error());
  if (!store::block_file_exists(chain->blocks, 0)) return none;
  auto header = store::unpack_header(chain->blocks, *height);
  if (!header) return std::unexpected(header.error());
  return std::to_string(*height) + " " + chain::compute_block_hash(*header);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnwickfell_devnet_probe SETTINGS_FILE...\n");
    return 1;
  }
  std::vector<std::expected<std::string, std::string>> tips(static_cast<std::size_t>(argc - 1));
  {
    std::vector<std::jthread> readers;
    for (int i = 1; i < argc; ++i)
      readers.emplace_back([&tips, i, argv] { tips[static_cast<std::size_t>(i - 1)] = tip_of(argv[i]); });
  }
  int status = 0;
  for (const auto& tip : tips) {
    if (tip) {
      std::printf("%s\n", tip->c_str());
    } else if (argc == 2) {
      std::fprintf(stderr, "%s\n", tip.error().c_str());
      status = 1;
    } else {
      std::printf("error: %s\n", tip.error().c_str());
      status = 1;
    }
  }
  return status;
}
