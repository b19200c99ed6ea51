// Flood accounting: per-source counters held in memory with tree
// rpc_flood_tracker as their recovery copy, the 60-second limit with its
// penalty, the dropping of ended windows, and which of a miner peer's
// relayed records count.
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {
namespace {

// Counting works in memory under one mutex, and the store is written later from a set of changed
// keys. A request enters through flood_protection, which counts and charges in one go, or through
// count_flood, which returns the time of the hit so that the caller can pass it on to
// charge_flood_penalty. Both build the key with flood_key and end in count_in_memory, which rolls
// the windows, decides on the penalty and says whether a batch is due. write_batch then copies the
// changed counters and stores them.
constexpr std::string_view kTarget = "tarnwickfell::rpc::server::flood_protection";

// Commands that get a counter of their own for each miner IP; flood_key puts all other miner
// commands on one shared counter.
bool is_control(std::uint8_t c) { return c == 28 || c == 50 || c == 51 || c == 54 || c == 55; }

// Clamps where plain signed subtraction would be undefined. Subtracting a negative can only
// overflow upwards, hence INT64_MAX; subtracting a positive can only overflow downwards, hence
// INT64_MIN.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Stops at the maximum, since a wrap to 0 would make a busy source look idle.
void sat_inc(std::uint32_t& v) {
  if (v != UINT32_MAX) ++v;
}

// Seconds between two sweeps of the table, measured on the caller's `now`.
constexpr std::int64_t kSweepEvery = 60;

// A window started at 1000 is still open at 1059 and ended at 1060. A start later than `now`, as
// after the clock is set back, gives a negative difference and counts as open.
bool window_ended(const FloodCounter& c, std::int64_t now) {
  return sat_sub(now, static_cast<std::int64_t>(c.window_start_60s)) >= 60;
}

// Lets the table be searched with a string_view without building a std::string for the lookup;
// this needs the transparent std::equal_to beside it.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};

}  // namespace

bool flood_awaits_verdict(std::uint8_t command) {
  return command == 8 || command == 28 || command == 34 || command == 38 || command == 50 || command == 51;
}

bool verdict_counted(RelayVerdict verdict) { return verdict == RelayVerdict::own || verdict == RelayVerdict::refused; }

// A client has one counter for all its commands. For a miner, command 28 gives miner:IP:control:28
// and command 8 gives miner:IP:rpc, so heavy use of one control command does not eat into the
// allowance of the rest. The text is also the record's key in the tree, so with a changed format
// the stored counters are no longer found.
std::string flood_key(std::string_view peer_ip, bool is_client, std::uint8_t command) {
  if (is_client) return "client:" + std::string(peer_ip);
  if (is_control(command)) return "miner:" + std::string(peer_ip) + ":control:" + std::to_string(command);
  return "miner:" + std::string(peer_ip) + ":rpc";
}

// Packed little-endian without padding: 8 + 4 + 8 + 4 = 24 bytes, at offsets 0, 8, 12 and 20.
// decode_flood_counter reads the same offsets, so the two must change together.
base::Bytes encode_flood_counter(const FloodCounter& c) {
  base::Bytes out(24);
  base::store_le(out.data(), c.window_start_2s);
  base::store_le(out.data() + 8, c.count_2s);
  base::store_le(out.data() + 12, c.window_start_60s);
  base::store_le(out.data() + 20, c.count_60s);
  return out;
}

std::optional<FloodCounter> decode_flood_counter(base::ByteView b) {
  if (b.size() != 24) return std::nullopt;
  return FloodCounter{base::load_le<std::uint64_t>(b.data()), base::load_le<std::uint32_t>(b.data() + 8),
                      base::load_le<std::uint64_t>(b.data() + 12), base::load_le<std::uint32_t>(b.data() + 20)};
}

// Works on the tree alone; counters already loaded into a table stay there. Records that do not
// decode are removed along with the ended ones.
void drop_expired_flood_records(const store::Store& db, std::int64_t now) {
  auto tree = db.open_tree(kFloodTree);
  if (!tree) return;
  // Keys are gathered first and removed after the walk, so the tree is not changed while it is
  // being visited.
  std::vector<base::Bytes> ended;
  (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    auto c = decode_flood_counter(value);
    if (!c || sat_sub(now, static_cast<std::int64_t>(c->window_start_60s)) >= 60) ended.emplace_back(key.begin(), key.end());
    return true;
  });
  for (const auto& key : ended) (void)tree->remove(key);
}

// Lock order: `m`, then nothing; `writer` is taken without `m` held and
// serialises the batches, so a later batch never lands before an earlier.
struct FloodTable::State {
  State(store::Store d, std::chrono::milliseconds every) : db(std::move(d)), batch_every(every) {}
  store::Store db;
  const std::chrono::milliseconds batch_every;
  mutable std::mutex m;
  std::unordered_map<std::string, FloodCounter, KeyHash, std::equal_to<>> counters;
  std::set<std::string, std::less<>> dirty;  // changed or dropped since the last batch
  std::chrono::steady_clock::time_point last_batch = std::chrono::steady_clock::now();
  // Set when counting hands out a batch and cleared at the end of write_batch, so that no second
  // one is handed out meanwhile.
  bool batch_running = false;
  // Zero makes the first count on a real clock sweep at once, which clears ended windows that were
  // loaded from the tree.
  std::int64_t last_sweep = 0;
  std::mutex writer;
};

// Without a readable tree the table starts empty; a record that does not decode is skipped.
FloodTable::FloodTable(store::Store db, std::chrono::milliseconds batch_every)
    : state_(std::make_shared<State>(std::move(db), batch_every)) {
  auto tree = state_->db.tree_for_reading(base::as_bytes(kFloodTree));
  if (!tree) return;
  (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    if (auto c = decode_flood_counter(value)) state_->counters.emplace(std::string(base::as_chars(key)), *c);
    return true;
  });
}

FloodTable::~FloodTable() { write_behind(); }

std::optional<FloodCounter> FloodTable::counter(std::string_view key) const {
  std::lock_guard g(state_->m);
  auto it = state_->counters.find(key);
  if (it == state_->counters.end()) return std::nullopt;
  return it->second;
}

// The mutex is held throughout, so rolling the windows, counting and testing the limit are one
// step for concurrent requests.
FloodTable::Counted FloodTable::count_in_memory(std::string_view key, std::int64_t now) {
  State& st = *state_;
  Counted out;
  std::lock_guard g(st.m);
  auto it = st.counters.find(key);
  if (it == st.counters.end())
    it = st.counters
             .emplace(std::string(key),
                      FloodCounter{static_cast<std::uint64_t>(now), 0, static_cast<std::uint64_t>(now), 0})
             .first;
  FloodCounter& c = it->second;
  // The two windows roll independently, and a new one starts at the request that found the old one
  // over, not on a fixed grid.
  if (sat_sub(now, static_cast<std::int64_t>(c.window_start_2s)) >= 2) {
    c.window_start_2s = static_cast<std::uint64_t>(now);
    c.count_2s = 0;
  }
  if (window_ended(c, now)) {
    c.window_start_60s = static_cast<std::uint64_t>(now);
    c.count_60s = 0;
  }
  sat_inc(c.count_2s);
  sat_inc(c.count_60s);
  // With a limit of N, the Nth request in the window brings the penalty. Both windows then start
  // over at zero, so the next request is not penalised again; that takes another N.
  if (c.count_60s >= kFloodLimit60s) {
    c = FloodCounter{static_cast<std::uint64_t>(now), 0, static_cast<std::uint64_t>(now), 0};
    out.penalty = true;
  }
  st.dirty.emplace(key);
  // The records of the last minute only: ended windows leave the table
  // (and, with the next batch, the tree).
  if (sat_sub(now, st.last_sweep) >= kSweepEvery) {
    st.last_sweep = now;
    for (auto e = st.counters.begin(); e != st.counters.end();) {
      if (window_ended(e->second, now)) {
        // The key is marked although its counter goes; write_batch reads the missing counter as a
        // removal from the tree. The key just counted survives the sweep, as its window was
        // renewed above if it had ended.
        st.dirty.insert(e->first);
        e = st.counters.erase(e);
      } else {
        ++e;
      }
    }
  }
  // Batches are spaced by the steady clock, so a change of the wall clock does not disturb them.
  const auto t = std::chrono::steady_clock::now();
  if (!st.batch_running && t - st.last_batch >= st.batch_every) {
    st.batch_running = true;
    st.last_batch = t;
    out.batch_due = true;
  }
  return out;
}

bool FloodTable::count(std::string_view key, std::int64_t now) {
  const Counted c = count_in_memory(key, now);
  if (c.batch_due) write_batch(*state_);
  return c.penalty;
}

// The runner is called after the mutex has been released. It may therefore run the batch inline,
// although write_batch takes that mutex itself.
bool FloodTable::count(std::string_view key, std::int64_t now, const BatchRunner& run_batch) {
  const Counted c = count_in_memory(key, now);
  // The batch holds the table's state, so it may outlive the table.
  if (c.batch_due) run_batch([state = state_] { write_batch(*state); });
  return c.penalty;
}

void FloodTable::write_behind() { write_batch(*state_); }

// Holds `writer` for the whole run but `m` only for the copy and the closing bookkeeping, so
// requests go on being counted during the disk write.
void FloodTable::write_batch(State& st) {
  std::lock_guard serial(st.writer);
  std::map<std::string, std::optional<FloodCounter>> changed;
  {
    std::lock_guard g(st.m);
    for (const auto& key : st.dirty) {
      auto it = st.counters.find(key);
      changed.emplace(key, it == st.counters.end() ? std::nullopt : std::optional<FloodCounter>(it->second));
    }
    // Cleared under the same lock as the copy: a key counted after this is marked again and goes
    // into the next batch.
    st.dirty.clear();
  }
  bool written = true;
  if (!changed.empty()) {
    auto tree = st.db.open_tree(kFloodTree);
    written = false;
    if (tree) {
      store::WriteBatch batch;
      for (const auto& [key, c] : changed) {
        if (c)
          batch.insert(*tree, base::as_bytes(key), encode_flood_counter(*c));
        else
          batch.remove(*tree, base::as_bytes(key));
      }
      written = st.db.apply(batch).has_value();
    }
  }
  std::lock_guard g(st.m);
  // A batch that failed is tried again with the next one (the values are
  // read afresh then).
  if (!written)
    for (const auto& entry : changed) st.dirty.insert(entry.first);
  st.batch_running = false;
}

namespace {
// Wall-clock seconds, because window starts are stored and must still compare after a restart.
std::int64_t flood_now() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
}  // namespace

void flood_protection(RpcContext& ctx, std::string_view peer_ip, bool is_client, std::uint8_t command) {
  const std::int64_t now = flood_now();
  if (ctx.flood.count(flood_key(peer_ip, is_client, command), now))
    charge_flood_penalty(ctx, {std::string(peer_ip), is_client, command}, static_cast<std::uint32_t>(now));
}

std::optional<std::uint32_t> count_flood(RpcContext& ctx, const FloodCount& counted) {
  const std::int64_t now = flood_now();
  auto* pool = ctx.pool;
  const bool penalty = ctx.flood.count(flood_key(counted.peer_ip, counted.is_client, counted.command), now,
                                       [pool](std::function<void()> batch) {
                                         // Without a pool the batch runs on the calling thread,
                                         // before count_flood returns.
                                         if (pool)
                                           asio::post(pool->pool(), std::move(batch));
                                         else
                                           batch();
                                       });
  if (!penalty) return std::nullopt;
  return static_cast<std::uint32_t>(now);
}

void charge_flood_penalty(RpcContext& ctx, const FloodCount& counted, std::uint32_t at) {
  // The charge's own line names no command; this one tells what was asked past the limit.
  base::log_warn(kTarget, "[flood] request limit reached: ip={} client_type={} cmd={} key={}", counted.peer_ip,
                 counted.is_client ? "client" : "miner", counted.command,
                 flood_key(counted.peer_ip, counted.is_client, counted.command));
  ctx.scorer->score_ip(counted.peer_ip, counted.is_client ? "client" : "miner", peers::IpPenaltyReason::RpcFloodAttack,
                       at);
}

}  // namespace tarnwickfell::rpc
