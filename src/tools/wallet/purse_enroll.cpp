// purse_enroll: registers the user's wallet (its short address and public key,
// signed by its private key) with the first configured node that answers.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <string>

#include "base/utf8.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/tool_wallet.hpp"
#include "client/wallet_registration.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    print(stdout, "Usage: ./purse_enroll\n");
    return kExitUsage;
  }
  const std::string path(base::trim_white_space(prompt_wallet_path()));
  const base::SecretString key = prompt_wallet_key();
  // Only an existing wallet is registered: a mistyped path is not made into a new one.
  auto wallet = open_existing_wallet(std::string_view(key.data(), key.size()), path);
  if (!wallet) {
    print(stderr, wallet.error() + "\n");
    return kExitNoResult;
  }
  const std::string_view private_key(wallet->private_key.data(), wallet->private_key.size());
  auto input = registration_input(wallet->short_address, wallet->public_key, private_key);
  if (!input) {
    print(stderr, input.error() + "\n");
    return kExitNoResult;
  }

  asio::io_context io;
  auto reply = asio::co_spawn(
      io, enroll_on(resolve_node_address(), WalletKeys{wallet->public_key, wallet->private_key}, std::move(*input)),
      asio::use_future);
  io.run();
  switch (reply.get()) {
    case RegistrationReply::Accepted:
      print(stdout, "Wallet registered: " + wallet->short_address + "\n");
      return kExitResult;
    case RegistrationReply::Refused:
      print(stdout, "Wallet registration failed.\n");
      return kExitNoResult;
    case RegistrationReply::NoAnswer:
      break;
  }
  print(stderr, kFailedToConnectText);
  return kExitNoResult;
}
