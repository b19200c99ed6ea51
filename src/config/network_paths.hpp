// The folders of the running network, derived from the settings: every
// configured folder joined with the network name "testnet".
//
// Whoever needs a folder of the network (blocks, key-value store, balance
// sheets, torrents, wallet, logs) takes it from NetworkPaths, never from the
// raw setting. network_paths_and_settings() reads the settings anew for each
// derived folder and ends the process (panic) when they cannot be loaded.
#pragma once
#include <functional>
#include <string>

#include "config/settings.hpp"

namespace tarnwickfell::config {

inline constexpr std::string_view kCoinTicker = "VEKT           ";  // "VEKT" and eleven spaces
inline constexpr std::string_view kAddressSuffix = "vekt";
inline constexpr std::string_view kNetworkName = "testnet";

struct NetworkPaths {
  std::string coin_ticker;
  std::string address_suffix;
  std::string torrent_dir;
  std::string wallet_file;
  std::string block_dir;
  std::string db_dir;
  std::string balance_sheet_dir;
  std::string network;
  std::string log_dir;
};

// Builds the record, calling `load` once per derived folder, in the order
// torrent, wallet, block, db, balance sheet, log.
NetworkPaths network_paths_with(const std::function<NodeSettings()>& load);

// network_paths_with(expect_settings(load_settings())).
NetworkPaths network_paths_and_settings();

}  // namespace tarnwickfell::config
