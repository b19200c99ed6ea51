// Vanity address resolution: an account text (a text address or a vanity
// name such as "alice.vekt") turned into the owner's canonical text address,
// asking the configured nodes with command 45 for a vanity name.
//
// Contract. A text address is answered locally in its canonical form. A text
// that cannot be a vanity name (no network suffix, characters other than
// letters, a name the vanity conversion refuses) fails with "Invalid wallet
// address." before any connection. The nodes are asked one after another,
// each with a fresh request id, until one names the owner; a node's answer
// counts only when it is an address of this network (as text, or as 22
// address bytes) and is returned in its canonical form. Otherwise the last
// endpoint's failure is returned: "Vanity address lookup requires a reachable
// node.", "Vanity lookup timed out on E.", "Vanity lookup failed on E: ...",
// "Vanity address is not registered.", the node's "error:" text (escaped for
// the terminal), or "Vanity lookup returned an invalid short address.".
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/node_session.hpp"
#include "client/request_builder.hpp"  // normalize_vanity_text

namespace tarnwickfell::client {

// Command 45 on each endpoint in turn with the wallet's keys.
asio::awaitable<std::expected<std::string, std::string>> vanity_lookup_on(std::string vanity_text, WalletKeys keys,
                                                                          std::vector<std::string> endpoints,
                                                                          SessionLimits limits = {});
// The same over the endpoints of the settings (resolve_node_address).
asio::awaitable<std::expected<std::string, std::string>> vanity_lookup_call(std::string vanity_text, WalletKeys keys);

// `endpoints` none: the settings' endpoints, read when a node is needed.
asio::awaitable<std::expected<std::string, std::string>> resolve_vanity(
    std::string text, WalletKeys keys, std::optional<std::vector<std::string>> endpoints = std::nullopt,
    SessionLimits limits = {});

}  // namespace tarnwickfell::client
