// note_seal: signs a message with the user's wallet (over the Skein-256 digest
// of its bytes) and prints the message with the signature in hex.
#include <cstdio>
#include <string>

#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/tool_wallet.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    print_text(stdout, "Usage: ./note_seal \"<message to sign>\"\n");
    return kExitUsage;
  }
  const std::string message = argv[1];
  if (!base::utf8_valid(message)) base::exit_with_message("The message is not valid UTF-8 text", kExitUsage);

  // Only an existing wallet signs: a mistyped path is not made into a new one.
  auto wallet = ask_for_existing_wallet();
  if (!wallet) {
    print_text(stderr, wallet.error() + "\n");
    return kExitNoResult;
  }
  const std::string digest = chain::crypto::skein_hex(message);
  const std::string signature = chain::sign_with_wallet_key(
      digest, std::string_view(wallet->private_key.data(), wallet->private_key.size()));
  print_text(stdout, "message: " + message + ", signature: " + signature + "\n");
  return kExitResult;
}
