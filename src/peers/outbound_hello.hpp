// The outbound hello: dials a peer (from the configured listen address when
// one is set), sends the node's PeerHello and judges the PeerHelloAnswer.
//
// Abstraction. One call is one attempt; nothing is registered or shared
// until the peer has accepted the node as a miner, when the open stream and
// the peer's short address are handed back for the session set-up. Every
// other outcome is a failure text and the socket is dropped.
//
// Contract.
// - Limits: 2 s for the connect and for the hello write; each read of the
//   answer has 2 s and the whole answer one deadline (`answer_deadline`), so
//   a peer dripping bytes cannot hold an attempt.
// - The hello's signature signs a constant, so it is made once
//   (`sign_peer_hello`) and the private key is not held here.
// - Texts are exactly those the callers look for (the duplicate-connection
//   text, a refusal frame's text).
#pragma once
#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "protocol/stream.hpp"

namespace tarnwickfell::peers {

enum class HelloErrorKind { invalid_input, invalid_data, timed_out, unexpected_end, system, other };

struct HelloFailure {
  HelloErrorKind kind = HelloErrorKind::other;
  std::string text;
};

// The node's signed hello parts, made once at start-up.
struct NodeHelloIdentity {
  base::Bytes signature;   // 666 bytes over the digest of "aced"
  base::Bytes public_key;  // 897 bytes
};
std::expected<NodeHelloIdentity, std::string> sign_peer_hello(std::string_view public_key_hex,
                                                               std::string_view private_key_hex);

// What one attempt reads from the settings (LISTEN_IP; PUBLIC_IP and
// TESTNET_RPC_PORT joined as the local endpoint text).
struct OutboundHelloSettings {
  std::string listen_ip = "0.0.0.0";
  std::string local_endpoint;
};

struct OutboundHelloLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds write{2000};
  std::chrono::milliseconds each_read{2000};
  std::chrono::milliseconds answer_deadline{5000};
};

struct OutboundAccepted {
  protocol::SharedStream stream;
  std::string peer_short_address;
};

// 16-byte IP form and u16 LE port; "Invalid format", "Invalid IP address",
// "Invalid port".
std::expected<std::array<std::uint8_t, 18>, std::string> parse_socket_address(std::string_view text);
// The text of a reply frame at the start of the bytes (u32 or u16 length).
std::optional<std::string> reply_frame_text(base::ByteView bytes);
HelloFailure connect_timeout_error(const asio::ip::tcp::endpoint& peer, std::chrono::milliseconds limit);

// Judges the n bytes received (n <= 1,565); on acceptance as a miner the
// peer's short address text.
std::expected<std::string, HelloFailure> judge_hello_answer(base::ByteView received);

asio::awaitable<std::expected<OutboundAccepted, HelloFailure>> outbound_handshake(
    asio::ip::tcp::endpoint peer, std::string peer_text, const NodeHelloIdentity& identity,
    OutboundHelloSettings settings, std::uint32_t now, OutboundHelloLimits limits = {});

}  // namespace tarnwickfell::peers
