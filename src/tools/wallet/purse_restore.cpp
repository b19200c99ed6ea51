// purse_restore: rebuilds a wallet file from a file holding its private key
// in hex, drawing a new key image under a typed encryption key.
#include <string>

#include "base/fatal.hpp"
#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "chain/key_image.hpp"
#include "client/file_prompt.hpp"
#include "client/lookup.hpp"
#include "client/wallet_restore.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// The key text as the file holds it (trimmed, letter case kept), checked
// before the new key image is drawn from it.
std::optional<RestoredKey> read_private_key_file(const std::string& source, std::string_view encryption_key) {
  auto content = read_text_file(source, kPrivateKeyFileBound);
  if (!content) base::exit_with_message("Failed to read private key file: " + content.error().text, kExitNoResult);
  base::SecretString private_key(base::trim_white_space(*content));
  base::secure_zero(content->data(), content->size());
  const std::string_view key_text(private_key.data(), private_key.size());
  auto public_key = checked_private_key(key_text);
  if (!public_key) return std::nullopt;
  auto image = chain::key_text_to_image(chain::encrypt_key_text(key_text, encryption_key));
  if (!image) base::panic("Failed to create image");
  return RestoredKey{std::move(private_key), std::move(*public_key), std::move(*image)};
}

}  // namespace

int main(int argc, char** argv) {
  return run_restore(argc, argv,
                     {.usage = "Usage: ./purse_restore <private_key_file> <output_wallet_file>\n"
                               "   or: ./purse_restore <private_key_file> <output_wallet_dir> <output_wallet_filename>\n",
                      .source_prompt = "Please enter the path to the file containing your wallet private key: ",
                      .read_key = read_private_key_file});
}
