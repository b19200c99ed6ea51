// Node lookup costs: command 44 over an address with n indexed transactions
// beside walking the same index entries raw, and command 35's holder count
// over n account folders beside reading the same balance files raw.
#include <benchmark/benchmark.h>

#include <fstream>

#include "rpc/address_history.hpp"
#include "rpc/token_lookups.hpp"
#include "store/chain_indexes.hpp"
#include "store/save_fixture.hpp"
#include "store/state_trees.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::store::save_test;

// A saved chain with Alice's transfer and token; the benchmarks index the
// transfer n times under Alice's address, as n transactions would be.
struct LookupChain {
  LookupChain() {
    c.peers.mode = store::NodeMode::Starting;
    (void)c.save(c.block({genesis_tx()}, 1'700'000'000), false);
    c.peers.mode = store::NodeMode::Normal;
    (void)c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition);
    (void)c.save(c.block({rewards(0, 1'700'000'015), transfer(kAlice, kBob, 5, 1), create_token(kAlice, 5'000, 1)},
                         1'700'000'015),
                 false);
  }
  // Indexes Alice's first transaction n more times, at heights from 100.
  void index_alice(std::uint32_t n) const {
    auto index = *c.db.open_tree(store::kWalletTxIndexTree);
    auto k = *store::wallet_tx_index_key(kAlice, 0, 0);
    const base::Bytes txid = index.scan_prefix(base::ByteView(k).first(22))->at(0).value;
    store::WriteBatch batch;
    for (std::uint32_t i = 0; i < n; ++i) batch.insert(index, *store::wallet_tx_index_key(kAlice, 100 + i, 1), txid);
    (void)c.db.apply(batch);
  }
  rpc::LookupContext ctx() const {
    return rpc::LookupContext{store::ChainState{c.db, c.ctx.blocks, c.ctx.balance_root}, "testnet", "vekt", nullptr,
                              nullptr};
  }
  Chain c;
};

base::Bytes alice_bytes() {
  auto k = *store::wallet_tx_index_key(kAlice, 0, 0);
  return base::Bytes(k.begin(), k.begin() + 22);
}

void BM_AddressHistory(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  LookupChain chain;
  chain.index_alice(n);
  const auto ctx = chain.ctx();
  const base::Bytes alice = alice_bytes();
  base::Bytes reply;
  for (auto _ : state) benchmark::DoNotOptimize(reply = rpc::address_history_page(ctx, alice, 0, n + 2));
  state.counters["entries"] = reply.size() >= 4 ? base::load_le<std::uint32_t>(reply.data()) : -1.0;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_AddressHistory)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same index entries walked without fetching their transactions.
void BM_AddressHistoryRawIndex(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  LookupChain chain;
  chain.index_alice(n);
  auto index = *chain.c.db.open_tree(store::kWalletTxIndexTree);
  const base::Bytes alice = alice_bytes();
  for (auto _ : state) {
    std::size_t bytes = 0;
    (void)index.visit_prefix(alice, store::Direction::Forward, [&](base::ByteView, base::ByteView v) {
      bytes += v.size();
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_AddressHistoryRawIndex)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A chain with the token and n accounts holding it.
struct HolderChain {
  explicit HolderChain(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      base::Bytes b(20, 0x11);
      for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
      (void)chain.c.balances().update_balance_sheet(base::hex_lower(b) + ".vekt", 1, kToken, store::kAddition);
    }
  }
  LookupChain chain;
};

void BM_TokenHolders(benchmark::State& state) {
  HolderChain h(static_cast<std::uint32_t>(state.range(0)));
  const auto ctx = h.chain.ctx();
  base::Bytes reply;
  for (auto _ : state) benchmark::DoNotOptimize(reply = rpc::token_lookup(ctx, kToken));
  state.counters["holders"] = reply.size() >= 81 ? base::load_le<std::uint32_t>(reply.data() + 77) : -1.0;
}
BENCHMARK(BM_TokenHolders)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond);

// The same balance files read directly, one open and 8-byte read each.
void BM_TokenHoldersRawFiles(benchmark::State& state) {
  HolderChain h(static_cast<std::uint32_t>(state.range(0)));
  std::vector<std::filesystem::path> files;
  for (const auto& account : std::filesystem::directory_iterator(h.chain.c.ctx.balance_root))
    files.push_back(account.path() / "toka" / "wallet.bal");
  for (auto _ : state) {
    std::uint32_t holders = 0;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      char b[8];
      if (in.read(b, 8)) ++holders;
    }
    benchmark::DoNotOptimize(holders);
  }
}
BENCHMARK(BM_TokenHoldersRawFiles)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace
