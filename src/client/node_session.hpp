// The tools' node session: one TCP connection to one node, the signed hello
// and the node's checked answer, one request frame and one reply frame; and
// the list of node endpoints a tool tries, from the settings.
//
// Abstraction. node_call runs the wallet step (the keys handed over, or the
// wallet file loaded or created), connects, sends the 1,587-byte hello
// signed with the wallet's key, reads and checks the 1,565-byte answer
// (magic EC AF, the node's key meeting the wallet key rule, its signature),
// builds the request with build_request, writes it and reads the reply
// frame. The connection is closed on every way out.
//
// Contract.
// - Every read of the answer and each of the three reply reads (header,
//   length, payload) waits at most `read_timeout` (10 s); the connect attempt
//   waits at most `connect_timeout` (10 s) and is reported as a time-out.
// - The reply header must be 0xFF and the request id that was sent; any
//   other header fails the session (InvalidData) instead of being taken as
//   the answer. A payload above 67,108,864 bytes is refused unread.
// - Node text placed in a failure (a refusal text, the incomplete answer)
//   has its control characters escaped (printable_node_text); the payload
//   is returned as sent, and callers that print it as text escape it too.
// - The failure texts are fixed: "Timed out waiting for handshake response",
//   "Peer closed handshake without sending a response", "Incomplete handshake
//   response: received N of 1565 bytes. Text='...' Hex='...'", "Handshake
//   returned an invalid public key", "Handshake failed: Invalid response",
//   "Timed out waiting for RPC reply header|length|payload", "early eof",
//   "RPC reply payload too large: len=N max=67108864", "Invalid wallet public
//   key", the wallet step's and the request builder's texts, and the
//   system's message for a failed connect, read or write.
#pragma once
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "config/settings.hpp"
#include "protocol/frames.hpp"

namespace tarnwickfell::client {

enum class FailureCategory { TimedOut, InvalidData, UnexpectedEof, Other, System, InvalidInput };

struct SessionFailure {
  FailureCategory category = FailureCategory::Other;
  std::string text;
  bool operator==(const SessionFailure&) const = default;
};

// A wallet already loaded: its public and private key as hex text.
struct WalletKeys {
  std::string public_key;
  base::SecretString private_key;
};
// A wallet file to open (or create) with the wallet key; without a path the
// settings' wallet file.
struct WalletFile {
  base::SecretString wallet_key;
  std::optional<std::filesystem::path> path;
};
using WalletSource = std::variant<WalletKeys, WalletFile>;

struct NodeCall {
  WalletSource wallet;
  std::string input;  // the request's arguments as build_request reads them
  asio::ip::tcp::endpoint node;
  std::uint64_t command = 0;
  protocol::RequestId request_id{};
};

struct SessionLimits {
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds connect_timeout{10'000};
};

inline constexpr std::string_view kDuplicateConnectionText =
    "The connection is already in the connection manager Please wait 10 minutes and try again";

asio::awaitable<std::expected<base::Bytes, SessionFailure>> node_call(NodeCall call, SessionLimits limits = {});
// The same with a whole request frame made by the caller (see node_call_blocking below).
asio::awaitable<std::expected<base::Bytes, SessionFailure>> node_call(NodeCall call, base::Bytes frame,
                                                                     SessionLimits limits = {});

// node_call on an I/O context of its own, for a tool's plain main.
std::expected<base::Bytes, SessionFailure> node_call_blocking(NodeCall call, SessionLimits limits = {});
// The same with a whole request frame made by the caller in place of
// build_request's (frames no tool builds, as the node-process tests send);
// its id must be the call's `request_id`, which the reply is checked against.
std::expected<base::Bytes, SessionFailure> node_call_blocking(NodeCall call, base::Bytes frame,
                                                              SessionLimits limits = {});

// The endpoints of the settings' Piggyback entries with TESTNET_RPC_PORT as
// the default port, as "a.b.c.d:port" or "[v6]:port", one at most per entry,
// in file order; IP entries only when public, host names by their first
// public address. Settings that cannot be read give an empty list.
using HostResolver = std::function<std::vector<asio::ip::address>(const std::string& host)>;
std::vector<std::string> resolve_node_address();
std::vector<std::string> resolve_node_address(const config::NodeSettings& settings, const HostResolver& resolve);

// The operator's own node: the settings' PUBLIC_IP with TESTNET_RPC_PORT, as
// one endpoint text; empty when the settings cannot be read or the two do
// not form an IP address and a port. Requests that only the node's owner may
// make go there and nowhere else.
std::vector<std::string> own_node_endpoint();
std::vector<std::string> own_node_endpoint(const config::NodeSettings& settings);

// Why the endpoint list above came out empty, for a tool's closing line:
// the settings could not be read (the loader's text), they have no Piggyback
// entry, an entry or the port is no endpoint, every entry is a private or
// loopback address, or no host name gave a public address; for the own
// node, PUBLIC_IP and TESTNET_RPC_PORT that form no endpoint.
std::string no_endpoint_reason(bool own_node);
std::string no_endpoint_reason(const config::NodeSettings& settings, bool own_node);

// "a.b.c.d:port" or "[v6]:port" as an endpoint; the parser's text otherwise.
std::expected<asio::ip::tcp::endpoint, std::string> parse_endpoint_text(std::string_view text);

}  // namespace tarnwickfell::client
