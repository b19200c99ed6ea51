// The chain database on LMDB: environment, tree catalogue, entry keyspace,
// pooled read transactions and ordered cursor scans.
#include "store/kv.hpp"

#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "store/mapped_pages.hpp"
#include "store/store_fault.hpp"

namespace tarnwickfell::store {

namespace {

// One database lists the tree names with empty values; the other holds the entries of all trees
// together, told apart by the key prefix that tree_prefix builds.
constexpr const char* kCatalogueDb = "trees";
constexpr const char* kEntriesDb = "entries";
constexpr std::size_t kMaxStoredKey = 511;  // LMDB's compiled-in key size limit
// With 16 shards at most 8 x 16 = 128 idle transactions are parked. Each keeps its LMDB reader
// slot while parked, so max_readers has to leave room for them besides the active readers.
constexpr std::size_t kReadPoolLimit = 8;  // per shard
constexpr std::size_t kReadPoolShards = 16;
constexpr std::string_view kReadOnlyText = "the chain database is opened read-only";

// The text of an LMDB failure; every code but a key or value of a size LMDB
// cannot hold (the data's own fault) counts as a failure of the store.
std::string lmdb_text(int rc) {
  if (rc != MDB_BAD_VALSIZE) note_store_fault();
  return mdb_strerror(rc);
}

// For failures that carry no LMDB code: records the fault as lmdb_text does, so both routes are
// noted alike.
std::unexpected<std::string> store_fault(std::string text) {
  note_store_fault();
  return std::unexpected(std::move(text));
}

// MDB_val has no const form. The cast holds because LMDB only reads the keys and values passed in
// here.
MDB_val val_of(ByteView b) { return MDB_val{b.size(), const_cast<std::uint8_t*>(b.data())}; }
// Borrows LMDB's memory: the view is good only until the transaction ends or writes again. Use
// bytes_of, or copy, to keep the data longer.
ByteView view_of(const MDB_val& v) { return {static_cast<const std::uint8_t*>(v.mv_data), v.mv_size}; }
Bytes bytes_of(const MDB_val& v) {
  auto b = view_of(v);
  return Bytes(b.begin(), b.end());
}

bool starts_with(ByteView s, ByteView prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

// memcmp order of LMDB's default comparator.
int compare(ByteView a, ByteView b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty view may carry a null pointer, which must not reach memcmp.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The least byte string greater than every string that starts with s; none
// when s is all 0xff (every greater key then starts with s).
std::optional<Bytes> successor(ByteView s) {
  Bytes out(s.begin(), s.end());
  while (!out.empty()) {
    // A trailing 0xff cannot be raised, so it is dropped and the byte before it is raised instead:
    // 02 61 ff gives 02 62.
    if (out.back() != 0xff) {
      ++out.back();
      return out;
    }
    out.pop_back();
  }
  return std::nullopt;
}

// A stored key built on the stack: the tree prefix and the entry key.
class KeyBuf {
 public:
  // The result points into this object's buffer, so the KeyBuf must outlive every use of the
  // MDB_val. The size test comes before the copies because the buffer holds exactly kMaxStoredKey
  // bytes.
  Result<MDB_val> build(ByteView prefix, ByteView key) {
    size_ = prefix.size() + key.size();
    if (size_ > kMaxStoredKey) return std::unexpected(lmdb_text(MDB_BAD_VALSIZE));
    std::copy(prefix.begin(), prefix.end(), buf_.begin());
    std::copy(key.begin(), key.end(), buf_.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
    return MDB_val{size_, buf_.data()};
  }

 private:
  std::array<std::uint8_t, kMaxStoredKey> buf_{};
  std::size_t size_ = 0;
};

}  // namespace

// Reset read transactions, renewed on use. Sharded by thread so that readers on
// many threads do not meet on one mutex.
struct ReadPool {
  std::mutex mutex;
  std::vector<MDB_txn*> txns;
};

// The state behind every handle to one open folder. Stores and atomic units share it by
// shared_ptr, so it closes when the last of them goes.
struct Env {
  MDB_env* env = nullptr;
  MDB_dbi catalogue = 0;
  MDB_dbi entries = 0;
  bool read_only = false;
  std::filesystem::path folder;

  std::array<ReadPool, kReadPoolShards> pools;
  std::mutex trees_mutex;
  // Names known to be in the catalogue by a finished commit, guarded by trees_mutex. They spare
  // open_tree a write transaction on each call.
  std::set<Bytes, std::less<>> known_trees;
  Store::WriteFaultHook write_fault;  // tests only
  Store::WriteFaultHook flush_fault;  // tests only
  // Set once the environment is open; counts the map's uses.
  std::unique_ptr<MappedPages> mapped;
  void note_map_use(std::size_t uses) {
    if (mapped) mapped->note(uses);
  }

  // The open atomic unit and the thread that owns it (Store::begin_atomic_unit).
  // Only the owner thread sets, clears and uses `unit`; others compare the owner.
  MDB_txn* unit = nullptr;
  std::atomic<std::thread::id> unit_owner{};
  // The owner is compared first, so a thread that does not own the unit never reads the plain
  // pointer `unit`, which its owner may be changing.
  bool in_unit() const { return unit_owner.load() == std::this_thread::get_id() && unit != nullptr; }

  ~Env() {
    // LMDB requires every transaction to be ended before its environment closes, the parked ones
    // included.
    for (auto& pool : pools)
      for (MDB_txn* t : pool.txns) mdb_txn_abort(t);
    if (env) mdb_env_close(env);
  }

  // A thread always maps to the same shard. A transaction released on another thread lands in that
  // thread's shard, which MDB_NOTLS permits.
  ReadPool& pool() {
    return pools[std::hash<std::thread::id>{}(std::this_thread::get_id()) % kReadPoolShards];
  }

  Result<MDB_txn*> acquire_read() {
    MDB_txn* txn = nullptr;
    ReadPool& p = pool();
    {
      std::lock_guard lock(p.mutex);
      if (!p.txns.empty()) {
        txn = p.txns.back();
        p.txns.pop_back();
      }
    }
    if (txn) {
      // Renewing takes a fresh snapshot, so a pooled transaction sees the latest commit just as a
      // new one does. If it fails, the handle is discarded and a new transaction is begun below.
      if (mdb_txn_renew(txn) == MDB_SUCCESS) return txn;
      mdb_txn_abort(txn);
    }
    int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
    return txn;
  }

  void release_read(MDB_txn* txn) {
    // The reset gives up the snapshot at once; a parked transaction would otherwise keep LMDB from
    // reusing pages freed since. It runs before the lock is taken, to keep the critical section
    // short.
    mdb_txn_reset(txn);
    ReadPool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.txns.size() < kReadPoolLimit) {
      p.txns.push_back(txn);
      return;
    }
    mdb_txn_abort(txn);
  }
};

namespace {

// A read transaction for one operation: taken from the pool and returned to it, or borrowed from
// the thread's open atomic unit.
class ReadTxn {
 public:
  static Result<ReadTxn> begin(Env& env) {
    env.note_map_use(1);
    if (env.in_unit()) return ReadTxn(env, env.unit, true);  // sees the unit's own writes
    auto txn = env.acquire_read();
    if (!txn) return std::unexpected(txn.error());
    return ReadTxn(env, *txn, false);
  }
  ReadTxn(ReadTxn&& o) noexcept : env_(o.env_), txn_(std::exchange(o.txn_, nullptr)), borrowed_(o.borrowed_) {}
  ReadTxn(const ReadTxn&) = delete;
  ~ReadTxn() {
    // A borrowed transaction is the unit's own write transaction; resetting or pooling it here
    // would break the unit.
    if (txn_ && !borrowed_) env_.release_read(txn_);
  }
  MDB_txn* get() const { return txn_; }

 private:
  ReadTxn(Env& env, MDB_txn* txn, bool borrowed) : env_(env), txn_(txn), borrowed_(borrowed) {}
  Env& env_;
  MDB_txn* txn_;
  bool borrowed_;
};

// One write transaction that aborts unless commit is called, so each early return on an error path
// undoes the writes made through it.
class WriteTxn {
 public:
  static Result<WriteTxn> begin(Env& env) {
    if (env.read_only) return store_fault(std::string(kReadOnlyText));
    if (env.write_fault)
      if (auto fault = env.write_fault()) return store_fault(std::move(*fault));
    env.note_map_use(1);
    MDB_txn* txn = nullptr;
    // Inside an atomic unit every write is a nested transaction of the unit.
    int rc = mdb_txn_begin(env.env, env.in_unit() ? env.unit : nullptr, 0, &txn);
    if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
    return WriteTxn(txn);
  }
  WriteTxn(WriteTxn&& o) noexcept : txn_(std::exchange(o.txn_, nullptr)) {}
  WriteTxn(const WriteTxn&) = delete;
  ~WriteTxn() {
    if (txn_) mdb_txn_abort(txn_);
  }
  MDB_txn* get() const { return txn_; }
  Result<void> commit() {
    // LMDB frees the handle whether or not the commit succeeds. Clearing txn_ first keeps the
    // destructor from aborting a freed transaction.
    int rc = mdb_txn_commit(std::exchange(txn_, nullptr));
    if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
    return {};
  }

 private:
  explicit WriteTxn(MDB_txn* txn) : txn_(txn) {}
  MDB_txn* txn_;
};

// Closes itself, and must do so before its transaction ends: LMDB frees a write transaction's
// cursors with it. Declare it after the transaction, or in an inner scope when a commit follows.
class Cursor {
 public:
  static Result<Cursor> open(MDB_txn* txn, MDB_dbi dbi) {
    MDB_cursor* c = nullptr;
    int rc = mdb_cursor_open(txn, dbi, &c);
    if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
    return Cursor(c);
  }
  Cursor(Cursor&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Cursor(const Cursor&) = delete;
  ~Cursor() {
    if (c_) mdb_cursor_close(c_);
  }
  // MDB_SUCCESS, MDB_NOTFOUND or a failure code.
  int get(MDB_val& k, MDB_val& v, MDB_cursor_op op) { return mdb_cursor_get(c_, &k, &v, op); }
  MDB_cursor* raw() const { return c_; }

 private:
  explicit Cursor(MDB_cursor* c) : c_(c) {}
  MDB_cursor* c_;
};

Bytes tree_prefix(ByteView name) {
  Bytes p;
  p.reserve(1 + name.size());
  // The leading length keeps trees apart: "ab" gives 02 61 62 and "abc" gives 03 61 62 63, so
  // neither prefix begins the other. One byte holds at most 255, so callers that take a name check
  // its size first. The empty name gives a single 00.
  p.push_back(static_cast<std::uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  return p;
}

// Visits stored keys start <= key < end (no end: to the end of the keyspace),
// handing the visitor keys with the first `strip` bytes removed.
Result<void> visit_stored(Env& env, ByteView start, const std::optional<Bytes>& end, Direction direction,
                          std::size_t strip, const EntryVisitor& visit) {
  // An empty or inverted range ends here, before a transaction is opened.
  if (end && compare(*end, start) <= 0) return {};
  // The whole walk runs in one transaction. The views given to the visitor point into it, so a
  // visitor must copy what it wants to keep.
  auto txn = ReadTxn::begin(env);
  if (!txn) return std::unexpected(txn.error());
  auto cursor = Cursor::open(txn->get(), env.entries);
  if (!cursor) return std::unexpected(cursor.error());
  MDB_val k{}, v{};
  auto in_range = [&](ByteView key) {
    return compare(key, start) >= 0 && (!end || compare(key, *end) < 0);
  };
  int rc;
  if (direction == Direction::Forward) {
    k = val_of(start);
    rc = cursor->get(k, v, MDB_SET_RANGE);
  } else if (end) {
    k = val_of(*end);
    rc = cursor->get(k, v, MDB_SET_RANGE);
    // MDB_SET_RANGE lands on the first key at or above the end, so the walk starts one key before
    // it. If no such key exists, the last key of all is below the end. With keys 02 61, 02 62, 03
    // 61 and end 03, it lands on 03 61 and steps back to 02 62.
    rc = rc == MDB_SUCCESS ? cursor->get(k, v, MDB_PREV) : rc == MDB_NOTFOUND ? cursor->get(k, v, MDB_LAST) : rc;
  } else {
    rc = cursor->get(k, v, MDB_LAST);
  }
  MDB_cursor_op step = direction == Direction::Forward ? MDB_NEXT : MDB_PREV;
  // A long walk gives back the map's pages as it goes, not only after it.
  constexpr std::size_t kUsesNoted = 64;
  std::size_t visited = 0;
  while (rc == MDB_SUCCESS) {
    ByteView key = view_of(k);
    // Keys come in sorted order, so the first one outside the range means none further on can be
    // inside it.
    if (!in_range(key)) return {};
    // A visitor that returns false stops the walk, and that counts as success.
    if (!visit(key.subspan(strip), view_of(v))) return {};
    if (++visited % kUsesNoted == 0) env.note_map_use(kUsesNoted);
    rc = cursor->get(k, v, step);
  }
  // MDB_NOTFOUND is the ordinary end of the keyspace; any other code broke off the walk.
  if (rc != MDB_NOTFOUND) return std::unexpected(lmdb_text(rc));
  return {};
}

}  // namespace

// ---- Store ----

namespace {

// LMDB must not open one environment twice in a process: closing either copy
// drops the file locks the other relies on. Open environments are therefore
// shared per folder; the process id keeps a forked child from reusing its
// parent's handle.
struct OpenEnvs {
  // Recursive because a failed open_env destroys its Env while Store::open still holds the lock,
  // and the Env's deleter takes it again on the same thread.
  std::recursive_mutex mutex;  // also held while an environment closes
  // Weak pointers let an environment close when its last user goes; the registry alone does not
  // keep it open.
  std::map<std::filesystem::path, std::pair<pid_t, std::weak_ptr<Env>>> by_folder;
};
OpenEnvs& open_envs() {
  static OpenEnvs envs;
  return envs;
}

Result<std::shared_ptr<Env>> open_env(const std::filesystem::path& dir, const StoreOptions& options);

}  // namespace

Result<Store> Store::open(const std::filesystem::path& dir, StoreOptions options) {
  if (!options.read_only) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::error_code ec;
  // Different spellings of one folder must give the same key, or the environment would be opened
  // twice. The path as given serves when it cannot be resolved.
  std::filesystem::path key = std::filesystem::weakly_canonical(dir, ec);
  if (ec) key = dir;
  OpenEnvs& envs = open_envs();
  // Held until the new environment is registered, so two threads opening the same folder cannot
  // both get past the lookup.
  std::lock_guard registry_lock(envs.mutex);
  if (auto it = envs.by_folder.find(key); it != envs.by_folder.end() && it->second.first == ::getpid()) {
    if (auto live = it->second.second.lock()) {
      // An environment's mode is fixed when it is opened, so a handle of the other mode cannot
      // share it.
      if (live->read_only != options.read_only)
        return std::unexpected(std::string("the chain database is already open in this process in another mode"));
      return Store(std::move(live));
    }
  }
  auto opened = open_env(dir, options);
  if (!opened) return std::unexpected(opened.error());
  envs.by_folder[key] = {::getpid(), *opened};
  return Store(std::move(*opened));
}

namespace {

Result<std::shared_ptr<Env>> open_env(const std::filesystem::path& dir, const StoreOptions& options) {
  // Closing under the registry lock: no second open of the folder can slip in
  // between the last handle going away and the environment being closed.
  std::shared_ptr<Env> env(new Env, [](Env* e) {
    std::lock_guard lock(open_envs().mutex);
    delete e;
  });
  env->read_only = options.read_only;
  env->folder = dir;
  int rc = mdb_env_create(&env->env);
  if (rc != MDB_SUCCESS) {
    // Nothing was created, so the destructor must find null and skip the close.
    env->env = nullptr;
    return std::unexpected(lmdb_text(rc));
  }
  // Room for the catalogue and the entries only; a further named database needs a higher number.
  // LMDB takes this setting before the environment is opened, not after.
  if ((rc = mdb_env_set_maxdbs(env->env, 2)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  if ((rc = mdb_env_set_mapsize(env->env, options.map_size)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  if ((rc = mdb_env_set_maxreaders(env->env, options.max_readers)) != MDB_SUCCESS)
    return std::unexpected(lmdb_text(rc));
  // NOTLS: read transactions are pooled and may move between threads.
  unsigned flags = MDB_NOTLS | (options.read_only ? MDB_RDONLY : MDB_NOSYNC);
  // LMDB wants mdb_env_close even after a failed open. Returning drops the last reference to
  // `env`, whose destructor does that.
  if ((rc = mdb_env_open(env->env, dir.c_str(), flags, 0644)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  int stale = 0;
  mdb_reader_check(env->env, &stale);  // frees slots of readers that died

  MDB_txn* txn = nullptr;
  if ((rc = mdb_txn_begin(env->env, nullptr, options.read_only ? MDB_RDONLY : 0, &txn)) != MDB_SUCCESS)
    return std::unexpected(lmdb_text(rc));
  // Without MDB_CREATE a read-only open fails if either database is absent; only a writable open
  // creates them.
  unsigned dbi_flags = options.read_only ? 0 : MDB_CREATE;
  if ((rc = mdb_dbi_open(txn, kCatalogueDb, dbi_flags, &env->catalogue)) != MDB_SUCCESS ||
      (rc = mdb_dbi_open(txn, kEntriesDb, dbi_flags, &env->entries)) != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    return std::unexpected(lmdb_text(rc));
  }
  // The commit matters for a read-only open too: database handles opened in a transaction become
  // usable by later ones only once it commits.
  if ((rc = mdb_txn_commit(txn)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  MDB_stat stat{};
  if ((rc = mdb_env_stat(env->env, &stat)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  // The map is read-only and shared (no MDB_WRITEMAP), which makes giving its
  // pages back safe at any time. LMDB names the map's address only for a
  // fixed map, so it is read from this process's mappings of the data file;
  // it stays put while the environment is open.
  MDB_env* raw = env->env;
  const std::size_t page_size = stat.ms_psize;
  void* start = MappedPages::mapping_of(dir / "data.mdb");
  // Env owns this object, so the callback captures the raw environment pointer; a shared_ptr to
  // Env would be a cycle that never closes.
  env->mapped = std::make_unique<MappedPages>(options.mapped_budget, [raw, page_size, start] {
    MDB_envinfo info{};
    if (start == nullptr || mdb_env_info(raw, &info) != MDB_SUCCESS) return std::pair<void*, std::size_t>{nullptr, 0};
    // Page numbers start at 0, hence the + 1: a last page of 9 with 4,096-byte pages means 40,960
    // bytes in use. The map size caps the result.
    const std::size_t used = (info.me_last_pgno + 1) * page_size;
    return std::pair<void*, std::size_t>{start, std::min<std::size_t>(info.me_mapsize, used)};
  });
  return env;
}

}  // namespace

Result<Tree> Store::open_tree(std::string_view name) const { return open_tree(base::as_bytes(name)); }

Result<Tree> Store::open_tree(ByteView name) const {
  if (name.size() > kMaxTreeNameSize) return std::unexpected(lmdb_text(MDB_BAD_VALSIZE));
  Tree tree(*this, tree_prefix(name));
  if (name.empty() || env_->read_only) return tree;  // a read-only handle reads an absent tree as empty
  Bytes key(name.begin(), name.end());
  {
    std::lock_guard lock(env_->trees_mutex);
    if (env_->known_trees.contains(key)) return tree;
  }
  auto txn = WriteTxn::begin(*env_);
  if (!txn) return std::unexpected(txn.error());
  MDB_val k = val_of(name), v{0, nullptr};
  // MDB_KEYEXIST means the tree is already listed, for instance from an earlier run, and is as
  // good as a successful put.
  int rc = mdb_put(txn->get(), env_->catalogue, &k, &v, MDB_NOOVERWRITE);
  if (rc != MDB_SUCCESS && rc != MDB_KEYEXIST) return std::unexpected(lmdb_text(rc));
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());
  if (env_->in_unit()) return tree;  // the cache holds committed trees only
  std::lock_guard lock(env_->trees_mutex);
  env_->known_trees.insert(std::move(key));
  return tree;
}

Tree Store::default_tree() const { return Tree(*this, tree_prefix({})); }

// Neither consults nor changes the catalogue, so it needs no transaction. A name that was never
// created gives a tree that reads as empty.
Result<Tree> Store::tree_for_reading(ByteView name) const {
  if (name.size() > kMaxTreeNameSize) return std::unexpected(lmdb_text(MDB_BAD_VALSIZE));
  return Tree(*this, tree_prefix(name));
}

Result<bool> Store::tree_exists(ByteView name) const {
  // The default tree is never listed in the catalogue, so it is reported as present without a
  // lookup.
  if (name.empty()) return true;
  if (name.size() > kMaxTreeNameSize) return false;
  auto txn = ReadTxn::begin(*env_);
  if (!txn) return std::unexpected(txn.error());
  MDB_val k = val_of(name), v{};
  int rc = mdb_get(txn->get(), env_->catalogue, &k, &v);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  return true;
}

// Removes the catalogue row and all the tree's entries in one transaction, so a failure part-way
// leaves the tree as it was. Returns whether the tree was listed; for the default tree that is
// always true, even with no entries.
Result<bool> Store::drop_tree(ByteView name) const {
  if (name.size() > kMaxTreeNameSize) return false;
  auto txn = WriteTxn::begin(*env_);
  if (!txn) return std::unexpected(txn.error());
  bool existed = name.empty();
  if (!name.empty()) {
    MDB_val k = val_of(name);
    int rc = mdb_del(txn->get(), env_->catalogue, &k, nullptr);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return std::unexpected(lmdb_text(rc));
    existed = rc == MDB_SUCCESS;
  }
  Bytes prefix = tree_prefix(name);
  {
    // The inner scope closes the cursor before the commit below ends its transaction.
    auto cursor = Cursor::open(txn->get(), env_->entries);
    if (!cursor) return std::unexpected(cursor.error());
    for (;;) {  // seek afresh after every delete: the simplest well-defined walk
      MDB_val k = val_of(prefix), v{};
      int rc = cursor->get(k, v, MDB_SET_RANGE);
      if (rc == MDB_NOTFOUND) break;
      if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
      // A tree's entries lie side by side in key order, so the first key without the prefix is
      // past the last of them.
      if (!starts_with(view_of(k), prefix)) break;
      if ((rc = mdb_cursor_del(cursor->raw(), 0)) != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
    }
  }
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());
  std::lock_guard lock(env_->trees_mutex);
  // Forgotten so that the next open_tree lists the name again; a stale cache entry would make it
  // skip the catalogue write.
  env_->known_trees.erase(Bytes(name.begin(), name.end()));
  return existed;
}

// Lists the names in LMDB's byte order. The default tree is absent, as open_tree never puts the
// empty name in the catalogue.
Result<std::vector<Bytes>> Store::tree_names() const {
  auto txn = ReadTxn::begin(*env_);
  if (!txn) return std::unexpected(txn.error());
  auto cursor = Cursor::open(txn->get(), env_->catalogue);
  if (!cursor) return std::unexpected(cursor.error());
  std::vector<Bytes> names;
  MDB_val k{}, v{};
  int rc = cursor->get(k, v, MDB_FIRST);
  while (rc == MDB_SUCCESS) {
    names.push_back(bytes_of(k));
    rc = cursor->get(k, v, MDB_NEXT);
  }
  if (rc != MDB_NOTFOUND) return std::unexpected(lmdb_text(rc));
  return names;
}

// All or nothing: a failing operation returns early and the transaction aborts. Inside an atomic
// unit that undoes only this batch; the unit stays open with its earlier writes.
Result<void> Store::apply(const WriteBatch& batch) const {
  auto txn = WriteTxn::begin(*env_);
  if (!txn) return std::unexpected(txn.error());
  env_->note_map_use(batch.ops_.size());
  // Operations run in the order they were added, so the last one on a key decides its value.
  for (const auto& op : batch.ops_) {
    MDB_val k = val_of(op.stored_key);
    int rc;
    if (op.remove) {
      rc = mdb_del(txn->get(), env_->entries, &k, nullptr);
      // Removing an absent key is not an error and must not fail the rest of the batch.
      if (rc == MDB_NOTFOUND) rc = MDB_SUCCESS;
    } else {
      MDB_val v = val_of(op.value);
      rc = mdb_put(txn->get(), env_->entries, &k, &v, 0);
    }
    if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  }
  return txn->commit();
}

Result<void> Store::flush() const {
  if (env_->read_only) return {};
  if (env_->flush_fault)
    if (auto fault = env_->flush_fault()) return store_fault(std::move(*fault));
  // The 1 forces the sync; with 0 LMDB would skip it, because the environment is open with
  // MDB_NOSYNC.
  int rc = mdb_env_sync(env_->env, 1);
  if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  return {};
}

bool Store::read_only() const { return env_->read_only; }
void Store::set_write_fault_hook(WriteFaultHook hook) const { env_->write_fault = std::move(hook); }
void Store::set_flush_fault_hook(WriteFaultHook hook) const { env_->flush_fault = std::move(hook); }
const std::filesystem::path& Store::folder() const { return env_->folder; }

// Opens the transaction under which this thread's later writes nest. Other threads' writes wait
// until it ends, while their reads go on seeing the last committed state. LMDB ties a write
// transaction to its thread, so the unit must also be ended on this one.
Result<AtomicUnit> Store::begin_atomic_unit() const {
  if (env_->read_only) return store_fault(std::string(kReadOnlyText));
  if (env_->in_unit()) return std::unexpected(std::string("an atomic unit is already open on this thread"));
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_->env, nullptr, 0, &txn);
  if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  env_->unit = txn;
  env_->unit_owner.store(std::this_thread::get_id());
  return AtomicUnit(env_);
}

// Leaves the source without an environment, so its destructor's abort does nothing.
AtomicUnit::AtomicUnit(AtomicUnit&& other) noexcept : env_(std::move(other.env_)) {}

AtomicUnit::~AtomicUnit() { abort(); }

Result<void> AtomicUnit::commit() {
  if (!env_) return std::unexpected(std::string("the atomic unit is no longer open"));
  std::shared_ptr<Env> env = std::move(env_);
  // Cleared while the transaction still holds LMDB's writer lock: once the commit lets go, another
  // thread may open a unit and set both fields, and clearing them later would wipe its values.
  MDB_txn* txn = std::exchange(env->unit, nullptr);
  env->unit_owner.store(std::thread::id{});
  int rc = mdb_txn_commit(txn);
  if (rc != MDB_SUCCESS) {
    std::lock_guard lock(env->trees_mutex);
    env->known_trees.clear();  // the unit's tree creations did not land
    return std::unexpected(lmdb_text(rc));
  }
  return {};
}

// Does nothing after a commit, a move or an earlier abort. Otherwise it discards every write made
// in the unit, including those whose own nested commits succeeded. The destructor calls it, so a
// unit left without a commit is rolled back.
void AtomicUnit::abort() {
  if (!env_) return;
  std::shared_ptr<Env> env = std::move(env_);
  mdb_txn_abort(std::exchange(env->unit, nullptr));
  env->unit_owner.store(std::thread::id{});
  std::lock_guard lock(env->trees_mutex);
  env->known_trees.clear();  // a cache only: trees the unit created are gone again
}

// ---- Tree ----

Bytes Tree::stored_key(ByteView key) const {
  Bytes k;
  k.reserve(prefix_.size() + key.size());
  k.insert(k.end(), prefix_.begin(), prefix_.end());
  k.insert(k.end(), key.begin(), key.end());
  return k;
}

namespace {
// The value under a stored key; the view lives as long as the transaction.
Result<std::optional<ByteView>> lookup(const Env& env, MDB_txn* txn, ByteView prefix, ByteView key) {
  // The key buffer may die with this call, as LMDB needs the key only during the lookup; the
  // returned view points at the stored value instead.
  KeyBuf buf;
  auto k = buf.build(prefix, key);
  if (!k) return std::unexpected(k.error());
  MDB_val v{};
  int rc = mdb_get(txn, env.entries, &*k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<ByteView>{};
  if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  return std::optional<ByteView>{view_of(v)};
}
}  // namespace

Result<std::optional<Bytes>> Tree::get(ByteView key) const {
  auto txn = ReadTxn::begin(*store_.env_);
  if (!txn) return std::unexpected(txn.error());
  auto v = lookup(*store_.env_, txn->get(), prefix_, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<Bytes>{};
  // Copied while the transaction is still open; the view is not valid after it ends.
  return std::optional<Bytes>{Bytes((*v)->begin(), (*v)->end())};
}

Result<bool> Tree::contains(ByteView key) const {
  auto txn = ReadTxn::begin(*store_.env_);
  if (!txn) return std::unexpected(txn.error());
  auto v = lookup(*store_.env_, txn->get(), prefix_, key);
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

Result<void> Tree::insert(ByteView key, ByteView value) const {
  KeyBuf buf;
  // Built before the write transaction begins, so an oversized key fails without waiting for the
  // writer lock.
  auto k = buf.build(prefix_, key);
  if (!k) return std::unexpected(k.error());
  auto txn = WriteTxn::begin(*store_.env_);
  if (!txn) return std::unexpected(txn.error());
  MDB_val v = val_of(value);
  int rc = mdb_put(txn->get(), store_.env_->entries, &*k, &v, 0);
  if (rc != MDB_SUCCESS) return std::unexpected(lmdb_text(rc));
  return txn->commit();
}

Result<std::optional<Bytes>> Tree::replace(ByteView key, ByteView value) const {
  auto txn = WriteTxn::begin(*store_.env_);
  if (!txn) return std::unexpected(txn.error());
  // Reads inside the write transaction, so no other writer can change the value between this
  // lookup and the put.
  auto v = lookup(*store_.env_, txn->get(), prefix_, key);
  if (!v) return std::unexpected(v.error());
  std::optional<Bytes> old;
  // Copied before the put, which may overwrite or move the memory the view points at.
  if (*v) old.emplace((*v)->begin(), (*v)->end());
  KeyBuf buf;
  MDB_val k = *buf.build(prefix_, key);  // the lookup has checked the size
  MDB_val val = val_of(value);
  if (int rc = mdb_put(txn->get(), store_.env_->entries, &k, &val, 0); rc != MDB_SUCCESS)
    return std::unexpected(lmdb_text(rc));
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());
  return old;
}

Result<std::optional<Bytes>> Tree::remove(ByteView key) const {
  auto txn = WriteTxn::begin(*store_.env_);
  if (!txn) return std::unexpected(txn.error());
  auto v = lookup(*store_.env_, txn->get(), prefix_, key);
  if (!v) return std::unexpected(v.error());
  // Nothing to delete: returning without a commit just aborts the untouched transaction.
  if (!*v) return std::optional<Bytes>{};
  std::optional<Bytes> old = Bytes((*v)->begin(), (*v)->end());
  KeyBuf buf;
  MDB_val k = *buf.build(prefix_, key);  // the lookup has checked the size
  if (int rc = mdb_del(txn->get(), store_.env_->entries, &k, nullptr); rc != MDB_SUCCESS)
    return std::unexpected(lmdb_text(rc));
  if (auto c = txn->commit(); !c) return std::unexpected(c.error());
  return old;
}

Result<void> Tree::visit_range(ByteView lower, std::optional<ByteView> upper, Direction direction,
                               const EntryVisitor& visit) const {
  Bytes start = stored_key(lower);
  // With no upper bound the scan must still stop at the tree's own end: for tree "ab" (02 61 62)
  // the bound is 02 61 63.
  std::optional<Bytes> end = upper ? std::optional<Bytes>(stored_key(*upper)) : successor(prefix_);
  return visit_stored(*store_.env_, start, end, direction, prefix_.size(), visit);
}

Result<void> Tree::visit_prefix(ByteView prefix, Direction direction, const EntryVisitor& visit) const {
  Bytes start = stored_key(prefix);
  // The bound follows from the full stored key: prefix 10 ff in tree "ab" ends the walk at 02 61
  // 62 11. An empty prefix covers the whole tree.
  return visit_stored(*store_.env_, start, successor(start), direction, prefix_.size(), visit);
}

namespace {
// Builds a visitor that copies entries into `out`, which it holds by reference and which must
// outlive the walk.
EntryVisitor collector(std::vector<Entry>& out, std::size_t limit) {
  return [&out, limit](ByteView k, ByteView v) {
    if (out.size() >= limit) return false;
    out.push_back(Entry{Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())});
    // Stops as soon as the limit is met, which saves a cursor step to an entry that would not be
    // kept.
    return out.size() < limit;
  };
}
}  // namespace

Result<std::vector<Entry>> Tree::scan_range(ByteView lower, std::optional<ByteView> upper, Direction direction,
                                            std::size_t limit) const {
  std::vector<Entry> out;
  // A limit of 0 needs no transaction at all.
  if (limit == 0) return out;
  if (auto r = visit_range(lower, upper, direction, collector(out, limit)); !r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<Entry>> Tree::scan_prefix(ByteView prefix, Direction direction, std::size_t limit) const {
  std::vector<Entry> out;
  if (limit == 0) return out;
  if (auto r = visit_prefix(prefix, direction, collector(out, limit)); !r) return std::unexpected(r.error());
  return out;
}

Result<bool> Tree::empty() const {
  bool any = false;
  auto r = visit_prefix({}, Direction::Forward, [&](ByteView, ByteView) {
    any = true;
    // One entry settles the answer, so the walk ends at the first.
    return false;
  });
  if (!r) return std::unexpected(r.error());
  return !any;
}

// ---- WriteBatch ----

void WriteBatch::insert(const Tree& tree, ByteView key, ByteView value) {
  // The key already carries its tree's prefix, so one batch can span several trees. Key and value
  // are copied, so the caller's buffers may go before Store::apply runs. Key length is not checked
  // here.
  ops_.push_back(Op{tree.stored_key(key), Bytes(value.begin(), value.end()), false});
}

void WriteBatch::remove(const Tree& tree, ByteView key) { ops_.push_back(Op{tree.stored_key(key), {}, true}); }

}  // namespace tarnwickfell::store
