// Waiting on a condition in tests: polled, within a limit, never a fixed sleep.
#pragma once
#include <chrono>
#include <thread>

namespace tarnwickfell::test {

// Polls f every 20 ms until it holds or the limit passes.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

}  // namespace tarnwickfell::test
