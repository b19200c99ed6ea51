// The wallet registry sync between two registries of 100,000 wallets (equal,
// with 1,000 wallets one lacks, and into an empty one), beside its baseline
// in the same run: the whole-registry reply (command 39, capped at what an
// older node takes) that the same registry builds. Each iteration is the
// asker's and the server's work without the sockets: the digests served and
// compared, then every page of the differing cells served and judged, in the
// runs a sync plans. Counters give the bytes moved and the replies. And a
// start's read of the stored summary beside the walk of every entry it spares.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "peers/wallet_enrollment.hpp"
#include "support/registry_entries.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tarnwickfell;

constexpr std::size_t kShared = 100'000;

struct Registries {
  test::TempDir dir;
  store::Store server_db = *store::Store::open(dir / "server");
  store::Store asker_db = *store::Store::open(dir / "asker");
  peers::WalletRegistry server{server_db};
  peers::WalletRegistry asker{asker_db};
  explicit Registries(std::size_t missing) {
    const auto entries = test::made_registry_entries(kShared, 41);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const base::ByteView e(entries[i]);
      (void)server.record_registry_mapping(e.first(22), e.subspan(22));
      // Every hundredth wallet the asker lacks, up to `missing` of them; all
      // of them when `missing` is the whole registry (a new node's first sync).
      if (missing < kShared && (i % 100 != 0 || i / 100 >= missing))
        (void)asker.record_registry_mapping(e.first(22), e.subspan(22));
    }
  }
};

Registries& registries(std::size_t missing) {
  static std::map<std::size_t, std::unique_ptr<Registries>> made;
  auto& slot = made[missing];
  if (!slot) slot = std::make_unique<Registries>(missing);
  return *slot;
}

void BM_RegistrySync(benchmark::State& state) {
  Registries& r = registries(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  std::size_t pages = 0;
  std::size_t replies = 0;
  auto fetch = [&](const peers::CellRun& run) {
    peers::RegistryPageRequest request{peers::cell_first_address(run.first), static_cast<std::uint16_t>(run.last),
                                       static_cast<std::uint16_t>(peers::kRegistryPageEntries)};
    for (;;) {
      const base::Bytes page = r.server.registry_page(request);
      bytes += page.size();
      ++pages;
      ++replies;
      if (peers::registry_page_fault(page, request)) state.SkipWithError("a page the server served was refused");
      if (!peers::page_has_more(page)) break;
      request.start =
          *peers::next_address(base::ByteView(page).subspan(page.size() - peers::kRegistryEntrySize, 22));
    }
  };
  for (auto _ : state) {
    const base::Bytes served = peers::encode_registry_digests(*r.server.registry_digests());
    bytes += served.size();
    ++replies;
    const auto theirs = peers::decode_registry_digests(served);
    const auto mine = *r.asker.held_digests();
    peers::CellRunPlanner planner;
    for (std::size_t bucket = 0; bucket < peers::kRegistryBuckets; ++bucket) {
      if (!peers::CellRunPlanner::needs_cells(mine[bucket], (*theirs)[bucket])) {
        if (auto run = planner.bucket(bucket, mine[bucket], (*theirs)[bucket])) fetch(*run);
        continue;
      }
      const base::Bytes cells = peers::encode_cell_digests(*r.server.cell_digests(bucket));
      bytes += cells.size();
      ++replies;
      const auto their_cells = peers::decode_cell_digests(cells);
      const auto my_cells = *r.asker.held_cell_digests(bucket);
      for (std::size_t c = 0; c < peers::kCellsPerBucket; ++c)
        if (auto run = planner.cell(bucket * peers::kCellsPerBucket + c, my_cells[c], (*their_cells)[c])) fetch(*run);
    }
    if (auto run = planner.finish()) fetch(*run);
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
  state.counters["replies"] = benchmark::Counter(static_cast<double>(replies), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RegistrySync)->Arg(0)->Arg(1'000)->Arg(kShared)->Unit(benchmark::kMillisecond);

// Baseline: the whole-registry reply of the same server.
void BM_RegistrySyncWholeReply(benchmark::State& state) {
  Registries& r = registries(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const base::Bytes payload = r.server.registry_payload();
    bytes += payload.size();
    benchmark::DoNotOptimize(payload.data());
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RegistrySyncWholeReply)->Unit(benchmark::kMillisecond);

// A node's start: the registry's summary read from the store (layout and
// cell records, and a sample of cells walked again), beside its baseline, the
// walk of every entry that rebuilds it.
void BM_RegistryStartReadsSummary(benchmark::State& state) {
  Registries& r = registries(0);
  for (auto _ : state) {
    auto summary = peers::read_registry_summary(r.server_db);
    if (!summary || !*summary) state.SkipWithError("the stored summary was not taken");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_RegistryStartReadsSummary)->Unit(benchmark::kMillisecond);

void BM_RegistryStartWalksEntries(benchmark::State& state) {
  Registries& r = registries(0);
  for (auto _ : state) {
    auto summary = peers::walk_registry_summary(r.server_db);
    if (!summary) state.SkipWithError("the walk failed");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_RegistryStartWalksEntries)->Unit(benchmark::kMillisecond);

}  // namespace
