// One mining round: the 256 headers of one timestamp searched over THREADS
// attempt tasks, each checking the stop flags and the chain tip before every
// nonce. Compare with 256 x BM_MiningAttempt of the same run: the difference
// is the cost of the fan-out (thread start and join) and the per-nonce checks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>

#include "mempool/slot.hpp"
#include "mining/nonce.hpp"
#include "store/chain_state.hpp"
#include "support/temp_chain.hpp"
#include "support/temp_dir.hpp"
#include "verify/network_map_view.hpp"
#include "verify/store_chain_view.hpp"

namespace {

using namespace tarnwickfell;

class NoPeers final : public mining::LivePeers {
 public:
  std::uint64_t count_ready_miner_connections() const override { return 1; }
  std::optional<std::uint32_t> highest_peer_height() const override { return 0; }
};

class EmptyMap final : public verify::NetworkMapView {
 public:
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view) const override { return std::nullopt; }
};

void BM_MiningRound(benchmark::State& state) {
  test::TempDir dir;
  const store::ChainState chain = test::open_temp_chain(dir);
  const verify::StoreChainView view(chain);
  const mempool::MempoolClientSlot slot{mempool::ConnectionSettings{}};  // never asked: no header hits
  const EmptyMap map;
  store::NodeFlags flags;
  flags.set_mode(store::NodeMode::Normal);
  store::SaveLock save_lock;
  const store::SaveContext save{.db = chain.db, .blocks = chain.blocks, .balance_root = chain.balance_root,
                                .torrent_folder = dir / "torrents", .step_hook = {}};
  auto service = verify::VerificationService::start(verify::ServiceOptions{.workers = 1, .finish = {}});
  const NoPeers peers;
  auto wallet = std::make_shared<chain::LoadedWallet>();
  wallet->short_address = "0123456789abcdef0123456789abcdef01234567.vekt";
  const auto threads = static_cast<std::uint16_t>(state.range(0));
  const mining::MiningEnv env{.flags = flags,
                              .save = save,
                              .verify = verify::VerifyContext{chain, slot, view, map},
                              .sender = service->sender(),
                              .peers = peers,
                              .wallet = wallet,
                              .cache = nullptr,
                              .validator = [] { return false; },
                              .threads = [threads] { return threads; },
                              .now = [] { return 1'766'083'200u; }};
  // Parent difficulty 0: no header hits, so every round tries all 256 nonces.
  mining::RoundContext round{wallet->short_address,
                             "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 0, 0,
                             1'766'083'200u, 1};
  for (auto _ : state) {
    auto candidate = mining::run_nonce_attempts(env, round, threads);
    benchmark::DoNotOptimize(candidate);
    ++round.timestamp;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_MiningRound)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace
