// Repeated warnings of one kind, written at most once per interval: a peer
// that makes the node warn on every frame must not rotate the log away.
//
// Contract. `admit` says whether the line of this moment is written; when it
// is, it also says how many lines of the kind were left out since the last
// written one, so the written line can carry the count. Safe from any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tarnwickfell::rpc {

class WarningGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WarningGate(Clock::duration interval) : interval_(interval) {}

  // None: leave the line out (it is counted). Otherwise the count of lines
  // left out before it.
  std::optional<std::uint64_t> admit(Clock::time_point now);

 private:
  std::mutex m_;
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::uint64_t left_out_ = 0;
};

}  // namespace tarnwickfell::rpc
