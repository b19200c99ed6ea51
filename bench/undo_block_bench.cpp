// The undo of a block of N transfers (blocks/s), beside the save of the same
// block: each iteration saves a block untimed and times its undo.
#include <benchmark/benchmark.h>

#include "rollback/undo_block.hpp"
#include "store/chain_height.hpp"
#include "store/save_fixture.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::store;
using namespace tarnwickfell::store::save_test;

constexpr std::uint8_t kAccounts = 100;
constexpr std::uint32_t kT0 = 1'700'000'000;

std::string account(std::uint32_t i) { return test::address_text(static_cast<std::uint8_t>(i % kAccounts)); }

struct QuietNode final : rollback::UndoNode {
  void decrement_mined_count(std::string_view) override {}
  rollback::Result<void> rebuild_chain_state_cache() override { return {}; }
  void reset_torrent_statuses() override {}
};
struct DroppedMempool final : rollback::UndoMempool {
  std::size_t count = 0;
  void restore(const chain::BlockTransaction&) override { ++count; }
};

void BM_UndoBlock(benchmark::State& state) {
  const auto transfers = static_cast<std::size_t>(state.range(0));
  Chain c;
  c.peers.mode = NodeMode::Starting;
  if (!c.save(c.block({genesis_tx()}, kT0), false)) std::abort();
  c.peers.mode = NodeMode::Normal;
  for (std::uint32_t i = 0; i < kAccounts; ++i)
    if (!c.balances().update_balance_sheet(account(i), 1'000'000'000'000'000, kVekt, kAddition)) std::abort();
  QuietNode node;
  DroppedMempool mempool;
  rollback::NoReplacementFetch fetch;
  rollback::UndoContext ctx{.db = c.db,
                            .blocks = c.ctx.blocks,
                            .balance_root = c.ctx.balance_root,
                            .torrent_folder = c.ctx.torrent_folder,
                            .rewards = &c.window,
                            .save_lock = &c.save_lock,
                            .node = &node,
                            .mempool = &mempool,
                            .fetch = &fetch,
                            .step_hook = {}};
  std::uint32_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<chain::BlockTransaction> txs;
    txs.reserve(transfers);
    for (std::size_t i = 0; i < transfers; ++i, ++serial)
      txs.push_back(transfer(account(serial), account(serial + 1), 1'000, 10, kVekt, serial));
    auto block = c.block(std::move(txs), kT0 + 15 * static_cast<std::uint32_t>(c.headers.size()) + serial);
    std::vector<std::string> signatures(transfers);
    if (!c.save(block, true, signatures)) state.SkipWithError("save failed");
    state.ResumeTiming();
    if (!rollback::undo_block(ctx, 1, 0)) state.SkipWithError("undo failed");
    state.PauseTiming();
    c.headers.pop_back();
    state.ResumeTiming();
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UndoBlock)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
