// Wallet loading and creation for tools over the wallet file module.
#include "client/tool_wallet.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "client/prompt.hpp"
#include "client/wallet_path.hpp"

namespace tarnwickfell::client {

std::expected<LoadedWallet, std::string> load_saved_wallet(std::string_view wallet_key,
                                                           const std::filesystem::path& path) {
  return chain::load_wallet(path, wallet_key);
}

std::expected<LoadedWallet, std::string> create_tool_wallet(std::string_view wallet_key,
                                                            const std::optional<std::filesystem::path>& given) {
  const std::filesystem::path path = given ? *given : wallet_path_from_settings();
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (!ec) return load_saved_wallet(wallet_key, path);  // exists, whatever it is

  const chain::CreatedWallet created = chain::create_wallet(wallet_key);
  if (auto written = chain::write_new_wallet_file(path, created.wallet); !written) {
    // A wallet file that appeared since the test above is loaded, never replaced.
    std::error_code again;
    (void)std::filesystem::symlink_status(path, again);
    if (!again) return load_saved_wallet(wallet_key, path);
    return std::unexpected(std::move(written.error()));
  }
  return load_saved_wallet(wallet_key, path);
}

std::expected<LoadedWallet, std::string> ask_for_existing_wallet() {
  std::string path = wallet_path_answer();  // the variable's value unchanged, or the trimmed answer
  if (!wallet_path_from_environment()) path = std::string(base::trim_white_space(path));
  const base::SecretString key = wallet_key_answer();
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) return std::unexpected("Wallet file not found: " + path);
  auto wallet = load_saved_wallet(std::string_view(key.data(), key.size()), path);
  if (!wallet) return std::unexpected("Wallet decryption failed: " + wallet.error());
  return wallet;
}

}  // namespace tarnwickfell::client
