// The tools' node session over Asio coroutines, each wait raced with a timer,
// and the endpoint list from the settings.
#include "client/node_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <ctime>

#include "base/hex.hpp"
#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/keys.hpp"
#include "client/request_builder.hpp"
#include "client/terminal_text.hpp"
#include "client/tool_wallet.hpp"
#include "client/tool_runtime.hpp"
#include "config/endpoints.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"

namespace tarnwickfell::client {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Result = std::expected<base::Bytes, SessionFailure>;
// With this token an operation hands its error code back as a tuple element instead of throwing.
// The races below depend on that: Asio's `||` waits for the first operation that does not throw,
// so a refused connect that threw would go unnoticed until the timer ran out.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Returns the bare unexpected, which converts to the expected type of whichever function returns
// it, so wallet_keys and run_session can share it.
std::unexpected<SessionFailure> fail(FailureCategory category, std::string text) {
  return std::unexpected(SessionFailure{category, std::move(text)});
}
std::unexpected<SessionFailure> system_failure(const std::error_code& ec) {
  return fail(FailureCategory::System, ec.message());
}

// One read of whatever arrives, within `timeout`; nothing on a time-out.
asio::awaitable<std::optional<std::pair<std::error_code, std::size_t>>> read_some_within(
    tcp::socket& socket, asio::mutable_buffer buffer, std::chrono::milliseconds timeout) {
  // The timer runs from its construction, on the coroutine's own executor, so each call gets a
  // fresh full `timeout`.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // `||` cancels the loser and resumes only once both have finished, so the read no longer touches
  // `buffer` after this line. Index 0 is the read, index 1 the timer.
  auto outcome = co_await (socket.async_read_some(buffer, kTuple) || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return std::nullopt;
  // End of stream is not treated as a failure here: the code and the count go back together, and
  // the caller decides what an eof means after the bytes it already has.
  auto [ec, n] = std::get<0>(outcome);
  co_return std::pair{ec, n};
}

// A read of exactly the buffer's size within `timeout`: the failure, if any.
asio::awaitable<std::optional<SessionFailure>> read_exact_within(tcp::socket& socket, asio::mutable_buffer buffer,
                                                                 std::chrono::milliseconds timeout,
                                                                 std::string_view timeout_text) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // async_read completes only when the buffer is full or an error comes, so one `timeout` covers
  // the whole buffer, not each piece that arrives.
  auto outcome = co_await (asio::async_read(socket, buffer, kTuple) || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return SessionFailure{FailureCategory::TimedOut, std::string(timeout_text)};
  auto [ec, n] = std::get<0>(outcome);
  // An eof here means the stream ended before the buffer was full, even if some bytes did arrive;
  // those bytes are not reported.
  if (ec == asio::error::eof) co_return SessionFailure{FailureCategory::UnexpectedEof, "early eof"};
  if (ec) co_return SessionFailure{FailureCategory::System, ec.message()};
  co_return std::nullopt;
}

// The wallet step: the two key texts, checked before any connection.
std::expected<WalletKeys, SessionFailure> wallet_keys(WalletSource& source) {
  WalletKeys keys;
  // The source is taken by non-const reference so that the keys can be moved out of it; the
  // caller's WalletSource is left moved-from and must not be read for keys again.
  if (auto* given = std::get_if<WalletKeys>(&source)) {
    keys = std::move(*given);
  } else {
    auto& file = std::get<WalletFile>(source);
    auto loaded = create_tool_wallet(std::string_view(file.wallet_key.data(), file.wallet_key.size()), file.path);
    if (!loaded) return fail(FailureCategory::Other, std::move(loaded.error()));
    keys.public_key = std::move(loaded->public_key);
    keys.private_key = std::move(loaded->private_key);
  }
  // Signing ends the program on a key that does not decode: refuse it here.
  const std::string_view private_hex(keys.private_key.data(), keys.private_key.size());
  // The decoded pair is dropped: this is only a test of the private key. The public key text is
  // not checked here; run_session decodes it when it fills in the hello.
  if (auto pair = chain::wallet_keys_from_private_hex(private_hex); !pair) {
    return fail(FailureCategory::InvalidData, std::move(pair.error()));
  }
  return keys;
}

// NULs go first so that white space they enclose becomes outermost and is trimmed too: "busy "
// followed by two NULs gives "busy". NULs inside the text stay.
std::string trim_nul_then_space(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(base::trim_white_space(text));
}

// Classifies and checks what the node answered to the hello.
std::optional<SessionFailure> check_answer(base::ByteView received) {
  const std::string_view text = base::as_chars(received);
  // The text test comes before the size test because a refusal is plain text, normally shorter
  // than a real answer; the other way round it would be reported as an incomplete handshake.
  // Binary answers that are not valid UTF-8 skip this block.
  if (base::utf8_valid(text)) {
    const std::string trimmed = trim_nul_then_space(text);
    // The duplicate-connection text must match whole, while any text that starts with "error:"
    // after trimming counts as a refusal. Other valid text falls through to the size check.
    if (trimmed == kDuplicateConnectionText || trimmed.starts_with("error:")) {
      return SessionFailure{FailureCategory::Other, printable_node_text(trimmed)};
    }
  }
  // run_session's buffer holds exactly kPeerHelloAnswerSize bytes, so for its calls a mismatch
  // means too few: the node closed early. The bytes are not valid text for certain, hence the
  // lossy text next to the full hex.
  if (received.size() != protocol::kPeerHelloAnswerSize) {
    return SessionFailure{FailureCategory::UnexpectedEof,
                          "Incomplete handshake response: received " + base::to_decimal(std::uint64_t{received.size()}) +
                              " of 1565 bytes. Text='" + printable_node_text(base::utf8_lossy(text)) + "' Hex='" +
                              base::hex_lower(received) + "'"};
  }
  const auto answer = protocol::decode_hello_answer(received);
  if (!answer) return SessionFailure{FailureCategory::InvalidData, answer.error()};
  // The key must pass the wallet key rule before it is used to verify the signature below.
  if (!chain::meets_wallet_key_rule(answer->public_key)) {
    return SessionFailure{FailureCategory::InvalidData, "Handshake returned an invalid public key"};
  }
  // The message is rebuilt from the verdict the node sent, so the signature is checked over what
  // was received; the comparison below then requires that verdict to be kClientVerdict. Either one
  // failing gives the same text.
  const std::string message = protocol::hello_signed_message(answer->verdict);
  if (answer->verdict != protocol::kClientVerdict ||
      !chain::verify_signature_raw_key(message, base::hex_lower(answer->signature), answer->public_key)) {
    return SessionFailure{FailureCategory::Other, "Handshake failed: Invalid response"};
  }
  return std::nullopt;
}

// `own_frame`: the caller's whole request frame; empty, build_request's.
// g++ 12 misreads Asio's coroutine frame allocator as a mismatched new/delete
// pair in this coroutine (as in the node library, which turns it off).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result> run_session(NodeCall call, SessionLimits limits, base::Bytes own_frame) {
  // The wallet step runs before a socket exists, so a bad key or wallet file costs no connection.
  // `call` is a by-value parameter and therefore lives in the coroutine frame across each wait.
  auto keys = wallet_keys(call.wallet);
  if (!keys) co_return std::unexpected(std::move(keys.error()));

  // Connect, bounded.
  tcp::socket socket(co_await asio::this_coro::executor);
  {
    asio::steady_timer timer(co_await asio::this_coro::executor, limits.connect_timeout);
    // The same race as for the reads: when the timer wins, the pending connect is cancelled and
    // the socket closes as the coroutine returns.
    auto outcome = co_await (socket.async_connect(call.node, kTuple) || timer.async_wait(kTuple));
    if (outcome.index() == 1) co_return fail(FailureCategory::TimedOut, "Timed out connecting to node");
    if (auto [ec] = std::get<0>(outcome); ec) co_return system_failure(ec);
  }

  // The hello.
  protocol::PeerHello hello;
  // The signature covers only the message made from the magic; the public key and the clock set
  // below are not part of what is signed.
  const std::string signed_hex = chain::sign_with_wallet_key(
      protocol::hello_signed_message(protocol::kHelloMagic),
      std::string_view(keys->private_key.data(), keys->private_key.size()));
  // The signer returns hex text while the hello carries raw bytes. The dereference relies on that
  // text being hex; the private key itself was already proven decodable by wallet_keys.
  hello.signature = *base::hex_decode(signed_hex);
  // This is the first check of the public key text, so a malformed one is reported only after the
  // connection was made.
  auto public_key = chain::public_key_from_hex(keys->public_key);
  if (!public_key) co_return fail(FailureCategory::InvalidData, "Invalid wallet public key");
  hello.public_key = std::move(*public_key);
  hello.clock = static_cast<std::uint32_t>(std::time(nullptr));
  auto hello_bytes = protocol::encode_peer_hello(hello);
  if (!hello_bytes) co_return fail(FailureCategory::InvalidData, hello_bytes.error());
  // A failed hello write is printed but does not end the session. Control goes on to the answer
  // loop, so what the caller gets is decided by the read: text the node had already sent can still
  // be received and classified.
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*hello_bytes), kTuple); ec) {
    std::fprintf(stderr, "Error writing to stream: %s\n", ec.message().c_str());
  }

  // The answer: each read within its own limit, until 1,565 bytes or the end.
  std::array<std::uint8_t, protocol::kPeerHelloAnswerSize> answer{};
  std::size_t received = 0;
  while (received < answer.size()) {
    // Each pass asks only for the room that is left and starts a new timer, so read_timeout bounds
    // the silence between pieces, not the whole answer: with 10 s, three pieces that come 9 s
    // apart are accepted after 27 s.
    auto got = co_await read_some_within(socket, asio::buffer(answer.data() + received, answer.size() - received),
                                         limits.read_timeout);
    if (!got) co_return fail(FailureCategory::TimedOut, "Timed out waiting for handshake response");
    const auto [ec, n] = *got;
    // The count is added before the error is looked at, so the eof test below sees the true total.
    received += n;
    // An eof after some bytes only ends the loop, because those bytes may be a refusal text that
    // check_answer should report. With nothing received there is nothing to classify, so that case
    // fails here.
    if (ec == asio::error::eof) {
      if (received == 0) co_return fail(FailureCategory::UnexpectedEof, "Peer closed handshake without sending a response");
      break;
    }
    if (ec) co_return system_failure(ec);
  }
  // The view covers only the bytes received, not the zeros after them in the array; a 40-byte
  // refusal is judged as 40 bytes.
  if (auto refused = check_answer(base::ByteView(answer.data(), received))) co_return std::unexpected(std::move(*refused));

  // The request.
  auto frame = !own_frame.empty() ? std::expected<base::Bytes, std::string>(std::move(own_frame))
                                  : build_request(call.command, call.request_id, call.input);
  // Only build_request can fail here, as a caller's own frame goes through unchecked. Bad input is
  // thus found after the handshake, not before it.
  if (!frame) co_return fail(FailureCategory::InvalidInput, std::move(frame.error()));
  // Unlike the hello, a failed request write ends the session at once with the system's message.
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*frame), kTuple); ec) co_return system_failure(ec);

  // The reply: header, length, payload, each within its limit.
  std::array<std::uint8_t, 4> header{};
  if (auto f = co_await read_exact_within(socket, asio::buffer(header), limits.read_timeout,
                                          "Timed out waiting for RPC reply header")) {
    co_return std::unexpected(std::move(*f));
  }
  // Byte 0 is the reply command and the request id follows it: for the id 01 02 03 the header must
  // be ff 01 02 03. Reading on after a mismatch would hand the caller another request's payload.
  if (header[0] != protocol::kReplyCommand || !std::equal(call.request_id.begin(), call.request_id.end(), header.begin() + 1)) {
    co_return fail(FailureCategory::InvalidData, "RPC reply does not answer this request: header " + base::hex_lower(header) +
                                                     ", expected ff" + base::hex_lower(call.request_id));
  }
  std::array<std::uint8_t, 4> length_bytes{};
  if (auto f = co_await read_exact_within(socket, asio::buffer(length_bytes), limits.read_timeout,
                                          "Timed out waiting for RPC reply length")) {
    co_return std::unexpected(std::move(*f));
  }
  // The length is little-endian: the bytes 00 01 00 00 give 256. Each byte is widened to 32
  // unsigned bits before its shift, since a promoted int would shift a high byte into the sign
  // bit.
  const std::uint32_t length = static_cast<std::uint32_t>(length_bytes[0]) | (std::uint32_t{length_bytes[1]} << 8) |
                               (std::uint32_t{length_bytes[2]} << 16) | (std::uint32_t{length_bytes[3]} << 24);
  // The limit is tested before any payload byte is read or stored; a length equal to the limit
  // still passes.
  if (length > protocol::kMaxReplyPayload) {
    co_return fail(FailureCategory::InvalidData, "RPC reply payload too large: len=" + base::to_decimal(std::uint64_t{length}) +
                                                     " max=" + base::to_decimal(std::uint64_t{protocol::kMaxReplyPayload}));
  }
  // The buffer grows with what arrived (pieces doubling from 64 KiB): an
  // announced length alone never takes its memory.
  base::Bytes payload;
  // A length of 0 skips the loop and returns an empty payload as a success.
  while (payload.size() < length) {
    const std::size_t have = payload.size();
    // A 200 KiB reply grows to 64, 128 and then 200 KiB: the last step would be 128 KiB but is cut
    // to the 72 KiB still missing, so the buffer ends at exactly `length`.
    payload.resize(have + std::min<std::size_t>(length - have, std::max(protocol::kReadPiece, have)));
    // Each piece gets its own read_timeout, so a large reply may take longer in total. `have` is
    // added after the resize, because growing the buffer may move its storage.
    if (auto f = co_await read_exact_within(socket, asio::buffer(payload.data() + have, payload.size() - have),
                                            limits.read_timeout, "Timed out waiting for RPC reply payload")) {
      co_return std::unexpected(std::move(*f));
    }
  }
  co_return payload;
}
#pragma GCC diagnostic pop

// The brackets keep the port separable from the colons of a v6 address; parse_endpoint_text reads
// this form back.
std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(port);
}

// Only the raw address bytes are passed on, so a v6 scope id is dropped. Both branches return a
// value; the callers still test the optional.
std::optional<config::IpAddress> config_ip(const asio::ip::address& address) {
  if (address.is_v4()) return config::IpAddress(address.to_v4().to_bytes());
  return config::IpAddress(address.to_v6().to_bytes());
}

}  // namespace

asio::awaitable<std::expected<base::Bytes, SessionFailure>> node_call(NodeCall call, SessionLimits limits) {
  // The empty frame tells run_session to use build_request.
  auto result = co_await run_session(std::move(call), limits, {});  // the socket closes with its frame
  co_return result;
}

// A frame that is empty counts as none: the request is then built from the call's command and
// input instead.
asio::awaitable<std::expected<base::Bytes, SessionFailure>> node_call(NodeCall call, base::Bytes frame,
                                                                     SessionLimits limits) {
  auto result = co_await run_session(std::move(call), limits, std::move(frame));
  co_return result;
}

std::expected<base::Bytes, SessionFailure> node_call_blocking(NodeCall call, SessionLimits limits) {
  return run_to_end(node_call(std::move(call), limits));
}

std::expected<base::Bytes, SessionFailure> node_call_blocking(NodeCall call, base::Bytes frame, SessionLimits limits) {
  return run_to_end(run_session(std::move(call), limits, std::move(frame)));
}

// Undoes endpoint_text. Only literal addresses are accepted; a host name fails as "Invalid IP
// address".
std::expected<asio::ip::tcp::endpoint, std::string> parse_endpoint_text(std::string_view text) {
  // The last colon is the separator, as a v6 host has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("Invalid format"));
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::unexpected(std::string("Invalid IP address"));
  const auto port = base::parse_integer<std::uint16_t>(text.substr(colon + 1));
  // A leading plus is refused explicitly so that "+80" cannot pass as port 80. An empty port or
  // one above 65535 does not fit the number parse.
  if (!port || text.substr(colon + 1).starts_with('+')) return std::unexpected(std::string("Invalid port"));
  return tcp::endpoint(address, *port);
}

// Keeps the order of the entries and drops those that yield nothing without a word;
// no_endpoint_reason finds the cause afterwards. Two entries with the same address give the same
// text twice.
std::vector<std::string> resolve_node_address(const config::NodeSettings& settings, const HostResolver& resolve) {
  std::vector<std::string> endpoints;
  for (const std::string& entry : settings.piggyback) {
    const auto peer = config::parse_peer_endpoint(entry, settings.testnet_rpc_port);
    if (!peer) continue;
    std::error_code ec;
    // The parse doubles as the test for a host name: an error means the host needs the resolver. A
    // literal stops at the `continue` below whether public or not, so it is never looked up.
    const auto literal = asio::ip::make_address(peer->host, ec);
    if (!ec) {
      if (const auto ip = config_ip(literal); ip && config::ip_is_public(*ip)) {
        endpoints.push_back(endpoint_text(literal, peer->port));
      }
      continue;
    }
    // Addresses that are not public are passed over until the first public one, and the `break`
    // keeps it to one endpoint per entry. An empty resolver result adds nothing.
    for (const auto& address : resolve(peer->host)) {
      if (const auto ip = config_ip(address); ip && config::ip_is_public(*ip)) {
        endpoints.push_back(endpoint_text(address, peer->port));
        break;
      }
    }
  }
  return endpoints;
}

// There is no public-address test here, unlike in resolve_node_address, so an operator's private
// address is accepted as it stands.
std::vector<std::string> own_node_endpoint(const config::NodeSettings& settings) {
  std::error_code ec;
  const auto ip = asio::ip::make_address(std::string(base::trim_white_space(settings.public_ip)), ec);
  const auto port = base::parse_integer<std::uint16_t>(settings.testnet_rpc_port);
  if (ec || !port) return {};
  return {endpoint_text(ip, *port)};
}

std::vector<std::string> own_node_endpoint() {
  const auto settings = config::load_settings();
  if (!settings) return {};
  return own_node_endpoint(*settings);
}

// Meant for a list that came out empty: it repeats the parsing steps of resolve_node_address
// without looking any name up, and derives the reason from what the entries look like.
std::string no_endpoint_reason(const config::NodeSettings& settings, bool own_node) {
  if (own_node) {
    return "PUBLIC_IP \"" + settings.public_ip + "\" and TESTNET_RPC_PORT \"" + settings.testnet_rpc_port +
           "\" in the settings form no node endpoint";
  }
  if (settings.piggyback.empty()) return "the settings have no Piggyback entry";
  bool literal_only = true;
  for (const std::string& entry : settings.piggyback) {
    const auto peer = config::parse_peer_endpoint(entry, settings.testnet_rpc_port);
    if (!peer) {
      // The first entry that does not parse is named at once, even when others are well formed.
      return "the Piggyback entry \"" + entry + "\" is no node endpoint (with TESTNET_RPC_PORT \"" +
             settings.testnet_rpc_port + "\" as its port)";
    }
    std::error_code ec;
    (void)asio::ip::make_address(peer->host, ec);
    // One host name is enough to clear the flag. If it stays true, each entry was a literal
    // address, and with an empty list the public test must have turned them all down.
    if (ec) literal_only = false;
  }
  if (literal_only) return "every Piggyback entry is a private, loopback or otherwise not public address";
  return "no Piggyback entry gave a public address";
}

std::string no_endpoint_reason(bool own_node) {
  // The settings are loaded anew, so the reason describes the file as it is now, not as it was
  // when the list was made.
  const auto settings = config::load_settings();
  if (!settings) return "the settings could not be read: " + settings.error();
  return no_endpoint_reason(*settings, own_node);
}

std::vector<std::string> resolve_node_address() {
  const auto settings = config::load_settings();
  if (!settings) return {};
  return resolve_node_address(*settings, [](const std::string& host) {
    std::vector<asio::ip::address> out;
    asio::io_context io;
    tcp::resolver resolver(io);
    std::error_code ec;
    // This is the blocking resolve, so the I/O context is never run. The service is left empty
    // because only the addresses are used; the port comes from the entry.
    const auto results = resolver.resolve(host, "", ec);
    // A failed lookup gives an empty list, which makes the entry count as having no public
    // address.
    if (ec) return out;
    for (const auto& r : results) out.push_back(r.endpoint().address());
    return out;
  });
}

}  // namespace tarnwickfell::client
