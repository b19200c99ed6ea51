// SIGTERM and SIGINT reach the watcher's callback instead of ending the process.
#include "platform/stop_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnwickfell::platform {
namespace {

TEST(StopSignalWatcher, HandsStopSignalsToTheCallback) {
  std::atomic<int> last{0};
  std::atomic<int> count{0};
  {
    StopSignalWatcher watcher([&](int sig) {
      last = sig;
      ++count;
    });
    for (int sig : {SIGTERM, SIGINT}) {
      const int before = count;
      ::kill(::getpid(), sig);
      for (int i = 0; i < 300 && count == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(last, sig);
    }
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace tarnwickfell::platform
