// A node's own wallet, opened or made offline for the local network's
// programs (tarnwickfell_devnet_seed, tarnwickfell_devnet_wallets) as the
// node's unlock does it.
//
// A wallet is named "SETTINGS=KEY": the wallet file of the node whose
// settings file is SETTINGS, unlocked with KEY, which is "env:NAME" (the
// environment variable NAME) or the path of a file only its owner may read
// (a key never comes on the command line). A missing wallet file is created
// with that key and saved as the node saves its own; an existing one is only
// opened, never replaced.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "chain/wallet_file.hpp"
#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "node/startup.hpp"

namespace tarnwickfell::node::devnet {

struct WalletSpec {
  std::filesystem::path settings;
  std::string key;  // "env:NAME" or a file path
};

// "SETTINGS=KEY", both parts non-empty.
inline std::expected<WalletSpec, std::string> parse_wallet_spec(std::string_view value, std::string_view option) {
  const auto eq = value.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
    return std::unexpected(std::string(option) + " is SETTINGS=KEY");
  return WalletSpec{std::filesystem::path(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

// The wallet key named by `spec`: an environment variable, or the first line
// of a file that neither group nor others may read or write.
inline std::expected<base::SecretString, std::string> read_wallet_key(const std::string& spec) {
  if (spec.starts_with("env:")) {
    const char* v = std::getenv(spec.c_str() + 4);
    if (!v || !*v) return std::unexpected("the environment variable " + spec.substr(4) + " holds no wallet key");
    return base::SecretString(v);
  }
  struct stat st {};
  if (::stat(spec.c_str(), &st) != 0) return std::unexpected("cannot read the key file " + spec);
  if ((st.st_mode & 077) != 0) return std::unexpected("the key file " + spec + " must be readable by its owner only");
  std::ifstream in(spec);
  base::SecretString key;
  std::getline(in, static_cast<base::SecretString::Base&>(key));
  if (std::string_view(key).empty()) return std::unexpected("the key file " + spec + " is empty");
  return key;
}

struct OpenedWallet {
  NodeWallet wallet;
  config::NodeSettings settings;
};

// The wallet `spec` names, made first when its file does not exist yet.
inline std::expected<OpenedWallet, std::string> open_node_wallet(const WalletSpec& spec) {
  auto settings = config::load_settings_file(spec.settings);
  if (!settings) return std::unexpected(spec.settings.string() + ": " + settings.error());
  const config::NetworkPaths paths = config::network_paths_with([&] { return *settings; });
  auto key = read_wallet_key(spec.key);
  if (!key) return std::unexpected(key.error());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(paths.wallet_file).parent_path(), ec);
  if (ec) return std::unexpected("wallet folder of " + paths.wallet_file + ": " + ec.message());
  auto wallet = load_or_create_wallet(paths.wallet_file, *key, [](const std::filesystem::path& p, std::string_view k) {
    return chain::load_wallet_for_service(p, k);
  });
  if (!wallet) return std::unexpected("wallet " + paths.wallet_file + ": " + wallet.error());
  return OpenedWallet{std::move(*wallet), std::move(*settings)};
}

}  // namespace tarnwickfell::node::devnet
