// tarnwickfell_devnet_seed: extends the chain of a stopped node's folder by
// K blocks with the node's own miner and block save, for local networks.
//
// Usage: tarnwickfell_devnet_seed [--settings FILE] --blocks K --miner SETTINGS=KEY
//          [--miner SETTINGS=KEY ...] [--room SECONDS] [--threads N] [--voters]
//          [--wrong-reward HEIGHT]
//
// The chain is the one of FILE (default: SETTINGS_PATH, as the node finds
// it): its folders and its [Postgres-Testnet] mempool database, opened and
// recovered as the node's start-up does. Each --miner is a wallet: the
// wallet file, public IP and port of the node whose settings file is
// SETTINGS, unlocked with KEY, which is "env:NAME" (the environment variable
// NAME) or the path of a file only its owner may read (a key never comes on
// the command line). A missing wallet file is created with that key, as the
// node does. The first miner is the node's own wallet and mines the blocks
// while the fairness gate lets it; the next open one mines in between. Every
// miner is entered in the chain's wallet registry and in the network map.
// With --voters each miner's membership record dates from the genesis block
// (signed with its wallet as a join is), and a new chain starts at least an
// hour before now: a miner that mines 100 of the blocks may vote on
// governance, as a node that joined when the chain began could.
//
// With --wrong-reward the block of HEIGHT, if this run mines it, pays its
// miner one unit more than the rules give, its header mined and its miner
// proof signed as any other's (the block hash covers the header only): a
// folder seeded so is a lying peer's branch for the network tests, which
// honest nodes must refuse. The blocks above it are mined on it as usual.
//
// Blocks are mined with no peers: the miner's live-peer check is satisfied
// here and the clock is the seed's own. Time stamps start at the earliest
// the chain allows (a new genesis well in the past, so the chain ends near
// now minus SECONDS) and never pass the real time: the seed waits rather
// than write a block a receiving node would call future. Progress on
// standard error ("block N of K"); at the end one line a miner on standard
// output, "ADDRESS MINED" (MINED as the network map counts it, at most 250);
// exit status 1 with the reason on failure.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "config/network_paths.hpp"
#include "node/devnet/arguments.hpp"
#include "node/devnet/node_wallet.hpp"
#include "config/settings.hpp"
#include "mempool/schema.hpp"
#include "mining/mining.hpp"
#include "mining/nonce.hpp"
#include "node/composition.hpp"
#include "node/node_runtime.hpp"
#include "node/peer_network.hpp"
#include "node/startup.hpp"
#include "peers/network_map.hpp"
#include "store/chain_height.hpp"
#include "store/block_file.hpp"
#include "verify/chain_rules.hpp"

namespace {

using namespace tarnwickfell;
using node::devnet::fail;
using node::devnet::parse_count;

constexpr std::string_view kUsage =
    "usage: tarnwickfell_devnet_seed [--settings FILE] --blocks K --miner SETTINGS=KEY [--miner SETTINGS=KEY ...] "
    "[--room SECONDS] [--threads N] [--voters] [--wrong-reward HEIGHT]";

// How far behind schedule a chain mined from base difficulty falls before
// its difficulty eases to one block per 15 s: the new genesis starts this
// much earlier so the tip ends near the planned time.
constexpr std::uint32_t kCatchUpSeconds = 600;
// How long a member must have joined before it may vote, in seconds.
constexpr std::uint32_t kVoterAgeSeconds = peers::kHourMs / 1000;

std::uint32_t real_now() { return verify::system_clock_seconds(); }

using MinerSpec = node::devnet::WalletSpec;

struct Options {
  std::optional<std::filesystem::path> settings;
  std::uint32_t blocks = 0;
  std::uint32_t room = 0;
  std::uint16_t threads = 2;
  bool voters = false;
  std::optional<std::uint32_t> wrong_reward;
  std::vector<MinerSpec> miners;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--voters") {
      o.voters = true;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected(std::string(kUsage));
    const std::string_view value = argv[++i];
    if (arg == "--settings") {
      o.settings = std::filesystem::path(value);
    } else if (arg == "--blocks") {
      auto v = parse_count(value, 100'000);
      if (!v || *v == 0) return std::unexpected("--blocks is 1 to 100000");
      o.blocks = *v;
    } else if (arg == "--room") {
      auto v = parse_count(value, 30 * 86'400);
      if (!v) return std::unexpected("--room is a number of seconds");
      o.room = *v;
    } else if (arg == "--threads") {
      auto v = parse_count(value, 256);
      if (!v || *v == 0) return std::unexpected("--threads is 1 to 256");
      o.threads = static_cast<std::uint16_t>(*v);
    } else if (arg == "--wrong-reward") {
      auto v = parse_count(value, std::numeric_limits<std::uint32_t>::max());
      if (!v || *v == 0) return std::unexpected("--wrong-reward is a block height above 0");
      o.wrong_reward = *v;
    } else if (arg == "--miner") {
      auto miner = node::devnet::parse_wallet_spec(value, "--miner");
      if (!miner) return std::unexpected(miner.error());
      o.miners.push_back(std::move(*miner));
    } else {
      return std::unexpected(std::string(kUsage));
    }
  }
  if (o.blocks == 0 || o.miners.empty()) return std::unexpected(std::string(kUsage));
  return o;
}

struct Miner {
  node::NodeWallet wallet;
  std::string ip;
  std::uint16_t port = 0;
};

std::expected<Miner, std::string> load_miner(const MinerSpec& spec) {
  auto opened = node::devnet::open_node_wallet(spec);
  if (!opened) return std::unexpected(opened.error());
  return Miner{opened->wallet, opened->settings.public_ip,
               static_cast<std::uint16_t>(std::strtoul(opened->settings.testnet_rpc_port.c_str(), nullptr, 10))};
}

// The miner's wait for a ready peer: the seed mines with none, on purpose.
class NoPeersNeeded final : public mining::LivePeers {
 public:
  std::uint64_t count_ready_miner_connections() const override { return 1; }
  std::optional<std::uint32_t> highest_peer_height() const override { return 0; }
};

class Seeder {
 public:
  Seeder(node::NodeContext& node, std::vector<Miner> miners, std::uint16_t threads,
         std::optional<std::uint32_t> wrong_reward)
      : node_(node), miners_(std::move(miners)), threads_(threads), wrong_reward_(wrong_reward) {}

  // One line a miner on standard output: its address and the blocks it has mined.
  void print_miners() const {
    for (const Miner& m : miners_)
      std::printf("%s %u\n", m.wallet->short_address.c_str(),
                  static_cast<unsigned>(node_.network_map.mined_count_of(m.wallet->short_address)));
  }

  // Enters every miner in the wallet registry and the network map: joined
  // now, or for voters at `start` (replacing a later join).
  std::expected<void, std::string> enter_miners(bool voters, std::uint32_t start) {
    const std::uint64_t joined_ms = std::uint64_t{start} * 1000;
    bool inserted = false;
    for (const Miner& m : miners_) {
      auto address = chain::parse_short_address(m.wallet->short_address);
      auto key = base::hex_decode(m.wallet->public_key);
      if (!address || !key) return std::unexpected("wallet " + m.wallet->short_address + " does not parse");
      auto recorded = node_.wallet_registry.record_registry_mapping(base::ByteView(*address), base::ByteView(*key));
      if (!recorded) return std::unexpected("wallet registry: " + recorded.error());
      if (!voters) {
        node::ensure_own_record(node_.network_map, *m.wallet, m.ip, m.port, node::unix_time_ms());
        continue;
      }
      const auto present = node_.network_map.record(m.wallet->short_address);
      if (present && present->joined_at <= joined_ms) continue;
      node_.network_map.insert_node_record(m.wallet->short_address,
                                           node::self_sponsored_record(*m.wallet, m.ip, m.port, joined_ms));
      inserted = true;
    }
    // A record put in starts at no blocks: counted again from the chain
    // (start-up counted what the map held before).
    if (inserted) {
      if (auto counted = node::rebuild_mined_counts(node_.network_map, node_.chain); !counted)
        return std::unexpected("mined counts: " + counted.error());
    }
    node_.network_snapshot.save("seed", node_.network_map, node_.monitors);
    return {};
  }

  // The genesis time of the chain: the stored block's, or for an empty chain
  // the planned start of `blocks` blocks that end `room` seconds before now
  // (for voters, at least an hour before now).
  std::expected<std::uint32_t, std::string> chain_start(std::uint32_t blocks, std::uint32_t room, bool voters) const {
    if (store::block_file_exists(node_.chain.blocks, 0)) {
      auto genesis = store::unpack_header(node_.chain.blocks, 0);
      if (!genesis) return std::unexpected("genesis: " + genesis.error());
      return genesis->unmined_block.timestamp;
    }
    std::uint32_t lead = kCatchUpSeconds + room + chain::kTargetBlockSpacing * blocks;
    // A vote comes after the seeded chain's end, so a genesis an hour back suffices.
    if (voters) lead = std::max(lead, kVoterAgeSeconds);
    return real_now() - lead;
  }

  // Mines `blocks` blocks, genesis at `start` on an empty chain.
  std::expected<void, std::string> run(std::uint32_t blocks, std::uint32_t start) {
    const bool empty = !store::block_file_exists(node_.chain.blocks, 0);
    std::uint32_t done = 0;
    if (empty) {
      // Genesis at the planned start, the rest scanned upwards from there.
      if (auto r = mine_genesis(start); !r) return r;
      progress(++done, blocks);
    }
    while (done < blocks) {
      if (auto r = mine_next(); !r) return r;
      progress(++done, blocks);
    }
    node_.network_snapshot.save("seed", node_.network_map, node_.monitors);
    return {};
  }

 private:
  static void progress(std::uint32_t n, std::uint32_t k) { std::fprintf(stderr, "block %u of %u\n", n, k); }

  mining::MiningEnv env(const node::NodeWallet& wallet, verify::Clock clock) {
    return mining::MiningEnv{.flags = node_.flags,
                             .save = node_.save,
                             .verify = node_.verify_context,
                             .sender = node_.verification->sender(),
                             .peers = peers_,
                             .wallet = wallet,
                             .cache = &node_.chain_cache,
                             .validator = [] { return false; },
                             .threads = [t = threads_] { return t; },
                             .now = std::move(clock)};
  }

  std::uint32_t height() const { return store::get_block_height(node_.chain.db).value_or(0); }

  std::expected<void, std::string> mine_genesis(std::uint32_t start) {
    // The genesis search asks the clock once a nonce: a new second every 256 asks.
    auto asks = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto e = env(miners_.front().wallet, [asks, start] {
      return start + static_cast<std::uint32_t>(asks->fetch_add(1) / 256);
    });
    std::stop_source stop;
    mining::mine_genesis(e, stop.get_token());
    if (!store::block_file_exists(node_.chain.blocks, 0)) return std::unexpected(std::string("genesis was not saved"));
    return {};
  }

  // The first miner whose fairness gate is open at `target`, the node's own first.
  std::expected<const Miner*, std::string> pick(std::uint32_t target) {
    for (std::size_t i = 0; i < miners_.size(); ++i) {
      const Miner& m = miners_[i == 0 ? 0 : 1 + (turn_ + i - 1) % (miners_.size() - 1)];
      auto open = verify::fairness_gate(node_.chain, &node_.chain_cache, m.wallet->short_address, target - 1);
      if (!open) return std::unexpected(open.error());
      if (*open) {
        if (&m != &miners_.front()) ++turn_;
        return &m;
      }
    }
    return std::unexpected("the fairness gate stops every miner at block " + std::to_string(target) +
                           " (give a second miner)");
  }

  std::expected<void, std::string> mine_next() {
    const std::uint32_t target = height() + 1;
    auto parent = verify::tip_record(node_.chain, &node_.chain_cache, target - 1);
    if (!parent) return std::unexpected(parent.error());
    auto miner = pick(target);
    if (!miner) return std::unexpected(miner.error());
    auto clock = std::make_shared<std::atomic<std::uint32_t>>(parent->unmined_block.timestamp + 2);
    const auto e = env((*miner)->wallet, [clock] { return clock->load(); });
    for (;;) {
      // Never ahead of the real time.
      while (clock->load() > real_now()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto round = mining::build_attempt_context(e, (*miner)->wallet->short_address, target);
      if (!round) return std::unexpected(round.error());
      // A round runs as the mining loop's does: marked as an attempt until its block is saved.
      node_.flags.mining_attempt_active.store(true);
      if (auto candidate = mining::run_nonce_attempts(e, *round, threads_)) {
        // After the search, which verified the block as mined: the header,
        // its hash and the miner proof stay those of a valid block.
        if (wrong_reward_ == target)
          for (auto& tx : candidate->block.transactions)
            if (auto* rewards = std::get_if<chain::RewardsTransaction>(&tx)) ++rewards->value;
        auto saved = store::save_block(candidate->block, e.save, candidate->block_hash, {}, candidate->timestamp,
                                       false, false);
        node_.flags.mining_attempt_active.store(false);
        if (!saved) return std::unexpected("block " + std::to_string(target) + ": " + saved.error());
        if (height() != target) return std::unexpected("block " + std::to_string(target) + " was not stored");
        return {};
      }
      clock->fetch_add(1);
    }
  }

  node::NodeContext& node_;
  std::vector<Miner> miners_;
  std::uint16_t threads_;
  std::size_t turn_ = 0;
  std::optional<std::uint32_t> wrong_reward_;
  NoPeersNeeded peers_;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail(options.error());
  if (options->settings) ::setenv("SETTINGS_PATH", options->settings->c_str(), 1);
  auto settings = config::load_settings();
  if (!settings) return fail("settings: " + settings.error());
  const config::NetworkPaths paths = config::network_paths_and_settings();

  std::vector<Miner> miners;
  for (const MinerSpec& spec : options->miners) {
    auto m = load_miner(spec);
    if (!m) return fail(m.error());
    miners.push_back(std::move(*m));
  }

  node::StartupState& flags = node::process_startup_state();
  node::initialize_startup(flags, paths);
  mempool::MempoolClientSlot slot(mempool::connection_settings_from(*settings), {});
  if (!slot.settings().password) return fail("Postgres password must be set in settings.ini");
  if (auto prepared = mempool::prepare_mempool(slot); !prepared) return fail("mempool: " + prepared.error().text);
  auto chain = node::open_chain_step(paths, slot);
  if (!chain) return fail(chain.error());

  node::NodeContext node(node::NodeInputs{.wallet = miners.front().wallet,
                                          .settings = *settings,
                                          .paths = paths,
                                          .flags = flags,
                                          .mempool = slot,
                                          .chain = std::move(*chain),
                                          .reload_settings = {},
                                          .io_threads = 1,
                                          .verification_workers = options->threads});
  node::rebuild_state_step(node);
  node.start_verification();
  node.start_io();  // nothing listens; the save's tasks find no peers
  flags.set_mode(store::NodeMode::Normal);
  flags.mining_paused = false;

  Seeder seeder(node, std::move(miners), options->threads, options->wrong_reward);
  const auto start = seeder.chain_start(options->blocks, options->room, options->voters);
  if (!start) return fail(start.error());
  if (auto r = seeder.enter_miners(options->voters, *start); !r) return fail(r.error());
  if (auto r = seeder.run(options->blocks, *start); !r) return fail(r.error());
  std::fprintf(stderr, "chain height %u\n", store::get_block_height(node.chain.db).value_or(0));
  seeder.print_miners();
  return 0;
}
