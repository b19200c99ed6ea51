// The miner's waits: a sleep that ends early when the node stops, so the
// loop's fixed polling intervals never delay a shutdown; and the lowering of
// the busy flag when a miner's routine ends.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "store/node_flags.hpp"

namespace tarnwickfell::mining {

class Pause {
 public:
  explicit Pause(std::stop_token stop) : stop_(std::move(stop)) {}
  // Sleeps `duration`; false (at once) when the stop was requested.
  template <class Rep, class Period>
  bool operator()(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, stop_, duration, [] { return false; });
    return !stop_.stop_requested();
  }

 private:
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
};

// Lowers `mining_attempt_active` when the miner's routine ends, on every path.
struct LowerOnExit {
  store::NodeFlags& flags;
  ~LowerOnExit() { flags.mining_attempt_active.store(false); }
};

}  // namespace tarnwickfell::mining
