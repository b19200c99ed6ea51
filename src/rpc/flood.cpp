// Flood accounting: per-source counters in tree rpc_flood_tracker, the
// 60-second limit with its penalty, the dropping of ended windows, and which
// of a miner peer's relayed records count.
#include <chrono>
#include <mutex>

#include "base/bytes.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {
namespace {

bool is_control(std::uint8_t c) { return c == 28 || c == 50 || c == 51 || c == 54 || c == 55; }

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

void sat_inc(std::uint32_t& v) {
  if (v != UINT32_MAX) ++v;
}

// A sweep at most once a minute per process keeps the tree to the sources of
// the last minute.
std::atomic<std::int64_t> g_last_sweep{0};

}  // namespace

bool flood_awaits_verdict(std::uint8_t command) {
  return command == 8 || command == 28 || command == 34 || command == 38;
}

bool verdict_counted(RelayVerdict verdict) { return verdict == RelayVerdict::own || verdict == RelayVerdict::refused; }

std::string flood_key(std::string_view peer_ip, bool is_client, std::uint8_t command) {
  if (is_client) return "client:" + std::string(peer_ip);
  if (is_control(command)) return "miner:" + std::string(peer_ip) + ":control:" + std::to_string(command);
  return "miner:" + std::string(peer_ip) + ":rpc";
}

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

void drop_expired_flood_records(const store::Store& db, std::int64_t now) {
  auto tree = db.open_tree(kFloodTree);
  if (!tree) return;
  std::vector<base::Bytes> ended;
  (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    auto c = decode_flood_counter(value);
    if (!c || sat_sub(now, static_cast<std::int64_t>(c->window_start_60s)) >= 60) ended.emplace_back(key.begin(), key.end());
    return true;
  });
  for (const auto& key : ended) (void)tree->remove(key);
}

void flood_protection(RpcContext& ctx, std::string_view peer_ip, bool is_client, std::uint8_t command) {
  const store::Store& db = ctx.lookups.chain.db;
  auto tree = db.open_tree(kFloodTree);
  if (!tree) return;
  const std::int64_t now = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string key = flood_key(peer_ip, is_client, command);
  // Read, count and write as one step: concurrent commands of one key (a
  // client's many connections) must not lose counts.
  static std::mutex counter_lock;
  std::unique_lock serial(counter_lock);
  auto stored = tree->get(base::as_bytes(key));
  if (!stored) return;
  FloodCounter c{static_cast<std::uint64_t>(now), 0, static_cast<std::uint64_t>(now), 0};
  if (*stored) {
    if (auto d = decode_flood_counter(**stored)) c = *d;
  }
  if (sat_sub(now, static_cast<std::int64_t>(c.window_start_2s)) >= 2) {
    c.window_start_2s = static_cast<std::uint64_t>(now);
    c.count_2s = 0;
  }
  if (sat_sub(now, static_cast<std::int64_t>(c.window_start_60s)) >= 60) {
    c.window_start_60s = static_cast<std::uint64_t>(now);
    c.count_60s = 0;
  }
  sat_inc(c.count_2s);
  sat_inc(c.count_60s);
  if (!tree->insert(base::as_bytes(key), encode_flood_counter(c))) return;
  if (c.count_60s >= kFloodLimit60s) {
    const FloodCounter fresh{static_cast<std::uint64_t>(now), 0, static_cast<std::uint64_t>(now), 0};
    (void)tree->insert(base::as_bytes(key), encode_flood_counter(fresh));
    serial.unlock();
    ctx.scorer->score_ip(peer_ip, is_client ? "client" : "miner", peers::IpPenaltyReason::RpcFloodAttack,
                         static_cast<std::uint32_t>(now));
  }
  if (serial.owns_lock()) serial.unlock();
  std::int64_t last = g_last_sweep.load();
  if (sat_sub(now, last) >= 60 && g_last_sweep.compare_exchange_strong(last, now)) drop_expired_flood_records(db, now);
}

}  // namespace tarnwickfell::rpc
