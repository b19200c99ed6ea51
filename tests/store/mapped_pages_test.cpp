// The store gives back the pages of its memory map that walks fault in: a
// walk of a store many times its budget leaves the process's resident set
// within the budget, while other threads walk it too and every value reads
// back unchanged.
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

  // A second reader walks backwards the whole time: its views stay valid
  // across the releases the first walk makes.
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
  for (int walk = 0; walk < 2; ++walk) {
    auto walked = tree->visit_prefix({}, Direction::Forward, [&](ByteView key, ByteView value) {
      if (index_of(key) != visited % kEntries || !std::ranges::equal(value, value_of(index_of(key)))) ++wrong;
      if (++visited % 256 == 0) peak = std::max(peak, MappedPages::resident_shared_bytes());
      return true;
    });
    ASSERT_TRUE(walked) << walked.error();
  }
  done = true;
  other.join();
  EXPECT_EQ(visited, 2 * kEntries);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(other_wrong.load(), 0u);
  // Two walkers between two looks at the resident set add a few megabytes at most.
  EXPECT_LE(peak, before + kBudget + (std::size_t{8} << 20))
      << "resident file pages grew from " << (before >> 20) << " to " << (peak >> 20) << " MB";
}

}  // namespace
}  // namespace tarnwickfell::store
