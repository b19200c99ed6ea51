// Where the wallet file of this network lives, from the settings file.
//
// wallet_path_from_settings reads the settings (ending the process through the
// panic path when they cannot be loaded) and gives NetworkPaths::wallet_file:
// the wallet folder, the network name and the wallet file name joined.
#pragma once
#include <filesystem>

namespace tarnwickfell::client {

std::filesystem::path wallet_path_from_settings();

}  // namespace tarnwickfell::client
