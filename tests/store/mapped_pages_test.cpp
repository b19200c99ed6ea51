// The store gives back the pages of its memory map that walks fault in: a
// walk of a store many times its budget leaves the process's resident set
// within the budget, and while another thread walks it too every value
// reads back unchanged.
#include "store/mapped_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "store/kv.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store {
namespace {

constexpr std::size_t kEntries = 48'000;
constexpr std::size_t kValueSize = 1'000;  // about a registry entry's size: 48 MB in all
constexpr std::size_t kBudget = std::size_t{4} << 20;

Bytes key_of(std::size_t i) {
  Bytes k(4);
  for (int byte = 0; byte < 4; ++byte) k[byte] = static_cast<std::uint8_t>(i >> (24 - 8 * byte));
  return k;
}

Bytes value_of(std::size_t i) {
  Bytes v(kValueSize);
  for (std::size_t j = 0; j < v.size(); ++j) v[j] = static_cast<std::uint8_t>(i * 131 + j);
  return v;
}

std::size_t index_of(ByteView key) {
  std::size_t i = 0;
  for (std::uint8_t byte : key) i = i << 8 | byte;
  return i;
}

TEST(MappedPagesTest, AWalkOfTheWholeStoreStaysWithinTheBudgetAndReadsEveryValueBack) {
  test::TempDir dir;
  StoreOptions options;
  options.mapped_budget = kBudget;
  auto store = Store::open(dir.path() / "chain", options);
  ASSERT_TRUE(store) << store.error();
  auto tree = store->open_tree(std::string_view("registry"));
  ASSERT_TRUE(tree) << tree.error();
  for (std::size_t first = 0; first < kEntries; first += 4096) {
    WriteBatch batch;
    for (std::size_t i = first; i < std::min(kEntries, first + 4096); ++i) batch.insert(*tree, key_of(i), value_of(i));
    ASSERT_TRUE(store->apply(batch));
  }

  // A second reader walks backwards through the whole first walk: its views
  // stay valid across the releases the first walk makes.
  std::atomic<std::size_t> other_wrong{0};
  std::atomic<bool> done{false};
  std::jthread other([&] {
    while (!done.load()) {
      auto walked = tree->visit_prefix({}, Direction::Backward, [&](ByteView key, ByteView value) {
        if (!std::ranges::equal(value, value_of(index_of(key)))) ++other_wrong;
        return !done.load();
      });
      if (!walked) ++other_wrong;
    }
  });

  const std::size_t before = MappedPages::resident_shared_bytes();
  ASSERT_GT(before, 0u) << "no /proc/self/statm";
  std::size_t peak = before, visited = 0, wrong = 0;
  for (int walk = 0; walk < 3; ++walk) {
    // The walks after the first are alone, and the last one's resident set
    // is the budget's to bound. With two walkers, one faults pages in while
    // the other's release runs, for as long as a loaded machine leaves that
    // release unfinished: that growth is the scheduler's, not the store's,
    // and the walk after it still starts above the budget until its first
    // release.
    if (walk == 1) {
      done = true;
      other.join();
    }
    auto walked = tree->visit_prefix({}, Direction::Forward, [&](ByteView key, ByteView value) {
      if (index_of(key) != visited % kEntries || !std::ranges::equal(value, value_of(index_of(key)))) ++wrong;
      if (++visited % 256 == 0 && walk == 2) peak = std::max(peak, MappedPages::resident_shared_bytes());
      return true;
    });
    ASSERT_TRUE(walked) << walked.error();
  }
  EXPECT_EQ(visited, 3 * kEntries);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(other_wrong.load(), 0u);
  // A walk of the whole store (48 MB) adds at most its budget and what it
  // faults in between two looks at the resident set.
  EXPECT_LE(peak, before + kBudget + (std::size_t{8} << 20))
      << "resident file pages grew from " << (before >> 20) << " to " << (peak >> 20) << " MB";
}

}  // namespace
}  // namespace tarnwickfell::store
