// The unlock server of service mode: the local socket on which an operator's
// courier hands the waiting service its wallet key.
//
// One request and one response per connection, in the unlock socket's
// framing. Ping is answered Pong; Status with the current unlock state;
// SubmitKey, only while the state is WaitingForUnlock, runs the wallet step
// (load the wallet file, or create it when there is none) and on success
// moves the state to Unlocked and sends the wallet to the service. Only
// peers running as root or as the node's own user are served; anyone else
// gets an Error whatever the request. A client gets 5 s to send its request
// (at most 64 KiB); the server ends within about a second of the stop flag.
#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "client/unlock_messages.hpp"
#include "node/unlock_state.hpp"
#include "platform/unlock_socket.hpp"

namespace tarnwickfell::node {

inline constexpr std::string_view kUnlockTarget = "tarnwickfell::startup::unlock_pipe";
inline constexpr std::string_view kUntrustedPeerText =
    "Unlock requests are accepted only from root or the user the node runs as.";

// The wallet for a submitted key, or the loading failure's text.
using WalletStep = std::function<std::expected<NodeWallet, std::string>(const base::SecretString& wallet_key)>;

struct UnlockServerParts {
  UnlockStateCell& state;
  const std::atomic<bool>& stop;
  WalletChannel& channel;
  WalletStep wallet_step;
};

// The response to one request from a trusted peer.
client::UnlockResponse dispatch_unlock_request(const client::UnlockRequest& request, UnlockServerParts& parts);

// The response to one frame's payload; `trusted` says whether the peer may be served.
client::UnlockResponse answer_unlock_payload(std::string_view payload, bool trusted, UnlockServerParts& parts);

// Serves `socket_path` until the stop flag is seen; closes the channel's
// sending end when it returns. `opened` is the socket when the caller bound
// it already (so it accepts connections before this starts); otherwise, and
// after a failure, the socket is opened here, retried every second.
void unlock_pipe_listener(const std::filesystem::path& socket_path, UnlockServerParts parts,
                          std::optional<platform::UnlockSocketListener> opened = std::nullopt);

}  // namespace tarnwickfell::node
