// The members' last sightings: the table in memory, its tree in the chain
// database, and the rule that tells an active member from one gone away.
#include "peers/member_sightings.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "peers/network_map.hpp"

namespace tarnwickfell::peers {
namespace {

// Tracks when each member was last seen, in a table that is loaded from the store at construction
// and written back in batches. note_seen() changes only memory and marks the entry dirty; flush()
// copies the due entries under the mutex, writes them without it, then locks again to mark them
// written. last_seen() combines the table with the join time and this node's first start.
constexpr std::string_view kTarget = "tarnwickfell::peers::member_sightings";
constexpr std::string_view kFirstStartKey = "first_start";

base::Bytes seconds_value(std::uint64_t seconds) {
  base::Bytes out;
  base::ByteWriter(out).put_le(seconds);
  return out;
}

std::optional<std::uint64_t> read_seconds(base::ByteView value) {
  if (value.size() != sizeof(std::uint64_t)) return std::nullopt;
  return base::load_le<std::uint64_t>(value.data());
}

}  // namespace

std::uint64_t MemberSightings::now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

MemberSightings::MemberSightings(store::Store db, const NetworkMap& map, std::uint64_t window_seconds,
                                 std::uint64_t now)
    : map_(map), window_(window_seconds), first_start_(now) {
  auto tree = db.open_tree(kMemberSeenTree);
  if (!tree) {
    base::log_warn(kTarget, "[member_sightings] cannot open the sightings: {}", tree.error());
    // Leaves tree_ empty, which turns flush() into a no-op while notes and counts go on working in
    // memory.
    return;
  }
  tree_ = std::move(*tree);
  bool first_start_stored = false;
  auto read = tree_->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    const auto seconds = read_seconds(value);
    if (!seconds) return true;  // not ours: passed over, and replaced once the member is seen
    const std::string_view name = base::as_chars(key);
    if (name == kFirstStartKey) {
      first_start_ = *seconds;
      first_start_stored = true;
    } else {
      // Loading counts as a write at now, so a member seen right after a restart is first stored
      // again kWriteInterval later.
      seen_[std::string(name)] = Sighting{*seconds, now, false};
    }
    return true;
  });
  if (!read) base::log_warn(kTarget, "[member_sightings] cannot read the sightings: {}", read.error());
  if (!first_start_stored) {
    if (auto r = tree_->insert(base::as_bytes(kFirstStartKey), seconds_value(first_start_)); !r)
      base::log_warn(kTarget, "[member_sightings] cannot store the first start: {}", r.error());
  }
}

void MemberSightings::note_seen(std::string_view address, std::uint64_t at, std::uint64_t now) {
  // Only members: the table stays as small as the map.
  if (!map_.summary_of(address)) return;
  // A time ahead of the clock would otherwise keep the member active for longer than the window.
  at = std::min(at, now);
  std::lock_guard g(lock_);
  auto it = seen_.find(address);
  if (it == seen_.end()) it = seen_.emplace(std::string(address), Sighting{}).first;
  // Sightings only move forward; an older or equal one causes no write.
  if (at <= it->second.seen) return;
  it->second.seen = at;
  it->second.dirty = true;
}

void MemberSightings::flush(std::uint64_t now) {
  if (!tree_) return;
  std::vector<std::pair<std::string, std::uint64_t>> due;
  {
    std::lock_guard g(lock_);
    // An entry is due if it was never written, if the clock went back behind its last write (where
    // the unsigned subtraction would wrap), or once the interval has passed: written at 1000, it
    // waits at 1059 and goes at 1060.
    for (const auto& [address, s] : seen_)
      if (s.dirty && (s.written_at == 0 || now < s.written_at || now - s.written_at >= kWriteInterval))
        due.emplace_back(address, s.seen);
  }
  if (due.empty()) return;
  store::WriteBatch batch;
  for (const auto& [address, seen] : due) batch.insert(*tree_, base::as_bytes(address), seconds_value(seen));
  if (auto r = tree_->store().apply(batch); !r) {
    base::log_warn(kTarget, "[member_sightings] cannot store {} sightings: {}", due.size(), r.error());
    // The entries are still dirty with their old written_at, so the next flush tries them again.
    return;
  }
  std::lock_guard g(lock_);
  for (const auto& [address, seen] : due) {
    auto it = seen_.find(address);
    if (it == seen_.end()) continue;
    it->second.written_at = now;
    // A later sighting noted meanwhile is still to be written.
    it->second.dirty = it->second.seen != seen;
  }
}

std::uint64_t MemberSightings::last_seen(std::string_view address, std::uint64_t joined_at_ms,
                                         std::uint64_t now) const {
  // The join time is cut to seconds, capped at now and raised to the first start. With a first
  // start of 1000, a join at 900000 ms and now at 5000 this gives 1000; a noted sighting at 4000
  // then lifts it to 4000. first_start_ needs no lock, as only the constructor sets it.
  std::uint64_t seen = std::max(first_start_, std::min(joined_at_ms / 1000, now));
  std::lock_guard g(lock_);
  if (auto it = seen_.find(address); it != seen_.end()) seen = std::max(seen, it->second.seen);
  return seen;
}

}  // namespace tarnwickfell::peers
