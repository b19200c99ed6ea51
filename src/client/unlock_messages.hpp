// The messages of the unlock socket, written once for both ends: the
// requests a client sends (Ping, Status, SubmitKey) and the responses the
// node gives (Pong, Status, KeyAccepted, Error), in the externally tagged
// JSON form.
//
// Requests: "Ping", "Status", {"SubmitKey":{"wallet_key":KEY}}; a variant
// without data may also be {"Ping":null}. Responses: "Pong",
// {"Status":{"state":NAME}}, "KeyAccepted", {"Error":{"message":TEXT}}.
// Decoding is that of a general JSON reader: white space anywhere, unknown
// members skipped, the fields of a data variant also as a one-element
// array; unknown names, missing or repeated fields, a data variant written
// as a bare string, and trailing text are errors whose text ends with
// " at line L column C". Encoding is compact. A wallet key only ever lives
// in SecretString buffers; the decoder wipes the copies it made.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tarnwickfell::client {

enum class UnlockServiceState : std::uint8_t { WaitingForUnlock = 0, Unlocked = 1, Stopping = 2 };

std::string_view unlock_state_name(UnlockServiceState state);
std::optional<UnlockServiceState> unlock_state_from_name(std::string_view name);

struct UnlockRequest {
  enum class Kind { Ping, Status, SubmitKey } kind = Kind::Ping;
  base::SecretString wallet_key;  // SubmitKey only
};

struct UnlockResponse {
  enum class Kind { Pong, Status, KeyAccepted, Error } kind = Kind::Pong;
  UnlockServiceState state = UnlockServiceState::WaitingForUnlock;  // Status only
  std::string message;                                              // Error only

  static UnlockResponse pong() { return {Kind::Pong, {}, {}}; }
  static UnlockResponse status(UnlockServiceState s) { return {Kind::Status, s, {}}; }
  static UnlockResponse key_accepted() { return {Kind::KeyAccepted, {}, {}}; }
  static UnlockResponse error(std::string text) { return {Kind::Error, {}, std::move(text)}; }
};

base::SecretString encode_unlock_request(const UnlockRequest& request);
std::expected<UnlockRequest, std::string> decode_unlock_request(std::string_view json);

std::string encode_unlock_response(const UnlockResponse& response);
std::expected<UnlockResponse, std::string> decode_unlock_response(std::string_view json);

}  // namespace tarnwickfell::client
