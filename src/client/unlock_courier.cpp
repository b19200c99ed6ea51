// The unlock courier's one run: command, optional key prompt, settings, one
// connection, one request, one reply.
#include "client/unlock_courier.hpp"

#include <cerrno>
#include <cstring>

#include <chrono>

#include "client/hidden_prompt.hpp"
#include "client/prompt.hpp"
#include "client/wallet_path.hpp"
#include "client/unlock_messages.hpp"
#include "config/network_paths.hpp"
#include "platform/os_error.hpp"
#include "platform/unlock_socket.hpp"

namespace tarnwickfell::client {

using namespace std::chrono_literals;

namespace {

// Carries one request from the command line to the node's unlock socket and turns the reply into
// output and an exit status. The request is built and encoded before connecting, then sent as a
// length followed by that many bytes, and one frame is read back. Every failure takes the same
// path: a line on the error stream and status 1. These limits become absolute deadlines on the
// platform clock.
constexpr auto kWriteTime = 10s;
constexpr auto kReplyTime = 10s;
constexpr auto kSubmitReplyTime = 120s;

int fail(std::ostream& err, const std::string& text) {
  err << text << "\n" << std::flush;
  return 1;
}

}  // namespace

int run_unlock_courier(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // The first entry is the program's path, so a run without further arguments submits a key.
  const std::string command = args.size() > 1 ? args[1] : "submit";
  UnlockRequest request;
  if (command == "submit") {
    request.kind = UnlockRequest::Kind::SubmitKey;
  } else if (command == "ping") {
    request.kind = UnlockRequest::Kind::Ping;
  } else if (command == "status") {
    request.kind = UnlockRequest::Kind::Status;
  } else {
    return fail(err, "Unsupported command '" + command + "'. Use 'submit', 'ping', or 'status'.");
  }
  const bool submit = request.kind == UnlockRequest::Kind::SubmitKey;
  // The key is asked for before connecting, so no open connection waits while the operator types.
  if (submit) request.wallet_key = hidden_key_answer("Please enter your wallet key: ");

  const config::NetworkPaths paths = tool_network_paths();
  const auto socket_path = platform::unlock_socket_path(paths.network);
  const base::SecretString json = encode_unlock_request(request);

  auto stream = platform::connect_unlock_socket(socket_path);
  if (!stream) return fail(err, platform::os_error_text(stream.error()));
  if (submit) {
    // The key goes only to a node run by root or by ourselves.
    auto server = stream->peer_credentials();
    // This must come before the first write, since the request already holds the key. Ping and
    // status carry no secret and skip it.
    if (!server) return fail(err, "Cannot identify the process serving " + socket_path.string() + ": " + server.error());
    if (!platform::trusted_peer(*server)) {
      return fail(err, "The unlock socket " + socket_path.string() + " is not served by the node service: its server runs as uid " +
                           std::to_string(server->uid) + ", neither root nor this user.");
    }
  }
  // Both writes share this one deadline, so length and body together get 10 s, not 10 s each.
  const auto write_deadline = platform::Clock::now() + kWriteTime;
  if (auto r = stream->write_length(static_cast<std::uint32_t>(json.size()), write_deadline); !r) return fail(err, r.error());
  if (auto r = stream->write_bytes(std::string_view(json.data(), json.size()), write_deadline); !r) {
    return fail(err, r.error());
  }
  auto reply = stream->read_frame(platform::Clock::now() + (submit ? kSubmitReplyTime : kReplyTime));
  if (!reply) return fail(err, reply.error().text == "timed out" ? "timed out waiting for the node's reply" : reply.error().text);
  auto response = decode_unlock_response(*reply);
  if (!response) return fail(err, response.error());
  switch (response->kind) {
    case UnlockResponse::Kind::Pong: out << "Pong\n"; break;
    case UnlockResponse::Kind::Status: out << "Service state: " << unlock_state_name(response->state) << "\n"; break;
    case UnlockResponse::Kind::KeyAccepted: out << "Wallet key accepted.\n"; break;
    // An error reply is a well-formed answer, yet the run still ends with status 1.
    case UnlockResponse::Kind::Error: return fail(err, response->message);
  }
  // Cleared so that a number left by an earlier call is not reported as the cause; if the flush
  // sets none, EIO stands in. The flush makes a failed write show here, before success is
  // returned.
  errno = 0;
  out << std::flush;
  // The answer was not shown: no success status for it.
  if (!out) return fail(err, "Failed to write to stdout: " + std::string(std::strerror(errno != 0 ? errno : EIO)));
  return 0;
}

}  // namespace tarnwickfell::client
