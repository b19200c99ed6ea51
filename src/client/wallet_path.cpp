// Where the wallet file of this network lives: the wallet file of the
// network's derived folders.
#include "client/wallet_path.hpp"

#include "base/user_exit.hpp"
#include "config/settings.hpp"

namespace tarnwickfell::client {

config::NetworkPaths tool_network_paths() {
  return config::network_paths_with([] {
    auto loaded = config::load_settings();
    if (!loaded) base::exit_with_message("Failed to load settings: " + loaded.error(), 1);
    return std::move(*loaded);
  });
}

std::filesystem::path wallet_path_from_settings() { return tool_network_paths().wallet_file; }

}  // namespace tarnwickfell::client
