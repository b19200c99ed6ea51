// The lock that a block's save and a block's undo hold for the whole of their
// work, with the count of those writes.
//
// A save marks its mempool rows processed before its database unit commits,
// and an undo puts rows back while it unwinds the chain: in between, a reader
// that asks the mempool and then the chain can find a transaction in neither,
// or in both. A submission's check is such a reader. It does not take the
// lock, or a stream of submissions would hold the saves back: it reads
// between two looks at the count instead (settled, unchanged_since) and reads
// again when a write ran meanwhile. A writer never waits for a reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarnwickfell::store {

class SaveLock {
 public:
  // BasicLockable, for std::unique_lock: the count is odd while it is held.
  void lock();
  void unlock();

  // The count once no write runs (even), after waiting for a running one to
  // end; after `limit` the count as it stands (odd), so that a reader never
  // hangs on a write that does not end.
  std::uint64_t settled(std::chrono::milliseconds limit) const;
  // No write began or ended since `settled` gave `count`.
  bool unchanged_since(std::uint64_t count) const;
  // The readers waiting in settled() now.
  std::size_t readers_waiting() const;

 private:
  std::mutex writer_;
  mutable std::mutex state_;
  mutable std::condition_variable ended_;
  std::uint64_t writes_ = 0;         // guarded by state_
  mutable std::size_t waiting_ = 0;  // guarded by state_
};

}  // namespace tarnwickfell::store
