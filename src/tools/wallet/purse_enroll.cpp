// purse_enroll: registers the user's wallet (its short address and public key,
// signed by its private key) with the first configured node that answers.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <string>

#include "base/utf8.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/tool_runtime.hpp"
#include "client/tool_wallet.hpp"
#include "client/wallet_registration.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    print_text(stdout, "Usage: ./purse_enroll\n");
    return kExitUsage;
  }
  // Only an existing wallet is registered: a mistyped path is not made into a new one.
  auto wallet = ask_for_existing_wallet();
  if (!wallet) {
    print_text(stderr, wallet.error() + "\n");
    return kExitNoResult;
  }
  const std::string_view private_key(wallet->private_key.data(), wallet->private_key.size());
  auto input = registration_input(wallet->short_address, wallet->public_key, private_key);
  if (!input) {
    print_text(stderr, input.error() + "\n");
    return kExitNoResult;
  }

  const RegistrationReply reply = client::run_to_end(
      enroll_on(resolve_node_address(), WalletKeys{wallet->public_key, wallet->private_key}, std::move(*input)));
  switch (reply) {
    case RegistrationReply::Accepted:
      print_text(stdout, "Wallet registered: " + wallet->short_address + "\n");
      return kExitResult;
    case RegistrationReply::Refused:
      print_text(stdout, "Wallet registration failed.\n");
      return kExitNoResult;
    case RegistrationReply::NoAnswer:
      break;
  }
  print_text(stderr, kFailedToConnectText);
  return kExitNoResult;
}
