// The deadline and stall bound of a catch-up from one peer.
#include "peers/catch_up_watchdog.hpp"

#include <asio/steady_timer.hpp>
#include <mutex>

#include "base/log.hpp"

namespace tarnwickfell::peers {

// Ends a peer's connection when a catch-up passes its deadline or its block height stands still
// too long. The watchdog and its timer handler share one State: the public methods set flags in it
// under its mutex, and the handler reads them on each tick, then either arms the next tick or
// marks the state expired and shuts the stream down. The stall check runs only between
// catching_up() and caught_up(), while the deadline holds until disarm().
struct CatchUpWatchdog::State {
  State(asio::any_io_executor executor, ConnectionRegistry& r, std::function<std::uint32_t()> h, std::string w,
        std::string t, std::string a, const protocol::SharedStream& st, std::chrono::steady_clock::time_point d,
        std::chrono::milliseconds sl)
      : registry(r), height(std::move(h)), what(std::move(w)), target(std::move(t)), address(std::move(a)),
        stream(st), deadline(d), stall(sl), timer(std::move(executor)) {}
  ConnectionRegistry& registry;
  const std::function<std::uint32_t()> height;
  const std::string what, target, address;
  // Weak, so that a pending tick never keeps a closed connection's stream alive; each use must
  // lock it and cope with null.
  const std::weak_ptr<protocol::PeerStream> stream;
  const std::chrono::steady_clock::time_point deadline;
  const std::chrono::milliseconds stall;
  std::mutex m;  // a leaf; guards the fields below and the timer
  asio::steady_timer timer;
  bool done = false;
  bool expired = false;
  bool catching = false;
  std::uint32_t seen_height = 0;
  std::chrono::steady_clock::time_point last_progress{};
  std::uint64_t bytes_at_start = 0;  // the stream's bytes read when the catch-up began
  bool sent_before_end = false;      // bytes came before the bound ended the connection
};

CatchUpWatchdog::CatchUpWatchdog(asio::any_io_executor executor, ConnectionRegistry& registry,
                                 std::function<std::uint32_t()> height, std::string what, std::string log_target,
                                 std::string address, const protocol::SharedStream& stream,
                                 std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds stall)
    : state_(std::make_shared<State>(std::move(executor), registry, std::move(height), std::move(what),
                                     std::move(log_target), std::move(address), stream, deadline, stall)) {
  // The handler may run on another thread as soon as the timer is armed, and arm() expects the
  // mutex to be held.
  std::lock_guard g(state_->m);
  arm(state_);
}

CatchUpWatchdog::~CatchUpWatchdog() { disarm(); }

void CatchUpWatchdog::catching_up(std::uint32_t height) {
  std::lock_guard g(state_->m);
  state_->catching = true;
  state_->seen_height = height;
  state_->last_progress = std::chrono::steady_clock::now();
  if (auto stream = state_->stream.lock()) state_->bytes_at_start = stream->bytes_read();
}

void CatchUpWatchdog::caught_up() {
  std::lock_guard g(state_->m);
  state_->catching = false;
}

void CatchUpWatchdog::disarm() {
  std::lock_guard g(state_->m);
  state_->done = true;
  state_->timer.cancel();
}

bool CatchUpWatchdog::expired() const {
  std::lock_guard g(state_->m);
  return state_->expired;
}

bool CatchUpWatchdog::peer_sent_bytes() const {
  std::lock_guard g(state_->m);
  // The connection's last handle may be gone once the bound ended it.
  auto stream = state_->stream.lock();
  return state_->sent_before_end || (stream && stream->bytes_read() > state_->bytes_at_start);
}

// Caller holds the state's mutex.
void CatchUpWatchdog::arm(const std::shared_ptr<State>& st) {
  // Ticks come at most a second apart, but never later than the deadline: with 400 ms left the
  // timer fires after 400 ms, not after a full second.
  st->timer.expires_at(std::min(st->deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  st->timer.async_wait([st](const std::error_code& ec) {
    if (ec) return;
    const auto now = std::chrono::steady_clock::now();
    std::string why;
    {
      std::lock_guard g(st->m);
      // Cancelling cannot recall a handler already queued with a success code, so disarm() also
      // sets done, and such a handler stops here.
      if (st->done) return;
      if (now >= st->deadline) {
        why = "ran past its deadline";
      } else if (st->catching) {
        const std::uint32_t h = st->height ? st->height() : 0;
        // Any change of height counts as progress, a drop included. Since this is looked at only
        // on ticks, a stall is noticed up to about a second after its bound.
        if (h != st->seen_height) {
          st->seen_height = h;
          st->last_progress = now;
        } else if (now - st->last_progress >= st->stall) {
          why = "took no block from the peer for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(st->stall).count()) + " s";
        }
      }
      if (why.empty()) {
        arm(st);
        return;
      }
      st->expired = true;
      // Must be read before the shutdown below, after which the last handle may go and the count
      // with it; peer_sent_bytes() then relies on this saved answer.
      if (auto stream = st->stream.lock()) st->sent_before_end = stream->bytes_read() > st->bytes_at_start;
    }
    base::log_warn(st->target, "{} {}; ending the connection: peer={}", st->what, why, st->address);
    // Runs after the mutex is released, because the state's mutex is a leaf and the registry and
    // stream calls must not be made under it.
    if (auto stream = st->stream.lock()) {
      st->registry.remove_peer_connections(stream);
      stream->shutdown_both();
    }
  });
}

}  // namespace tarnwickfell::peers
