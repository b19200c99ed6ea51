/*
 * Lets one writer run at a time and keeps, under a second mutex, a count that readers compare to
 * notice writes without taking the writers' lock.
 */
#include "store/save_lock.hpp"

namespace tarnwickfell::store {

void SaveLock::lock() {
  // Taken before counting, as two writers counted at once would look idle.
  writer_.lock();
  std::lock_guard state(state_);
  ++writes_;
}

void SaveLock::unlock() {
  {
    std::lock_guard state(state_);
    ++writes_;
  }
  ended_.notify_all();
  writer_.unlock();
}

std::uint64_t SaveLock::settled(std::chrono::milliseconds limit) const {
  std::unique_lock state(state_);
  if (writes_ % 2 == 0) return writes_;
  ++waiting_;
  ended_.wait_for(state, limit, [&] { return writes_ % 2 == 0; });
  --waiting_;
  return writes_;
}

bool SaveLock::unchanged_since(std::uint64_t count) const {
  std::lock_guard state(state_);
  return writes_ == count;
}

std::size_t SaveLock::readers_waiting() const {
  std::lock_guard state(state_);
  return waiting_;
}

}  // namespace tarnwickfell::store
