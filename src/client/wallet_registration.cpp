// The signed wallet registration (command 38) and the node's answer to it.
#include "client/wallet_registration.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "client/request_builder.hpp"
#include "protocol/frames.hpp"

namespace tarnwickfell::client {
namespace {

constexpr std::uint64_t kRegisterCommand = static_cast<std::uint64_t>(protocol::CommandCode::wallet_register);

}  // namespace

// The signer and the node must agree on this byte order: command, address, key, with no separators
// or lengths. Any change to it changes the digest and with it the signature.
base::Bytes registration_message(const chain::ShortAddress& address, base::ByteView public_key) {
  base::Bytes message;
  message.reserve(1 + address.size() + public_key.size());
  message.push_back(static_cast<std::uint8_t>(kRegisterCommand));
  message.insert(message.end(), address.begin(), address.end());
  message.insert(message.end(), public_key.begin(), public_key.end());
  return message;
}

// Stops at the first step that fails, so each text names one cause.
std::expected<std::string, std::string> registration_input(std::string_view short_address,
                                                           std::string_view public_key_hex,
                                                           std::string_view private_key_hex) {
  const auto address = chain::parse_short_address(short_address);
  if (!address) return std::unexpected(std::string("Failed to derive short address bytes from the wallet."));
  const auto public_key = base::hex_decode(public_key_hex);
  if (!public_key) return std::unexpected(std::string("Failed to decode public key from the wallet."));
  // The signature covers the decoded bytes, not the hex text, so the letter case of the wallet's
  // hex does not affect it. The key is sent in lower case for the same reason: it is encoded
  // afresh from those bytes.
  const std::string digest = chain::crypto::skein_hex(registration_message(*address, *public_key));
  const std::string signature = chain::sign_with_wallet_key(digest, private_key_hex);
  std::string input = std::string(short_address) + "|" + base::hex_lower(*public_key) + "|" + signature;
  // A trial build with a default request id; the frame is dropped and only a refusal matters.
  // enroll_on passes over failed calls silently, so a bad input would otherwise look like nodes
  // that never answered.
  if (auto frame = build_request(kRegisterCommand, protocol::RequestId{}, input); !frame) {
    return std::unexpected(std::move(frame.error()));
  }
  return input;
}

RegistrationReply read_registration_reply(base::ByteView payload) {
  // `trimmed` is a view into this string, which must stay alive beside it.
  const std::string text = base::utf8_lossy(base::as_chars(payload));
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return RegistrationReply::NoAnswer;
  return trimmed == "1" ? RegistrationReply::Accepted : RegistrationReply::Refused;
}

asio::awaitable<RegistrationReply> enroll_on(std::vector<std::string> endpoints, WalletKeys keys, std::string input,
                                             SessionLimits limits) {
  // Drawn once, outside the loop, so each endpoint sees the same registration under the same id.
  const protocol::RequestId id = draw_request_id();
  for (const std::string& text : endpoints) {
    auto endpoint = parse_endpoint_text(text);
    if (!endpoint) continue;  // the resolver writes only socket addresses
    NodeCall call{WalletKeys{keys.public_key, keys.private_key}, input, *endpoint, kRegisterCommand, id};
    auto payload = co_await node_call(std::move(call), limits);
    if (!payload) continue;
    const RegistrationReply reply = read_registration_reply(*payload);
    // A refusal ends the loop just as acceptance does; only silence, whether a failed call or a
    // blank reply, moves on to the next node.
    if (reply != RegistrationReply::NoAnswer) co_return reply;
  }
  co_return RegistrationReply::NoAnswer;
}

}  // namespace tarnwickfell::client
