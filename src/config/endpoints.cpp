// Endpoint texts from the settings, bootstrap-peer parsing, public address test.
#include "config/endpoints.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "base/number.hpp"
#include "base/utf8.hpp"

namespace tarnwickfell::config {
namespace {

// The settings, or the end of the program with "Failed to load settings".
NodeSettings settings_or_exit() { return expect_settings(load_settings()); }

std::optional<Ipv4Octets> parse_ipv4(std::string_view text) {
  std::string copy(text);
  Ipv4Octets o{};
  if (::inet_pton(AF_INET, copy.c_str(), o.data()) != 1) return std::nullopt;
  return o;
}

std::optional<Ipv6Octets> parse_ipv6(std::string_view text) {
  std::string copy(text);
  Ipv6Octets o{};
  if (::inet_pton(AF_INET6, copy.c_str(), o.data()) != 1) return std::nullopt;
  return o;
}

// A socket-address port: one or more decimal digits, no sign, at most 65535.
std::optional<std::uint16_t> socket_port(std::string_view text) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  auto port = base::parse_integer<std::uint16_t>(text);
  if (!port) return std::nullopt;
  return *port;
}

// "a.b.c.d:port" or "[v6]:port" (the IPv6 address may carry a numeric
// "%scope"), each address in canonical form.
std::optional<PeerEndpoint> parse_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    if (std::size_t pct = inside.find('%'); pct != std::string_view::npos) {
      if (!base::parse_integer<std::uint32_t>(inside.substr(pct + 1)) || inside[pct + 1] == '+') return std::nullopt;
      inside = inside.substr(0, pct);
    }
    auto v6 = parse_ipv6(inside);
    auto port = socket_port(text.substr(close + 2));
    if (!v6 || !port) return std::nullopt;
    return PeerEndpoint{ip_address_text(*v6), *port};
  }
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto v4 = parse_ipv4(text.substr(0, colon));
  auto port = socket_port(text.substr(colon + 1));
  if (!v4 || !port) return std::nullopt;
  return PeerEndpoint{ip_address_text(*v4), *port};
}

std::optional<std::uint16_t> decimal_port(std::string_view text) {
  auto port = base::parse_integer<std::uint16_t>(text);
  if (!port) return std::nullopt;
  return *port;
}

}  // namespace

LocalEndpoint local_endpoint_from(const NodeSettings& settings) {
  return LocalEndpoint{settings.public_ip, settings.testnet_rpc_port,
                       settings.public_ip + ":" + settings.testnet_rpc_port};
}

std::string listen_endpoint_from(const NodeSettings& settings) {
  return settings.listen_ip + ":" + settings.testnet_rpc_port;
}

LocalEndpoint local_endpoint_from_settings() { return local_endpoint_from(settings_or_exit()); }
std::string listen_endpoint_from_settings() { return listen_endpoint_from(settings_or_exit()); }

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return IpAddress{*v4};
  if (auto v6 = parse_ipv6(text)) return IpAddress{*v6};
  return std::nullopt;
}

std::string ip_address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Octets>(&address)) {
    return fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  }
  const auto& o = std::get<Ipv6Octets>(address);
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(o[2 * i]) << 8 | o[2 * i + 1];
  bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                groups[5] == 0xFFFF;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", o[12], o[13], o[14], o[15]);
  // The longest run of two or more zero groups, the first one on a tie.
  std::size_t best_at = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_at = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_at) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

std::optional<PeerEndpoint> parse_peer_endpoint(std::string_view peer_text, std::string_view default_port) {
  if (!base::utf8_valid(peer_text)) return std::nullopt;
  std::string_view text = base::trim_white_space(peer_text);
  if (text.empty()) return std::nullopt;
  auto port = decimal_port(default_port);
  if (!port) return std::nullopt;
  if (auto ip = parse_ip_address(text)) return PeerEndpoint{ip_address_text(*ip), *port};
  if (auto socket = parse_socket_address(text)) return socket;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = text.substr(close + 1);
    if (after.starts_with(':')) {
      if (auto given = decimal_port(after.substr(1))) port = given;
    }
    return PeerEndpoint{std::string(text.substr(1, close - 1)), *port};
  }
  if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return PeerEndpoint{std::string(text), *port};
    auto given = decimal_port(text.substr(colon + 1));
    if (!given) return std::nullopt;
    return PeerEndpoint{std::string(host), *given};
  }
  return PeerEndpoint{std::string(text), *port};
}

bool public_ipv4_octets(const Ipv4Octets& o) {
  if (o == Ipv4Octets{0, 0, 0, 0}) return false;
  if (o[0] == 127 || o[0] == 10) return false;
  if (o[0] == 172 && (o[1] & 0xF0) == 16) return false;
  if (o[0] == 192 && o[1] == 168) return false;
  if (o[0] == 169 && o[1] == 254) return false;
  if (o[0] == 100 && (o[1] & 0xC0) == 64) return false;
  if ((o[0] & 0xF0) == 224) return false;
  if (o == Ipv4Octets{255, 255, 255, 255}) return false;
  return true;
}

bool ip_is_public(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Octets>(&address)) return public_ipv4_octets(*v4);
  const auto& o = std::get<Ipv6Octets>(address);
  bool first_ten_zero = true;
  for (std::size_t i = 0; i < 10; ++i) first_ten_zero = first_ten_zero && o[i] == 0;
  if (first_ten_zero && o[10] == 0xFF && o[11] == 0xFF) return public_ipv4_octets({o[12], o[13], o[14], o[15]});
  bool first_fifteen_zero = first_ten_zero && o[10] == 0 && o[11] == 0 && o[12] == 0 && o[13] == 0 && o[14] == 0;
  if (first_fifteen_zero && (o[15] == 0 || o[15] == 1)) return false;  // :: and ::1
  if ((o[0] & 0xFE) == 0xFC) return false;                             // fc00::/7
  if (o[0] == 0xFE && (o[1] & 0xC0) == 0x80) return false;             // fe80::/10
  if (o[0] == 0xFF) return false;                                      // ff00::/8
  return true;
}

}  // namespace tarnwickfell::config
