// tarnwickfell_devnet_wallets: makes the wallets of stopped nodes' folders
// before their first start, many at once, for local networks.
//
// Usage: tarnwickfell_devnet_wallets --wallet SETTINGS=KEY [--wallet SETTINGS=KEY ...] [--threads T]
//
// Each --wallet is a node's own wallet: the wallet file its settings file
// SETTINGS names, with the wallet key KEY ("env:NAME" or the path of a file
// only its owner may read). A missing wallet is made and saved as the node
// makes it at its first unlock; an existing one is opened with KEY and left
// as it is. The node is later unlocked with the same key through its unlock
// socket and finds its wallet there. A new wallet's key search takes a
// second or two of one core: T wallets (default: the cores) are made at
// once. At the end one line a wallet on standard output, in the order
// given, "SETTINGS ADDRESS"; exit status 1 with every failure's reason on
// standard error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/devnet/arguments.hpp"
#include "node/devnet/node_wallet.hpp"

namespace {

using namespace tarnwickfell;
using node::devnet::fail;
using node::devnet::WalletSpec;

constexpr std::string_view kUsage =
    "usage: tarnwickfell_devnet_wallets --wallet SETTINGS=KEY [--wallet SETTINGS=KEY ...] [--threads T]";

struct Options {
  std::vector<WalletSpec> wallets;
  unsigned threads = 0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  auto taken = node::devnet::each_option(argc, argv, kUsage, [&](std::string_view arg, std::string_view value)
                                             -> std::expected<void, std::string> {
    if (arg == "--wallet") {
      auto wallet = node::devnet::parse_wallet_spec(value, "--wallet");
      if (!wallet) return std::unexpected(wallet.error());
      o.wallets.push_back(std::move(*wallet));
    } else if (arg == "--threads") {
      return node::devnet::take_threads(value, o.threads);
    } else {
      return std::unexpected(std::string(kUsage));
    }
    return {};
  });
  if (!taken) return std::unexpected(taken.error());
  if (o.wallets.empty()) return std::unexpected(std::string(kUsage));
  if (o.threads == 0) o.threads = node::devnet::usable_cores();
  return o;
}

// Wallet i's address, or the reason it could not be opened or made.
using Outcome = std::expected<std::string, std::string>;

std::vector<Outcome> open_wallets(const Options& o) {
  std::vector<std::optional<Outcome>> outcomes(o.wallets.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < o.wallets.size(); i = next.fetch_add(1)) {
      auto opened = node::devnet::open_node_wallet(o.wallets[i]);
      if (opened) {
        outcomes[i] = Outcome(opened->wallet->short_address);
      } else {
        outcomes[i] = Outcome(std::unexpect, opened.error());  // names the file it failed on
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const auto count = std::min<std::size_t>(o.threads, o.wallets.size());
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
  }
  std::vector<Outcome> done;
  done.reserve(outcomes.size());
  for (auto& outcome : outcomes) done.push_back(std::move(*outcome));
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail(options.error());
  const std::vector<Outcome> outcomes = open_wallets(*options);
  bool failed = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      std::printf("%s %s\n", options->wallets[i].settings.c_str(), outcomes[i]->c_str());
    } else {
      std::fprintf(stderr, "%s\n", outcomes[i].error().c_str());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}
