// When this node last saw each member of the network active, kept in the
// chain database so that a restart remembers it; the snapshot majority counts
// only the members seen within a window.
//
// Abstraction. A member is seen when this node holds a ready link with it,
// when this node saves a block it mined (at the block's time, never later
// than now), and when this node stores a monitor action that it signed or
// that is about it (at the action's time, never later than now). A member this node never saw counts as seen when it
// joined, or at this node's first start when that came later, so that a new
// or restarted node does not take the whole map for offline. A member counts
// as active while its last sighting lies within the window of now: members
// that went away stop blocking snapshots once the window has passed, while a
// partition shorter than the window leaves every member of the other side
// counted on both sides.
//
// Layout. Tree "member_seen" of the chain database: key = the member's
// address text, value = Unix seconds as u64 little-endian. The key
// "first_start" (no address is that short) holds the node's first start in
// the same form, written once.
//
// Contract.
// - One mutex guards the table in memory, a leaf: the network map's lock is
//   never taken while it is held. Notes touch only memory and may come from
//   any thread, I/O threads included.
// - `flush` writes what changed, each member at most once per
//   kWriteInterval, and blocks on the store: the saving thread or a pool
//   calls it, never an I/O thread.
// - Only members of the network map are kept, so the tree is bounded by the
//   map's size.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/kv.hpp"

namespace tarnwickfell::peers {

class NetworkMap;  // network_map.hpp (whose save state feeds the sightings)

inline constexpr std::string_view kMemberSeenTree = "member_seen";

// Whether a member last seen at `last_seen` still counts as active at `now`.
inline bool seen_within(std::uint64_t last_seen, std::uint64_t now, std::uint64_t window) {
  return now <= last_seen || now - last_seen <= window;
}

class MemberSightings {
 public:
  static constexpr std::uint64_t kWriteInterval = 60;
  // The wall clock in Unix seconds, which the node's notes and counts use.
  static std::uint64_t now();

  // Reads the tree back; the first start is written now when the tree has
  // none. A store that cannot be read or written leaves the table in memory
  // only (logged).
  MemberSightings(store::Store db, const NetworkMap& map, std::uint64_t window_seconds, std::uint64_t now);

  // `address` was seen at `at` (Unix seconds; later than `now` counts as now).
  void note_seen(std::string_view address, std::uint64_t at, std::uint64_t now);
  // Writes every sighting not yet stored whose member was last written at
  // least kWriteInterval ago.
  void flush(std::uint64_t now);

  // The member's last sighting by the rule above (joined_at in milliseconds).
  std::uint64_t last_seen(std::string_view address, std::uint64_t joined_at_ms, std::uint64_t now) const;
  bool active(std::string_view address, std::uint64_t joined_at_ms, std::uint64_t now) const {
    return seen_within(last_seen(address, joined_at_ms, now), now, window_);
  }
  std::uint64_t first_start() const { return first_start_; }
  std::uint64_t window() const { return window_; }

 private:
  struct Sighting {
    std::uint64_t seen = 0;
    std::uint64_t written_at = 0;  // when this entry was last stored (0: never)
    bool dirty = false;
  };
  std::optional<store::Tree> tree_;
  const NetworkMap& map_;
  std::uint64_t window_;
  std::uint64_t first_start_ = 0;
  mutable std::mutex lock_;
  std::map<std::string, Sighting, std::less<>> seen_;
};

}  // namespace tarnwickfell::peers
