// The chain database: trees by name, ordered scans, drops, batches, the
// height key, and a reader in another process while this one writes.
#include "store/kv.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/bytes.hpp"
#include "store/chain_height.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store {
namespace {

using base::as_bytes;

// Runs the chain database on real files in a temporary directory that each test gets for itself. A
// test opens a store, takes trees from it by name and compares reads and ordered scans with
// literal bytes. Because a process can hold a path open in one mode only, tests that reopen
// read-only first let the writing store go out of scope. Two tests set one writer against readers,
// first in threads and then in a forked process, and the last group checks the height kept in the
// default tree.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An address-like 2-byte prefix followed by a big-endian height.
Bytes indexed_key(std::string_view prefix, std::uint32_t height) {
  Bytes k = b(prefix);
  // Takes the highest byte first, so 256 becomes 0, 0, 1, 0 and sorts after 10, which becomes 0,
  // 0, 0, 10.
  for (int shift = 24; shift >= 0; shift -= 8) k.push_back(static_cast<std::uint8_t>(height >> shift));
  return k;
}

// Drops the values but keeps the order of the scan, so one comparison checks both which keys came
// back and in what order.
std::vector<Bytes> keys_of(const std::vector<Entry>& entries) {
  std::vector<Bytes> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

class KvTest : public ::testing::Test {
 protected:
  // The path is the same for every call: opening again after the first store is gone is a reopen,
  // and opening while it lives shares it.
  Store open(StoreOptions options = {}) {
    auto s = Store::open(dir.path() / "chain", options);
    EXPECT_TRUE(s.has_value()) << s.error();
    return *s;
  }
  // On a writable store, opening a name that does not exist yet creates the tree.
  Tree tree(const Store& s, std::string_view name) {
    auto t = s.open_tree(name);
    EXPECT_TRUE(t.has_value()) << t.error();
    return *t;
  }
  // The fixture outlives the test body, so the stores local to a test are closed before the
  // directory goes away.
  test::TempDir dir;
};

TEST_F(KvTest, GetInsertContainsRemove) {
  Store s = open();
  Tree t = tree(s, "tokens");
  EXPECT_EQ(t.get(as_bytes("absent")).value(), std::nullopt);
  ASSERT_TRUE(t.insert(as_bytes("VEKT"), as_bytes("one")).has_value());
  // A second insert under the same key overwrites without an error.
  ASSERT_TRUE(t.insert(as_bytes("VEKT"), as_bytes("two")).has_value());
  EXPECT_EQ(t.get(as_bytes("VEKT")).value(), b("two"));
  EXPECT_TRUE(t.contains(as_bytes("VEKT")).value());
  EXPECT_EQ(t.replace(as_bytes("VEKT"), as_bytes("three")).value(), b("two"));
  // An empty result means there was no earlier value; the new one is stored all the same, as the
  // next line shows.
  EXPECT_EQ(t.replace(as_bytes("new"), as_bytes("n")).value(), std::nullopt);
  EXPECT_EQ(t.get(as_bytes("new")).value(), b("n"));
  EXPECT_EQ(t.remove(as_bytes("VEKT")).value(), b("three"));
  // Removing an absent key is not an error, it just returns nothing.
  EXPECT_EQ(t.remove(as_bytes("VEKT")).value(), std::nullopt);
  EXPECT_FALSE(t.contains(as_bytes("VEKT")).value());
  // Empty keys and values are ordinary entries.
  ASSERT_TRUE(t.insert({}, {}).has_value());
  // The result holds an empty value, which is different from the nullopt of a missing key.
  EXPECT_EQ(t.get({}).value(), Bytes{});
}

TEST_F(KvTest, TreesAreSeparateEvenWhenNamesShareAPrefix) {
  Store s = open();
  Tree a = tree(s, "a"), ab = tree(s, "ab");
  // Joined plainly, "a" + "bc" and "ab" + "c" would both be "abc". The length byte stored before
  // the name keeps the two trees apart.
  ASSERT_TRUE(a.insert(as_bytes("bc"), as_bytes("in a")).has_value());
  ASSERT_TRUE(ab.insert(as_bytes("c"), as_bytes("in ab")).has_value());
  EXPECT_EQ(a.entries().value().size(), 1u);
  EXPECT_EQ(ab.entries().value().size(), 1u);
  EXPECT_EQ(ab.get(as_bytes("bc")).value(), std::nullopt);
  // Entries of named trees must not show up when the default tree is scanned.
  EXPECT_EQ(s.default_tree().entries().value().size(), 0u);
}

TEST_F(KvTest, RawNamedTreeSurvivesReopen) {
  Bytes name(32);
  // Gives 32 distinct bytes from 0xff down to 38, many of them not valid text, so a name treated
  // as a string would not survive.
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<std::uint8_t>(0xff - i * 7);
  name[5] = 0;  // raw bytes, NUL included
  {
    Store s = open();
    auto t = s.open_tree(name);
    ASSERT_TRUE(t.has_value()) << t.error();
    ASSERT_TRUE(t->insert(as_bytes("field"), as_bytes("value")).has_value());
    // Opened but never written to, to check that the tree's existence is stored apart from its
    // entries.
    Tree empty = *s.open_tree(Bytes(32, 0x11));
    ASSERT_TRUE(s.flush().has_value());
  }
  Store s = open();
  EXPECT_TRUE(s.tree_exists(name).value());
  EXPECT_TRUE(s.tree_exists(Bytes(32, 0x11)).value());  // an empty tree exists too
  EXPECT_FALSE(s.tree_exists(Bytes(32, 0x12)).value());
  EXPECT_EQ(s.open_tree(name)->get(as_bytes("field")).value(), b("value"));
  // Names come back in byte order, not in the order of creation, and the default tree is not among
  // them.
  EXPECT_EQ(s.tree_names().value(), (std::vector<Bytes>{Bytes(32, 0x11), name}));
}

TEST_F(KvTest, PrefixScanOrdersByBigEndianHeight) {
  Store s = open();
  Tree t = tree(s, "wallet_tx_index");
  // Inserted out of order, so the sorted result below comes from the key bytes and not from the
  // order of writing.
  for (std::uint32_t h : {10u, 2u, 256u, 1u})
    ASSERT_TRUE(t.insert(indexed_key("AA", h), as_bytes("x")).has_value());
  ASSERT_TRUE(t.insert(indexed_key("AB", 0), as_bytes("other address")).has_value());
  // Shorter than the prefix "AA", so it must not match that scan, though it does match the scan
  // for "A".
  ASSERT_TRUE(t.insert(b("A"), as_bytes("shorter")).has_value());

  std::vector<Bytes> forward{indexed_key("AA", 1), indexed_key("AA", 2), indexed_key("AA", 10),
                             indexed_key("AA", 256)};
  EXPECT_EQ(keys_of(t.scan_prefix(as_bytes("AA")).value()), forward);
  std::vector<Bytes> backward(forward.rbegin(), forward.rend());
  EXPECT_EQ(keys_of(t.scan_prefix(as_bytes("AA"), Direction::Backward).value()), backward);
  // The limit counts from the end where the scan starts, so a backward scan with 2 returns the two
  // greatest heights.
  EXPECT_EQ(keys_of(t.scan_prefix(as_bytes("AA"), Direction::Backward, 2).value()),
            (std::vector<Bytes>{indexed_key("AA", 256), indexed_key("AA", 10)}));
  // Four "AA" keys, one "AB" key and "A" itself, since a key equal to the prefix matches.
  EXPECT_EQ(t.scan_prefix(as_bytes("A")).value().size(), 6u);
  EXPECT_EQ(t.scan_prefix(as_bytes("B")).value().size(), 0u);
}

TEST_F(KvTest, OrderIsUnsignedAndPrefixScanHandlesFFBytes) {
  Store s = open();
  Tree t = tree(s, "order");
  // Compared as signed chars, 0x80 and 0xff would be negative and sort before 0x01.
  for (std::uint8_t k : {0x80, 0x01, 0xff, 0x7f}) ASSERT_TRUE(t.insert(Bytes{k}, {}).has_value());
  ASSERT_TRUE(t.insert(Bytes{0xff, 0xff}, {}).has_value());
  // No single byte sorts above 0xff, so a prefix scan must find its end at the edge of the tree
  // and not run on into this one.
  ASSERT_TRUE(tree(s, "orders").insert(Bytes{0x00}, {}).has_value());  // the next tree in the keyspace
  EXPECT_EQ(keys_of(t.entries().value()),
            (std::vector<Bytes>{{0x01}, {0x7f}, {0x80}, {0xff}, {0xff, 0xff}}));
  EXPECT_EQ(keys_of(t.scan_prefix(Bytes{0xff}).value()), (std::vector<Bytes>{{0xff}, {0xff, 0xff}}));
  // With an empty prefix, a backward scan limited to one entry is a way to read the last key of a
  // tree.
  EXPECT_EQ(keys_of(t.scan_prefix({}, Direction::Backward, 1).value()), (std::vector<Bytes>{{0xff, 0xff}}));
}

TEST_F(KvTest, RangeScanExcludesUpperBound) {
  Store s = open();
  Tree t = tree(s, "finalized_rewards");
  for (char c : std::string_view("abcde")) ASSERT_TRUE(t.insert(Bytes{static_cast<std::uint8_t>(c)}, {}).has_value());
  // An absent upper bound means the scan runs to the end of the tree. Bounds such as "bb" and "dd"
  // are not keys themselves, so they test a start and an end between entries: c and d remain. A
  // lower bound above the upper one gives an empty result, not an error.
  struct Case {
    std::string lower;
    std::optional<std::string> upper;
    Direction direction;
    std::string expected;
  } cases[] = {
      {"b", "d", Direction::Forward, "bc"},     {"b", "d", Direction::Backward, "cb"},
      {"bb", "dd", Direction::Forward, "cd"},   {"bb", "dd", Direction::Backward, "dc"},
      {"c", std::nullopt, Direction::Forward, "cde"}, {"c", std::nullopt, Direction::Backward, "edc"},
      {"", "a", Direction::Forward, ""},         {"d", "b", Direction::Forward, ""},
      {"", "z", Direction::Backward, "edcba"},
  };
  for (const auto& c : cases) {
    // Holds the bytes for the view passed on the next line, so it has to live until the scan has
    // returned.
    std::optional<Bytes> upper = c.upper ? std::optional<Bytes>(b(*c.upper)) : std::nullopt;
    auto got = t.scan_range(as_bytes(c.lower), upper ? std::optional<ByteView>(*upper) : std::nullopt, c.direction);
    ASSERT_TRUE(got.has_value()) << got.error();
    std::string keys;
    // The stored keys are single letters, so the first byte is the whole key.
    for (const auto& e : *got) keys += static_cast<char>(e.key[0]);
    EXPECT_EQ(keys, c.expected) << c.lower << ".." << c.upper.value_or("end");
  }
}

TEST_F(KvTest, DropEmptiesOnlyThatTree) {
  Store s = open();
  Bytes name(32, 0xab);
  Tree t = *s.open_tree(name);
  // 0xac follows 0xab directly, so a drop that ran one tree too far would empty this one.
  Tree neighbour = *s.open_tree(Bytes(32, 0xac));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.insert(indexed_key("k", i), as_bytes("v")).has_value());
  ASSERT_TRUE(neighbour.insert(as_bytes("k"), as_bytes("stays")).has_value());
  // True means the tree existed; the second drop further down returns false and is no error.
  EXPECT_TRUE(s.drop_tree(name).value());
  EXPECT_FALSE(s.tree_exists(name).value());
  // The handle opened before the drop stays usable and reads as an empty tree.
  EXPECT_TRUE(t.empty().value());
  EXPECT_FALSE(s.drop_tree(name).value());
  EXPECT_EQ(neighbour.get(as_bytes("k")).value(), b("stays"));
  // Opening it again makes a fresh, empty tree.
  EXPECT_TRUE(s.open_tree(name)->empty().value());
  // Opening the name was enough to make the tree exist again.
  EXPECT_TRUE(s.tree_exists(name).value());
}

TEST_F(KvTest, BatchLandsWhole) {
  Store s = open();
  Tree a = tree(s, "loan"), c = tree(s, "contract_payments");
  ASSERT_TRUE(a.insert(as_bytes("gone"), as_bytes("x")).has_value());
  // One batch may touch several trees, and its changes are applied together.
  WriteBatch batch;
  batch.insert(a, as_bytes("h"), as_bytes("true"));
  batch.insert(c, as_bytes("h"), as_bytes("8bytes.."));
  batch.remove(a, as_bytes("gone"));
  // Removing a key that was never stored does not make the batch fail.
  batch.remove(a, as_bytes("never there"));
  ASSERT_TRUE(s.apply(batch).has_value());
  EXPECT_EQ(a.get(as_bytes("h")).value(), b("true"));
  EXPECT_EQ(c.get(as_bytes("h")).value(), b("8bytes.."));
  EXPECT_FALSE(a.contains(as_bytes("gone")).value());

  WriteBatch failing;
  // This insert is valid and comes first, so the old value "true" below shows it was discarded
  // along with the failing one.
  failing.insert(a, as_bytes("h"), as_bytes("false"));
  failing.insert(a, Bytes(600, 1), as_bytes("key too long"));
  EXPECT_FALSE(s.apply(failing).has_value());
  EXPECT_EQ(a.get(as_bytes("h")).value(), b("true"));
}

TEST_F(KvTest, OversizedKeyOrNameIsAnError) {
  Store s = open();
  Tree t = tree(s, "t");
  // 1 length byte, 1 name byte and 510 key bytes make 512, one more than the limit of 511.
  EXPECT_FALSE(t.insert(Bytes(510, 1), {}).has_value());
  EXPECT_TRUE(t.insert(Bytes(509, 1), {}).has_value());  // length byte + "t" + 509 = 511
  // Reading with such a key is an error too, and not reported as a missing entry.
  EXPECT_FALSE(t.get(Bytes(1000, 1)).has_value());
  // The name's length is kept in one byte, which ends at 255.
  EXPECT_FALSE(s.open_tree(Bytes(256, 'n')).has_value());
}

TEST_F(KvTest, ReadOnlyHandleReadsButRefusesWrites) {
  {
    Store s = open();
    ASSERT_TRUE(tree(s, "tokens").insert(as_bytes("k"), as_bytes("v")).has_value());
  }
  // The writing store had to be closed by the inner scope, because a second open in another mode
  // is refused.
  Store ro = open({.read_only = true});
  EXPECT_EQ(ro.open_tree("tokens")->get(as_bytes("k")).value(), b("v"));
  // A read-only store cannot create the tree, so an unknown name opens as an empty one instead of
  // failing.
  EXPECT_TRUE(ro.open_tree("never made")->empty().value());
  EXPECT_FALSE(ro.open_tree("tokens")->insert(as_bytes("k"), as_bytes("w")).has_value());
  EXPECT_FALSE(ro.drop_tree(as_bytes("tokens")).has_value());
}

TEST_F(KvTest, SecondOpenInOneProcessSharesTheEnvironment) {
  // Held in an optional so it can be destroyed early, while the second store is still in use.
  std::optional<Store> first = open();
  Store second = open();
  ASSERT_TRUE(tree(*first, "t").insert(as_bytes("k"), as_bytes("v")).has_value());
  first.reset();
  // The environment stays open as long as one store uses it, so closing the first does not affect
  // the second.
  EXPECT_EQ(tree(second, "t").get(as_bytes("k")).value(), b("v"));
  // The second store is still open for writing, so the read-only request must be refused and not
  // quietly shared.
  auto other_mode = Store::open(dir.path() / "chain", {.read_only = true});
  ASSERT_FALSE(other_mode.has_value());
  EXPECT_EQ(other_mode.error(), "the chain database is already open in this process in another mode");
}

TEST_F(KvTest, ConcurrentThreadsReadWhileOneWrites) {
  Store s = open();
  Tree t = tree(s, "counter");
  // Stored before the threads start, so a missing value inside a reader is a real failure.
  ASSERT_TRUE(t.insert(as_bytes("n"), Bytes(8, 0)).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      // Each reader keeps its own last value. With one writer counting upwards, a smaller number
      // would mean an older state was read after a newer one.
      std::uint64_t last = 0;
      while (!done) {
        auto v = t.get(as_bytes("n"));
        // A missing or cut-off value counts once and ends this reader, because there is no number
        // to compare.
        if (!v || !*v || (*v)->size() != 8) { ++bad; return; }
        std::uint64_t n = base::load_le<std::uint64_t>((*v)->data());
        if (n < last) ++bad;
        last = n;
      }
    });
  Bytes value(8);
  for (std::uint64_t i = 1; i <= 500; ++i) {
    base::store_le<std::uint64_t>(value.data(), i);
    ASSERT_TRUE(t.insert(as_bytes("n"), value).has_value());
  }
  // Must be set before the joins, since the readers loop until they see it.
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(KvTest, SecondProcessReadsWhileFirstWrites) {
  constexpr std::uint64_t kLast = 300;
  Store s = open();
  Tree t = tree(s, "counter");
  Bytes value(8, 0);
  ASSERT_TRUE(t.insert(as_bytes("n"), value).has_value());

  // Carries one byte from the child to the parent, to say that the reader is ready.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens an environment of its own (an LMDB handle must not cross
    // fork) and watches the counter climb to the last value, never backwards.
    int code = 0;
    {
      auto ro = Store::open(dir.path() / "chain", {.read_only = true});
      if (!ro) ::_exit(10);
      Tree reader = *ro->open_tree("counter");
      char go = 1;
      // Sent after the tree is open, so the writes begin when the child can already see them.
      if (::write(ready[1], &go, 1) != 1) ::_exit(11);
      std::uint64_t last = 0;
      std::size_t distinct = 0;
      // Bounds the loop, so a counter that never arrives ends as code 12 and does not keep the
      // parent waiting in waitpid.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (last != kLast) {
        if (std::chrono::steady_clock::now() > deadline) { code = 12; break; }
        auto v = reader.get(as_bytes("n"));
        if (!v || !*v || (*v)->size() != 8) { code = 13; break; }
        std::uint64_t n = base::load_le<std::uint64_t>((*v)->data());
        if (n < last) { code = 14; break; }
        // The starting value equals last, so the initial 0 is not counted; at least two later
        // values must be seen.
        if (n != last) ++distinct;
        last = n;
      }
      if (code == 0 && distinct < 2) code = 15;  // it saw the writes happen, not just their end
    }
    ::_exit(code);
  }
  char go = 0;
  // Blocks until the child has reported. Without it, all 300 writes could be over before the child
  // first reads.
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  for (std::uint64_t i = 1; i <= kLast; ++i) {
    base::store_le<std::uint64_t>(value.data(), i);
    ASSERT_TRUE(t.insert(as_bytes("n"), value).has_value());
    // 300 pauses of 200 microseconds stretch the writes over at least 60 milliseconds, giving the
    // reader time to catch values in between.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked first because the exit code has a meaning only if the child was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // Codes 10 to 15 each name the step in the child that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// ---- chain height ----

TEST_F(KvTest, HeightStartsAtZeroAndIsStored) {
  Store s = open();
  // The read-only form reads the empty chain's 0 and brings no key into being.
  EXPECT_EQ(read_block_height(s).value(), 0u);
  // Proves that the read above left no key; the check must come before get_block_height, which
  // stores one.
  EXPECT_EQ(s.default_tree().get(as_bytes(kHeightKey)).value(), std::nullopt);
  EXPECT_EQ(get_block_height(s).value(), 0u);
  // get_block_height has written the 0 as four bytes, the fixed size of a stored height.
  EXPECT_EQ(s.default_tree().get(as_bytes(kHeightKey)).value(), Bytes(4, 0));
}

TEST_F(KvTest, HeightIncreases) {
  Store s = open();
  ASSERT_TRUE(set_block_height(s, 7).has_value());
  EXPECT_EQ(increase_chain_height(s).value(), 8u);
  // 8 is stored with its lowest byte first.
  EXPECT_EQ(s.default_tree().get(as_bytes(kHeightKey)).value(), (Bytes{8, 0, 0, 0}));
  EXPECT_EQ(get_block_height(s).value(), 8u);
  EXPECT_EQ(read_block_height(s).value(), 8u);
}

TEST_F(KvTest, MalformedHeightIsAnErrorNotZero) {
  Store s = open();
  // One length below the required four bytes and one above it.
  for (std::size_t len : {3u, 8u}) {
    ASSERT_TRUE(s.default_tree().insert(as_bytes(kHeightKey), Bytes(len, 1)).has_value());
    for (auto read : {get_block_height, read_block_height}) {
      // The second read shows that the first did not replace the bad value with a fresh 0.
      for (int twice = 0; twice < 2; ++twice) {
        auto h = read(s);
        ASSERT_FALSE(h.has_value());
        EXPECT_EQ(h.error(), "Unexpected byte length for current height");
      }
    }
    EXPECT_EQ(s.default_tree().get(as_bytes(kHeightKey)).value(), Bytes(len, 1));  // left unchanged
    // Raising the height reads it first, so it fails with the same cause behind its own prefix and
    // writes nothing.
    auto raised = increase_chain_height(s);
    ASSERT_FALSE(raised.has_value());
    EXPECT_EQ(raised.error(), "Failed to increase chain height: Unexpected byte length for current height");
  }
}

TEST_F(KvTest, ReadOnlyEmptyChainReadsZero) {
  { Store s = open(); }
  Store ro = open({.read_only = true});
  // On a writable store this call would create the key; here it cannot, and still returns 0
  // without an error.
  EXPECT_EQ(get_block_height(ro).value(), 0u);
}

}  // namespace
}  // namespace tarnwickfell::store
