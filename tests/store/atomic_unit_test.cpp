// The atomic unit of the chain database: one transaction for many operations,
// invisible to other threads until it commits, gone entirely when it aborts.
#include <gtest/gtest.h>

#include <thread>

#include "store/kv.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store {
namespace {

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What another thread reads of key k in tree t (none when absent).
std::optional<Bytes> read_elsewhere(const Store& db, std::string_view tree, std::string_view key) {
  std::optional<Bytes> out;
  std::thread([&] { out = *(*db.tree_for_reading(b(tree))).get(b(key)); }).join();
  return out;
}

TEST(AtomicUnit, WritesAreSeenByTheirThreadOnlyUntilCommit) {
  test::TempDir dir;
  auto db = *Store::open(dir / "db");
  auto unit = db.begin_atomic_unit();
  ASSERT_TRUE(unit);
  auto tree = *db.open_tree("fresh");
  ASSERT_TRUE(tree.insert(b("k"), b("v")));
  ASSERT_TRUE(tree.replace(b("k"), b("w")));
  EXPECT_EQ(*tree.get(b("k")), std::optional<Bytes>(b("w")));
  EXPECT_EQ(read_elsewhere(db, "fresh", "k"), std::nullopt);
  ASSERT_TRUE(unit->commit());
  EXPECT_EQ(read_elsewhere(db, "fresh", "k"), std::optional<Bytes>(b("w")));
  EXPECT_TRUE(*db.tree_exists(b("fresh")));
}

TEST(AtomicUnit, AbortTakesBackWritesTreesAndFailedOperations) {
  test::TempDir dir;
  auto db = *Store::open(dir / "db");
  ASSERT_TRUE(db.default_tree().insert(b("kept"), b("1")));
  {
    auto unit = db.begin_atomic_unit();
    ASSERT_TRUE(unit);
    EXPECT_FALSE(db.begin_atomic_unit());  // one unit per thread
    ASSERT_TRUE(db.open_tree("made")->insert(b("k"), b("v")));
    ASSERT_TRUE(db.default_tree().remove(b("kept")));
    db.set_write_fault_hook([] { return std::optional<std::string>("disk full"); });
    EXPECT_FALSE(db.default_tree().insert(b("x"), b("y")));  // a failed operation inside the unit
    db.set_write_fault_hook(nullptr);
  }  // destroyed without commit: aborted
  EXPECT_EQ(*db.default_tree().get(b("kept")), std::optional<Bytes>(b("1")));
  EXPECT_FALSE(*db.tree_exists(b("made")));
  // The tree can be created again after the abort.
  ASSERT_TRUE(db.open_tree("made")->insert(b("k"), b("v")));
  EXPECT_TRUE(*db.tree_exists(b("made")));
}

}  // namespace
}  // namespace tarnwickfell::store
