// The wallet file: SavedWallet JSON reading and writing, wallet creation, the
// safe write of a new file and the checked loading under the wallet key.
#include "chain/wallet_file.hpp"

#include <sys/stat.h>

#include <array>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/key_file_bounds.hpp"
#include "chain/key_image.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::chain {
namespace {

namespace json = base::json;

constexpr std::string_view kShortAddressMember = "short_address";
constexpr std::string_view kVanityAddressMember = "vanity_address";
constexpr std::string_view kPublicKeyMember = "public_key";
constexpr std::string_view kPrivateKeyMember = "private_key";
constexpr std::array<std::string_view, 4> kMembers = {kShortAddressMember, kVanityAddressMember, kPublicKeyMember,
                                                      kPrivateKeyMember};
constexpr std::string_view kLoadWalletsTarget = "tarnwickfell::wallets::load_wallets";
constexpr mode_t kWalletFileMode = 0600;

// Load failures that are also logged (the message text alone, never a secret).
std::string logged_failure(const char* text) {
  base::log_error(kLoadWalletsTarget, "{}", text);
  return text;
}

// Lowercase hex into a wiping buffer: the private key text.
base::SecretString secret_hex(const base::SecretBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  base::SecretString out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string at_line_column(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Where the document's root value ended: the place the reader reports missing
// and mistyped members at.
std::string at_end(std::string_view text) {
  const json::Position p = json::end_position(text);
  return at_line_column(p.line, p.column);
}

std::string field_name(std::string_view name) { return "`" + std::string(name) + "`"; }

// Reading of one member value; `value` is null when the member is absent.
std::expected<std::string, std::string> required_string(std::string_view text, std::string_view name,
                                                         const json::Value* value) {
  if (value == nullptr) return std::unexpected("missing field " + field_name(name) + at_end(text));
  if (const std::string* s = value->as_string()) return *s;
  return std::unexpected("invalid type for field " + field_name(name) + ", expected a string" +
                         at_end(text));
}

std::expected<std::optional<std::string>, std::string> optional_string(std::string_view text, std::string_view name,
                                                                       const json::Value* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (const std::string* s = value->as_string()) return *s;
  return std::unexpected("invalid type for field " + field_name(name) + ", expected a string or null" +
                         at_end(text));
}

// The four values, in member order, as the object or array gave them (null for absent).
std::expected<SavedWallet, std::string> saved_wallet_from(std::string_view text,
                                                          const std::array<const json::Value*, 4>& values) {
  SavedWallet w;
  auto short_address = required_string(text, kShortAddressMember, values[0]);
  if (!short_address) return std::unexpected(short_address.error());
  auto vanity = optional_string(text, kVanityAddressMember, values[1]);
  if (!vanity) return std::unexpected(vanity.error());
  auto public_key = required_string(text, kPublicKeyMember, values[2]);
  if (!public_key) return std::unexpected(public_key.error());
  auto private_key = required_string(text, kPrivateKeyMember, values[3]);
  if (!private_key) return std::unexpected(private_key.error());
  return SavedWallet{std::move(*short_address), std::move(*vanity), std::move(*public_key), std::move(*private_key)};
}


}  // namespace

CreatedWallet create_wallet(std::string_view wallet_key) {
  std::size_t attempts = 0;
  KeyPair keys;
  do {
    keys = create_keys();  // the rejected pair's private key is wiped as it is released
    ++attempts;
  } while (!meets_wallet_key_rule(keys.public_key));

  const base::SecretString private_text = secret_hex(keys.private_key);
  const auto address = short_address_from_public_key(keys.public_key);
  if (!address) base::panic("Failed to derive short address from generated wallet");
  auto address_text = format_short_address(*address);
  if (!address_text) base::panic("Failed to encode generated short address");
  const std::string key_text = encrypt_key_text(std::string_view(private_text.data(), private_text.size()), wallet_key);
  auto image = key_text_to_image(key_text);
  if (!image) base::panic("Failed to create image");

  CreatedWallet created;
  created.wallet = SavedWallet{std::move(*address_text), std::nullopt, base::hex_lower(keys.public_key), std::move(*image)};
  created.wallet_key.assign(wallet_key.begin(), wallet_key.end());
  created.attempts = attempts;
  return created;
}

std::string serialize_saved_wallet(const SavedWallet& wallet) {
  json::Object o;
  o.set(std::string(kShortAddressMember), wallet.short_address);
  o.set(std::string(kVanityAddressMember), wallet.vanity_address ? json::Value(*wallet.vanity_address) : json::Value());
  o.set(std::string(kPublicKeyMember), wallet.public_key);
  o.set(std::string(kPrivateKeyMember), wallet.private_key);
  return json::to_pretty(json::Value(std::move(o)));
}

std::expected<SavedWallet, std::string> deserialize_saved_wallet(std::string_view bytes) {
  json::ParseOptions options;
  options.reject_duplicate_members = true;
  const auto parsed = json::parse(bytes, options);
  if (!parsed) {
    const json::ParseError& e = parsed.error();
    if (e.duplicate_key) {
      return std::unexpected("duplicate field " + field_name(*e.duplicate_key) + at_line_column(e.line, e.column));
    }
    return std::unexpected(e.to_string());
  }
  if (const json::Object* o = parsed->as_object()) {
    std::array<const json::Value*, 4> values{};
    for (std::size_t i = 0; i < kMembers.size(); ++i) values[i] = o->find(kMembers[i]);
    return saved_wallet_from(bytes, values);
  }
  if (const json::Array* a = parsed->as_array()) {
    if (a->size() != kMembers.size()) {
      return std::unexpected("invalid length " + std::to_string(a->size()) +
                             ", expected struct SavedWallet with 4 elements" + at_end(bytes));
    }
    std::array<const json::Value*, 4> values{};
    for (std::size_t i = 0; i < kMembers.size(); ++i) values[i] = &(*a)[i];
    return saved_wallet_from(bytes, values);
  }
  return std::unexpected("invalid type, expected struct SavedWallet" + at_end(bytes));
}

std::expected<LoadedWallet, std::string> load_wallet(const std::filesystem::path& path, std::string_view wallet_key) {
  // A FIFO, a device or a file larger than any wallet file is refused unread,
  // with the reader's sentence naming the file (and the limit); a path that
  // names nothing, a folder or a file that cannot be read keeps its old text.
  const auto content = base::read_user_file(path, kWalletFileBound);
  if (!content) {
    using Cause = base::UserFileError::Cause;
    const Cause cause = content.error().cause;
    if (cause == Cause::Unreadable || cause == Cause::Folder) {
      return std::unexpected(logged_failure("Wallet path did not exist"));
    }
    base::log_error(kLoadWalletsTarget, "{}", content.error().text);
    return std::unexpected(content.error().text);
  }
  auto saved = deserialize_saved_wallet(*content);
  if (!saved) return std::unexpected("Deserialization of wallet failed: " + saved.error());
  const auto key_text = key_image_to_text(saved->private_key);
  if (!key_text) return std::unexpected(logged_failure("Decryption of image failed."));
  auto private_text = decrypt_key_text(*key_text, wallet_key);
  if (!private_text) return std::unexpected(logged_failure("Decryption of private key failed."));
  const auto public_key = wallet_keys_from_private_hex(std::string_view(private_text->data(), private_text->size()));
  if (!public_key) return std::unexpected(public_key.error());
  if (base::hex_lower(*public_key) != saved->public_key) {
    return std::unexpected("Wallet public key does not match the decrypted private key.");
  }
  const auto address = short_address_from_public_key(*public_key);
  if (!address) return std::unexpected("Wallet public key does not satisfy this network's key rule.");
  const auto address_text = format_short_address(*address);
  if (!address_text) return std::unexpected("Wallet public key produced an invalid short address.");
  if (*address_text != saved->short_address) {
    return std::unexpected("Wallet short address does not match the decrypted private key.");
  }
  LoadedWallet loaded;
  loaded.short_address = std::move(saved->short_address);
  loaded.vanity_address = std::move(saved->vanity_address);
  loaded.public_key = std::move(saved->public_key);
  loaded.private_key = std::move(*private_text);
  loaded.wallet_key.assign(wallet_key.begin(), wallet_key.end());
  return loaded;
}

std::expected<LoadedWallet, std::string> load_wallet_for_service(const std::filesystem::path& path,
                                                                 std::string_view wallet_key) {
  return load_wallet(path, wallet_key);
}

std::expected<void, std::string> write_new_wallet_file(const std::filesystem::path& path, const SavedWallet& wallet) {
  const std::string text = serialize_saved_wallet(wallet);
  auto written = base::write_new_file(path, base::as_bytes(std::string_view(text)), kWalletFileMode);
  if (written) return {};
  using Stage = base::NewFileError::Stage;
  switch (written.error().stage) {
    case Stage::Exists: return std::unexpected("Wallet file already exists: " + path.string());
    case Stage::Write: return std::unexpected("Error writing wallet to file: " + written.error().reason);
    case Stage::Create: break;
  }
  return std::unexpected("Error creating wallet file: " + written.error().reason);
}

}  // namespace tarnwickfell::chain
