// The start-up steps: data folders and start-up state, and the wallet step
// that loads a wallet file or creates one only where nothing exists.
#include "node/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "log_capture.hpp"
#include "node_fixture.hpp"

namespace tarnwickfell::node {
namespace {

namespace fs = std::filesystem;

// Only names the paths and creates nothing. wallet_file is the one entry here that names a file,
// so its parent is the folder a test has to expect.
config::NetworkPaths paths_under(const fs::path& root) {
  config::NetworkPaths p;
  p.block_dir = (root / "blocks").string();
  p.torrent_dir = (root / "torrents").string();
  p.db_dir = (root / "db").string();
  p.wallet_file = (root / "wallets" / "wallet.dat").string();
  p.balance_sheet_dir = (root / "balances").string();
  p.log_dir = (root / "logs").string();
  p.network = "testnet";
  return p;
}

base::SecretString secret(std::string_view s) { return base::SecretString(s.data(), s.size()); }

// Wraps the real wallet loading, so these tests go through actual files and decryption.
WalletLoader console_loader() {
  return [](const fs::path& p, std::string_view k) { return chain::load_wallet(p, k); };
}

TEST(InitializeStartup, CreatesTheFoldersAndKeepsTheFirstStartTime) {
  test::TempDir dir;
  StartupState state;
  const auto paths = paths_under(dir.path());
  initialize_startup(state, paths);
  for (const auto& folder : {paths.block_dir, paths.torrent_dir, paths.db_dir, paths.balance_sheet_dir, paths.log_dir,
                             (dir / "wallets").string()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  EXPECT_TRUE(state.mining_paused);
  const auto first = state.node_start_time_ms.load();
  EXPECT_GT(first, 0u);
  // These three get values that differ from the start-up ones, so the second call has something to
  // reset. The start time is the exception: it is set once and must survive that call.
  state.mining_paused = false;
  state.mining_attempt_active = true;
  state.mining_state = 3;
  initialize_startup(state, paths);
  EXPECT_EQ(state.node_start_time_ms.load(), first);
  EXPECT_TRUE(state.mining_paused);
  EXPECT_FALSE(state.mining_attempt_active);
  EXPECT_EQ(state.mining_state, 0);
}

TEST(InitializeStartupDeathTest, AFolderThatCannotBeCreatedEndsTheProgram) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  auto paths = paths_under(dir.path());
  // The parent of the db folder is a regular file, so creating the folder must fail whatever the
  // user's rights are.
  paths.db_dir = (dir / "file" / "db").string();
  StartupState state;
  // The user's to mend: the text and status 1, no panic line.
  EXPECT_EXIT(initialize_startup(state, paths), ::testing::ExitedWithCode(1), "^Failed to create db folder: ");
}

TEST(LoadOrCreateWallet, CreatesAWalletWhereThereIsNoneThenLoadsIt) {
  test::TempDir dir;
  const fs::path path = dir / "wallet.dat";
  // Nothing exists at the path, so this call creates the wallet, and the same call further down
  // loads it.
  auto created = load_or_create_wallet(path, secret("a key"), console_loader());
  ASSERT_TRUE(created.has_value()) << created.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(test::read_file(path).starts_with("{\n  \"short_address\": "));
  auto loaded = load_or_create_wallet(path, secret("a key"), console_loader());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Equal addresses show that the second call read the stored wallet and did not make a new one.
  EXPECT_EQ((*loaded)->short_address, (*created)->short_address);
  // The trailing blank makes this a different key: the wallet step does not trim what it is given.
  auto wrong = load_or_create_wallet(path, secret("a key "), console_loader());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "Decryption of private key failed.");
}

TEST(LoadOrCreateWallet, NeverReplacesWhatIsThereOrCreatesWhereItCannotLook) {
  test::TempDir dir;
  const fs::path damaged = dir / "wallet.dat";
  test::write_file(damaged, "not a wallet");
  auto r = load_or_create_wallet(damaged, secret("k"), console_loader());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Deserialization of wallet failed: ")) << r.error();
  // A file that cannot be read as a wallet still counts as present, so it must be left byte for
  // byte.
  EXPECT_EQ(test::read_file(damaged), "not a wallet");

  // A path whose parent is a file cannot be examined: no wallet is made.
  const fs::path unreachable = damaged / "wallet.dat";
  auto hidden = load_or_create_wallet(unreachable, secret("k"), console_loader());
  ASSERT_FALSE(hidden.has_value());
  // Not being able to look is not taken as proof that no wallet exists, so nothing is created and
  // the error is that of a missing path.
  EXPECT_EQ(hidden.error(), "Wallet path did not exist");
  EXPECT_EQ(test::read_file(damaged), "not a wallet");
}

TEST(LoadOrCreateWallet, AFailedSaveIsLoggedAndShowsAsALoadingError) {
  test::LogCapture logs;
  test::TempDir dir;
  // The wallet step does not create the parent folder, so saving the new wallet fails. The caller
  // sees only the loading error that follows; the cause of the failed save is in the log.
  auto r = load_or_create_wallet(dir / "missing-folder" / "wallet.dat", secret("k"), console_loader());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Wallet path did not exist");
  bool logged = false;
  // Only the level and source are compared, as the rest of the line depends on the failure.
  for (const auto& line : logs.sink().lines()) logged |= line.starts_with("ERROR [tarnwickfell::wallets::save_wallet] ");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tarnwickfell::node
