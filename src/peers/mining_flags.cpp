// The mining pause and the sync lock: spin-and-sleep waits on the
// node's flags and the guard's ordered release.
#include "peers/mining_flags.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace tarnwickfell::peers {
namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

void MiningPauseGuard::release() {
  if (state_ != 1) return;
  flags_->set_mode(NodeMode::Normal);
  flags_->mining_paused.store(false);
  flags_->sync_lock.store(false);
  state_ = 0;
}

namespace {

// Takes the sync lock; false when another still holds it at `until`.
asio::awaitable<bool> acquire_sync_lock_until(MiningFlags& flags,
                                              std::optional<std::chrono::steady_clock::time_point> until) {
  for (;;) {
    bool expected = false;
    if (flags.sync_lock.compare_exchange_strong(expected, true)) co_return true;
    if (until && std::chrono::steady_clock::now() >= *until) co_return false;
    co_await sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

asio::awaitable<void> acquire_sync_lock(MiningFlags& flags) {
  (void)co_await acquire_sync_lock_until(flags, std::nullopt);
}

asio::awaitable<void> wait_mining_idle(MiningFlags& flags) {
  while (flags.mining_attempt_active.load()) co_await sleep_for(std::chrono::milliseconds(10));
}

namespace {

// The pause, the sync lock just taken.
asio::awaitable<MiningPauseGuard> pause_holding_lock(MiningFlags& flags) {
  // From here the guard owes the release, whatever happens while waiting.
  MiningPauseGuard guard = MiningPauseGuard::holding(flags);
  flags.mining_paused.store(true);
  co_await wait_mining_idle(flags);
  flags.set_mode(NodeMode::Syncing);
  co_return std::move(guard);
}

}  // namespace

asio::awaitable<MiningPauseGuard> pause_mining(MiningFlags& flags) {
  co_await acquire_sync_lock(flags);
  co_return co_await pause_holding_lock(flags);
}

asio::awaitable<std::optional<MiningPauseGuard>> pause_mining_until(MiningFlags& flags,
                                                                    std::chrono::steady_clock::time_point until) {
  if (!co_await acquire_sync_lock_until(flags, until)) co_return std::nullopt;
  MiningPauseGuard guard = co_await pause_holding_lock(flags);
  co_return std::optional<MiningPauseGuard>(std::move(guard));
}

}  // namespace tarnwickfell::peers
