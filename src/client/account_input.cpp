// Account texts of the lookup tools: the argument check, the resolution of a
// vanity name, the address file and the home folder.
#include "client/account_input.hpp"

#include <cstdlib>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/request_builder.hpp"
#include "client/vanity_resolver.hpp"

namespace tarnwickfell::client {

std::expected<std::string, std::string> account_argument(std::string_view argument) {
  const std::string refusal = std::string(kInvalidAccountText) + "\n";
  if (!base::utf8_valid(argument)) return std::unexpected(refusal);
  const std::string text(base::trim_white_space(argument));
  const auto canonical = chain::canonical_address_text(text);
  const bool address = canonical && chain::parse_short_address(*canonical);
  const auto vanity = normalize_vanity_text(text);
  if (!address && !(vanity && vanity_bytes_from_text(*vanity))) return std::unexpected(refusal);
  return text;
}

asio::awaitable<std::expected<std::string, std::string>> resolve_account(std::string text, const WalletKeys& keys) {
  WalletKeys session_keys{keys.public_key, keys.private_key};  // named: g++ 12 frees temporaries of a co_await twice
  auto address = co_await resolve_vanity(std::move(text), std::move(session_keys));
  if (!address) co_return std::unexpected("wallet address is not valid: " + address.error());
  co_return *address;
}

std::expected<std::string, std::string> address_file_text(base::ByteView content) {
  const std::string_view text = base::as_chars(content);
  if (!base::utf8_valid(text)) return std::unexpected(std::string("Failed to read address file: stream did not contain valid UTF-8"));
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("Address file is empty"));
  if (!trimmed.starts_with('{')) return std::string(trimmed);
  auto document = base::json::parse(trimmed);
  if (!document) return std::unexpected("Failed to parse wallet JSON: " + document.error().to_string());
  if (const auto* object = document->as_object()) {
    for (const char* member : {"short_address", "vanity_address"}) {
      const auto* value = object->find(member);
      if (value && value->is_string()) return std::string(base::trim_white_space(*value->as_string()));
    }
  }
  return std::unexpected(std::string("Wallet JSON does not contain a usable address field"));
}

std::string expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  const std::string_view rest = path.substr(1);
  if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !base::utf8_valid(std::string_view(home))) return std::string(path);
  return std::string(home) + std::string(rest);
}

}  // namespace tarnwickfell::client
