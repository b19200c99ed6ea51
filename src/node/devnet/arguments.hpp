// What the local network's offline programs (tarnwickfell_devnet_seed,
// tarnwickfell_devnet_registry, tarnwickfell_devnet_wallets) share: reading
// the command line's options, a count argument, the cores, and ending with
// a reason.
#pragma once
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Calls `take(option, value)` for each "--option value" pair of the command
// line, in order; the usage text for a lone last word, else the first
// failure `take` gives.
template <class Take>
std::expected<void, std::string> each_option(int argc, char** argv, std::string_view usage, Take take) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return std::unexpected(std::string(usage));
    if (auto r = take(std::string_view(argv[i]), std::string_view(argv[i + 1])); !r) return r;
  }
  return {};
}

// The cores this process may run on (its affinity, as a pinned run has it).
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A --threads value (1 to 256) into `threads`.
inline std::expected<void, std::string> take_threads(std::string_view text, unsigned& threads) {
  auto v = parse_count(text, 256);
  if (!v || *v == 0) return std::unexpected(std::string("--threads is 1 to 256"));
  threads = static_cast<unsigned>(*v);
  return {};
}

}  // namespace tarnwickfell::node::devnet
