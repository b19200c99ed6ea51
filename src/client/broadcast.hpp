// The broadcast tool's pieces: how a node's answer to a submitted
// transaction file is read, and the wallet's vanity name written after the
// node accepted a vanity-address transaction of that wallet.
//
// Contract.
// - read_broadcast_answer decodes the payload as UTF-8 (invalid sequences
//   as U+FFFD) and trims Unicode white space; an empty answer is no answer
//   (the next node is asked). Only "successful_broadcast: true", exactly,
//   is an acceptance; "successful_broadcast: false already_in_mempool" says
//   the node holds the transaction pending already. The printable text has
//   its control characters escaped.
// - update_vanity_address changes the wallet file only when the transaction
//   is of kind 12 (the low eight bits of a non-negative "txtype"), its
//   "address" equals the wallet's short address (white space at both ends
//   ignored) and its "vanity_address" holds a dot with a name before it; the
//   file is replaced through a fsynced temporary file (mode 0600), so the
//   only copy of the key image is never lost, and the key image and public
//   key are written back unchanged. A failed write is returned.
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

// True when the wallet file was rewritten with the new name.
std::expected<bool, std::string> update_vanity_address(const base::json::Value& file,
                                                       const std::filesystem::path& wallet_path);

}  // namespace tarnwickfell::client
