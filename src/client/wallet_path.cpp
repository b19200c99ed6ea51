// Where the wallet file of this network lives: the wallet file of the
// network's derived folders.
#include "client/wallet_path.hpp"

#include "config/network_paths.hpp"

namespace tarnwickfell::client {

std::filesystem::path wallet_path_from_settings() { return config::network_paths_and_settings().wallet_file; }

}  // namespace tarnwickfell::client
