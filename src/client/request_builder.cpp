// The tools' request builder: each command's input rule and argument layout.
#include "client/request_builder.hpp"

#include <vector>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "chain/transaction_kind.hpp"
#include "client/transaction_builder.hpp"

namespace tarnwickfell::client {
namespace {

using Args = std::expected<base::Bytes, std::string>;

constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSignatureBytes = 666;
constexpr std::size_t kNameBytes = 15;
constexpr std::size_t kDataKeyBytes = 50;
constexpr std::size_t kVanityNameBytes = 20;
constexpr std::size_t kMaxMessageBytes = 65535;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool builds(std::uint64_t c) {
  switch (c) {
    case 1: case 2: case 4: case 5: case 8: case 9: case 10:
    case 12: case 13: case 14: case 15: case 16: case 17: case 18:
    case 23: case 25: case 26: case 27:
    case 31: case 32: case 33: case 35: case 36: case 37: case 38: case 39: case 40:
    case 43: case 44: case 45: case 46: case 47: case 48: case 49:
    case 52: case 53: case 57:
      return true;
    default:
      return false;
  }
}

// The text split at its first "|" (the second part keeps any further "|").
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text) {
  const auto bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, bar), text.substr(bar + 1)};
}

std::vector<std::string_view> split_all(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto bar = text.find('|');
    parts.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return parts;
    text.remove_prefix(bar + 1);
  }
}

template <class T>
std::optional<T> decimal(std::string_view text) {
  auto v = base::parse_integer<T>(text);
  if (!v || text.starts_with('-')) return std::nullopt;
  return *v;
}

template <class T>
void put_le(base::Bytes& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put(base::Bytes& out, base::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Hex of exactly `width` bytes: "<label>: <hex error>" or `size_text`.
std::expected<base::Bytes, std::string> hex_of(std::string_view text, std::size_t width, std::string_view label,
                                               std::string_view size_text) {
  auto bytes = base::hex_decode(text);
  if (!bytes) return fail(std::string(label) + bytes.error());
  if (bytes->size() != width) return fail(std::string(size_text));
  return std::move(*bytes);
}

std::optional<chain::ShortAddress> text_address(std::string_view text) {
  const auto canonical = chain::canonical_address_text(text);
  if (!canonical) return std::nullopt;
  return chain::parse_short_address(*canonical);
}

std::expected<void, std::string> put_address(base::Bytes& out, std::string_view text, std::string_view failure) {
  const auto address = text_address(text);
  if (!address) return fail(std::string(failure));
  put(out, *address);
  return {};
}

// A 15-byte name, padded with spaces; a longer name is refused, not cut.
std::expected<void, std::string> put_name(base::Bytes& out, std::string_view name, std::string_view too_long) {
  if (name.size() > kNameBytes) return fail(std::string(too_long));
  put(out, base::as_bytes(name));
  out.insert(out.end(), kNameBytes - name.size(), ' ');
  return {};
}

std::expected<void, std::string> put_data_key(base::Bytes& out, std::string_view part, std::string_view empty_text) {
  std::string key(base::trim_white_space(part));
  if (key.empty()) return fail(std::string(empty_text));
  if (base::to_lowercase(key) == "all") key = "all";
  if (key.size() > kDataKeyBytes) return fail("Data key must be 50 bytes or less");
  put(out, base::as_bytes(key));
  out.insert(out.end(), kDataKeyBytes - key.size(), ' ');
  return {};
}

#define TW_TRY(expr)                                      \
  do {                                                    \
    if (auto r_ = (expr); !r_) return fail(std::move(r_.error())); \
  } while (0)

Args hash_argument(std::string_view input, std::string_view what, std::string_view size_text) {
  return hex_of(input, kHashBytes, "Invalid " + std::string(what) + ": ", size_text);
}

Args signature_argument(std::string_view input) {
  return hex_of(input, kSignatureBytes, "Invalid signature: ", "Signature has the wrong byte length");
}

Args block_number(std::string_view input, std::string_view failure) {
  const auto height = decimal<std::uint32_t>(input);
  if (!height) return fail(std::string(failure));
  base::Bytes out;
  put_le(out, *height);
  return out;
}

Args validate_message(std::string_view input) {
  std::string_view message = input, signer, signature;
  if (auto first = split_once(input)) {
    message = first->first;
    signer = first->second;
    if (auto second = split_once(first->second)) {
      signer = second->first;
      signature = second->second;
    }
  }
  if (message.size() > kMaxMessageBytes) return fail("Signed message is too long");
  base::Bytes out;
  put_le(out, static_cast<std::uint16_t>(message.size()));
  const auto signer_address = text_address(signer);
  if (!signer_address) return fail("Invalid signer address");
  auto sig = signature_argument(signature);
  if (!sig) return sig;
  put(out, base::as_bytes(message));
  put(out, *signer_address);
  put(out, *sig);
  return out;
}

Args peer_ip(std::string_view input) {
  const auto parts = split_once(input);
  if (!parts) return fail("Server owner IP command input must be ip|signature");
  const base::Bytes ip = chain::ip_to_binary16(parts->first);
  if (ip.empty()) return fail("Invalid IP address");
  auto sig = signature_argument(parts->second);
  if (!sig) return sig;
  base::Bytes out = ip;
  put(out, *sig);
  return out;
}

Args nft_lookup(std::string_view input) {
  const auto parts = split_once(input);
  if (!parts) return fail("NFT lookup input must be name|series");
  if (base::trim_white_space(parts->first).empty()) return fail("NFT name cannot be empty");
  const auto series = decimal<std::uint32_t>(parts->second);
  if (!series) return fail("Invalid NFT series");
  base::Bytes out;
  TW_TRY(put_name(out, parts->first, "NFT name must be 15 bytes or less"));
  put_le(out, *series);
  return out;
}

Args wallet_register(std::string_view input) {
  const auto first = split_once(input);
  const auto second = first ? split_once(first->second) : std::nullopt;
  if (!second) return fail("Wallet registration input must be short|public_key|signature");
  const auto address = chain::parse_short_address(first->first);
  if (!address) return fail("Invalid short wallet address");
  auto key = base::hex_decode(second->first);
  if (!key) return fail("Invalid wallet registration public key: " + key.error());
  if (!chain::meets_wallet_key_rule(*key)) return fail("Invalid wallet registration public key");
  auto sig = base::hex_decode(second->second);
  if (!sig) return fail("Invalid wallet registration signature: " + sig.error());
  // The node reads exactly 666 signature bytes: any other length would
  // misframe the stream, so it is refused here.
  if (sig->size() != kSignatureBytes) return fail("Wallet registration signature must decode to 666 bytes");
  base::Bytes out;
  put(out, *address);
  put(out, *key);
  put(out, *sig);
  return out;
}

Args address_history(std::string_view input) {
  const auto first = split_once(input);
  const auto second = first ? split_once(first->second) : std::nullopt;
  if (!second) return fail("Address history input must be address|skip|limit");
  base::Bytes out;
  TW_TRY(put_address(out, first->first, "Invalid wallet address"));
  const auto skip = decimal<std::uint32_t>(second->first);
  if (!skip) return fail("Invalid history skip");
  const auto limit = decimal<std::uint32_t>(second->second);
  if (!limit) return fail("Invalid history limit");
  put_le(out, *skip);
  put_le(out, *limit);
  return out;
}

Args latest_address_transactions(std::string_view input) {
  const auto parts = split_once(input);
  if (!parts) return fail("Latest address transactions input must be address|limit");
  base::Bytes out;
  TW_TRY(put_address(out, parts->first, "Invalid wallet address"));
  const auto limit = decimal<std::uint32_t>(parts->second);
  if (!limit) return fail("Invalid history limit");
  put_le(out, *limit);
  return out;
}

Args campaign_history(std::string_view input) {
  const auto parts = split_all(input);
  if (parts.size() != 4) return fail("Marketing campaign history input must be advertiser|campaign|skip|limit");
  base::Bytes out;
  TW_TRY(put_address(out, parts[0], "Invalid advertiser address"));
  const auto campaign = decimal<std::uint64_t>(parts[1]);
  if (!campaign) return fail("Invalid campaign id");
  const auto skip = decimal<std::uint32_t>(parts[2]);
  if (!skip) return fail("Invalid campaign history skip");
  const auto limit = decimal<std::uint32_t>(parts[3]);
  if (!limit) return fail("Invalid campaign history limit");
  put_le(out, *campaign);
  put_le(out, *skip);
  put_le(out, *limit);
  return out;
}

// The common head of commands 52 and 53: hash, data key, address.
std::expected<void, std::string> storage_head(base::Bytes& out, const std::vector<std::string_view>& parts,
                                              std::string_view empty_key_text) {
  auto hash = hash_argument(parts[0], "storage key hash", "Storage key hash must decode to 32 bytes");
  if (!hash) return fail(std::move(hash.error()));
  put(out, *hash);
  TW_TRY(put_data_key(out, parts[1], empty_key_text));
  return put_address(out, parts[2], "Invalid wallet address");
}

Args storage_lookup_cost(std::string_view input) {
  const auto parts = split_all(input);
  if (parts.size() != 3) return fail("Storage lookup cost input must be storage_key_hash|data_key_or_all|address");
  base::Bytes out;
  TW_TRY(storage_head(out, parts, "Data key cannot be empty. Use all to price every key for this address."));
  return out;
}

Args storage_lookup(std::string_view input) {
  const auto parts = split_all(input);
  if (parts.size() != 4) {
    return fail("Storage lookup input must be storage_key_hash|data_key_or_all|address|transfer_tx_hex");
  }
  base::Bytes out;
  TW_TRY(storage_head(out, parts, "Data key cannot be empty. Use all to lookup every key for this address."));
  auto transfer = base::hex_decode(parts[3]);
  if (!transfer) return fail("Invalid storage lookup transfer transaction hex: " + transfer.error());
  if (transfer->empty() || (*transfer)[0] != chain::type_code(chain::TransactionKind::Transfer)) {
    return fail("Storage lookup payment must be a type 2 transfer transaction");
  }
  // The node reads the kind byte and then exactly a transfer's body.
  if (transfer->size() != chain::framed_length(chain::TransactionKind::Transfer)) {
    return fail("Storage lookup payment must be a whole 750-byte transfer record");
  }
  put(out, *transfer);
  return out;
}

Args tx_submit(std::string_view input) {
  const auto value = base::json::parse(input);
  if (!value) return fail("Failed to build broadcast request: Invalid JSON format");
  auto transaction = create_transaction_from_json(*value);
  if (!transaction) return fail("Failed to build broadcast request: " + transaction.error());
  return std::move(*transaction);
}

Args arguments(std::uint64_t command, std::string_view input) {
  switch (command) {
    case 9: return block_number(input, "Invalid block number");
    case 12: return block_number(input, "Invalid torrent block number");
    case 10: return hash_argument(input, "block hash", "Block hash must decode to 32 bytes");
    case 17: return hash_argument(input, "transaction id", "Transaction id must decode to 32 bytes");
    case 33:
    case 49: return hash_argument(input, "contract hash", "Contract hash must decode to 32 bytes");
    case 57: return hash_argument(input, "proposal key", "Proposal key must decode to 32 bytes");
    case 14: return signature_argument(input);
    case 16: case 23: case 37: case 40: case 43: {
      base::Bytes out;
      TW_TRY(put_address(out, input, "Invalid wallet address"));
      return out;
    }
    case 25: return validate_message(input);
    case 26:
    case 27: return peer_ip(input);
    case 35: {
      if (base::trim_white_space(input).empty()) return fail("Token name cannot be empty");
      base::Bytes out;
      TW_TRY(put_name(out, input, "Token name must be 15 bytes or less"));
      return out;
    }
    case 36: return nft_lookup(input);
    case 38: return wallet_register(input);
    case 44: return address_history(input);
    case 45: {
      const auto vanity = vanity_bytes_from_text(input);
      if (!vanity) return fail("Invalid vanity address");
      return base::Bytes(vanity->begin(), vanity->end());
    }
    case 46: return latest_address_transactions(input);
    case 47: return campaign_history(input);
    case 52: return storage_lookup_cost(input);
    case 53: return storage_lookup(input);
    case 8: return tx_submit(input);
    default: return base::Bytes{};  // the commands without arguments
  }
}

bool ascii_letters(std::string_view s) {
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalize_vanity_text(std::string_view text) {
  text = base::trim_white_space(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string suffix = base::to_lowercase(base::trim_white_space(text.substr(dot + 1)));
  if (suffix != "vek" && suffix != "vekt") return std::nullopt;
  const std::string_view name = base::trim_white_space(text.substr(0, dot));
  if (name.empty() || name.size() > kVanityNameBytes || !ascii_letters(name)) return std::nullopt;
  return std::string(kVanityNameBytes - name.size(), ' ') + base::to_lowercase(name) + "." + suffix;
}

std::optional<chain::VanityAddressBytes> vanity_bytes_from_text(std::string_view text) {
  const auto normalized = normalize_vanity_text(text);
  if (!normalized) return std::nullopt;
  return chain::parse_vanity_address(*normalized);
}

std::expected<base::Bytes, std::string> build_request(std::uint64_t command, const protocol::RequestId& request_id,
                                                      std::string_view input) {
  if (!builds(command)) return fail("Unsupported standalone RPC command: " + base::to_decimal(command));
  auto args = arguments(command, input);
  if (!args) return fail(std::move(args.error()));
  return protocol::encode_request_frame(static_cast<std::uint8_t>(command), request_id, *args);
}

}  // namespace tarnwickfell::client
