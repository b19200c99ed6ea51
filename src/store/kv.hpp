// The chain database: one LMDB environment holding every tree of the chain
// state, opened by name, read by many threads and processes, written by one.
//
// Abstraction. A `Store` is a cheap-to-copy handle of one open environment. A
// `Tree` is a named, ordered map from byte strings to byte strings inside it.
// Trees come into being when first opened (by a writable handle) and go away
// with `drop_tree`; their number is unbounded (one per storage key).
//
// Layout (two LMDB named databases in one environment, written once here):
//   "trees"    catalogue: key = tree name bytes, value = empty. A tree exists
//              exactly when its name is in the catalogue (an empty tree too).
//   "entries"  every entry of every tree in one keyspace:
//              key = u8 name length, name bytes, entry key bytes; value = value.
//              The length byte makes tree prefixes prefix-free, so a tree is a
//              contiguous key range and its entries sort in unsigned byte order
//              (LMDB's default memcmp order) by entry key.
// The default tree is the tree with the empty name (prefix 00); its key
// "height" holds the chain height. Tree names are at most 255 bytes; a stored
// key is at most mdb_env_get_maxkeysize (511) bytes, so an entry key may be
// 511 - 1 - name length bytes long.
//
// Contract.
// - Every single operation (insert, remove, drop, batch) is one LMDB write
//   transaction: atomic and immediately visible to readers in this and other
//   processes. Writers are serialised by LMDB (across processes too). Inside
//   an atomic unit (begin_atomic_unit) the operations of the owning thread
//   become visible to others only when the unit commits; while it is open,
//   writers on other threads wait, so its owner must not wait for them.
// - Commits do not fsync (MDB_NOSYNC); `flush` forces everything committed so
//   far to disk. Callers that promise durability call it.
// - Reads never block on the writer and see one committed state per call.
// - A handle of a dropped tree must not be written again before reopening.
// - One process opens a folder once: a second `open` of the same folder hands
//   back the live environment (LMDB forbids two in one process).
// - A read-only handle (other processes) never writes; an absent tree reads
//   as empty there.
// - Failures carry LMDB's own error text.
// - The pages of the map that reads fault in are given back once they pass
//   StoreOptions::mapped_budget (store/mapped_pages.hpp), also during a walk;
//   a view handed to a visitor stays valid across that.
// The calls block briefly (a write commits to the page cache); callers on
// I/O threads may run them inline or on the blocking pool.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::store {

using base::Bytes;
using base::ByteView;

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::size_t kMaxTreeNameSize = 255;

struct StoreOptions {
  bool read_only = false;          // readers in other processes open this way
  std::size_t map_size = std::size_t{1} << 38;  // 256 GiB of address space, grown into lazily
  unsigned max_readers = 512;      // concurrent read transactions of all processes
  // Resident pages of the memory map this process keeps before it gives them
  // back to the page cache (store/mapped_pages.hpp): reads stay fast, and a
  // walk of the whole store does not leave the whole file resident.
  std::size_t mapped_budget = std::size_t{128} << 20;
};

enum class Direction { Forward, Backward };

struct Entry {
  Bytes key;
  Bytes value;
  bool operator==(const Entry&) const = default;
};

// Called per entry with views valid only during the call; return false to stop.
using EntryVisitor = std::function<bool(ByteView key, ByteView value)>;

class Tree;
class AtomicUnit;
class WriteBatch;
struct Env;

class Store {
 public:
  // Opens (creating the folder and the databases when writable) the
  // environment in folder `dir`.
  static Result<Store> open(const std::filesystem::path& dir, StoreOptions options = {});

  // The tree of that name; a writable handle creates it when absent.
  Result<Tree> open_tree(ByteView name) const;
  Result<Tree> open_tree(std::string_view name) const;
  Tree default_tree() const;
  // The tree of that name without creating it: an absent tree reads as empty.
  Result<Tree> tree_for_reading(ByteView name) const;

  Result<bool> tree_exists(ByteView name) const;
  // Removes every entry of the tree and the tree itself; true when it existed.
  Result<bool> drop_tree(ByteView name) const;
  // Names of all trees in byte order (the default tree is not listed).
  Result<std::vector<Bytes>> tree_names() const;

  // Applies every operation of the batch in one transaction, or none.
  Result<void> apply(const WriteBatch& batch) const;

  // Forces all committed transactions to disk.
  Result<void> flush() const;

  bool read_only() const;
  const std::filesystem::path& folder() const;

  // Failure injection for tests of multi-step writers: while a hook is set,
  // every write transaction of this environment asks it first and fails with
  // the text it gives. Set and clear it only while no write is in flight.
  using WriteFaultHook = std::function<std::optional<std::string>()>;
  void set_write_fault_hook(WriteFaultHook hook) const;
  // The same for `flush`.
  void set_flush_fault_hook(WriteFaultHook hook) const;

  // Opens one write transaction that every operation of this environment
  // made from the calling thread joins until the unit commits or aborts:
  // each operation is a nested transaction inside it (still all or nothing
  // by itself), reads from this thread see the unit's writes, and readers on
  // other threads and processes see none of them before the commit. Writers
  // on other threads wait for the unit. One unit at a time per environment.
  Result<AtomicUnit> begin_atomic_unit() const;

 private:
  explicit Store(std::shared_ptr<Env> env) : env_(std::move(env)) {}
  std::shared_ptr<Env> env_;
  friend class Tree;
};

class Tree {
 public:
  Result<std::optional<Bytes>> get(ByteView key) const;
  Result<bool> contains(ByteView key) const;
  Result<void> insert(ByteView key, ByteView value) const;
  // Inserts and returns the value it replaced (none when the key was absent),
  // both in one transaction.
  Result<std::optional<Bytes>> replace(ByteView key, ByteView value) const;
  // Removes the key; the value it held, or none when it was absent.
  Result<std::optional<Bytes>> remove(ByteView key) const;

  // Entries with lower <= key < upper (no upper: to the end of the tree).
  Result<void> visit_range(ByteView lower, std::optional<ByteView> upper, Direction direction,
                           const EntryVisitor& visit) const;
  // Entries whose key starts with prefix (an empty prefix: the whole tree).
  Result<void> visit_prefix(ByteView prefix, Direction direction, const EntryVisitor& visit) const;

  Result<std::vector<Entry>> scan_range(ByteView lower, std::optional<ByteView> upper,
                                        Direction direction = Direction::Forward,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
  Result<std::vector<Entry>> scan_prefix(ByteView prefix, Direction direction = Direction::Forward,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
  Result<std::vector<Entry>> entries() const { return scan_prefix({}); }
  Result<bool> empty() const;

  ByteView name() const { return {prefix_.data() + 1, prefix_.size() - 1}; }
  const Store& store() const { return store_; }

 private:
  Tree(Store store, Bytes prefix) : store_(std::move(store)), prefix_(std::move(prefix)) {}
  Bytes stored_key(ByteView key) const;
  Store store_;
  Bytes prefix_;  // u8 name length, name
  friend class Store;
  friend class WriteBatch;
};

// The scope of one atomic unit (Store::begin_atomic_unit). Destroying it
// without commit aborts it: none of its writes ever become visible.
class AtomicUnit {
 public:
  AtomicUnit(AtomicUnit&& other) noexcept;
  AtomicUnit& operator=(AtomicUnit&&) = delete;
  ~AtomicUnit();
  Result<void> commit();
  void abort();
  bool active() const { return env_ != nullptr; }

 private:
  explicit AtomicUnit(std::shared_ptr<Env> env) : env_(std::move(env)) {}
  std::shared_ptr<Env> env_;
  friend class Store;
};

// Writes to several trees that must land together (one transaction).
class WriteBatch {
 public:
  void insert(const Tree& tree, ByteView key, ByteView value);
  void remove(const Tree& tree, ByteView key);
  bool empty() const { return ops_.empty(); }
  std::size_t size() const { return ops_.size(); }

 private:
  struct Op {
    Bytes stored_key;
    Bytes value;
    bool remove;
  };
  std::vector<Op> ops_;
  friend class Store;
};

}  // namespace tarnwickfell::store
