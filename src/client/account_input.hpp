// The account a lookup tool is asked about: a text address or a vanity name
// given on the command line or held in an address file, checked before any
// prompt and resolved to the owner's text address through the nodes.
//
// account_argument accepts a text address (either case of digits and of the
// suffix, as canonical_address_text reads it) or a vanity name of 1 to 20
// letters and a network suffix, trimmed; anything else is refused with
// "wallet address is not valid: Invalid wallet address.". resolve_account
// gives a text address in its canonical form at once and asks the nodes for
// a vanity name's owner (command 45); its failure text begins with "wallet
// address is not valid: ".
//
// address_file_text reads the address out of an address file's content:
// the trimmed text, or the "short_address" (else "vanity_address") string
// member of a JSON object. expand_home replaces a leading "~" (alone or
// before a separator) with the home folder.
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kInvalidAccountText = "wallet address is not valid: Invalid wallet address.";

// The trimmed account text, or the refusal text with its final line feed.
std::expected<std::string, std::string> account_argument(std::string_view argument);

// The owner's canonical text address (a vanity name through the nodes).
asio::awaitable<std::expected<std::string, std::string>> resolve_account(std::string text, const WalletKeys& keys);

// The address text held in an address file of `content` (read as UTF-8):
// "Address file is empty", "Failed to parse wallet JSON: ...", "Wallet JSON
// does not contain a usable address field" otherwise.
std::expected<std::string, std::string> address_file_text(base::ByteView content);

// `path` with a leading "~" alone or before "/" or "\" replaced by $HOME;
// every other path (and any path when HOME is unset) unchanged.
std::string expand_home(std::string_view path);

}  // namespace tarnwickfell::client
