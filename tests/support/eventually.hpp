// Waiting on a condition in tests: polled, within a limit, never a fixed sleep.
#pragma once
#include <chrono>
#include <thread>

namespace tarnwickfell::test {

// Polls f every `poll` (20 ms unless given) until it holds or the limit passes.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(poll);
  }
  return f();
}

}  // namespace tarnwickfell::test
