// The unlock server: accept loop, per-connection request handling with its
// limits and log lines, and the dispatch of the three requests.
#include "node/unlock_server.hpp"

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "platform/unlock_socket.hpp"

namespace tarnwickfell::node {

using client::UnlockRequest;
using client::UnlockResponse;
using namespace std::chrono_literals;

namespace {

// Longest an idle listener blocks in one accept before it reads the stop flag again, so this
// bounds how late a stop is noticed while no client is connected.
constexpr auto kAcceptWait = 1000ms;
constexpr auto kRequestTime = 5s;
constexpr auto kResponseTime = 5s;
constexpr auto kRetryWait = 1000ms;

std::string not_waiting_text(UnlockServiceState state) {
  return "Service is not waiting for a wallet key. Current state: " + std::string(client::unlock_state_name(state)) +
         ".";
}

// Serves one connection from start to end on the listener's own thread, so the next client is
// accepted only after this returns. A failed read or write is logged and ends this connection
// alone; the accept loop carries on.
void handle_connection(platform::UnixStream& stream, UnlockServerParts& parts) {
  auto payload = stream.read_frame(platform::Clock::now() + kRequestTime);
  if (!payload) {
    const char* what = payload.error().stage == platform::FrameError::Stage::Length ? "Named pipe length read failed: "
                                                                                     : "Named pipe read failed: ";
    base::log_warn(kUnlockTarget, "{}{}", what, payload.error().text);
    return;
  }
  auto peer = stream.peer_credentials();
  // Credentials that can't be read count as untrusted, and the warning below then carries the
  // lookup's error in place of a uid. The refused peer still gets an Error response.
  const bool trusted = peer && platform::trusted_peer(*peer);
  if (!trusted) {
    base::log_warn(kUnlockTarget, "Unlock request refused: peer uid {} is neither root nor the node's user",
                   peer ? std::to_string(peer->uid) : peer.error());
  }
  const UnlockResponse response = answer_unlock_payload(*payload, trusted, parts);
  // The payload may hold the wallet key in plain text, so it is wiped once answered. The capacity
  // is used rather than the size, to cover the whole buffer.
  base::secure_zero(payload->data(), payload->capacity());
  const std::string json = client::encode_unlock_response(response);
  // One deadline covers both writes: if the length takes 2 s, the body has 3 s left.
  const auto deadline = platform::Clock::now() + kResponseTime;
  if (auto r = stream.write_length(static_cast<std::uint32_t>(json.size()), deadline); !r) {
    base::log_warn(kUnlockTarget, "Named pipe response length write failed: {}", r.error());
    return;
  }
  if (auto r = stream.write_bytes(json, deadline); !r) {
    base::log_warn(kUnlockTarget, "Named pipe write failed: {}", r.error());
  }
}

}  // namespace

UnlockResponse dispatch_unlock_request(const UnlockRequest& request, UnlockServerParts& parts) {
  switch (request.kind) {
    case UnlockRequest::Kind::Ping: return UnlockResponse::pong();
    case UnlockRequest::Kind::Status: return UnlockResponse::status(parts.state.load());
    case UnlockRequest::Kind::SubmitKey: break;
  }
  // Checked before the wallet step, so a key submitted in any other state neither loads nor
  // creates a wallet file.
  if (const auto now = parts.state.load(); now != UnlockServiceState::WaitingForUnlock) {
    return UnlockResponse::error(not_waiting_text(now));
  }
  auto wallet = parts.wallet_step(request.wallet_key);
  // The state is still WaitingForUnlock here, so after a wrong key the client can submit again.
  if (!wallet) return UnlockResponse::error(wallet.error());
  // The state may have moved on (a stop) while the wallet was loading.
  if (!parts.state.change(UnlockServiceState::WaitingForUnlock, UnlockServiceState::Unlocked)) {
    return UnlockResponse::error(not_waiting_text(parts.state.load()));
  }
  if (!parts.channel.send(std::move(*wallet))) {
    // The wallet was not handed over, so the state goes back and a later key can be tried. The
    // change names Unlocked as the expected state, so as not to overwrite a different one set
    // meanwhile.
    parts.state.change(UnlockServiceState::Unlocked, UnlockServiceState::WaitingForUnlock);
    return UnlockResponse::error("Service failed to accept the unlock request.");
  }
  return UnlockResponse::key_accepted();
}

UnlockResponse answer_unlock_payload(std::string_view payload, bool trusted, UnlockServerParts& parts) {
  // Trust is decided before decoding, so an untrusted peer's bytes are never parsed.
  if (!trusted) return UnlockResponse::error(std::string(kUntrustedPeerText));
  auto request = client::decode_unlock_request(payload);
  if (!request) return UnlockResponse::error("Invalid request payload: " + request.error());
  return dispatch_unlock_request(*request, parts);
}

void unlock_pipe_listener(const std::filesystem::path& socket_path, UnlockServerParts parts,
                          std::optional<platform::UnlockSocketListener> listener) {
  const std::string name = socket_path.string();
  base::log_info(kUnlockTarget, "Named pipe listener started at {}", name);
  while (!parts.stop.load()) {
    if (!listener) {
      auto opened = platform::UnlockSocketListener::open(socket_path);
      if (!opened) {
        base::log_error(kUnlockTarget, "Failed to create named pipe {}: {}", name, opened.error());
        std::this_thread::sleep_for(kRetryWait);
        continue;
      }
      listener.emplace(std::move(*opened));
    }
    auto client = listener->accept_for(kAcceptWait);
    if (!client) {
      base::log_warn(kUnlockTarget, "Named pipe connect failed: {}", client.error());
      std::this_thread::sleep_for(100ms);  // a failing accept must not spin
      continue;
    }
    // An empty result means the wait ended without a client; the loop then just checks the stop
    // flag again.
    if (*client) handle_connection(**client, parts);
  }
  // The socket is closed before the channel's sending end, so no client can still connect once the
  // receiver sees the channel closed.
  listener.reset();
  parts.channel.close_sender();
  base::log_info(kUnlockTarget, "Named pipe listener stopped.");
}

}  // namespace tarnwickfell::node
