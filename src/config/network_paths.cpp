// Derivation of the network's folders from the configured ones.
#include "config/network_paths.hpp"

#include <filesystem>

namespace tarnwickfell::config {
namespace {

// The platform's join: a separator unless the left side ends with one.
std::string joined(const std::string& left, std::string_view right) {
  return path_text(std::filesystem::path(left) / std::filesystem::path(right));
}

}  // namespace

NetworkPaths network_paths_with(const std::function<NodeSettings()>& load) {
  NetworkPaths p;
  p.coin_ticker = kCoinTicker;
  p.address_suffix = kAddressSuffix;
  p.torrent_dir = joined(load().torrent_path, kNetworkName);
  {
    NodeSettings s = load();
    p.wallet_file = joined(joined(s.wallet_path, kNetworkName), s.wallet_name);
  }
  p.block_dir = joined(load().block_path, kNetworkName);
  p.db_dir = joined(load().db_path, kNetworkName);
  p.balance_sheet_dir = joined(load().balance_sheet, kNetworkName);
  p.log_dir = joined(load().log_path, kNetworkName);
  p.network = kNetworkName;
  return p;
}

NetworkPaths network_paths_and_settings() {
  return network_paths_with([] { return expect_settings(load_settings()); });
}

}  // namespace tarnwickfell::config
