// Committing and undoing a block's effects beside its baseline in the same
// run: the same keys written and removed with plain tree inserts, without the
// reads that journal what each write replaced.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "store/apply_effects.hpp"
#include "store/state_trees.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tarnwickfell;
using store::Bytes;

constexpr std::uint32_t kEffects = 1'000;

// Thirty bytes of 0x11 whose last four are overwritten with i, high byte first, so keys differ in
// their tails and sort in the order of i: i = 258 ends in 00 00 01 02.
Bytes effect_key(std::uint32_t i) {
  Bytes k(30, 0x11);
  for (int b = 0; b < 4; ++b) k[26 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
  return k;
}

// Members are built in the order declared: the folder must exist before the store opens in it, and
// the state needs the open store. Destruction runs in reverse, so the folder goes last.
struct EffectsBench {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir.path() / "chain");
  store::ChainState state{db, store::BlockFolder{dir.path() / "blocks", "vekt"}, dir.path() / "balances"};
  store::PendingEffects effects;
  EffectsBench() {
    if (!store::open_fixed_chain_trees(db)) std::abort();
    for (std::uint32_t i = 0; i < kEffects; ++i)
      store::push_index_effect(effects, store::kWalletTxIndexTree, effect_key(i), Bytes(32, 0xab));
  }
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// opening the store and queueing the effects isn't measured.
EffectsBench& bench() {
  static EffectsBench b;
  return b;
}

void BM_CommitAndUndoTreeInserts(benchmark::State& s) {
  auto& b = bench();
  for (auto _ : s) {
    // Each commit is undone from its own journal within the iteration, so no round finds keys left
    // by the one before.
    auto journal = store::commit_pending_effects(b.effects, b.state);
    if (!journal || !store::rollback_applied_effects(*journal, b.state)) std::abort();
  }
  // One key written and taken out again counts as one item, here and in the baseline, which keeps
  // the two rates comparable.
  s.SetItemsProcessed(s.iterations() * kEffects);
}
BENCHMARK(BM_CommitAndUndoTreeInserts)->Unit(benchmark::kMillisecond);

void BM_RawInsertAndRemoveBaseline(benchmark::State& s) {
  auto& b = bench();
  auto tree = *b.db.open_tree(store::kWalletTxIndexTree);
  Bytes value(32, 0xab);
  for (auto _ : s) {
    for (std::uint32_t i = 0; i < kEffects; ++i)
      if (!tree.insert(effect_key(i), value)) std::abort();
    // Counts from 999 down to 0; the test comes before the decrement because an unsigned i is
    // never below zero.
    for (std::uint32_t i = kEffects; i-- > 0;)
      if (!tree.remove(effect_key(i))) std::abort();
  }
  s.SetItemsProcessed(s.iterations() * kEffects);
}
BENCHMARK(BM_RawInsertAndRemoveBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
