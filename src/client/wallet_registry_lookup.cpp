// The wallet registry lookup: canonical address, per endpoint the address's
// one-entry page (command 59) or, from a node that gives none, its whole
// registry (command 39), the first record of the address judged by the key
// rule and the address it derives.
#include "client/wallet_registry_lookup.hpp"

#include <algorithm>
#include <utility>

#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "protocol/frames.hpp"
#include "protocol/registry_pages.hpp"

namespace tarnwickfell::client {

// Records lie end to end, each an address followed by its key. The loop condition admits whole
// records only, so a cut-off tail is ignored: two records and ten stray bytes are read as two
// records. The first record of the address decides, and later duplicates are never looked at.
RegistryMatch match_registry_record(base::ByteView payload, const chain::ShortAddress& address) {
  for (std::size_t at = 0; at + kRegistryRecordSize <= payload.size(); at += kRegistryRecordSize) {
    const base::ByteView record = payload.subspan(at, kRegistryRecordSize);
    if (!std::equal(address.begin(), address.end(), record.begin())) continue;
    const base::ByteView key = record.subspan(chain::kShortAddressSize);
    const auto derived = chain::short_address_from_public_key(key);
    // The key must meet the key rule and also derive the very address it is filed under; otherwise
    // a node could pair the address with some other wallet's key.
    if (!chain::meets_wallet_key_rule(key) || !derived || *derived != address) return {RegistryVerdict::InvalidKey, {}};
    return {RegistryVerdict::Key, base::Bytes(key.begin(), key.end())};
  }
  return {};
}

// The canonical text is kept for messages and the bytes for comparing with records. The two error
// texts differ on purpose: one quotes what the user typed, the other its canonical form.
std::expected<std::pair<std::string, chain::ShortAddress>, std::string> registry_address(
    const std::string& address_text) {
  auto canonical = chain::canonical_address_text(address_text);
  if (!canonical) return std::unexpected("Invalid wallet address: " + address_text);
  const auto address = chain::parse_short_address(*canonical);
  if (!address) return std::unexpected("Invalid short wallet address: " + *canonical);
  return std::pair{std::move(*canonical), *address};
}

asio::awaitable<std::expected<base::Bytes, std::string>> wallet_registry_lookup(std::string address_text,
                                                                                WalletKeys keys,
                                                                                std::vector<std::string> endpoints,
                                                                                SessionLimits limits) {
  // Checked before the loop, so a bad address fails without any node being asked.
  auto checked = registry_address(address_text);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const std::string canonical = std::move(checked->first);
  const chain::ShortAddress address = checked->second;

  for (const std::string& endpoint_text : endpoints) {
    const auto endpoint = parse_endpoint_text(endpoint_text);
    if (!endpoint) continue;
    // The page a node serves whatever its registry's size (command 39 holds
    // only its first 65,536 wallets); an older node knows only command 39.
    protocol::registry::RegistryPageRequest request{address,
                                                    static_cast<std::uint16_t>(protocol::registry::registry_cell(address)), 1};
    NodeCall page_call{WalletKeys{keys.public_key, keys.private_key}, "", *endpoint, kWalletRegistryPageCommand,
                       draw_request_id()};
    // The input of the call is left empty because the page request travels in this hand-built
    // frame. The frame carries the call's own request id, so it must be built before the call is
    // moved away.
    base::Bytes frame = protocol::encode_request_frame(static_cast<std::uint8_t>(kWalletRegistryPageCommand),
                                                       page_call.request_id,
                                                       protocol::registry::encode_page_request(request));
    auto page = co_await node_call(std::move(page_call), std::move(frame), limits);
    std::optional<base::Bytes> payload;
    // A failed call and a page that does not fit the request lead alike to the whole registry. A
    // fitting page that lacks the address does not: the next endpoint is asked instead.
    if (page && !protocol::registry::registry_page_fault(*page, request)) {
      // The first byte of a page is not part of its records; leaving it in would shift every
      // record by one.
      payload = base::Bytes(page->begin() + 1, page->end());
    } else {
      // A second call to the same endpoint, with an id of its own.
      NodeCall call{WalletKeys{keys.public_key, keys.private_key}, "", *endpoint, kWalletRegistryCommand,
                    draw_request_id()};
      auto whole = co_await node_call(std::move(call), limits);
      if (!whole) continue;
      payload = std::move(*whole);
    }
    RegistryMatch match = match_registry_record(*payload, address);
    if (match.verdict == RegistryVerdict::Key) co_return std::move(match.public_key);
    // An invalid key ends the lookup at once; the remaining endpoints are not asked.
    if (match.verdict == RegistryVerdict::InvalidKey)
      co_return std::unexpected("Registry returned an invalid public key for " + canonical);
  }
  // Covers unreachable nodes, unparsable endpoints, an empty endpoint list and replies without the
  // address.
  co_return std::unexpected("Could not find registered public key for " + canonical + " from any configured peer.");
}

}  // namespace tarnwickfell::client
