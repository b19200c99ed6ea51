// tarnwickfell_devnet_registry: fills the wallet registry of stopped nodes'
// folders with made-up wallets, for local networks of a real network's size.
//
// Usage: tarnwickfell_devnet_registry --settings FILE [--settings FILE ...] --entries N
//          [--from TEXT] [--threads T]
//
// Each FILE is a node's settings file; its chain-state store gets the same N
// entries (at most 4,000,000, the registry's bound), wallet i of them made
// from TEXT (default "devnet") and i alone, so equal arguments give equal
// registries and another TEXT gives other wallets. An entry passes every
// check a synced or registered entry meets on its own: a 897-byte key with
// the key header that meets the address rule, under the address derived
// from it (the keys are random bytes, not keys of wallets anyone holds, so
// none of them can sign). Entries are entered as the node's own, served to
// peers; an address the store already holds is left as it is. The keys are
// searched on T threads (default: the cores), then written in address
// order. Progress on standard error; at the end "ENTRIES written" for each
// FILE on standard output; exit status 1 with the reason on failure.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "chain/address.hpp"
#include "chain/crypto/openssl.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "config/network_paths.hpp"
#include "node/devnet/arguments.hpp"
#include "node/devnet/made_wallets.hpp"
#include "config/settings.hpp"
#include "peers/wallet_enrollment.hpp"
#include "store/chain_state.hpp"

namespace {

using namespace tarnwickfell;
using node::devnet::fail;
using node::devnet::parse_count;
using namespace node::devnet::made;

constexpr std::string_view kUsage =
    "usage: tarnwickfell_devnet_registry --settings FILE [--settings FILE ...] --entries N [--from TEXT] "
    "[--threads T]";
constexpr std::size_t kWriteBatch = 16'384;

struct Options {
  std::vector<std::string> settings;
  std::size_t entries = 0;
  std::string from = "devnet";
  unsigned threads = 0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  auto taken = node::devnet::each_option(argc, argv, kUsage, [&](std::string_view arg, std::string_view value)
                                             -> std::expected<void, std::string> {
    if (arg == "--settings") {
      o.settings.emplace_back(value);
    } else if (arg == "--entries") {
      auto v = parse_count(value, peers::kRegistryEntryBound);
      if (!v || *v == 0) return std::unexpected("--entries is 1 to " + std::to_string(peers::kRegistryEntryBound));
      o.entries = *v;
    } else if (arg == "--from") {
      if (value.empty()) return std::unexpected(std::string("--from is a text"));
      o.from = std::string(value);
    } else if (arg == "--threads") {
      return node::devnet::take_threads(value, o.threads);
    } else {
      return std::unexpected(std::string(kUsage));
    }
    return {};
  });
  if (!taken) return std::unexpected(taken.error());
  if (o.settings.empty() || o.entries == 0) return std::unexpected(std::string(kUsage));
  if (o.threads == 0) o.threads = node::devnet::usable_cores();
  return o;
}

// A made wallet, without its key (made again from index and counter when written).
struct Made {
  chain::ShortAddress address;
  std::uint32_t index;
  std::uint64_t counter;
};

base::Bytes made_key(const std::string& from, const Made& m) {
  base::Bytes key = made_wallet_bytes(from, m.index);
  base::store_le<std::uint64_t>(key.data() + kMadeKeyHead, m.counter);
  return key;
}

std::vector<Made> make_wallets(const Options& o) {
  std::vector<Made> made(o.entries);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  constexpr std::size_t kChunk = 1'024;
  auto work = [&] {
    for (;;) {
      const std::size_t first = next.fetch_add(kChunk);
      if (first >= o.entries) return;
      const std::size_t end = std::min(o.entries, first + kChunk);
      for (std::size_t i = first; i < end; ++i) {
        base::Bytes key = made_wallet_bytes(o.from, i);
        const std::uint64_t counter = search_made_counter(key);
        made[i] = Made{*chain::short_address_from_public_key(key), static_cast<std::uint32_t>(i), counter};
      }
      const std::size_t total = done.fetch_add(end - first) + (end - first);
      if (total / 100'000 != (total - (end - first)) / 100'000)
        std::fprintf(stderr, "made %zu of %zu wallets\n", total, o.entries);
    }
  };
  std::vector<std::jthread> threads;
  for (unsigned t = 0; t < o.threads; ++t) threads.emplace_back(work);
  threads.clear();
  std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.address < b.address; });
  return made;
}

// Writes the wallets into one node's store, in address order; the count written.
std::expected<std::size_t, std::string> write_wallets(const std::string& settings_file, const Options& o,
                                                      const std::vector<Made>& made) {
  auto settings = config::load_settings_file(settings_file);
  if (!settings) return std::unexpected(settings_file + ": " + settings.error());
  const config::NetworkPaths paths = config::network_paths_with([&] { return *settings; });
  auto chain = store::ChainState::open(paths);
  if (!chain) return std::unexpected(settings_file + ": chain state: " + chain.error());
  auto tree = chain->db.open_tree(chain::kWalletRegistryTree);
  if (!tree) return std::unexpected(tree.error());
  std::size_t written = 0;
  store::WriteBatch batch;
  auto flush = [&]() -> std::expected<void, std::string> {
    if (batch.empty()) return {};
    if (auto r = chain->db.apply(batch); !r) return std::unexpected(r.error());
    batch = store::WriteBatch{};
    return {};
  };
  for (const Made& m : made) {
    auto held = tree->contains(m.address);
    if (!held) return std::unexpected(held.error());
    if (*held) continue;
    batch.insert(*tree, m.address, made_key(o.from, m));
    ++written;
    if (batch.size() == kWriteBatch)
      if (auto r = flush(); !r) return std::unexpected(r.error());
  }
  if (auto r = flush(); !r) return std::unexpected(r.error());
  // The entries went in beside the registry's stored summary: it is made anew.
  if (auto r = peers::WalletRegistry(chain->db).rebuild_summary(); !r) return std::unexpected(r.error());
  if (auto r = chain->db.flush(); !r) return std::unexpected(r.error());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail(options.error());
  // Every file is checked before the long search.
  for (const std::string& file : options->settings)
    if (auto s = config::load_settings_file(file); !s) return fail(file + ": " + s.error());
  const std::vector<Made> made = make_wallets(*options);
  for (const std::string& file : options->settings) {
    auto written = write_wallets(file, *options, made);
    if (!written) return fail(written.error());
    std::fprintf(stderr, "%s: %zu entries written\n", file.c_str(), *written);
    std::printf("%zu written\n", *written);
  }
  return 0;
}
