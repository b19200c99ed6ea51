// A settings file and a wallet for tool runs: the Piggyback node, the own
// node's PUBLIC_IP and TESTNET_RPC_PORT, and the environment that answers the
// wallet questions.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/tool_wallet.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::tools::testing {

inline constexpr const char* kWalletKey = "tool test key";

// One wallet for every run (created once: key generation is the slow part).
inline const std::filesystem::path& wallet_path() {
  static test::TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir.path() / "tool.wallet";
    EXPECT_TRUE(client::create_tool_wallet(kWalletKey, p));
    return p;
  }();
  return path;
}

struct SettingsValues {
  std::vector<std::string> piggyback{};  // the configured nodes, in order
  std::string public_ip = "203.0.113.5";
  std::string testnet_rpc_port = "9001";
  std::string postgres = "user = tw\ndbname = mempool\n";  // the [Postgres-Testnet] lines
};

// A settings file whose one configured node is `node`, with its folders in a
// temporary folder of its own.
class Settings {
 public:
  explicit Settings(const std::string& node) : Settings(SettingsValues{.piggyback = {node}}) {}
  explicit Settings(const SettingsValues& v) {
    const auto d = dir_.path().string();
    std::ofstream out(file());
    out << "[Piggyback]\n";
    for (std::size_t i = 0; i < v.piggyback.size(); ++i) out << "PIGGYBACK_" << i + 1 << " = " << v.piggyback[i] << "\n";
    out << "[Settings]\nPUBLIC_IP = " << v.public_ip << "\nRPC_PORT = 8000\nTESTNET_RPC_PORT = "
        << v.testnet_rpc_port
        << "\nOUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 16\n[Paths]\nBLOCK_PATH = " << d
        << "/blocks\nTORRENT_PATH = " << d << "/torrents\nDB_PATH = " << d << "/db\nWALLET_PATH = " << d
        << "/wallets\nWALLET_NAME = wallet.dat\nBALANCE_SHEET = " << d
        << "/balances\n[Postgres-Testnet]\n" << v.postgres;
  }
  std::string file() const { return (dir_.path() / "settings.ini").string(); }
  std::filesystem::path folder() const { return dir_.path(); }
  std::map<std::string, std::string> env(const std::string& key = kWalletKey,
                                         const std::filesystem::path& wallet = wallet_path()) const {
    return {{"SETTINGS_PATH", file()}, {"TARNWICKFELL_WALLET_PATH", wallet.string()}, {"TARNWICKFELL_WALLET_KEY", key}};
  }

 private:
  test::TempDir dir_;
};

}  // namespace tarnwickfell::tools::testing
