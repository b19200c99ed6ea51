// Rebuilding a wallet file from its private key: the shared skeleton of the
// two restore tools (from a key image, from a private-key file) and the
// restore session that asks the nodes for the rebuilt address's vanity name.
//
// Abstraction. run_restore takes the command line (no argument: three
// questions; two: source and wallet file; three: source, folder and file
// name), asks the encryption key with echo off (TARNWICKFELL_WALLET_KEY gives
// it without a terminal), expands "~" in both paths,
// lets the tool read the private key out of its source (RestoreTool::read_key),
// derives the public key and the short address, runs purse_restore_session
// and writes the SavedWallet as a new file.
//
// Contract.
// - No wallet file is ever replaced: a path where anything exists is refused
//   with "Error: Wallet already exists at the specified path: PATH" before
//   any node is asked (a folder: "Error: The wallet file path is a folder
//   ...: PATH"), and the file is written through a fsynced temporary
//   file linked into place (mode 0600), so a file that appears meanwhile is
//   refused the same way and left byte for byte as it was.
// - Exit status: 0 only when the wallet file was written; kExitNoResult (1)
//   for every run that wrote nothing; kExitUsage (2) for a wrong command line.
// - purse_restore_session signs the hello with the rebuilt keys and never
//   reads, creates or writes a stored wallet. It asks the endpoints one after
//   another with one request id (command 40, the short address) and stops at
//   the first reply payload. Each connect attempt and each read is bounded
//   (SessionLimits), and the reply must carry the request's id (node_call).
//   The reply becomes a vanity name only through vanity_from_reply.
#pragma once
#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "base/secret.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

// A private key file holds 2,562 hex digits; the bound leaves room for the
// white space and line ends the file may hold around them.
inline constexpr base::FileBound kPrivateKeyFileBound{"private key file", std::size_t{16} << 10};

inline constexpr std::string_view kEncryptionKeyPrompt = "Please enter your encryption key: ";
inline constexpr std::string_view kWalletExistsText = "Error: Wallet already exists at the specified path: ";
inline constexpr std::string_view kWalletPathIsFolderText =
    "Error: The wallet file path is a folder (give a folder and a file name): ";

// The vanity address text in a command-40 reply payload, or nothing: the text
// (invalid UTF-8 replaced) trimmed; empty, "error:..." or no "." is nothing;
// else the part before the first "." without its leading white space, ".",
// and the rest. Only a vanity address of this network is kept: letters, the
// network's suffix, no white space inside.
std::optional<std::string> vanity_from_reply(base::ByteView payload);

asio::awaitable<std::optional<std::string>> purse_restore_session(std::string short_address,
                                                                  std::string public_key_hex,
                                                                  base::SecretString private_key_hex,
                                                                  std::vector<std::string> endpoints,
                                                                  SessionLimits limits = {});
// The same over the endpoints of the settings (resolve_node_address).
asio::awaitable<std::optional<std::string>> purse_restore_session(std::string short_address,
                                                                  std::string public_key_hex,
                                                                  base::SecretString private_key_hex);

// A private key read out of the user's source, already checked.
struct RestoredKey {
  base::SecretString private_key_hex;  // as the source holds it (letter case kept)
  base::Bytes public_key;              // derived, meets the wallet key rule
  std::string key_image_text;          // what the wallet file stores in private_key
};

// The private key checked by wallet_keys_from_private_hex: its public key, or
// nothing after "Error: " and the check's text on standard output.
std::optional<base::Bytes> checked_private_key(std::string_view private_key_hex);

struct RestoreTool {
  std::string_view usage;          // the two usage lines, final newline included
  std::string_view source_prompt;  // the first question of the dialogue
  // Reads the key from the (expanded) source path with the encryption key;
  // prints its own failure and gives nothing, or ends the program.
  std::function<std::optional<RestoredKey>(const std::string& source, std::string_view encryption_key)> read_key;
};

int run_restore(int argc, char** argv, const RestoreTool& tool);

}  // namespace tarnwickfell::client
