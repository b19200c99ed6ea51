// What the local network's offline programs (tarnwickfell_devnet_seed,
// tarnwickfell_devnet_registry) share: reading a count argument and ending
// with a reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwickfell::node::devnet {

// The reason on standard error; exit status 1.
inline int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// A decimal count of at most nine digits and at most `max`; none otherwise.
inline std::optional<std::uint32_t> parse_count(std::string_view text, std::uint32_t max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

}  // namespace tarnwickfell::node::devnet
