// A mining node in a temporary folder: chain database and folders, a
// prepared mempool on a scratch database of the test cluster, the real
// verification service and selected-row check, the real save with the
// peer network's save state and chain-state cache, small stand-ins for
// the network map, torrents and rollback, OneLivePeer standing
// in for the peer network's ready miner connections, and a fast clock.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "mempool/fixture.hpp"
#include "mempool/save_mempool.hpp"
#include "mempool/schema.hpp"
#include "mining/mining.hpp"
#include "peers/save_state.hpp"
#include "mining_standins.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "store/chain_trees.hpp"
#include "support/postgres.hpp"
#include "support/temp_chain.hpp"
#include "support/temp_dir.hpp"
#include "verify/fixture.hpp"
#include "verify/selected_check.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::mining::testing {

// The miner tests hold no peers to vote with: the snapshot step does nothing.
struct NoSnapshotVotes final : store::SaveRollback {
  void snapshot_check(std::uint32_t) override {}
};

// The peer network's count of ready miner connections: one peer, always.
class OneLivePeer final : public LivePeers {
 public:
  std::uint64_t count_ready_miner_connections() const override { return 1; }
  std::optional<std::uint32_t> highest_peer_height() const override { return 0; }
};

// Seconds that pass a hundred times faster than real ones, from a fixed start,
// so the two-second spacing between blocks costs 20 ms.
class FastClock {
 public:
  std::uint32_t operator()() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return kStart + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
  }
  static constexpr std::uint32_t kStart = 1'800'000'000;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline store::ChainState open_chain(const test::TempDir& dir) {
  std::filesystem::create_directories(dir / "torrents");
  return test::open_temp_chain(dir);
}

// A wallet of the shared test keys, as the node loads it.
inline MinerWallet miner_wallet(std::size_t key) {
  const chain::KeyPair& pair = verify::testing::shared_key(key);
  auto wallet = std::make_shared<chain::LoadedWallet>();
  wallet->short_address = *chain::format_short_address(*chain::short_address_from_public_key(pair.public_key));
  wallet->public_key = base::hex_lower(base::ByteView(pair.public_key));
  wallet->private_key = base::SecretString(base::hex_lower(base::ByteView(pair.private_key)));
  return wallet;
}

struct MiningNode {
  explicit MiningNode(const test::PostgresServer& server)
      : chain(open_chain(dir)),
        pg(server),
        slot(mempool::testing::settings_for(server, pg.name())),
        view(chain),
        verify_context{chain, slot, view, map},
        check(verify_context),
        trees(chain.db),
        adapter(slot, trees),
        peer_network(flags, cache, statuses, chain, map),
        save{.db = chain.db, .blocks = chain.blocks, .balance_root = chain.balance_root,
             .torrent_folder = dir / "torrents", .step_hook = {}},
        service(verify::VerificationService::start(verify::ServiceOptions{.workers = 2, .finish = {}})),
        wallet(miner_wallet(0)) {
    auto prepared = mempool::prepare_mempool(slot);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().text);
    cache.rebuild_chain_state_cache(chain);  // as the node's start-up does
    save.peers = &peer_network;
    save.torrents = &torrents;
    save.rollback = &rollback;
    save.mempool = &adapter;
    save.selected_check = &check;
    save.rewards = &window;
    save.save_lock = &save_lock;
    enter(wallet);
    flags.set_mode(store::NodeMode::Normal);
    flags.mining_paused = false;
  }

  // The wallet in the chain's registry and in the network map.
  void enter(const MinerWallet& w) {
    auto registry = chain.db.open_tree(std::string_view(chain::kWalletRegistryTree));
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->insert(*chain::parse_short_address(w->short_address), *base::hex_decode(w->public_key)));
    map.register_node(w->short_address);
  }

  MiningEnv env(MinerWallet w = nullptr, bool validator = false, std::uint16_t threads = 4) {
    return MiningEnv{.flags = flags,
                     .save = save,
                     .verify = verify_context,
                     .sender = service->sender(),
                     .peers = live,
                     .wallet = w ? w : wallet,
                     .cache = &cache,
                     .validator = [validator] { return validator; },
                     .threads = [threads] { return threads; },
                     .now = [this] { return clock(); }};
  }

  std::uint32_t height() const { return *store::get_block_height(chain.db); }

  test::TempDir dir;
  store::ChainState chain;
  test::ScratchDatabase pg;
  mempool::MempoolClientSlot slot;
  verify::StoreChainView view;
  test::ListedNetworkMap map;
  verify::VerifyContext verify_context;
  verify::ChainSelectedTransactionCheck check;
  store::StoreChainTrees trees;
  mempool::SaveMempoolAdapter adapter;
  store::NodeFlags flags;
  peers::ChainStateCache cache;
  peers::TorrentStatusTable statuses;
  peers::PeerNetworkSaveState peer_network;
  test::UnannouncedTorrents torrents;
  NoSnapshotVotes rollback;
  store::ImmatureRewardWindow window;
  store::SaveLock save_lock;
  store::SaveContext save;
  std::unique_ptr<verify::VerificationService> service;
  OneLivePeer live;
  FastClock clock;
  MinerWallet wallet;
};

}  // namespace tarnwickfell::mining::testing
