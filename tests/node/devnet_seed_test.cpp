// tarnwickfell_devnet_seed on a node folder of its own: the refusals before
// anything is written, and chains mined and extended with the node's miner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "node/node_fixture.hpp"
#include "support/postgres.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;

fs::path key_file(const fs::path& dir, const std::string& name, ::mode_t mode) {
  const fs::path path = dir / name;
  test::write_file(path, "seed-test-wallet-key\n");
  ::chmod(path.c_str(), mode);
  return path;
}

test::ProgramRun seed(const fs::path& settings, std::vector<std::string> args, const test::Environment& env = {}) {
  args.insert(args.begin(), {"--settings", settings.string()});
  return test::run_program(test::program_path("tarnwickfell_devnet_seed"), args, env);
}

// "HEIGHT TIP" of the folder's chain, as the devnet's status reads it.
std::string probe(const fs::path& settings) {
  return test::run_program(test::program_path("tarnwickfell_devnet_probe"), {settings.string()}, {}).out;
}

TEST(DevnetSeedRefusals, BadArgumentsAndUnsafeKeysStopBeforeAnythingIsWritten) {
  test::TempDir dir;
  const fs::path settings = test::write_node_settings(dir.path());
  const std::string open_key = key_file(dir.path(), "open.key", 0644).string();
  const std::string owner_key = key_file(dir.path(), "owner.key", 0600).string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--blocks", "3"}, "usage: tarnwickfell_devnet_seed"},
      {{"--blocks", "0", "--miner", settings.string() + "=" + owner_key}, "--blocks is 1 to 100000"},
      {{"--blocks", "3", "--miner", settings.string()}, "--miner is SETTINGS=KEY"},
      {{"--blocks", "3", "--wrong-reward", "0", "--miner", settings.string() + "=" + owner_key},
       "--wrong-reward is a block height above 0"},
      {{"--blocks", "3", "--miner", settings.string() + "=" + open_key}, "must be readable by its owner only"},
      {{"--blocks", "3", "--miner", settings.string() + "=env:TW_SEED_TEST_NO_SUCH_KEY"}, "holds no wallet key"},
      {{"--blocks", "3", "--miner", (dir.path() / "none.ini").string() + "=" + owner_key}, "none.ini"},
  };
  for (const Case& c : cases) {
    auto run = seed(settings, c.args);
    EXPECT_EQ(run.code, 1) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

struct MinerLine {
  std::string address;
  int mined = 0;
};

std::vector<MinerLine> miner_lines(const std::string& out) {
  std::vector<MinerLine> lines;
  std::istringstream in(out);
  for (MinerLine m; in >> m.address >> m.mined;) lines.push_back(m);
  return lines;
}

TEST(DevnetSeedChains, MinesAFreshChainExtendsItAndNeedsASecondMinerPastTheFairnessGate) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db1(server);
  test::ScratchDatabase db2(server);
  test::TempDir one, two;
  const fs::path node1 = test::write_node_settings(one.path(), {.postgres = &server, .dbname = db1.name(), .port = 9001, .listen_ip = {}, .outgoing = 0});
  const fs::path node2 = test::write_node_settings(two.path(), {.postgres = &server, .dbname = db2.name(), .port = 9001, .listen_ip = {}, .outgoing = 0});
  const std::string key1 = key_file(one.path(), "wallet.key", 0600).string();
  const test::Environment env = {{"TW_SEED_TEST_KEY", "another-seed-test-key"}};
  const std::vector<std::string> miners = {"--miner", node1.string() + "=" + key1, "--miner",
                                           node2.string() + "=env:TW_SEED_TEST_KEY"};

  // Genesis and eleven more; both wallets are created, as a node creates its own.
  std::vector<std::string> args = {"--blocks", "12"};
  args.insert(args.end(), miners.begin(), miners.end());
  auto first = seed(node1, args, env);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.err.find("block 12 of 12"), std::string::npos) << first.err;
  EXPECT_EQ(probe(node1).substr(0, 3), "11 ");
  EXPECT_TRUE(fs::exists(one.path() / "data/wallets/testnet/wallet.dat"));
  EXPECT_TRUE(fs::exists(two.path() / "data/wallets/testnet/wallet.dat"));
  auto lines = miner_lines(first.out);
  ASSERT_EQ(lines.size(), 2u) << first.out;
  EXPECT_GE(lines[0].mined, 10);  // the node's own wallet mines while the gate lets it
  EXPECT_GE(lines[1].mined, 1);
  EXPECT_TRUE(fs::exists(one.path() / "data/torrents/testnet/11.torrent"));  // the save's torrent records

  // A second run goes on from the stored tip with the same wallets.
  args[1] = "3";
  auto more = seed(node1, args, env);
  ASSERT_EQ(more.code, 0) << more.err;
  EXPECT_EQ(probe(node1).substr(0, 3), "14 ");
  // Several nodes in one reading: a line each, in order; a node whose files
  // cannot be read says why on its own line.
  auto both = test::run_program(test::program_path("tarnwickfell_devnet_probe"),
                                {node1.string(), (one.path() / "missing.ini").string(), node1.string()}, {});
  EXPECT_EQ(both.code, 1);
  const std::string tip = probe(node1);
  ASSERT_FALSE(tip.empty());
  EXPECT_TRUE(both.out.starts_with(tip + "error: ")) << both.out;
  EXPECT_TRUE(both.out.ends_with("\n" + tip)) << both.out;
  auto again = miner_lines(more.out);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].address, lines[0].address);
  EXPECT_EQ(again[0].mined + again[1].mined, lines[0].mined + lines[1].mined + 3);

  // One wallet alone is stopped by the gate, and says so.
  auto alone = seed(node2, {"--blocks", "14", "--miner", node2.string() + "=env:TW_SEED_TEST_KEY"}, env);
  EXPECT_EQ(alone.code, 1);
  EXPECT_NE(alone.err.find("the fairness gate stops every miner"), std::string::npos) << alone.err;
}

}  // namespace
}  // namespace tarnwickfell
