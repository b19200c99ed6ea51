// The wallet registry lookup of the tools: the public key that the configured
// nodes' wallet registry holds for one address (command 39).
//
// Abstraction. The address text is brought to its canonical text form and
// its 22 bytes; each endpoint in turn is asked for its whole registry, whose
// reply is a run of 919-byte records (the 22-byte short address, then the
// 897-byte public key) with no count before it. The first record naming the
// address decides.
//
// Contract.
// - A key is the answer only when it meets the wallet key rule and derives
//   the very address it is registered under (short_address_from_public_key):
//   a node cannot hand out a key of its own choosing for somebody else's
//   address. A record that fails either check ends the lookup with
//   "Registry returned an invalid public key for " + the canonical text.
// - Trailing bytes after the last whole record are ignored; an endpoint that
//   cannot be reached, refuses the hello or holds no record for the address
//   is passed over; "Could not find registered public key for " + text +
//   " from any configured peer." when none held one.
// - Endpoints are tried one after another, never in parallel; the wallet is
//   the caller's, loaded once (its failure is the caller's to report).
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

inline constexpr std::uint64_t kWalletRegistryCommand = 39;
inline constexpr std::uint64_t kWalletRegistryPageCommand = 59;
inline constexpr std::size_t kRegistryRecordSize = 919;  // short address, public key

// What one registry reply says about one address.
enum class RegistryVerdict {
  NotFound,    // no whole record names the address
  Key,         // the first record names it with a key of its own
  InvalidKey,  // the first record names it with a key that fails the checks
};
struct RegistryMatch {
  RegistryVerdict verdict = RegistryVerdict::NotFound;
  base::Bytes public_key;  // Key only
};

// The first whole record of `payload` that names `address`, judged.
RegistryMatch match_registry_record(base::ByteView payload, const chain::ShortAddress& address);

// The canonical text and the bytes of an address the registry can be asked
// about (a short address), or the refusal text: "Invalid wallet address: X"
// or "Invalid short wallet address: X".
std::expected<std::pair<std::string, chain::ShortAddress>, std::string> registry_address(
    const std::string& address_text);

// The lookup over the given endpoints (socket-address texts); an address
// registry_address refuses fails with its text before any connection.
asio::awaitable<std::expected<base::Bytes, std::string>> wallet_registry_lookup(
    std::string address_text, WalletKeys keys, std::vector<std::string> endpoints, SessionLimits limits = {});

}  // namespace tarnwickfell::client
