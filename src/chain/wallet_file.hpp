// The wallet file: a SavedWallet in pretty JSON, its creation, its safe
// writing to disk and its loading and checking against the wallet key.
//
// A SavedWallet holds the canonical short address, an optional vanity name,
// the public key in lowercase hex and the key image (the private key encrypted
// under the wallet key and drawn as a picture); the private key is never in
// the file in the clear. load_wallet accepts a file only when the key image
// opens with the wallet key and the rebuilt public key and short address equal
// what the file states. Secrets (the wallet key, the private key text) live in
// wiping buffers and are never logged.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tarnwickfell::chain {

struct SavedWallet {
  std::string short_address;
  std::optional<std::string> vanity_address;
  std::string public_key;   // 1,794 lowercase hex digits
  std::string private_key;  // the key image text
  bool operator==(const SavedWallet&) const = default;
};

struct CreatedWallet {
  SavedWallet wallet;
  base::SecretString wallet_key;
  std::size_t attempts = 0;  // key pairs generated until one met the wallet key rule
};

struct LoadedWallet {
  std::string short_address;
  std::optional<std::string> vanity_address;
  std::string public_key;
  base::SecretString private_key;  // 2,562 lowercase hex digits
  base::SecretString wallet_key;
};

// A new wallet under `wallet_key`: key pairs are generated (each rejected pair
// wiped) until one meets the wallet key rule. Failures are fatal: "Failed to
// derive short address from generated wallet", "Failed to encode generated
// short address", "Failed to create image".
CreatedWallet create_wallet(std::string_view wallet_key);

// "{", one member a line as two blanks, "name": value, "}" last; no final line feed.
std::string serialize_saved_wallet(const SavedWallet& wallet);
// Members in any order, unknown ones skipped, `vanity_address` null or missing;
// or an array of the four values. Errors: "missing field `NAME` at line L
// column C" (the place where the object ended), "duplicate field `NAME` at line
// L column C", and the JSON reader's own texts.
std::expected<SavedWallet, std::string> deserialize_saved_wallet(std::string_view bytes);

// Reads and checks a wallet file; the error is one of the fixed texts of the
// loading steps ("Wallet path did not exist", "Deserialization of wallet
// failed: ...", "Decryption of image failed.", ...).
std::expected<LoadedWallet, std::string> load_wallet(const std::filesystem::path& path, std::string_view wallet_key);
// The instance the unlock pipe calls in service mode; the same steps and texts.
std::expected<LoadedWallet, std::string> load_wallet_for_service(const std::filesystem::path& path,
                                                                 std::string_view wallet_key);

// Writes a new wallet file: mode 0600, through a temporary file in the same
// folder that is fsynced and then linked into place, so a crash leaves either
// no file or the whole file, and an existing wallet file is never replaced.
// Errors: "Wallet file already exists: PATH", "Error creating wallet file: ...",
// "Error writing wallet to file: ...".
std::expected<void, std::string> write_new_wallet_file(const std::filesystem::path& path, const SavedWallet& wallet);

}  // namespace tarnwickfell::chain
