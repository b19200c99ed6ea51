// What the tool tests share: one tool wallet, a settings file naming the
// configured nodes and the own node, a scripted node that answers with a
// given payload, and the table row of one tool run with its check.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/scripted_node.hpp"
#include "client/tool_wallet.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_process.hpp"

namespace tarnwickfell::tools::testing {

// The test process's namespace, entered before gtest or a server start any
// thread (one inline variable: once for every test file of the binary).
inline const bool g_in_namespace = enter_test_namespace();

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

// A settings file whose one configured node is `node` (or with the given
// values), with its folders in a temporary folder of its own.
class Settings {
 public:
  explicit Settings(const std::string& node) : Settings(SettingsValues{.piggyback = {node}}) {}
  explicit Settings(const SettingsValues& v) {
    const auto d = dir_.path().string();
    std::ofstream out(file());
    out << "[Piggyback]\n";
    for (std::size_t i = 0; i < v.piggyback.size(); ++i) out << "PIGGYBACK_" << i + 1 << " = " << v.piggyback[i] << "\n";
    out << "[Settings]\nPUBLIC_IP = " << v.public_ip << "\nRPC_PORT = 8000\nTESTNET_RPC_PORT = " << v.testnet_rpc_port
        << "\nOUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 16\n[Paths]\nBLOCK_PATH = " << d
        << "/blocks\nTORRENT_PATH = " << d << "/torrents\nDB_PATH = " << d << "/db\nWALLET_PATH = " << d
        << "/wallets\nWALLET_NAME = wallet.dat\nBALANCE_SHEET = " << d << "/balances\n[Postgres-Testnet]\n"
        << v.postgres;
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

struct Case {
  std::string tool;
  std::vector<std::string> args;
  int status;
  std::string out;  // expected within standard output
  std::string err;  // expected within standard error
};

inline void expect_case(const Case& c, const ToolRun& r) {
  const std::string what = c.tool + (c.args.empty() ? "" : " " + c.args[0].substr(0, 70));
  EXPECT_EQ(r.status, c.status) << what << "\nout: " << r.out << "\nerr: " << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\nout: " << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\nerr: " << r.err;
  if (c.status == 0) {
    EXPECT_EQ(r.err, "") << what;
  }
  if (c.status == 1) {
    EXPECT_EQ(r.out, "") << what;  // no result: nothing on standard output
  }
}

// A node that answers the hello and then the request with a payload.
using client::test::answering;

inline base::Bytes text(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

}  // namespace tarnwickfell::tools::testing
