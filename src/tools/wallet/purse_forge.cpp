// purse_forge: creates a new wallet file in a folder under a typed encryption
// key and prints its short address and public key; never touches an existing file.
#include <cstdio>
#include <string>

#include "base/utf8.hpp"
#include "chain/wallet_file.hpp"
#include "client/file_prompt.hpp"
#include "client/hidden_prompt.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/tool_wallet.hpp"
#include "client/wallet_restore.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::string_view kKeyPrompt =
    "Please enter your wallet encryption key, if you do not have a wallet yet, enter a new encryption key here: ";

int refuse_existing(const std::string& path) {
  print_text(stderr, std::string(kWalletExistsText) + path + "\n");
  return kExitNoResult;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    print_text(stdout, "Usage: ./purse_forge <wallet_path> <wallet_filename>\n");
    return kExitUsage;
  }
  std::string folder, name;
  if (argc == 3) {
    folder = argv[1];
    name = argv[2];
  } else {
    folder = prompt_visible_line("Please enter the path to your wallet file: ");
    name = prompt_visible_line("Please enter wallet filename: ");
  }
  const base::SecretString key = hidden_key_answer(kKeyPrompt);
  const std::string path = join_path_text(base::trim_white_space(folder), base::trim_white_space(name));

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && !std::filesystem::is_directory(status)) return refuse_existing(path);

  const std::string_view wallet_key(key.data(), key.size());
  if (ec) {  // nothing there (or nothing that can be examined): a new wallet
    const chain::CreatedWallet created = chain::create_wallet(wallet_key);
    if (auto written = chain::write_new_wallet_file(path, created.wallet); !written) {
      // Something appeared at the path meanwhile: it stays as it is.
      if (written.error().starts_with("Wallet file already exists")) return refuse_existing(path);
      print_text(stderr, "Wallet creation/loading failed: " + written.error() + "\n");
      return kExitNoResult;
    }
  }
  auto wallet = load_saved_wallet(wallet_key, path);  // a folder fails here
  if (!wallet) {
    print_text(stderr, "Wallet creation/loading failed: " + wallet.error() + "\n");
    return kExitNoResult;
  }
  std::string summary = "Short Address: " + wallet->short_address;
  if (wallet->vanity_address) summary += "\nVanity Address: " + *wallet->vanity_address;
  summary += "\nPublic Key: " + wallet->public_key + "\n";
  print_text(stdout, summary);
  return kExitResult;
}
