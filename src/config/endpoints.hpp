// The node's own endpoints from the settings, the parsing of configured
// bootstrap-peer texts, and the test whether an IP address is public.
//
// The endpoint texts are the settings joined as given (no checks, no IPv6
// brackets). parse_peer_endpoint accepts an IP address, a socket address, a
// bracketed host with an optional port, or host:port, and gives nothing for
// anything it rejects. ip_is_public judges IPv4-mapped IPv6 addresses
// (::ffff:a.b.c.d) by the IPv4 rule.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/settings.hpp"

namespace tarnwickfell::config {

using Ipv4Octets = std::array<std::uint8_t, 4>;
using Ipv6Octets = std::array<std::uint8_t, 16>;  // network order
using IpAddress = std::variant<Ipv4Octets, Ipv6Octets>;

struct PeerEndpoint {
  std::string host;  // canonical IP text, a host name, or what stood in brackets
  std::uint16_t port = 0;
  bool operator==(const PeerEndpoint&) const = default;
};

struct LocalEndpoint {
  std::string public_ip;
  std::string port;
  std::string endpoint;  // public_ip + ":" + port
};

// PUBLIC_IP and TESTNET_RPC_PORT; LISTEN_IP and TESTNET_RPC_PORT.
LocalEndpoint local_endpoint_from(const NodeSettings& settings);
std::string listen_endpoint_from(const NodeSettings& settings);
// The same, from settings read anew; a settings failure is a panic.
LocalEndpoint local_endpoint_from_settings();
std::string listen_endpoint_from_settings();

// An IPv4 dotted quad or an IPv6 address without brackets.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// Canonical text: dotted quad; IPv6 in lower-case hex with the longest run
// (two or more) of zero groups shortened to "::", IPv4-mapped as ::ffff:a.b.c.d.
std::string ip_address_text(const IpAddress& address);

std::optional<PeerEndpoint> parse_peer_endpoint(std::string_view peer_text, std::string_view default_port);

// False for 0.0.0.0, 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16,
// 100.64/10, 224/4 and 255.255.255.255.
bool public_ipv4_octets(const Ipv4Octets& octets);
// IPv4 by public_ipv4_octets; IPv6: false for ::, ::1, fc00::/7, fe80::/10,
// ff00::/8, and IPv4-mapped addresses by their IPv4 address.
bool ip_is_public(const IpAddress& address);

}  // namespace tarnwickfell::config
