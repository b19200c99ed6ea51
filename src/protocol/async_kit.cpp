// The async mutex with timed acquire and the task set; the channel and the
// blocking pool are templates in the header.
#include "protocol/async_kit.hpp"

namespace tarnwickfell::protocol {

auto AsyncMutex::async_acquire(std::optional<Duration> timeout) {
  auto state = state_;
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [state, timeout](auto handler) {
        auto ex = asio::get_associated_executor(handler, state->executor);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [shared, ex](std::optional<bool> v) {
          asio::post(ex, [shared, ok = v.value_or(false)]() mutable { (*shared)(ok); });
        };
        std::unique_lock g(state->m);
        if (!state->locked) {
          state->locked = true;
          g.unlock();
          finish(true);
          return;
        }
        if (timeout && *timeout <= Duration::zero()) {
          g.unlock();
          finish(false);
          return;
        }
        auto w = std::make_shared<detail::Waiter<bool>>();
        w->complete = finish;
        state->waiters.push_back(w);
        if (timeout) detail::arm_deadline(state, w, *timeout);
      },
      asio::use_awaitable);
}

asio::awaitable<std::optional<AsyncMutexGuard>> AsyncMutex::lock(std::optional<Duration> timeout) {
  if (auto g = try_lock()) co_return std::move(g);
  const bool acquired = co_await async_acquire(timeout);
  if (!acquired) co_return std::nullopt;
  co_return guard();
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  std::lock_guard g(state_->m);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return guard();
}

void AsyncMutex::release(void* raw) {
  auto* state = static_cast<State*>(raw);
  std::shared_ptr<detail::Waiter<bool>> next;
  {
    std::lock_guard g(state->m);
    while (!state->waiters.empty() && !next) {
      auto front = state->waiters.front();
      state->waiters.pop_front();
      if (!front->done) next = front;
    }
    if (!next) {
      state->locked = false;
      return;
    }
    next->done = true;
    if (next->timer) next->timer->cancel();
  }
  next->complete(true);  // the lock passes straight to the next waiter
}

bool TaskSet::spawn(std::function<asio::awaitable<void>()> task, std::function<void()> stopper) {
  auto entry = std::make_shared<Entry>();
  entry->stopper = std::move(stopper);
  {
    std::lock_guard g(inner_->m);
    if (inner_->stopped) return false;
    entry->place = inner_->entries.insert(inner_->entries.end(), entry);
  }
  auto runner = [](std::function<asio::awaitable<void>()> t) -> asio::awaitable<void> { co_await t(); };
  std::weak_ptr<Inner> weak = inner_;
  asio::co_spawn(inner_->executor, runner(std::move(task)),
                 ([weak, entry](std::exception_ptr) {
                   if (auto inner = weak.lock()) {
                     std::lock_guard g(inner->m);
                     inner->entries.erase(entry->place);
                   }
                 }));
  return true;
}

void TaskSet::stop() {
  std::list<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard g(inner_->m);
    inner_->stopped = true;
    entries = inner_->entries;
  }
  for (auto& e : entries) {
    if (e->stopper) asio::post(inner_->executor, [e] { e->stopper(); });
  }
}

std::size_t TaskSet::running() const {
  std::lock_guard g(inner_->m);
  return inner_->entries.size();
}

}  // namespace tarnwickfell::protocol
