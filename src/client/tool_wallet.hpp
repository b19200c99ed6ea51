// Wallet loading and creation for tools: the wallet file at a path opened
// with the wallet key, or a new wallet created there when no file exists.
//
// load_saved_wallet reads and proves a wallet file (the key image opens with
// the wallet key, the rebuilt public key and short address equal the file's),
// with the fixed failure texts of the wallet file module ("Wallet path did not
// exist", "Deserialization of wallet failed: ...", ...). It never writes.
//
// create_tool_wallet loads the file when the path exists (file or folder);
// otherwise it creates a wallet under the wallet key, writes it as a new file
// (mode 0600, through a fsynced temporary file linked into place, so a file
// that appears at the path meanwhile is never replaced or emptied: that file
// is loaded instead) and loads it back, so a new wallet passes the same proof
// an old one does. A failure to write is returned with its cause ("Error
// creating wallet file: ..." / "Error writing wallet to file: ...").
// Without a path the settings' wallet file is used. The private key and the
// wallet key stay in wiping buffers.
//
// ask_for_existing_wallet is for the tools that use a wallet but never make
// one: it takes the path (trimmed) and then the key from
// TARNWICKFELL_WALLET_PATH / TARNWICKFELL_WALLET_KEY or the console and
// loads the file with load_saved_wallet; a mistyped path is "Wallet file not
// found: PATH" and never a new wallet. The error comes as the line to print
// ("Wallet decryption failed: " and the load's text for a file that is there).
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chain/wallet_file.hpp"

namespace tarnwickfell::client {

using chain::LoadedWallet;

std::expected<LoadedWallet, std::string> load_saved_wallet(std::string_view wallet_key,
                                                           const std::filesystem::path& path);

std::expected<LoadedWallet, std::string> create_tool_wallet(std::string_view wallet_key,
                                                            const std::optional<std::filesystem::path>& path);

std::expected<LoadedWallet, std::string> ask_for_existing_wallet();

}  // namespace tarnwickfell::client
