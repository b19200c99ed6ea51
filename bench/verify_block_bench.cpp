// Block verification throughput: a block of signed base-coin transfers
// through the verification service with 1, 4, 8 and as many pool workers as
// the machine has processors, as transactions per second. The ceiling beside
// it is BM_FnDsaVerify (one signature check per transfer on one thread)
// times the worker count.
//
// The mempool lookups run on PostgreSQL: the server the environment names
// (TARNWICKFELL_TEST_PGHOST, _PGPORT, _PGUSER and _PGPASSWORD, what
// scripts/pg-cluster start prints), else a private cluster the benchmark
// starts and stops itself. Figures are wall-clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <memory>

#include "chain/address.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/keys.hpp"
#include "mempool/schema.hpp"
#include "store/chain_state.hpp"
#include "bench_postgres.hpp"
#include "support/postgres.hpp"
#include "support/temp_dir.hpp"
#include "verify/service.hpp"
#include "verify/shared_lookups.hpp"
#include "verify/store_chain_view.hpp"

namespace tw = tarnwickfell;
using namespace tarnwickfell::verify;

namespace {

// Every sender is an active node of the network map.
class AllActive final : public NetworkMapView {
 public:
  std::optional<VoterRecord> eligible_voter_check(std::string_view) const override { return VoterRecord{}; }
};

struct Sender {
  std::string address;
  std::string private_hex;
};

// The chain, the mempool and the signed transfers of one block size.
class BlockBench {
 public:
  static BlockBench* get(std::size_t transfers) {
    auto& slot = made()[transfers];
    if (!slot) {
      const tw::test::PostgresServer* server = tw::bench::bench_postgres_server();
      if (!server) return nullptr;
      slot = std::make_unique<BlockBench>(*server, transfers);
      if (!slot->ready) slot.reset();
      // Registered after the first connection (which set up libpq's OpenSSL
      // and its exit handler), so the scratch databases are dropped before
      // OpenSSL is torn down at exit.
      static const bool registered = std::atexit([] { made().clear(); }) == 0;
      (void)registered;
    }
    return slot.get();
  }

  BlockBench(const tw::test::PostgresServer& server, std::size_t transfers)
      : pg(server), chain(open_chain(dir)), view(chain), mempool(settings(server, pg.name())) {
    ready = tw::mempool::prepare_mempool(mempool).has_value() && make_senders() && make_block(transfers);
  }

  VerifyContext context() const { return VerifyContext{chain, mempool, view, network}; }
  static std::map<std::size_t, std::unique_ptr<BlockBench>>& made() {
    static auto* benches = new std::map<std::size_t, std::unique_ptr<BlockBench>>;  // emptied by the exit handler
    return *benches;
  }
  std::vector<BlockTxEntry> entries;
  bool ready = false;

 private:
  static tw::store::ChainState open_chain(const tw::test::TempDir& dir) {
    tw::config::NetworkPaths paths;
    paths.block_dir = (dir / "blocks").string();
    paths.db_dir = (dir / "db").string();
    paths.balance_sheet_dir = (dir / "balances").string();
    paths.address_suffix = "vekt";
    return *tw::store::ChainState::open(paths);
  }
  static tw::mempool::ConnectionSettings settings(const tw::test::PostgresServer& server, const std::string& db) {
    tw::mempool::ConnectionSettings s;
    s.host = server.host;
    s.port = static_cast<std::uint16_t>(std::stoi(server.port));
    s.user = server.user;
    s.password = server.password;
    s.dbname = db;
    return s;
  }

  // Eight wallets from fixed seeds whose keys meet the wallet key rule.
  bool make_senders() {
    auto registry = chain.db.open_tree(std::string_view(tw::chain::kWalletRegistryTree));
    if (!registry) return false;
    for (std::uint32_t n : {26u, 396u, 457u, 927u, 1007u, 1080u, 1463u, 2139u}) {
      std::array<std::uint8_t, tw::chain::crypto::kFnDsaSeedSize> seed{};
      for (int i = 0; i < 3; ++i) seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
      seed[47] = 0x77;
      auto pair = tw::chain::crypto::fndsa_keygen(seed);
      if (!pair) return false;
      auto address = tw::chain::short_address_from_public_key(pair->public_key);
      if (!address || !registry->insert(*address, pair->public_key)) return false;
      Sender s{*tw::chain::format_short_address(*address), tw::base::hex_lower(tw::base::ByteView(pair->private_key))};
      if (!chain.balance_sheet().update_balance_sheet(s.address, 1'000'000'000'000'000, base_coin_ticker(), "addition"))
        return false;
      senders.push_back(std::move(s));
    }
    return true;
  }

  // Signed on all processors: signing is slow, and only the verification is measured.
  bool make_block(std::size_t transfers) {
    entries.resize(transfers);
    std::atomic<bool> ok{true};
    std::vector<std::thread> signers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
      signers.emplace_back([&, t] {
        for (std::size_t i = t; i < transfers; i += threads) {
          const Sender& from = senders[i % senders.size()];
          tw::chain::TransferTransaction tx;
          tx.time = 1'800'000'000 + static_cast<std::uint32_t>(i);
          tx.value = 1000;
          tx.coin = base_coin_ticker();
          tx.sender = from.address;
          tx.receiver = senders[(i + 1) % senders.size()].address;
          tx.txfee = 10;
          tx.signature = tw::chain::sign_with_wallet_key(tw::chain::transfer_tx_hash(tx), from.private_hex);
          auto record = tw::chain::transfer_to_bytes(tx);
          if (!record) ok = false;
          entries[i] = BlockTxEntry{tx, record ? std::optional<tw::base::Bytes>(std::move(*record)) : std::nullopt};
        }
      });
    }
    for (auto& signer : signers) signer.join();
    return ok;
  }

  tw::test::TempDir dir;
  tw::test::ScratchDatabase pg;
  tw::store::ChainState chain;
  StoreChainView view;
  tw::mempool::MempoolClientSlot mempool;
  AllActive network;
  std::vector<Sender> senders;
};

void BM_VerifyBlock(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  const auto workers = static_cast<unsigned>(state.range(1));
  BlockBench* bench = BlockBench::get(transfers);
  if (!bench) {
    state.SkipWithError("no PostgreSQL server (scripts/pg-cluster failed)");
    return;
  }
  auto service = VerificationService::start(ServiceOptions{workers, {}});
  const VerifyContext ctx = bench->context();
  for (auto _ : state) {
    // The request owns its entries; copying the block is the harness's work, not verification's.
    // The service frees a block's leftovers after its verdict, and a block sent right behind waits
    // for that; blocks come minutes apart, so an empty request first lets that end untimed.
    state.PauseTiming();
    if (auto drained = request_verification(service->sender(), "", {}, ctx, 1'800'000'000); !drained) {
      state.SkipWithError(drained.error().c_str());
      return;
    }
    std::vector<BlockTxEntry> entries = bench->entries;
    state.ResumeTiming();
    auto verdict = request_verification(service->sender(), "", std::move(entries), ctx, 1'800'000'000);
    if (!verdict) {
      state.SkipWithError(verdict.error().c_str());
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * transfers));
  state.counters["workers"] = workers;
}
// Worker counts: one, four, eight and every processor this process may run on.
std::vector<std::int64_t> worker_counts() {
  std::vector<std::int64_t> counts{1, 4, 8, static_cast<std::int64_t>(available_processors())};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

BENCHMARK(BM_VerifyBlock)
    ->ArgsProduct({{1000, 10000}, worker_counts()})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
