// The block save with N transfers per block (blocks/s and effects/s) and S
// NFT series of the largest count (Args {N, S}): the largest series alone, and
// blocks at the effect budget of transfers or mostly series; beside
// the raw cost of writing the same data: the block file (write, flush,
// rename), one database transaction with the same number of tree entries,
// and the same number of 8-byte balance-file writes, each flushed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "block_cases.hpp"
#include "store/chain_height.hpp"
#include "store/record_block.hpp"
#include "store/save_block.hpp"
#include "store/save_fixture.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::store;
using namespace tarnwickfell::store::save_test;

constexpr std::uint8_t kAccounts = 100;
constexpr std::uint32_t kT0 = 1'700'000'000;
// Per transfer: 4 balance effects, the txid entry, 2 wallet-history entries, the NFT-history check.
constexpr std::size_t kEffectsPerTransfer = 8;
constexpr std::size_t kBalanceWritesPerTransfer = 4;
constexpr std::size_t kTreeEntriesPerTransfer = 3;

std::string account(std::uint32_t i) { return test::address_text(static_cast<std::uint8_t>(i % kAccounts)); }

struct BenchChain {
  Chain c;
  std::uint32_t serial = 0;
  BenchChain() {
    c.peers.mode = NodeMode::Starting;
    if (!c.save(c.block({genesis_tx()}, kT0), false)) std::abort();
    c.peers.mode = NodeMode::Normal;
    for (std::uint32_t i = 0; i < kAccounts; ++i)
      if (!c.balances().update_balance_sheet(account(i), 1'000'000'000'000'000, kVekt, kAddition)) std::abort();
  }
  chain::BlockRecord next_block(std::size_t transfers, std::size_t series_count = 0) {
    std::vector<chain::BlockTransaction> txs;
    txs.reserve(transfers + series_count);
    for (std::size_t i = 0; i < transfers; ++i, ++serial)
      txs.push_back(transfer(account(serial), account(serial + 1), 1'000, 10, kVekt, serial));
    for (std::size_t i = 0; i < series_count; ++i, ++serial)
      txs.push_back(series(account(serial), serial, kMaxSeriesItems));
    return c.block(std::move(txs), kT0 + 15 * static_cast<std::uint32_t>(c.headers.size()));
  }
};

// Per series item: its balance file and five index entries.
constexpr std::size_t kEffectsPerSeriesItem = 6;

void BM_SaveBlock(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  const auto series_count = static_cast<std::size_t>(state.range(1));
  BenchChain chain;
  std::size_t effects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto block = chain.next_block(transfers, series_count);
    if (block_effect_weight(block.transactions) > kBlockEffectBudget) state.SkipWithError("over the effect budget");
    std::vector<std::string> signatures(block.transactions.size());
    state.ResumeTiming();
    if (!chain.c.save(block, true, signatures)) state.SkipWithError("save failed");
    // and the governance tally
    effects += transfers * kEffectsPerTransfer + series_count * kMaxSeriesItems * kEffectsPerSeriesItem + 1;
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["effects/s"] = benchmark::Counter(static_cast<double>(effects), benchmark::Counter::kIsRate);
}

// The same bytes written without the save's logic.
void BM_SaveBlockRawWrites(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  BenchChain chain;
  auto tree = *chain.c.db.open_tree("bench_entries");
  const auto balance_dir = chain.c.dir / "raw_balances";
  std::filesystem::create_directories(balance_dir);
  std::uint64_t serial = 0;
  std::size_t effects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto block = chain.next_block(transfers);
    Bytes bytes = *chain::block_to_bytes(block);
    state.ResumeTiming();
    const auto path = chain.c.dir / "raw_block";
    const auto temp = chain.c.dir / "raw_block.tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    ::fdatasync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
    WriteBatch batch;
    Bytes value(32, 0x5a);
    for (std::size_t i = 0; i < transfers * kTreeEntriesPerTransfer; ++i, ++serial) {
      Bytes key(8);
      base::store_le<std::uint64_t>(key.data(), serial);
      batch.insert(tree, key, value);
    }
    if (!chain.c.db.apply(batch) || !chain.c.db.flush()) state.SkipWithError("store");
    std::uint8_t balance[8] = {1};
    for (std::size_t i = 0; i < transfers * kBalanceWritesPerTransfer; ++i) {
      const auto file = balance_dir / std::to_string(i % (2 * kAccounts));
      int b = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (::pwrite(b, balance, sizeof balance, 0) != sizeof balance) state.SkipWithError("balance");
      ::fdatasync(b);
      ::close(b);
    }
    effects += transfers * kEffectsPerTransfer + 1;
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["effects/s"] = benchmark::Counter(static_cast<double>(effects), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SaveBlock)->Apply(bench::block_cases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveBlockRawWrites)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
