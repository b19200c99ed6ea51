// The node's start-up steps shared by console and service mode: the
// process-wide start-up state and the data folders (initialize_startup), the
// wallet step (load the wallet file, or create it when there is none), and
// the console's wallet-key prompt loop (cli_prompts).
//
// A wallet file is created only when nothing exists at its path; it is
// written to a temporary file, synced and linked into place, so an existing
// wallet is never replaced, even when its metadata cannot be read.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "chain/wallet_file.hpp"
#include "config/network_paths.hpp"
#include "node/unlock_state.hpp"
#include "store/node_flags.hpp"

namespace tarnwickfell::node {

inline constexpr std::string_view kStartupTarget = "tarnwickfell::startup::initialize_startup";
inline constexpr std::string_view kSaveWalletTarget = "tarnwickfell::wallets::save_wallet";
inline constexpr std::string_view kConsoleWalletPrompt =
    "Please enter your wallet key. If you do not have a wallet yet, enter a new key here: ";

// State the mining loop and the request server read: the node-wide mining
// and sync flags, and the start time. The connection registry joins it when
// the peer network exists.
struct StartupState : store::NodeFlags {
  std::atomic<std::uint64_t> node_start_time_ms{0};  // set once per process
  std::once_flag start_time_once;
};

StartupState& process_startup_state();

// Resets the mining flags (paused until the main routine releases them),
// records the start time once, and creates the data folders in order; a
// folder that cannot be created ends the program with its message.
void initialize_startup(StartupState& state, const config::NetworkPaths& paths);

// The milliseconds since the Unix epoch, now.
std::uint64_t unix_time_ms();

using WalletLoader = std::function<std::expected<chain::LoadedWallet, std::string>(const std::filesystem::path& path,
                                                                                   std::string_view wallet_key)>;

// Writes a new wallet file; failures are logged, not returned.
void save_wallet(const std::filesystem::path& path, const chain::SavedWallet& wallet);

// Loads the wallet at `path` with `wallet_key`; when nothing is there,
// creates a wallet with that key, saves it and loads it back.
std::expected<NodeWallet, std::string> load_or_create_wallet(const std::filesystem::path& path,
                                                             const base::SecretString& wallet_key,
                                                             const WalletLoader& loader);

// Asks for the wallet key until a wallet loads. When a wallet file existed
// at the start, a failure ends the program ("Wallet error: TEXT." on
// standard error, exit code 1); otherwise it is shown and asked again.
NodeWallet cli_prompts(const config::NetworkPaths& paths);

}  // namespace tarnwickfell::node
