// Chain database and balance sheet throughput, each beside its baseline in the
// same run: an in-memory ordered map for the store, a raw create/write/rename
// loop in the same folder for balance updates.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "base/bytes.hpp"
#include "store/balance_sheet.hpp"
#include "store/kv.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tarnwickfell;
using store::Bytes;

constexpr std::uint32_t kEntries = 100'000;
constexpr std::uint32_t kPerAddress = 100;  // index entries per address prefix

// 22-byte address-like prefix, then the big-endian height: index-tree keys.
Bytes index_key(std::uint32_t i) {
  Bytes k(26, 0);
  std::uint32_t address = i / kPerAddress;
  for (int b = 0; b < 4; ++b) k[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(address >> (24 - 8 * b));
  for (int b = 0; b < 4; ++b) k[22 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
  return k;
}

struct Filled {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir.path() / "chain");
  store::Tree tree = *db.open_tree("wallet_tx_index");
  std::map<Bytes, Bytes> mirror;
  Filled() {
    Bytes value(32, 0xab);
    for (std::uint32_t i = 0; i < kEntries; i += 1000) {
      store::WriteBatch batch;
      for (std::uint32_t j = i; j < i + 1000; ++j) {
        batch.insert(tree, index_key(j), value);
        mirror.emplace(index_key(j), value);
      }
      if (!db.apply(batch)) std::abort();
    }
  }
};

Filled& filled() {
  static Filled f;
  return f;
}

void BM_MapGet(benchmark::State& state) {
  auto& f = filled();
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto it = f.mirror.find(index_key(rng() % kEntries));
    Bytes copy = it->second;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_MapGet);

void BM_KvGet(benchmark::State& state) {
  auto& f = filled();
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto v = f.tree.get(index_key(rng() % kEntries));
    if (!v || !*v) state.SkipWithError("missing key");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_KvGet)->Threads(1)->Threads(4);

void BM_KvInsert(benchmark::State& state) {
  test::TempDir dir;
  auto db = *store::Store::open(dir.path() / "chain");
  auto tree = *db.open_tree("txid");
  Bytes key(32), value = {'1', '2', '0', ':', '3'};
  std::uint64_t n = 0;
  for (auto _ : state) {
    base::store_le<std::uint64_t>(key.data(), n++ * 0x9e3779b97f4a7c15ULL);  // scattered keys
    if (!tree.insert(key, value)) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_KvInsert);

void BM_MapPrefixScan(benchmark::State& state) {
  auto& f = filled();
  std::mt19937 rng(2);
  for (auto _ : state) {
    Bytes lo = index_key((rng() % (kEntries / kPerAddress)) * kPerAddress);
    std::size_t n = 0;
    for (auto it = f.mirror.lower_bound(lo);
         it != f.mirror.end() && std::equal(lo.begin(), lo.begin() + 22, it->first.begin()); ++it) {
      Bytes copy = it->second;
      benchmark::DoNotOptimize(copy.data());
      ++n;
    }
    if (n != kPerAddress) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPerAddress);
}
BENCHMARK(BM_MapPrefixScan);

void BM_KvPrefixScan(benchmark::State& state) {
  auto& f = filled();
  std::mt19937 rng(2);
  for (auto _ : state) {
    Bytes prefix = index_key((rng() % (kEntries / kPerAddress)) * kPerAddress);
    prefix.resize(22);
    auto entries = f.tree.scan_prefix(prefix);
    if (!entries || entries->size() != kPerAddress) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPerAddress);
}
BENCHMARK(BM_KvPrefixScan);

// A walk of a whole tree of 100 MB (100,000 entries of a registry entry's
// size), the store's map budget above it (nothing given back: the baseline)
// and at 16 MB (its pages given back about six times a walk).
struct Walked {
  test::TempDir dir;
  store::Store db;
  store::Tree tree;
  explicit Walked(std::size_t budget)
      : db(*store::Store::open(dir.path() / "chain", store::StoreOptions{.mapped_budget = budget})),
        tree(*db.open_tree("registry")) {
    Bytes value(1000, 0x5a);
    for (std::uint32_t i = 0; i < kEntries; i += 1000) {
      store::WriteBatch batch;
      for (std::uint32_t j = i; j < i + 1000; ++j) batch.insert(tree, index_key(j), value);
      if (!db.apply(batch)) std::abort();
    }
  }
};

void BM_KvWholeWalk(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<Walked>> made;
  auto& slot = made[state.range(0)];
  if (!slot) slot = std::make_unique<Walked>(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    std::size_t n = 0, sum = 0;
    auto walked = slot->tree.visit_prefix({}, store::Direction::Forward, [&](store::ByteView, store::ByteView v) {
      sum += v[v.size() / 2];
      ++n;
      return true;
    });
    if (!walked || n != kEntries) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_KvWholeWalk)->Arg(1024)->Arg(16)->Unit(benchmark::kMillisecond);

// ---- balance sheet ----

const std::string kAddress = "0123456789abcdef0123456789abcdef01234567.vekt";

void raw_write(const std::filesystem::path& folder, std::uint64_t n, bool sync) {
  std::string tmp = (folder / "wallet.bal.tmp").string(), final_name = (folder / "wallet.bal").string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::uint8_t bytes[8];
  base::store_le<std::uint64_t>(bytes, n);
  if (fd < 0 || ::write(fd, bytes, 8) != 8 || (sync && ::fdatasync(fd) != 0)) std::abort();
  ::close(fd);
  if (std::rename(tmp.c_str(), final_name.c_str()) != 0) std::abort();
}

// The atomic-replace pattern with the same flush as a balance update.
void BM_RawCreateWriteRename(benchmark::State& state) {
  test::TempDir dir;
  std::uint64_t n = 0;
  for (auto _ : state) raw_write(dir.path(), ++n, true);
}
BENCHMARK(BM_RawCreateWriteRename);

void BM_RawCreateWriteRenameNoSync(benchmark::State& state) {
  test::TempDir dir;
  std::uint64_t n = 0;
  for (auto _ : state) raw_write(dir.path(), ++n, false);
}
BENCHMARK(BM_RawCreateWriteRenameNoSync);

// Alternating credit and debit of 1 after an opening credit.
void alternate_updates(benchmark::State& state, std::uint64_t opening, std::string_view coin) {
  test::TempDir dir;
  auto chain = *store::Store::open(dir.path() / "chain");
  store::BalanceSheet sheet(dir.path() / "balances", chain);
  if (opening && !sheet.update_balance_sheet(kAddress, opening, coin, store::kAddition)) std::abort();
  bool add = true;
  for (auto _ : state) {
    if (!sheet.update_balance_sheet(kAddress, 1, coin, add ? store::kAddition : store::kSubtraction))
      state.SkipWithError("update failed");
    add = !add;
  }
}

// A balance that stays above 0: the file is rewritten in place.
void BM_BalanceUpdate(benchmark::State& state) { alternate_updates(state, 1000, "VEKT"); }
BENCHMARK(BM_BalanceUpdate);

// A balance credited from nothing and debited to nothing: folders made and removed.
void BM_BalanceUpdateFromZero(benchmark::State& state) { alternate_updates(state, 0, "art_12"); }
BENCHMARK(BM_BalanceUpdateFromZero);

}  // namespace
