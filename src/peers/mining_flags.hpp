// The sync lock and the mining pause over the node's flags (store::NodeFlags),
// with the pause's guard.
//
// Abstraction. The flags are sequentially consistent atomics. The
// sync lock is a spin-and-sleep lock (5 ms retries), not tied to a task and
// not re-entrant. `pause_mining` takes it (`pause_mining_until` gives up at a
// time), raises the pause, waits (10 ms
// polls) until no attempt runs and sets `Syncing`; the guard it returns
// owes the release: `Normal`, then pause 0, then lock 0, in that order.
//
// Contract. The guard releases exactly once, on every exit path of its
// holder (destruction included); a guard that did not pause (state 2) or
// was released (state 0) changes nothing.
#pragma once
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>

#include "store/node_flags.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::peers {

using store::NodeMode;

// The node's one set of flags, owned by the composition root (store::NodeFlags).
using MiningFlags = store::NodeFlags;

class MiningPauseGuard {
 public:
  // A holder that did not pause: nothing to release.
  static MiningPauseGuard not_paused(MiningFlags& flags) { return MiningPauseGuard(flags, 2); }
  // Holds the pause that the caller has just taken.
  static MiningPauseGuard holding(MiningFlags& flags) { return MiningPauseGuard(flags, 1); }
  MiningPauseGuard(MiningPauseGuard&& o) noexcept : flags_(o.flags_), state_(o.state_) { o.state_ = 0; }
  MiningPauseGuard& operator=(MiningPauseGuard&&) = delete;
  MiningPauseGuard(const MiningPauseGuard&) = delete;
  ~MiningPauseGuard() { release(); }

  void release();
  std::uint8_t state() const { return state_; }

 private:
  MiningPauseGuard(MiningFlags& flags, std::uint8_t state) : flags_(&flags), state_(state) {}
  MiningFlags* flags_;
  std::uint8_t state_;
};

asio::awaitable<void> acquire_sync_lock(MiningFlags& flags);
asio::awaitable<void> wait_mining_idle(MiningFlags& flags);
// Returns holding the sync lock, with mining paused and idle.
asio::awaitable<MiningPauseGuard> pause_mining(MiningFlags& flags);
// The same, unless the sync lock stays held by another until `until`: then
// none, and nothing changed.
asio::awaitable<std::optional<MiningPauseGuard>> pause_mining_until(MiningFlags& flags,
                                                                    std::chrono::steady_clock::time_point until);

}  // namespace tarnwickfell::peers
