// Reading a node's answer to a submission, and the wallet's vanity update.
#include "client/broadcast.hpp"

#include "base/utf8.hpp"
#include "chain/key_file_bounds.hpp"
#include "chain/wallet_file.hpp"
#include "client/terminal_text.hpp"
#include "client/transaction_file.hpp"
#include "platform/systemd_service.hpp"

namespace tarnwickfell::client {
namespace {

constexpr std::uint8_t kVanityAddressKind = 12;

const std::string* member_text(const base::json::Value& file, std::string_view name) {
  const auto* object = file.as_object();
  const auto* value = object ? object->find(name) : nullptr;
  return value ? value->as_string() : nullptr;
}

}  // namespace

BroadcastAnswer read_broadcast_answer(base::ByteView payload) {
  const std::string text = base::utf8_lossy(base::as_chars(payload));
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return {};
  BroadcastAnswer answer{BroadcastAnswer::Kind::Refused, printable_node_text(trimmed)};
  if (trimmed == kBroadcastAccepted) answer.kind = BroadcastAnswer::Kind::Accepted;
  if (trimmed == kBroadcastAlreadyPending) answer.kind = BroadcastAnswer::Kind::AlreadyPending;
  return answer;
}

std::optional<std::string> transaction_file_hash(const base::json::Value& file) {
  if (const auto* hash = member_text(file, "hash")) return *hash;
  return std::nullopt;
}

std::expected<bool, std::string> update_vanity_address(const base::json::Value& file,
                                                       const std::filesystem::path& wallet_path) {
  const auto* object = file.as_object();
  const auto* txtype = object ? object->find("txtype") : nullptr;
  const auto kind = txtype ? txtype->as_u128() : std::nullopt;
  if (!kind || static_cast<std::uint8_t>(*kind) != kVanityAddressKind) return false;
  const auto* vanity = member_text(file, "vanity_address");
  const auto* address = member_text(file, "address");
  if (!vanity || !address) return false;

  auto bytes = read_whole_file(wallet_path, chain::kWalletFileBound);
  if (!bytes) return false;
  auto wallet = chain::deserialize_saved_wallet(*bytes);
  if (!wallet) return false;
  if (base::trim_white_space(wallet->short_address) != base::trim_white_space(*address)) return false;

  const auto dot = vanity->find('.');
  if (dot == std::string::npos) return false;
  std::string_view name = std::string_view(*vanity).substr(0, dot);
  for (std::size_t next = 0, at = 0; at < name.size(); at = next) {
    if (!base::is_white_space(base::utf8_next(name, next))) {
      name.remove_prefix(at);
      break;
    }
    if (next >= name.size()) name = {};
  }
  if (name.empty()) return false;
  wallet->vanity_address = std::string(name) + vanity->substr(dot);

  if (auto written = platform::write_file_atomically(wallet_path, chain::serialize_saved_wallet(*wallet), 0600);
      !written)
    return std::unexpected(written.error());
  return true;
}

}  // namespace tarnwickfell::client
