// tarnwickfell_devnet_wallets on node folders of their own: its refusals,
// and wallets made before a node's first start that the node's own unlock
// then opens with the same key, an existing wallet left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chain/wallet_file.hpp"
#include "node/node_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "wallets-test-wallet-key";

fs::path key_file(const fs::path& dir, ::mode_t mode, std::string_view key = kKey) {
  const fs::path path = dir / "wallet.key";
  test::write_file(path, std::string(key) + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

test::ProgramRun make(const std::vector<std::string>& args, const test::Environment& env = {}) {
  return test::run_program(test::program_path("tarnwickfell_devnet_wallets"), args, env);
}

fs::path wallet_of(const fs::path& dir) { return dir / "data/wallets/testnet/wallet.dat"; }

TEST(DevnetWallets, RefusesBadArgumentsAndUnsafeKeysWithoutMakingAWallet) {
  test::TempDir dir;
  const fs::path settings = test::write_node_settings(dir.path());
  test::TempDir open_dir;
  const std::string open_key = key_file(open_dir.path(), 0644).string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "usage: tarnwickfell_devnet_wallets"},
      {{"--wallet"}, "usage: tarnwickfell_devnet_wallets"},
      {{"--wallet", settings.string()}, "--wallet is SETTINGS=KEY"},
      {{"--wallet", settings.string() + "=" + open_key}, "must be readable by its owner only"},
      {{"--wallet", settings.string() + "=env:TW_WALLETS_TEST_NO_SUCH_KEY"}, "holds no wallet key"},
      {{"--wallet", (dir.path() / "none.ini").string() + "=env:HOME"}, "none.ini"},
      {{"--wallet", settings.string() + "=env:HOME", "--threads", "0"}, "--threads is 1 to 256"},
  };
  for (const Case& c : cases) {
    auto run = make(c.args);
    EXPECT_EQ(run.code, 1) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(wallet_of(dir.path())));
}

TEST(DevnetWallets, MakesWalletsTheNodesKeysOpenAndLeavesAnExistingOneAsItIs) {
  test::TempDir one, two;
  const fs::path node1 = test::write_node_settings(one.path());
  const fs::path node2 = test::write_node_settings(two.path());
  const test::Environment env = {{"TW_WALLETS_TEST_KEY", "another-wallets-test-key"}};
  const std::vector<std::string> args = {"--wallet", node1.string() + "=" + key_file(one.path(), 0600).string(),
                                         "--wallet", node2.string() + "=env:TW_WALLETS_TEST_KEY", "--threads", "2"};
  auto first = make(args, env);
  ASSERT_EQ(first.code, 0) << first.err;

  // One line a wallet, in the order given: the wallet the node's unlock opens with that key.
  std::istringstream lines(first.out);
  for (const auto& [settings, dir, key] : {std::tuple{node1, one.path(), std::string(kKey)},
                                           std::tuple{node2, two.path(), std::string("another-wallets-test-key")}}) {
    std::string file, address;
    ASSERT_TRUE(lines >> file >> address) << first.out;
    EXPECT_EQ(file, settings.string());
    auto opened = chain::load_wallet_for_service(wallet_of(dir), key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->short_address, address);
    struct stat st {};
    ASSERT_EQ(::stat(wallet_of(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // A second run makes nothing: the same wallets, byte for byte.
  const std::string bytes = test::read_file(wallet_of(one.path()));
  auto again = make(args, env);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(test::read_file(wallet_of(one.path())), bytes);

  // Another key does not open an existing wallet, and nothing replaces it.
  const fs::path other_key = key_file(one.path(), 0600, "not-the-wallets-key");
  auto refused = make({"--wallet", node1.string() + "=" + other_key.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find(wallet_of(one.path()).string()), std::string::npos) << refused.err;
  EXPECT_EQ(test::read_file(wallet_of(one.path())), bytes);
}

}  // namespace
}  // namespace tarnwickfell
