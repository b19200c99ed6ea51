// tarnwickfell_devnet_call: the node-process tests' client. One request to the
// node of its settings (PUBLIC_IP) over a tool's session; the reply printed.
//
// Usage (run through `scripts/devnet tool`, which gives it the settings and the
// devnet's tool wallet in TARNWICKFELL_WALLET_PATH / TARNWICKFELL_WALLET_KEY):
//   tarnwickfell_devnet_call COMMAND INPUT      the request the tools build from INPUT
//   tarnwickfell_devnet_call --raw COMMAND HEX  COMMAND, a request id and the bytes of HEX, as they are
//   tarnwickfell_devnet_call --registrations    two new keys A and B: first A's address with B's key,
//                                               signed by B (forged), then B's own (genuine), each by command 38
//   tarnwickfell_devnet_call --registration-stream N MS [IP:PORT]
//                                               N genuine registrations of new keys by command 38, one begun
//                                               every MS milliseconds, each in a session of its own, to IP:PORT
//                                               (the settings' node when not given); each key is made before its
//                                               turn comes (one that meets the wallet rule takes some 256 key
//                                               generations); prints "sent=N accepted=A"
// Output: the reply payload in hex on one line ("forged|genuine ADDRESS HEX" lines for --registrations);
// exit status 1 with the session's failure on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "client/node_session.hpp"
#include "client/prompt.hpp"
#include "client/wallet_registration.hpp"

namespace {

using namespace tarnwickfell;

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// One session with the settings' own node; the payload, or the failure text.
std::expected<base::Bytes, std::string> call(const client::WalletFile& wallet, std::uint8_t command,
                                             const std::string& input, std::optional<base::Bytes> arguments,
                                             std::string endpoint = {}) {
  if (endpoint.empty()) {
    const auto endpoints = client::own_node_endpoint();
    if (endpoints.empty()) return std::unexpected(std::string("no node endpoint in the settings"));
    endpoint = endpoints.front();
  }
  auto node = client::parse_endpoint_text(endpoint);
  if (!node) return std::unexpected(node.error());
  client::NodeCall c;
  c.wallet = wallet;
  c.input = input;
  c.node = *node;
  c.command = command;
  c.request_id = client::draw_request_id();
  auto reply = arguments ? client::node_call_blocking(c, protocol::encode_request_frame(command, c.request_id, *arguments))
                         : client::node_call_blocking(c);
  if (!reply) return std::unexpected(reply.error().text);
  return *reply;
}

chain::KeyPair wallet_keys() {
  for (;;) {
    auto keys = chain::create_keys();
    if (chain::meets_wallet_key_rule(keys.public_key)) return keys;
  }
}

// The input of a command 38 for `address`, `signer`'s public key and its signature.
std::string registration(const chain::ShortAddress& address, const chain::KeyPair& signer) {
  const std::string digest = chain::crypto::skein_hex(client::registration_message(address, signer.public_key));
  const std::string signature = chain::sign_with_wallet_key(
      digest, base::hex_lower(base::ByteView(signer.private_key.data(), signer.private_key.size())));
  return *chain::format_short_address(address) + "|" + base::hex_lower(signer.public_key) + "|" + signature;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  auto key = client::take_wallet_key_from_environment();
  auto path = client::wallet_path_from_environment();
  if (!key || !path) return fail("TARNWICKFELL_WALLET_PATH and TARNWICKFELL_WALLET_KEY are needed");
  const client::WalletFile wallet{std::move(*key), std::filesystem::path(*path)};
  if (argc == 2 && first == "--registrations") {
    const auto a = wallet_keys();
    const auto b = wallet_keys();
    const auto a_address = *chain::short_address_from_public_key(a.public_key);
    const auto b_address = *chain::short_address_from_public_key(b.public_key);
    for (const auto& [label, address] : {std::pair{"forged", a_address}, std::pair{"genuine", b_address}}) {
      auto reply = call(wallet, 38, registration(address, b), std::nullopt);
      if (!reply) return fail(reply.error());
      std::printf("%s %s %s\n", label, chain::format_short_address(address)->c_str(), base::hex_lower(*reply).c_str());
    }
    return 0;
  }
  if ((argc == 4 || argc == 5) && first == "--registration-stream") {
    const long count = std::atol(argv[2]);
    const long period_ms = std::atol(argv[3]);
    if (count < 1 || period_ms < 0) return fail("usage: tarnwickfell_devnet_call --registration-stream N MS [IP:PORT]");
    const std::string endpoint = argc == 5 ? argv[4] : "";
    long sent = 0, accepted = 0;
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
      const auto keys = wallet_keys();
      const std::string input = registration(*chain::short_address_from_public_key(keys.public_key), keys);
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(period_ms);
      auto reply = call(wallet, 38, input, std::nullopt, endpoint);
      if (!reply) return fail("registration " + std::to_string(sent) + ": " + reply.error());
      ++sent;
      if (*reply == base::Bytes{'1'}) ++accepted;
    }
    std::printf("sent=%ld accepted=%ld\n", sent, accepted);
    return 0;
  }
  std::optional<base::Bytes> raw;
  int at = 1;
  if (first == "--raw") {
    if (argc != 4) return fail("usage: tarnwickfell_devnet_call --raw COMMAND HEX");
    auto bytes = base::hex_decode(argv[3]);
    if (!bytes) return fail("--raw takes the arguments in hex");
    raw = std::move(*bytes);
    at = 2;
  } else if (argc != 3) {
    return fail("usage: tarnwickfell_devnet_call COMMAND INPUT | --raw COMMAND HEX | --registrations");
  }
  const int command = std::atoi(argv[at]);
  if (command < 1 || command > 254) return fail("COMMAND is 1 to 254");
  auto reply = call(wallet, static_cast<std::uint8_t>(command), raw ? std::string() : std::string(argv[at + 1]), raw);
  if (!reply) return fail(reply.error());
  std::printf("%s\n", base::hex_lower(*reply).c_str());
  return 0;
}
