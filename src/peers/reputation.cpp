// Peer reputation: penalty arithmetic, the score and ban records, the decay
// schedule and the drop/ban decisions against the connection registry.
#include "peers/reputation.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::peers {
namespace {

// Adds penalty points to a subject's stored score, schedules their decay, and drops or bans the
// peer according to the new total. `score_lock_` serialises the changes that penalties, decays and
// bans make to the stored records, while the schedule's own mutex guards the pending decays and
// the timers. Locks nest in the order `life`, `score_lock_`, `m`. Timer callbacks hold the
// schedule weakly and reach the `Reputation` through `run_for_owner`, which finds no owner once
// `stop` has run. Pending decays live in memory only, whereas timed bans are read back from the
// store by `restore_timed_bans`.
constexpr std::string_view kScoreTarget = "tarnwickfell::records::ip_score::score";
constexpr std::string_view kPenaltyTarget = "tarnwickfell::records::ip_score::penalty";
constexpr std::string_view kBlockedValue = "blocked";

using SteadyClock = std::chrono::steady_clock;

std::uint8_t add_capped(std::uint32_t a, std::uint32_t b) {
  // The sum is formed in 32 bits before the cap: 250 + 40 gives 290 and is stored as 255, where a
  // plain byte would wrap to 34.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(a + b, 255));
}

std::expected<store::Tree, std::string> tree(const store::Store& db, std::string_view name) {
  return db.open_tree(name);
}

}  // namespace

base::Bytes encode_score_record(const IpScoreRecord& record) {
  base::Bytes out(5);
  out[0] = record.score;
  base::store_le<std::uint32_t>(out.data() + 1, record.time);
  return out;
}

std::optional<IpScoreRecord> decode_score_record(base::ByteView bytes) {
  // The length must match exactly; `get_score` passes the empty result on, so a record of another
  // size counts as no score at all.
  if (bytes.size() != 5) return std::nullopt;
  return IpScoreRecord{bytes[0], base::load_le<std::uint32_t>(bytes.data() + 1)};
}

base::Bytes encode_ban_record(const BanRecord& ban) {
  base::Bytes out(kBlockedValue.begin(), kBlockedValue.end());
  // The length alone tells the two forms apart: 7 bytes for a permanent ban, 11 for a timed one
  // with its little-endian expiry.
  if (ban.expires) {
    out.resize(out.size() + 4);
    base::store_le<std::uint32_t>(out.data() + kBlockedValue.size(), *ban.expires);
  }
  return out;
}

std::optional<BanRecord> decode_ban_record(base::ByteView bytes) {
  if (bytes.size() < kBlockedValue.size() ||
      !std::equal(kBlockedValue.begin(), kBlockedValue.end(), bytes.begin()))
    return std::nullopt;
  if (bytes.size() == kBlockedValue.size()) return BanRecord{};
  if (bytes.size() == kBlockedValue.size() + 4)
    return BanRecord{base::load_le<std::uint32_t>(bytes.data() + kBlockedValue.size())};
  return std::nullopt;
}

std::string_view penalty_reason_name(IpPenaltyReason reason) {
  switch (reason) {
    case IpPenaltyReason::BadRpcCall: return "BadRpcCall";
    case IpPenaltyReason::BadMinerIpUpdate: return "BadMinerIpUpdate";
    case IpPenaltyReason::BadTorrent: return "BadTorrent";
    case IpPenaltyReason::RpcFloodAttack: return "RpcFloodAttack";
    case IpPenaltyReason::BadBlock: return "BadBlock";
  }
  // Reached only by a value outside the enumerators, which the casting overload of `score_ip`
  // could pass in.
  return "Unknown";
}

std::uint8_t parse_role_text(std::string_view text) {
  if (text == "miner") return 0;
  if (text == "client") return 1;
  // For any other role `score` still stores the points and schedules their decay, but takes no
  // action against the peer.
  return 2;
}

// Gives clients a key of their own, so their points and bans stay apart from those of a miner at
// the same IP. Every other role text shares the bare IP.
std::string score_subject(std::string_view ip_text, std::string_view role_text) {
  if (role_text == "client") return "client:" + std::string(ip_text);
  return std::string(ip_text);
}

PenaltyStep penalty_step(IpPenaltyReason reason, const std::optional<IpScoreRecord>& old, std::uint32_t now) {
  const std::uint32_t old_score = old ? old->score : 0;
  // A record dated later than `now` gives 0, so a clock set back counts as an immediate repeat
  // instead of wrapping to a huge gap.
  const std::uint32_t elapsed = old && now >= old->time ? now - old->time : 0;
  PenaltyStep s;
  switch (reason) {
    case IpPenaltyReason::BadRpcCall:
      // The limits are exclusive: a repeat after 1 second costs 3 points, after 10 seconds 2,
      // after 15 seconds 1.
      s.points = !old ? 1 : elapsed < 2 ? 3 : elapsed < 15 ? 2 : 1;
      s.decay_delay = 300;
      break;
    case IpPenaltyReason::BadMinerIpUpdate:
      // Same scheme with more steps: 59 seconds after the last penalty costs 3 points, 60 seconds
      // costs 2, and from 120 seconds on 1.
      s.points = !old ? 1 : elapsed < 2 ? 7 : elapsed < 15 ? 5 : elapsed < 60 ? 3 : elapsed < 120 ? 2 : 1;
      s.decay_delay = 600;
      break;
    case IpPenaltyReason::BadTorrent: s.points = 15; s.decay_delay = 3600; break;
    case IpPenaltyReason::RpcFloodAttack: s.points = 10; s.decay_delay = 600; break;
    case IpPenaltyReason::BadBlock: s.points = 40; s.decay_delay = 172'800; break;
  }
  s.new_score = add_capped(old_score, s.points);
  const bool whole = reason == IpPenaltyReason::BadTorrent || reason == IpPenaltyReason::BadBlock;
  // These two reasons later take away the whole score as it stands now, the others only their own
  // points. From an old score of 30, `BadBlock` gives 70 and a decay of 70, while `RpcFloodAttack`
  // gives 40 and a decay of 10.
  s.decay_amount = whole ? s.new_score : s.points;
  return s;
}

std::expected<std::optional<IpScoreRecord>, std::string> get_score(const store::Store& db, std::string_view subject) {
  auto t = tree(db, kScoreTree);
  if (!t) return std::unexpected(t.error());
  auto v = t->get(base::as_bytes(subject));
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<IpScoreRecord>{};
  return decode_score_record(**v);
}

std::expected<void, std::string> clear_ip_scores(const store::Store& db) {
  auto t = tree(db, kScoreTree);
  if (!t) return std::unexpected(t.error());
  // The keys are copied out first, so the tree is not changed while it is being walked. Each
  // removal stands by itself: an error part way leaves the earlier ones done.
  std::vector<base::Bytes> keys;
  auto visited = t->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView) {
    keys.emplace_back(k.begin(), k.end());
    return true;
  });
  if (!visited) return std::unexpected(visited.error());
  for (const auto& k : keys)
    if (auto r = t->remove(k); !r) return std::unexpected(r.error());
  return {};
}

// The decay amounts due per subject and the timed-unblock timers; the timer
// callbacks reach the owner only while `life` says it is alive.
struct Reputation::Schedule {
  explicit Schedule(asio::any_io_executor e) : decay_timer(e) {}
  // Held for the whole of a callback's work, so `stop` waits for a running one to finish. Work run
  // through `run_for_owner` must therefore not call `stop`, which would lock this mutex again on
  // the same thread.
  std::mutex life;
  Reputation* owner = nullptr;
  // Guards the decay amounts, `armed_for` and the timers.
  std::mutex m;
  // Per subject, the points to take off at each moment; amounts that fall due at the same moment
  // are added together.
  std::map<std::string, std::map<SteadyClock::time_point, std::uint32_t>> due;
  asio::steady_timer decay_timer;
  // The moment the decay timer is waiting for, empty when no wait is pending.
  std::optional<SteadyClock::time_point> armed_for;
  std::map<std::string, std::unique_ptr<asio::steady_timer>> unblock_timers;
  protocol::BlockingPool* pool = nullptr;

  // Runs f(owner) off the I/O thread while the owner is alive.
  template <class F>
  static void run_for_owner(const std::shared_ptr<Schedule>& sched, F f) {
    // The weak pointer keeps work still queued on the pool from prolonging the schedule's life;
    // such work finds nothing to lock and returns.
    auto work = [weak = std::weak_ptr<Schedule>(sched), f = std::move(f)] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard life(s->life);
      if (s->owner) f(*s->owner);
    };
    // Without a pool the work runs at once on the calling thread, which for a timer is the one
    // that runs its callback.
    if (sched->pool)
      asio::post(sched->pool->pool(), std::move(work));
    else
      work();
  }
};

Reputation::Reputation(asio::any_io_executor executor, store::Store db, ConnectionRegistry& registry,
                       RegistryUpkeep& upkeep, base::Bytes owner_public_key, protocol::BlockingPool* pool)
    : executor_(std::move(executor)),
      db_(std::move(db)),
      registry_(registry),
      upkeep_(upkeep),
      owner_key_(std::move(owner_public_key)),
      schedule_(std::make_shared<Schedule>(executor_)) {
  schedule_->owner = this;
  // `run_for_owner` reads the pool without a lock. That works because it is set once here, before
  // any timer can be armed.
  schedule_->pool = pool;
}

Reputation::~Reputation() { stop(); }

void Reputation::stop() {
  // Taking `life` first waits out a callback in progress. Callbacks that come later find no owner,
  // so cancelling the timers need not catch every one, and a second call changes nothing.
  std::lock_guard life(schedule_->life);
  schedule_->owner = nullptr;
  std::lock_guard g(schedule_->m);
  schedule_->decay_timer.cancel();
  for (auto& [ip, t] : schedule_->unblock_timers) t->cancel();
}

std::expected<std::string, std::string> Reputation::score(std::string_view ip_text, std::string_view role_text,
                                                          IpPenaltyReason reason, std::uint32_t now) {
  // Held to the end, so two penalties cannot both start from the same old score, and because
  // `record_ban_locked` below relies on it.
  std::lock_guard serial(score_lock_);
  // 1-5.
  const std::string subject = score_subject(ip_text, role_text);
  auto old = get_score(db_, subject);
  if (!old) return std::unexpected(old.error());
  const PenaltyStep step = penalty_step(reason, *old, now);
  const std::uint32_t old_score = *old ? (*old)->score : 0;
  {
    auto t = tree(db_, kScoreTree);
    if (!t) return std::unexpected(t.error());
    // The score is written before its decay is scheduled; if the write fails, no decay is left
    // behind for points that were never stored.
    if (auto w = t->insert(base::as_bytes(subject), encode_score_record({step.new_score, now})); !w)
      return std::unexpected(w.error());
  }
  schedule_penalty_decay(subject, step.decay_amount, step.decay_delay);
  const std::string_view name = penalty_reason_name(reason);
  base::log_warn(kScoreTarget,
                 "[ip_score] update ip={} client_type={} subject={} infraction={} previous_score={} new_score={} "
                 "timestamp={}",
                 ip_text, role_text, subject, name, old_score, step.new_score, now);
  // 6.
  if (parse_role_text(role_text) == 2) return std::string(kNoAction);
  // 8, 9. The decision by the new score; a ban needs no registry entry, a
  // drop does; both end the connection when there is one.
  const std::uint32_t s = step.new_score;
  const std::string ip(ip_text);
  std::optional<std::uint32_t> ban_seconds;  // 0: permanent
  std::string result(kNoAction);
  // The limits are exclusive and tested from the top: 101 bans for good, 100 for 24 hours, 31 to
  // 50 for 30 minutes. A score of 11 to 30 falls through to the drop below. One `BadBlock` from a
  // peer with no earlier score gives 40 and so a ban of 30 minutes.
  if (s > 100) {
    base::log_warn(kPenaltyTarget, "[ip_score] permanently banning ip={} score={}", ip, s);
    // Zero inside the optional means permanent; an empty optional means no ban.
    ban_seconds = 0;
    result = "IP " + ip + " permanently banned";
  } else if (s > 75) {
    base::log_warn(kPenaltyTarget, "[ip_score] banning ip={} duration=24h score={}", ip, s);
    ban_seconds = 86'400;
    result = "IP " + ip + " banned for 24 hours";
  } else if (s > 50) {
    base::log_warn(kPenaltyTarget, "[ip_score] banning ip={} duration=1h score={}", ip, s);
    ban_seconds = 3'600;
    result = "IP " + ip + " banned for 1 hour";
  } else if (s > 30) {
    base::log_warn(kPenaltyTarget, "[ip_score] banning ip={} duration=30m score={}", ip, s);
    ban_seconds = 1'800;
    result = "IP " + ip + " banned for 30 minutes";
  }
  // Filled in under the registry lock but used only after its release, since code run by
  // `with_write_lock` must not wait on anything.
  std::optional<std::pair<std::string, std::uint16_t>> reconnect;
  const bool acted = registry_.with_write_lock([&] {
    // The lookup includes the role, so a client's penalty does not end the miner connection from
    // the same IP.
    auto entry = registry_.entry_for_ip_role_locked(chain::ip_to_binary16(ip), role_text);
    std::optional<ConnectionDirection> direction;
    if (entry) direction = parse_connection_direction(entry->direction);
    if (!ban_seconds) {
      // A score below 11, or no matching entry, leaves nothing to do; false makes the method
      // return `kNoAction`.
      if (s < 11 || !direction) return false;
      base::log_warn(kPenaltyTarget, "[ip_score] dropping connection ip={} score={}", ip, s);
      registry_.remove_connection_locked(*direction, ip, entry->port);
      // Only a miner link that this node dialled is handed over for a reconnect; a dropped
      // incoming peer is not dialled.
      if (*direction == ConnectionDirection::Outgoing && role_text == "miner") reconnect.emplace(ip, entry->port);
      result = "IP " + ip + " dropped due to score " + std::to_string(s);
      return true;
    }
    // With a ban the step counts as acted even when the peer has no connection to remove.
    if (direction) registry_.remove_connection_locked(*direction, ip, entry->port);
    return true;
  });
  if (reconnect) upkeep_.reconnect_dropped_peer(reconnect->first, reconnect->second);
  if (ban_seconds) {
    // The ban is the subject's: a client's bans the clients of that IP and
    // never the miner there.
    std::optional<std::uint32_t> expires;
    if (*ban_seconds != 0) expires = now + *ban_seconds;
    if (auto w = record_ban_locked(subject, expires); !w)
      base::log_warn(kPenaltyTarget, "[ip_score] ban of ip={} not recorded: {}", ip, w.error());
    if (expires) schedule_timed_unblock(subject, *expires, *ban_seconds);
  }
  // 10.
  if (acted)
    base::log_warn(kScoreTarget,
                   "[ip_score] penalty ip={} client_type={} subject={} infraction={} previous_score={} new_score={} "
                   "action={}",
                   ip, role_text, subject, name, old_score, s, result);
  return acted ? result : std::string(kNoAction);
}

// Wraps `score` for callers that need no result: the action text is dropped and a store error ends
// up in the log.
void Reputation::score_ip(std::string_view ip_text, std::string_view role_text, IpPenaltyReason reason,
                          std::uint32_t now) {
  auto r = score(ip_text, role_text, reason, now);
  if (!r) base::log_warn(kScoreTarget, "[ip_score] score of ip={} failed: {}", ip_text, r.error());
}

void Reputation::score_ip(std::string_view ip_text, std::string_view role_text, verify::IpPenaltyReason reason,
                          std::uint32_t now) {
  // The two enumerations carry the same stored byte values.
  score_ip(ip_text, role_text, static_cast<IpPenaltyReason>(static_cast<std::uint8_t>(reason)), now);
}

std::expected<void, std::string> Reputation::record_ban(std::string_view ip_text,
                                                        std::optional<std::uint32_t> expires) {
  std::lock_guard serial(score_lock_);
  return record_ban_locked(ip_text, expires);
}

// Expects `score_lock_` to be held, since it reads the standing ban and then decides whether to
// write.
std::expected<void, std::string> Reputation::record_ban_locked(std::string_view ip_text,
                                                               std::optional<std::uint32_t> expires) {
  auto t = tree(db_, kBlockedTree);
  if (!t) return std::unexpected(t.error());
  auto current = t->get(base::as_bytes(ip_text));
  if (!current) return std::unexpected(current.error());
  if (*current) {
    auto standing = decode_ban_record(**current);
    // A ban is never shortened. With one standing until 5000, a new one until 4000 changes
    // nothing, while one until 6000 or without expiry replaces it; a permanent ban stays. A record
    // that does not decode is overwritten.
    if (standing && (!standing->expires || (expires && *standing->expires >= *expires))) return {};
  }
  return t->insert(base::as_bytes(ip_text), encode_ban_record({expires}));
}

std::optional<BanRecord> Reputation::ban_of(std::string_view ip_text) {
  auto t = db_.tree_for_reading(base::as_bytes(kBlockedTree));
  if (!t) return std::nullopt;
  auto v = t->get(base::as_bytes(ip_text));
  if (!v || !*v) return std::nullopt;
  // An entry of any other form still reads as a ban (the tree holds nothing
  // else), a permanent one.
  if (auto b = decode_ban_record(**v)) return b;
  return BanRecord{};
}

// Compares the expiry itself, so a ban ends on time even if its timer has not yet removed the
// record; at `now` equal to the expiry it is over. The text is looked up as given, so a client's
// ban is found only under its `score_subject` form.
bool Reputation::ip_blocked(std::string_view ip_text, std::uint32_t now) {
  auto ban = ban_of(ip_text);
  return ban && (!ban->expires || *ban->expires > now);
}

std::string Reputation::block_peer_ip(std::string_view ip_text, std::string_view signature_hex) {
  if (!chain::verify_signature_raw_key(ip_text, signature_hex, owner_key_))
    return "error: Only the node owner can block a peer";
  // With no expiry given, this ban also replaces a timed one standing for the bare IP.
  if (auto r = record_ban(ip_text, std::nullopt); !r) return "error: Failed to block peer: " + r.error();
  return "blocked";
}

std::string Reputation::unblock_peer_ip(std::string_view ip_text, std::string_view signature_hex) {
  if (!chain::verify_signature_raw_key(ip_text, signature_hex, owner_key_))
    return "error: Only the node owner can unblock a peer";
  // The owner unblocks the IP for every role.
  const std::string subjects[] = {std::string(ip_text), score_subject(ip_text, "client")};
  {
    // The block releases `score_lock_` before the timers are touched. Only the ban records go: the
    // subject's score stays, and the next penalty adds to it.
    std::lock_guard serial(score_lock_);
    auto t = tree(db_, kBlockedTree);
    if (!t) return "error: Failed to unblock peer: " + t.error();
    for (const auto& subject : subjects)
      if (auto r = t->remove(base::as_bytes(subject)); !r) return "error: Failed to unblock peer: " + r.error();
  }
  std::lock_guard g(schedule_->m);
  for (const auto& subject : subjects)
    if (auto it = schedule_->unblock_timers.find(subject); it != schedule_->unblock_timers.end()) {
      // A wait that has already completed can no longer be cancelled, but its `lift_timed_ban`
      // then finds no record and returns.
      it->second->cancel();
      schedule_->unblock_timers.erase(it);
    }
  return "unblocked";
}

void Reputation::schedule_penalty_decay(const std::string& subject, std::uint8_t amount, std::uint32_t delay_s) {
  if (amount == 0) return;
  // Rounding up to a whole second lets decays due within the same second share one key and add up,
  // and does not let a decay fall due before its delay is over.
  const auto due = std::chrono::ceil<std::chrono::seconds>(SteadyClock::now()) + std::chrono::seconds(delay_s);
  std::lock_guard g(schedule_->m);
  schedule_->due[subject][SteadyClock::time_point(due)] += amount;
  arm_decay_timer_locked();
}

// Expects the caller to hold the schedule's mutex `m`. One timer serves every subject and is set
// for the earliest decay of all.
void Reputation::arm_decay_timer_locked() {
  std::optional<SteadyClock::time_point> earliest;
  // The inner maps are ordered by time, so looking at each subject's first entry is enough.
  for (const auto& [subject, entries] : schedule_->due)
    if (!entries.empty() && (!earliest || entries.begin()->first < *earliest)) earliest = entries.begin()->first;
  // A wait for the same or an earlier moment is left alone, because `apply_due_decays` arms the
  // timer again when it has run.
  if (!earliest || (schedule_->armed_for && *schedule_->armed_for <= *earliest)) return;
  schedule_->armed_for = earliest;
  // Setting a new expiry cancels the pending wait, whose handler then sees `operation_aborted` and
  // returns without touching `armed_for`.
  schedule_->decay_timer.expires_at(*earliest);
  std::weak_ptr<Schedule> weak = schedule_;
  schedule_->decay_timer.async_wait([weak](const std::error_code& ec) {
    auto sched = weak.lock();
    if (!sched || ec == asio::error::operation_aborted) return;
    {
      std::lock_guard g(sched->m);
      // The wait is over; a time left here would make later calls believe the timer is still armed
      // and skip setting it.
      sched->armed_for.reset();
    }
    Schedule::run_for_owner(sched, [](Reputation& self) { self.apply_due_decays(SteadyClock::now()); });
  });
}

std::size_t Reputation::apply_due_decays(SteadyClock::time_point now) {
  // The due amounts are moved out under `m` and applied under `score_lock_`, never holding both.
  // `score` takes `score_lock_` first and `m` second, so nesting them the other way round here
  // could deadlock.
  std::map<std::string, std::uint32_t> take;
  {
    std::lock_guard g(schedule_->m);
    for (auto it = schedule_->due.begin(); it != schedule_->due.end();) {
      auto& entries = it->second;
      while (!entries.empty() && entries.begin()->first <= now) {
        take[it->first] += entries.begin()->second;
        entries.erase(entries.begin());
      }
      // A subject with nothing left is erased, so the map holds only subjects with decays still to
      // come.
      it = entries.empty() ? schedule_->due.erase(it) : std::next(it);
    }
  }
  std::size_t changed = 0;
  {
    std::lock_guard serial(score_lock_);
    auto t = tree(db_, kScoreTree);
    if (t) {
      for (const auto& [subject, amount] : take) {
        auto v = t->get(base::as_bytes(subject));
        if (!v || !*v) continue;  // a store error ends this decay without a change
        auto rec = decode_score_record(**v);
        if (!rec) continue;
        // Stops at zero, because overlapping decays can exceed what is left: a score of 40 with 70
        // due becomes 0. The record and its time stay, so `penalty_step` still measures the gap
        // from the last penalty.
        rec->score = static_cast<std::uint8_t>(rec->score > amount ? rec->score - amount : 0);
        if (t->insert(base::as_bytes(subject), encode_score_record(*rec))) ++changed;
      }
    }
  }
  std::lock_guard g(schedule_->m);
  // A direct call may have used up the entry the timer was waiting for. Without this reset, the
  // old time would look early enough and the timer would not be set for the next decay.
  schedule_->armed_for.reset();
  schedule_->decay_timer.cancel();
  arm_decay_timer_locked();
  return changed;
}

// Counts subject and moment pairs, so penalties merged into one second count once.
std::size_t Reputation::pending_decay_entries() const {
  std::lock_guard g(schedule_->m);
  std::size_t n = 0;
  for (const auto& [subject, entries] : schedule_->due) n += entries.size();
  return n;
}

std::expected<void, std::string> Reputation::restore_timed_bans(std::uint32_t now) {
  // The bans are collected before any is handled, because `lift_timed_ban` removes records from
  // the tree being walked. The keys are whole subjects, so client bans come back under their
  // prefixed form.
  std::vector<std::pair<std::string, std::uint32_t>> timed;
  {
    auto t = tree(db_, kBlockedTree);
    if (!t) return std::unexpected(t.error());
    auto visited = t->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
      if (auto ban = decode_ban_record(v); ban && ban->expires)
        timed.emplace_back(std::string(base::as_chars(k)), *ban->expires);
      return true;
    });
    if (!visited) return std::unexpected(visited.error());
  }
  for (const auto& [ip, expires] : timed) {
    // Bans that ran out while the node was down are lifted at once; others get a timer for the
    // rest: expiry 5000 at time 4400 leaves 600 seconds.
    if (expires <= now)
      lift_timed_ban(ip, expires);
    else
      schedule_timed_unblock(ip, expires, expires - now);
  }
  return {};
}

void Reputation::lift_timed_ban(std::string_view ip_text, std::uint32_t expires) {
  std::lock_guard serial(score_lock_);
  auto t = tree(db_, kBlockedTree);
  if (!t) return;
  auto v = t->get(base::as_bytes(ip_text));
  if (!v || !*v) return;
  auto ban = decode_ban_record(**v);
  // Removes the record only if it still carries the expiry this timer was set for. A ban that has
  // since been extended or made permanent stays.
  if (ban && ban->expires == expires) (void)t->remove(base::as_bytes(ip_text));
}

void Reputation::schedule_timed_unblock(const std::string& ip, std::uint32_t expires, std::uint32_t delay_s) {
  std::lock_guard g(schedule_->m);
  auto& slot = schedule_->unblock_timers[ip];
  // Each subject has one unblock timer; a newer ban's timer takes the place of the earlier one.
  if (slot) slot->cancel();
  slot = std::make_unique<asio::steady_timer>(executor_, std::chrono::seconds(delay_s));
  std::weak_ptr<Schedule> weak = schedule_;
  slot->async_wait([weak, ip, expires](const std::error_code& ec) {
    auto sched = weak.lock();
    if (!sched || ec == asio::error::operation_aborted) return;
    Schedule::run_for_owner(sched, [ip, expires](Reputation& self) { self.lift_timed_ban(ip, expires); });
  });
}

}  // namespace tarnwickfell::peers
