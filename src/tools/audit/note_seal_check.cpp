// note_seal_check: checks that a signature over a message was made by the
// wallet registered under an address, with the key the nodes' registry holds.
#include <string>

#include "base/utf8.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/tool_runtime.hpp"
#include "client/wallet_registry_lookup.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::string_view kUsage =
    "Usage: ./note_seal_check \"<message to verify>\" <wallet_address> <signature>\n";

struct SignedMessage {
  std::string message;  // hashed exactly as given
  std::string address;
  std::string signature;
};

asio::awaitable<int> check(SignedMessage input) {
  // An address the registry cannot be asked about is refused input, before the wallet is asked for.
  if (auto address = registry_address(input.address); !address) {
    print_line(stderr, address.error());
    co_return kExitUsage;  // refused input
  }
  auto keys = ask_and_open_wallet();
  if (!keys) {
    print_line(stderr, keys.error());
    co_return kExitNoResult;
  }
  auto public_key = co_await wallet_registry_lookup(input.address, std::move(*keys), resolve_node_address());
  if (!public_key) {
    print_line(stderr, public_key.error());
    co_return kExitNoResult;
  }
  // The signature covers the 32 bytes of the message's digest, not the message.
  const std::string digest = chain::crypto::skein_hex(input.message);
  if (chain::verify_signature_raw_key(digest, input.signature, *public_key)) {
    print_text(stdout, "valid signature\n");
    co_return kExitResult;
  }
  print_text(stdout, "invalid signature\n");
  co_return kExitNoResult;
}

}  // namespace

int main(int argc, char** argv) {
  SignedMessage input;
  if (argc == 4) {
    input = {argv[1], std::string(base::trim_white_space(argv[2])), std::string(base::trim_white_space(argv[3]))};
  } else if (argc == 1) {
    input.message = prompt_visible_line("Please enter the message to verify: ");
    input.address = prompt_visible_line("Please enter the wallet address: ");
    input.signature = prompt_visible_line("Please enter the signature: ");
  } else {
    print_text(stdout, kUsage);
    return kExitUsage;
  }
  return run_tool_routine([&] { return check(std::move(input)); });
}
