// The broadcast tool's pieces: how a node's answer to a submitted
// transaction file is read, and the file's hash (the wallet's vanity claim
// is vanity_claim.hpp's).
//
// Contract.
// - read_broadcast_answer decodes the payload as UTF-8 (invalid sequences
//   as U+FFFD) and trims Unicode white space; an empty answer is no answer
//   (the next node is asked). Only "successful_broadcast: true", exactly,
//   is an acceptance; "successful_broadcast: false already_in_mempool" says
//   the node holds the transaction pending already. The printable text has
//   its control characters escaped.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/json.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kBroadcastAccepted = "successful_broadcast: true";
inline constexpr std::string_view kBroadcastAlreadyPending = "successful_broadcast: false already_in_mempool";

struct BroadcastAnswer {
  enum class Kind { None, Accepted, AlreadyPending, Refused };
  Kind kind = Kind::None;
  std::string printable;  // the trimmed answer, control characters escaped
};

BroadcastAnswer read_broadcast_answer(base::ByteView payload);

// The file's top-level "hash" when it is a text.
std::optional<std::string> transaction_file_hash(const base::json::Value& file);

}  // namespace tarnwickfell::client
