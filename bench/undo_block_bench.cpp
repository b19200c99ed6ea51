// The undo of a block of N transfers and S NFT series of the largest count
// (Args {N, S}, the cases of the save's benchmark) (blocks/s): each iteration
// saves a block untimed and times its undo.
#include <benchmark/benchmark.h>

#include "block_cases.hpp"
#include "store/chain_height.hpp"
#include "store/record_block.hpp"
#include "rollback/undo_fixture.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::store;
using namespace tarnwickfell::store::save_test;

// Times undo_block alone, on one chain shared by the iterations of a run. Accounts are funded once
// before the loop. Each pass builds and saves a block with the timer paused, undoes it with the
// timer running, then trims the fixture's header and restored lists with the timer paused again.
constexpr std::uint8_t kAccounts = 100;
constexpr std::uint32_t kT0 = 1'700'000'000;

std::string account(std::uint32_t i) { return test::address_text(static_cast<std::uint8_t>(i % kAccounts)); }

void BM_UndoBlock(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  const auto series_count = static_cast<std::size_t>(state.range(1));
  rollback::testing::UndoChain u;
  Chain& c = u.c;
  c.peers.mode = NodeMode::Starting;
  if (!c.save(c.block({genesis_tx()}, kT0), false)) std::abort();
  c.peers.mode = NodeMode::Normal;
  for (std::uint32_t i = 0; i < kAccounts; ++i)
    if (!c.balances().update_balance_sheet(account(i), 1'000'000'000'000'000, kVekt, kAddition)) std::abort();
  // Not reset between passes, so later blocks get new serials: with 2 transfers and 1 series the
  // first block takes 0 to 2 and the next starts at 3.
  std::uint32_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<chain::BlockTransaction> txs;
    txs.reserve(transfers);
    for (std::size_t i = 0; i < transfers; ++i, ++serial)
      txs.push_back(transfer(account(serial), account(serial + 1), 1'000, 10, kVekt, serial));
    for (std::size_t i = 0; i < series_count; ++i, ++serial)
      txs.push_back(series(account(serial), serial, kMaxSeriesItems));
    // One header and serial 3 give kT0 + 18; the serial moves the time on even when the header
    // list is no longer than before.
    auto block = c.block(std::move(txs), kT0 + 15 * static_cast<std::uint32_t>(c.headers.size()) + serial);
    // Counted from the block, since txs has been moved from.
    std::vector<std::string> signatures(block.transactions.size());
    if (!c.save(block, true, signatures)) state.SkipWithError("save failed");
    state.ResumeTiming();
    if (!rollback::undo_block(u.ctx, 1, 0)) state.SkipWithError("undo failed");
    state.PauseTiming();
    c.headers.pop_back();
    u.restored.restored.clear();
    state.ResumeTiming();
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Without the fixed count the library would add iterations until enough time is measured, each
// with its own untimed save.
BENCHMARK(BM_UndoBlock)->Apply(bench::block_cases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
