// The wait for the miner to go idle, which the sync runs before it changes
// the chain.
#include "store/node_flags.hpp"

#include <thread>

namespace tarnwickfell::store {

bool NodeFlags::wait_mining_idle(std::chrono::milliseconds deadline, std::stop_token stop) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (mining_attempt_active.load()) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarnwickfell::store
