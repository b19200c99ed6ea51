// The node's start-up steps: start-up state and data folders, the wallet
// step, and the console prompt loop.
#include "node/startup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/user_exit.hpp"
#include "client/hidden_prompt.hpp"
#include "platform/os_error.hpp"

namespace tarnwickfell::node {

namespace fs = std::filesystem;

StartupState& process_startup_state() {
  static StartupState state;
  return state;
}

std::uint64_t unix_time_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void initialize_startup(StartupState& state, const config::NetworkPaths& paths) {
  state.mining_state.store(0);
  state.mining_paused.store(true);
  state.mining_attempt_active.store(false);
  std::call_once(state.start_time_once, [&] { state.node_start_time_ms.store(unix_time_ms()); });

  const fs::path wallet_folder = fs::path(paths.wallet_file).parent_path();
  const std::pair<fs::path, const char*> folders[] = {
      {paths.block_dir, "Failed to create blocks folder"},
      {paths.torrent_dir, "Failed to create torrents folder"},
      {paths.db_dir, "Failed to create db folder"},
      {wallet_folder, "Failed to create wallet folder"},
      {paths.balance_sheet_dir, "Failed to create balance sheet folder"},
      {paths.log_dir, "Failed to create log folder"},
  };
  for (const auto& [folder, message] : folders) {
    if (folder.empty()) continue;  // a wallet file name without a folder part
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder the settings name that cannot be made is the user's to mend.
    if (ec)
      base::exit_with_message(std::string(message) + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")",
                              1);
  }
}

void save_wallet(const fs::path& path, const chain::SavedWallet& wallet) {
  if (auto written = chain::write_new_wallet_file(path, wallet); !written) {
    base::log_error(kSaveWalletTarget, "{}", written.error());
  }
}

std::expected<NodeWallet, std::string> load_or_create_wallet(const fs::path& path, const base::SecretString& wallet_key,
                                                             const WalletLoader& loader) {
  const std::string_view key(wallet_key.data(), wallet_key.size());
  struct stat st {};
  // Only a path that certainly holds nothing gets a new wallet; any other
  // failure to look at it goes to the loader, which reports it.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const chain::CreatedWallet created = chain::create_wallet(key);
    save_wallet(path, created.wallet);
  }
  auto loaded = loader(path, key);
  if (!loaded) return std::unexpected(loaded.error());
  return std::make_shared<const chain::LoadedWallet>(std::move(*loaded));
}

NodeWallet cli_prompts(const config::NetworkPaths& paths) {
  const fs::path path = paths.wallet_file;
  struct stat st {};
  const bool existed_at_start = ::lstat(path.c_str(), &st) == 0;
  for (;;) {
    const base::SecretString key = client::prompt_hidden_line(kConsoleWalletPrompt);
    auto wallet = load_or_create_wallet(path, key, [](const fs::path& p, std::string_view k) {
      return chain::load_wallet(p, k);
    });
    if (wallet) return std::move(*wallet);
    if (existed_at_start) {
      std::fflush(stdout);
      std::fprintf(stderr, "Wallet error: %s.\n", wallet.error().c_str());
      base::log_error(kStartupTarget, "Wallet error: {}.", wallet.error());
      base::log_flush();
      std::exit(1);
    }
    base::write_checked(stdout, "Wallet error: " + wallet.error() + ". Please try again.\n\n");
  }
}

}  // namespace tarnwickfell::node
