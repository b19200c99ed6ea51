// Vanity address resolution: local refusals first, then command 45 on the
// configured nodes in order.
#include "client/vanity_resolver.hpp"

#include <random>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/request_builder.hpp"
#include "client/terminal_text.hpp"

namespace tarnwickfell::client {
namespace {

// Sent as the command of each NodeCall; the vanity text travels as its input.
constexpr std::uint64_t kVanityOwnerLookup = 45;

// One generator per thread, seeded on first use, so threads share no state. Numbers run from 0 to
// 16,777,215, which fits three bytes.
protocol::RequestId fresh_request_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> draw(0, 0xFFFFFF);
  return protocol::request_id_from_number(draw(generator));
}

// The canonical text of an address of this network, else nothing.
std::optional<std::string> this_network_address(const chain::ShortAddress& address) {
  // The network is told by the last byte of the address, so a well-formed address of another
  // network is turned away here.
  if (address[chain::kShortAddressSize - 1] != chain::kTestNetworkByte) return std::nullopt;
  return chain::format_short_address(address);
}

WalletKeys copy_keys(const WalletKeys& keys) { return WalletKeys{keys.public_key, keys.private_key}; }

}  // namespace

// Parameters are taken by value so that the coroutine owns them across its awaits. The first node
// to give a usable address ends the loop; every other outcome overwrites `last_failure`. With two
// nodes, an empty reply followed by a timeout is therefore reported as the timeout, not as an
// unregistered name.
asio::awaitable<std::expected<std::string, std::string>> vanity_lookup_on(std::string vanity_text, WalletKeys keys,
                                                                          std::vector<std::string> endpoints,
                                                                          SessionLimits limits) {
  if (endpoints.empty()) co_return std::unexpected(std::string("Vanity address lookup requires a reachable node."));
  std::string last_failure;
  for (const std::string& endpoint : endpoints) {
    const auto node = parse_endpoint_text(endpoint);
    if (!node) {
      last_failure = "Invalid configured peer address " + endpoint + ": " + node.error();
      continue;
    }
    // The keys and text are copied, not moved, since a later endpoint may need them.
    NodeCall call{copy_keys(keys), vanity_text, *node, kVanityOwnerLookup, fresh_request_id()};
    auto reply = co_await node_call(std::move(call), limits);
    if (!reply) {
      last_failure = reply.error().category == FailureCategory::TimedOut
                         ? "Vanity lookup timed out on " + endpoint + "."
                         : "Vanity lookup failed on " + endpoint + ": " + reply.error().text;
      continue;
    }
    // An empty reply is the node's way of saying it knows no owner. It does not end the search:
    // another node may know one.
    if (reply->empty()) {
      last_failure = "Vanity address is not registered.";
      continue;
    }
    const std::string_view text = base::as_chars(*reply);
    // The text form is tried before the raw form, and failing it is not final: 22 raw bytes can
    // happen to be valid UTF-8, so they must still reach the size check below.
    if (base::utf8_valid(text)) {
      const std::string_view trimmed = base::trim_white_space(text);
      if (trimmed.starts_with("error:")) {
        // The node's words end up on the user's terminal, so they pass through printable_node_text
        // first.
        last_failure = printable_node_text(trimmed);
        continue;
      }
      if (const auto parsed = chain::parse_short_address(trimmed)) {
        if (auto canonical = this_network_address(*parsed)) co_return std::move(*canonical);
      }
    }
    if (reply->size() == chain::kShortAddressSize) {
      chain::ShortAddress raw{};
      std::copy(reply->begin(), reply->end(), raw.begin());
      // The raw bytes must format as an address before their network byte is looked at.
      if (chain::format_short_address(raw)) {
        if (auto canonical = this_network_address(raw)) co_return std::move(*canonical);
      }
    }
    // Reached by a reply that fits neither form and by an address of another network alike.
    last_failure = "Vanity lookup returned an invalid short address.";
  }
  co_return std::unexpected(std::move(last_failure));
}

asio::awaitable<std::expected<std::string, std::string>> vanity_lookup_call(std::string vanity_text, WalletKeys keys) {
  std::vector<std::string> endpoints = resolve_node_address();
  auto owner = co_await vanity_lookup_on(std::move(vanity_text), std::move(keys), std::move(endpoints));
  co_return owner;
}

asio::awaitable<std::expected<std::string, std::string>> resolve_vanity(std::string text, WalletKeys keys,
                                                                        std::optional<std::vector<std::string>> endpoints,
                                                                        SessionLimits limits) {
  const std::string_view trimmed = base::trim_white_space(text);
  // A text address returns from here, so it needs no node and its keys go unused.
  if (const auto canonical = chain::canonical_address_text(trimmed)) {
    if (const auto address = chain::parse_short_address(*canonical)) {
      if (auto formatted = chain::format_short_address(*address)) co_return std::move(*formatted);
    }
  }
  // A name the request builder would refuse is refused here, before any node is asked.
  const auto vanity = normalize_vanity_text(trimmed);
  // Both steps must succeed: the first gives the normalized text, the second checks that it
  // converts to vanity bytes.
  if (!vanity || !vanity_bytes_from_text(*vanity)) co_return std::unexpected(std::string("Invalid wallet address."));
  // Plain locals before the await: temporaries inside a co_await expression
  // are not safe with this compiler.
  std::vector<std::string> list = endpoints ? std::move(*endpoints) : resolve_node_address();
  std::string vanity_text = *vanity;
  auto owner = co_await vanity_lookup_on(std::move(vanity_text), std::move(keys), std::move(list), limits);
  co_return owner;
}

}  // namespace tarnwickfell::client
