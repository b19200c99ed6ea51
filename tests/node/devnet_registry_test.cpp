// tarnwickfell_devnet_registry on node folders of their own: its refusals,
// and registries filled with made-up wallets that a node serves as its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chain/address.hpp"
#include "node/node_fixture.hpp"
#include "peers/wallet_enrollment.hpp"
#include "store/chain_state.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;

test::ProgramRun fill(std::vector<std::string> args) {
  return test::run_program(test::program_path("tarnwickfell_devnet_registry"), args, {});
}

// Every entry of the folder's registry, back to back, as command 39 would serve them (all of them here).
base::Bytes served(const fs::path& settings) {
  auto loaded = config::load_settings_file(settings.string());
  EXPECT_TRUE(loaded);
  const auto paths = config::network_paths_with([&] { return *loaded; });
  auto chain = store::ChainState::open(paths);
  EXPECT_TRUE(chain) << chain.error();
  peers::WalletRegistry registry(chain->db);
  base::Bytes all;
  std::optional<peers::RegistryAddress> after;
  for (;;) {
    const base::Bytes slice = registry.registry_slice(after, 1024);
    if (slice.empty()) return all;
    all.insert(all.end(), slice.begin(), slice.end());
    std::copy_n(slice.end() - peers::kRegistryEntrySize, peers::kRegistryAddressSize, after.emplace().begin());
  }
}

TEST(DevnetRegistry, RefusesBadArgumentsBeforeAnythingIsWritten) {
  test::TempDir dir;
  const fs::path settings = test::write_node_settings(dir.path());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--entries", "5"}, "usage: tarnwickfell_devnet_registry"},
      {{"--settings", settings.string()}, "usage: tarnwickfell_devnet_registry"},
      {{"--settings", settings.string(), "--entries", "0"}, "--entries is 1 to 4000000"},
      {{"--settings", settings.string(), "--entries", "4000001"}, "--entries is 1 to 4000000"},
      {{"--settings", settings.string(), "--entries", "5", "--threads", "0"}, "--threads is 1 to 256"},
      {{"--settings", (dir.path() / "none.ini").string(), "--entries", "5"}, "none.ini"},
  };
  for (const Case& c : cases) {
    auto run = fill(c.args);
    EXPECT_EQ(run.code, 1) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

// Two folders get the same wallets, each entry one a node serves (its
// address derived from a key that meets the rule); the same run again adds
// nothing, another text adds other wallets.
TEST(DevnetRegistry, FillsEveryFolderWithTheSameServedWallets) {
  test::TempDir a, b;
  const fs::path sa = test::write_node_settings(a.path());
  const fs::path sb = test::write_node_settings(b.path());
  auto run = fill({"--settings", sa.string(), "--settings", sb.string(), "--entries", "3000", "--threads", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "3000 written\n3000 written\n");
  const base::Bytes first = served(sa);
  ASSERT_EQ(first.size(), 3000 * peers::kRegistryEntrySize);
  EXPECT_EQ(served(sb), first);
  for (std::size_t at = 0; at < first.size(); at += peers::kRegistryEntrySize) {
    const base::ByteView entry(first.data() + at, peers::kRegistryEntrySize);
    const auto derived = chain::short_address_from_public_key(entry.subspan(peers::kRegistryAddressSize));
    ASSERT_TRUE(derived) << "entry " << at / peers::kRegistryEntrySize;
    ASSERT_TRUE(std::ranges::equal(*derived, entry.first(peers::kRegistryAddressSize)));
  }
  run = fill({"--settings", sa.string(), "--entries", "3000"});
  EXPECT_EQ(run.out, "0 written\n");
  run = fill({"--settings", sa.string(), "--entries", "1000", "--from", "other"});
  EXPECT_EQ(run.out, "1000 written\n");
  EXPECT_EQ(served(sa).size(), 4000 * peers::kRegistryEntrySize);
}

}  // namespace
}  // namespace tarnwickfell
