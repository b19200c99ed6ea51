// The stop control of a process: SIGTERM and SIGINT taken by one thread with
// sigtimedwait, so no work happens inside a signal handler.
#include "platform/stop_signals.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tarnwickfell::platform {

namespace {
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

StopSignalWatcher::StopSignalWatcher(Callback on_signal) {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  thread_ = std::jthread([set, on_signal = std::move(on_signal)](std::stop_token stop) {
    // Short waits so the destructor is never held up for long.
    const timespec wait{0, 100'000'000};
    while (!stop.stop_requested()) {
      const int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig > 0) on_signal(sig);
    }
  });
}

StopSignalWatcher::~StopSignalWatcher() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace tarnwickfell::platform
