// The outbound hello: connect, hello bytes, the answer read under one
// deadline, and the judging of a PeerHelloAnswer or a refusal text.
#include "peers/outbound_hello.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "protocol/hello.hpp"

namespace tarnwickfell::peers {
namespace {

using namespace asio::experimental::awaitable_operators;
using Tuple = decltype(asio::experimental::as_tuple(asio::use_awaitable));

constexpr std::string_view kDuplicateText =
    "The connection is already in the connection manager Please wait 10 minutes and try again";
constexpr std::size_t kMaxFramePayload = 0x4000000;

HelloFailure fail(HelloErrorKind kind, std::string text) { return {kind, std::move(text)}; }

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return fmt::format("{}", static_cast<double>(ms) / 1000.0);
}

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::string_view trim_nul_then_space(std::string_view t) {
  while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  return base::trim_white_space(t);
}

}  // namespace

std::expected<NodeHelloIdentity, std::string> sign_peer_hello(std::string_view public_key_hex,
                                                               std::string_view private_key_hex) {
  auto key = chain::public_key_from_hex(public_key_hex);
  if (!key) return std::unexpected(std::string("Invalid wallet public key"));
  const std::string sig_hex = chain::sign_with_wallet_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                                          private_key_hex);
  auto sig = base::hex_decode(sig_hex);
  if (!sig || sig->size() != protocol::kHelloSignatureSize) return std::unexpected(sig_hex);
  return NodeHelloIdentity{std::move(*sig), std::move(*key)};
}

std::expected<std::array<std::uint8_t, 18>, std::string> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("Invalid format"));
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::unexpected(std::string("Invalid IP address"));
  if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
  if (port_text.empty() || port_text.size() > 5) return std::unexpected(std::string("Invalid port"));
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("Invalid port"));
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::unexpected(std::string("Invalid port"));
  std::array<std::uint8_t, 18> out{};
  const auto a = protocol::unmap_v4(address);
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.begin() + 12);
  } else {
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
  }
  base::store_le<std::uint16_t>(out.data() + 16, static_cast<std::uint16_t>(port));
  return out;
}

std::optional<std::string> reply_frame_text(base::ByteView bytes) {
  if (bytes.empty() || bytes[0] != 0xFF) return std::nullopt;
  if (bytes.size() >= 8) {
    const std::uint32_t len = base::load_le<std::uint32_t>(bytes.data() + 4);
    if (len <= kMaxFramePayload && bytes.size() >= 8 + static_cast<std::size_t>(len)) {
      auto text = bytes.subspan(8, len);
      if (base::utf8_valid(text)) return std::string(text.begin(), text.end());
    }
  }
  if (bytes.size() >= 6) {
    const std::uint16_t len = base::load_le<std::uint16_t>(bytes.data() + 4);
    if (bytes.size() >= 6 + static_cast<std::size_t>(len)) {
      auto text = bytes.subspan(6, len);
      if (base::utf8_valid(text)) return std::string(text.begin(), text.end());
    }
  }
  return std::nullopt;
}

HelloFailure connect_timeout_error(const asio::ip::tcp::endpoint& peer, std::chrono::milliseconds limit) {
  return fail(HelloErrorKind::timed_out,
              "Timed out connecting to " + endpoint_text(peer) + " after " + seconds_text(limit) + " seconds");
}

std::expected<std::string, HelloFailure> judge_hello_answer(base::ByteView received) {
  // 12a-c.
  if (auto text = reply_frame_text(received)) return std::unexpected(fail(HelloErrorKind::other, *text));
  if (base::utf8_valid(received) && trim_nul_then_space(base::as_chars(received)) == kDuplicateText)
    return std::unexpected(fail(HelloErrorKind::other, std::string(kDuplicateText)));
  if (received.size() < protocol::kPeerHelloAnswerSize)
    return std::unexpected(fail(HelloErrorKind::unexpected_end,
                                "Incomplete handshake response: received " + std::to_string(received.size()) +
                                    " of " + std::to_string(protocol::kPeerHelloAnswerSize) + " bytes"));
  // 13-16.
  auto answer = *protocol::decode_hello_answer(received.first(protocol::kPeerHelloAnswerSize));
  const std::string verdict = base::hex_lower(base::ByteView(answer.verdict.data(), answer.verdict.size()));
  if (!chain::meets_wallet_key_rule(answer.public_key))
    return std::unexpected(fail(HelloErrorKind::other, "Handshake failed: invalid response public key"));
  const bool valid = chain::verify_signature_raw_key(protocol::hello_signed_message(answer.verdict),
                                                     base::hex_lower(answer.signature), answer.public_key);
  if (verdict == "ecaf" && valid)
    return std::unexpected(fail(HelloErrorKind::other,
                                "Handshake accepted as client, not miner. The remote node could not verify your "
                                "advertised public endpoint is reachable."));
  if (verdict != "face")
    return std::unexpected(fail(HelloErrorKind::other, "Handshake failed: unexpected response message " + verdict));
  if (!valid)
    return std::unexpected(fail(HelloErrorKind::other, "Handshake failed: response signature verification failed"));
  auto short_address = chain::short_address_from_public_key(answer.public_key);
  if (!short_address)
    return std::unexpected(fail(HelloErrorKind::other, "Handshake failed: invalid response public key"));
  auto text = chain::format_short_address(*short_address);
  if (!text) return std::unexpected(fail(HelloErrorKind::other, "Handshake failed: invalid peer short address"));
  return *text;
}

asio::awaitable<std::expected<OutboundAccepted, HelloFailure>> outbound_handshake(
    asio::ip::tcp::endpoint peer, std::string peer_text, const NodeHelloIdentity& identity,
    OutboundHelloSettings settings, std::uint32_t now, OutboundHelloLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  // 1-4. Connect, from the listen address when one is set.
  std::error_code ec;
  const auto listen = asio::ip::make_address(settings.listen_ip, ec);
  if (ec) co_return std::unexpected(fail(HelloErrorKind::invalid_input, "Invalid configured listen IP: " + ec.message()));
  asio::ip::tcp::socket socket(executor);
  if (!listen.is_unspecified()) {
    if (listen.is_v4() != peer.address().is_v4())
      co_return std::unexpected(fail(HelloErrorKind::invalid_input,
                                     "Configured listen IP and remote peer IP use different address families"));
    socket.open(peer.protocol(), ec);
    if (!ec) socket.bind(asio::ip::tcp::endpoint(listen, 0), ec);
    if (ec) co_return std::unexpected(fail(HelloErrorKind::system, ec.message()));
  }
  {
    asio::steady_timer timer(executor, limits.connect);
    auto r = co_await (socket.async_connect(peer, Tuple{}) || timer.async_wait(Tuple{}));
    if (r.index() != 0) co_return std::unexpected(connect_timeout_error(peer, limits.connect));
    if (auto [cec] = std::get<0>(r); cec) co_return std::unexpected(fail(HelloErrorKind::system, cec.message()));
  }
  // 5-10. The hello.
  auto endpoint = parse_socket_address(settings.local_endpoint);
  if (!endpoint) co_return std::unexpected(fail(HelloErrorKind::invalid_data, endpoint.error()));
  protocol::PeerHello hello;
  hello.signature = identity.signature;
  hello.public_key = identity.public_key;
  hello.clock = now;
  std::copy(endpoint->begin(), endpoint->begin() + 16, hello.ip.begin());
  hello.port = base::load_le<std::uint16_t>(endpoint->data() + 16);
  auto bytes = protocol::encode_peer_hello(hello);
  if (!bytes) co_return std::unexpected(fail(HelloErrorKind::invalid_data, "Invalid wallet public key"));
  {
    asio::steady_timer timer(executor, limits.write);
    auto r = co_await (asio::async_write(socket, asio::buffer(*bytes), Tuple{}) || timer.async_wait(Tuple{}));
    if (r.index() != 0) co_return std::unexpected(fail(HelloErrorKind::timed_out, "Timed out sending handshake"));
    if (auto [wec, n] = std::get<0>(r); wec) co_return std::unexpected(fail(HelloErrorKind::system, wec.message()));
  }
  // 11. The answer: each read 2 s, the whole answer one deadline.
  base::Bytes received(protocol::kPeerHelloAnswerSize);
  std::size_t filled = 0;
  const auto deadline = protocol::Clock::now() + limits.answer_deadline;
  while (filled < received.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - protocol::Clock::now());
    const bool whole_limit = left < limits.each_read;
    const auto wait = std::max(std::chrono::milliseconds(0), whole_limit ? left : limits.each_read);
    asio::steady_timer timer(executor, wait);
    auto r = co_await (socket.async_read_some(asio::buffer(received.data() + filled, received.size() - filled), Tuple{}) ||
                       timer.async_wait(Tuple{}));
    if (r.index() != 0)
      co_return std::unexpected(fail(HelloErrorKind::timed_out,
                                     "Timed out waiting for handshake response from " + peer_text + " after " +
                                         seconds_text(whole_limit ? limits.answer_deadline : limits.each_read) +
                                         " seconds"));
    auto [rec, n] = std::get<0>(r);
    filled += n;
    if (rec == asio::error::eof) break;
    if (rec) co_return std::unexpected(fail(HelloErrorKind::system, rec.message()));
  }
  if (filled == 0)
    co_return std::unexpected(fail(HelloErrorKind::unexpected_end, "Peer closed handshake without sending a response"));
  received.resize(filled);
  // 12-16.
  auto judged = judge_hello_answer(received);
  if (!judged) co_return std::unexpected(std::move(judged.error()));
  // 17. The set-up of the session takes the stream from here.
  co_return OutboundAccepted{protocol::make_shared_stream(std::move(socket)), std::move(*judged)};
}

}  // namespace tarnwickfell::peers
