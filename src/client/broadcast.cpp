// Reading a node's answer to a submission.
#include "client/broadcast.hpp"

#include "base/utf8.hpp"
#include "client/terminal_text.hpp"

namespace tarnwickfell::client {
namespace {

// Gives null alike for a file that is not an object, a missing member and a member that is not a
// text, so callers need a single check.
const std::string* member_text(const base::json::Value& file, std::string_view name) {
  const auto* object = file.as_object();
  const auto* value = object ? object->find(name) : nullptr;
  return value ? value->as_string() : nullptr;
}

}  // namespace

BroadcastAnswer read_broadcast_answer(base::ByteView payload) {
  const std::string text = base::utf8_lossy(base::as_chars(payload));
  const std::string_view trimmed = base::trim_white_space(text);
  // A default BroadcastAnswer has Kind::None and an empty text.
  if (trimmed.empty()) return {};
  // Starts as a refusal; only an exact match below changes that. The comparisons use the trimmed
  // text, not the escaped one.
  BroadcastAnswer answer{BroadcastAnswer::Kind::Refused, printable_node_text(trimmed)};
  if (trimmed == kBroadcastAccepted) answer.kind = BroadcastAnswer::Kind::Accepted;
  if (trimmed == kBroadcastAlreadyPending) answer.kind = BroadcastAnswer::Kind::AlreadyPending;
  return answer;
}

std::optional<std::string> transaction_file_hash(const base::json::Value& file) {
  if (const auto* hash = member_text(file, "hash")) return *hash;
  return std::nullopt;
}

}  // namespace tarnwickfell::client
