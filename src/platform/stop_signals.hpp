// The stop control of a process: SIGTERM (what the service manager sends) and
// SIGINT (Ctrl-C on a console) delivered to one watcher thread.
//
// Constructing a watcher blocks both signals in the calling thread, so it
// must be constructed before the process starts any other thread (threads
// inherit the mask); every signal that arrives afterwards is handed to the
// callback on the watcher's own thread. Destruction stops the thread and
// restores the signal mask it found.
#pragma once
#include <csignal>
#include <functional>
#include <thread>

namespace tarnwickfell::platform {

class StopSignalWatcher {
 public:
  using Callback = std::function<void(int signal_number)>;
  explicit StopSignalWatcher(Callback on_signal);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  sigset_t previous_mask_;
  std::jthread thread_;
};

}  // namespace tarnwickfell::platform
