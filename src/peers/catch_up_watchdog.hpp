// The bound of a catch-up from one peer, which nothing the peer does
// stretches: at its deadline, or when the chain took no block for `stall`
// while catching up, the watchdog ends the peer's connection.
//
// Abstraction. Ending the connection fails every request still waiting on
// it (the catch-up's too), so the holder of the sync lock unwinds at once
// and gives the lock and the mining pause back; no task is cancelled and no
// frame is destroyed under a running wait. One timer, re-armed at most every
// second; its handler holds only shared state, so it may outlive the
// watchdog (it then does nothing).
//
// Contract. The state's mutex is a leaf; `height` is read under it and must
// not block (one read of the chain's height key).
#pragma once
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "peers/registry.hpp"

namespace tarnwickfell::peers {

class CatchUpWatchdog {
 public:
  // `what` opens the warning logged under `log_target` when the bound ends the connection.
  CatchUpWatchdog(asio::any_io_executor executor, ConnectionRegistry& registry, std::function<std::uint32_t()> height,
                  std::string what, std::string log_target, std::string address, const protocol::SharedStream& stream,
                  std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stall);
  ~CatchUpWatchdog();
  CatchUpWatchdog(const CatchUpWatchdog&) = delete;
  CatchUpWatchdog& operator=(const CatchUpWatchdog&) = delete;

  // The catch-up begins at `height`: from here a stall ends it too.
  void catching_up(std::uint32_t height);
  void caught_up();
  void disarm();
  // Whether the bound ended the connection.
  bool expired() const;
  // Whether the peer's stream carried any byte to this node since the
  // catch-up began: a catch-up that ended at its bound with no block is held
  // against the peer only then (it answered, and what it answered served no
  // block); a stream that simply stopped (a cut, a crash) shows nothing.
  bool peer_sent_bytes() const;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tarnwickfell::peers
