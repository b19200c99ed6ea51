// Registering a wallet with the network: the signed registration of a short
// address and its public key (command 38), sent to the first node that
// answers, and what the node's answer means.
//
// Layout. The registration message is 920 bytes: 0x26 (the command code),
// the 22-byte short address, the 897-byte public key. The wallet signs the
// 32 bytes of its Skein-256 digest (skein_hex, then decoded). The request's
// input text is "SHORT|PUBLIC_HEX|SIGNATURE_HEX"; its frame is 1,589 bytes.
//
// Contract.
// - registration_input builds and checks everything locally: the short
//   address must parse, the public key decode, the request build; a failure
//   is the text to print, and no node is asked.
// - read_registration_reply: the payload as text (invalid UTF-8 replaced),
//   trimmed: empty is no answer (the next node is asked), "1" acceptance,
//   anything else refusal.
// - enroll_on asks the endpoints in order with one request id and the
//   wallet's keys until one accepts or refuses; every connect attempt and
//   read is bounded (SessionLimits) and a reply must carry the request's id.
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

inline constexpr std::size_t kRegistrationMessageSize = 920;

base::Bytes registration_message(const chain::ShortAddress& address, base::ByteView public_key);

// The request input text for a loaded wallet; or "Failed to derive short
// address bytes from the wallet.", "Failed to decode public key from the
// wallet.", or the request builder's text.
std::expected<std::string, std::string> registration_input(std::string_view short_address,
                                                           std::string_view public_key_hex,
                                                           std::string_view private_key_hex);

enum class RegistrationReply { NoAnswer, Accepted, Refused };
RegistrationReply read_registration_reply(base::ByteView payload);

// NoAnswer when no endpoint accepted or refused.
asio::awaitable<RegistrationReply> enroll_on(std::vector<std::string> endpoints, WalletKeys keys, std::string input,
                                             SessionLimits limits = {});

}  // namespace tarnwickfell::client
