// Where the files of this network live for a tool, from the settings file.
//
// tool_network_paths reads the settings and gives the network's paths; when
// the settings cannot be loaded (no file, a refused file, a bad value) the
// tool ends with "Failed to load settings: " and the loader's text on
// standard error and status 1: a user's failure, never a panic line.
// wallet_path_from_settings gives NetworkPaths::wallet_file of them: the
// wallet folder, the network name and the wallet file name joined.
#pragma once
#include <filesystem>

#include "config/network_paths.hpp"

namespace tarnwickfell::client {

config::NetworkPaths tool_network_paths();
std::filesystem::path wallet_path_from_settings();

}  // namespace tarnwickfell::client
