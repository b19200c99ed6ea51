// The async building blocks of the network layers: a mutex with timed
// acquire, a bounded channel with timed receive, a task set that stops its
// tasks, and the bounded pool on which coroutines await blocking calls.
//
// Abstraction. Everything here is an Asio awaitable on the caller's executor.
// Waiting never blocks a thread: a waiter parks a completion handler and is
// resumed through its own executor.
//
// Contract.
// - AsyncMutex: FIFO; `lock(timeout)` gives a guard or none when the time ran
//   out; `try_lock` never waits. Safe from any thread. The guard unlocks on
//   destruction (or `unlock()`), from any thread.
// - BoundedChannel<T>: at most `capacity` items; `try_send` refuses when full
//   or closed; `receive(timeout)` gives the next item, or none when the time
//   ran out or the channel is closed and empty. One receiver at a time.
// - TaskSet: `spawn` starts a coroutine with the stopper that ends it (a
//   connection's stopper shuts its socket down, a listener's closes it);
//   `stop` runs the stopper of every task still running, on the set's
//   executor, and refuses new tasks. (Per-operation cancellation slots are
//   not used: bound to co_spawn they crash Asio 1.22 under load.)
// - BlockingPool: a fixed number of threads; `run_blocking(pool, f)` runs f
//   there and resumes the caller on its executor with f's result;
//   `run_blocking_resuming_there` resumes it on the pool thread instead.
// Lock order: these primitives hold their internal std::mutex only for
// bookkeeping, never while a handler runs.
#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tarnwickfell::protocol {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

namespace detail {

// A parked waiter: completes exactly once, with a value or with a time-out.
template <class Value>
struct Waiter {
  std::function<void(std::optional<Value>)> complete;
  std::unique_ptr<asio::steady_timer> timer;
  bool done = false;
};

// Ends a parked waiter with nothing when `timeout` passes first.
template <class Value, class StatePtr>
void arm_deadline(const StatePtr& state, const std::shared_ptr<Waiter<Value>>& w, Duration timeout) {
  w->timer = std::make_unique<asio::steady_timer>(state->executor, timeout);
  w->timer->async_wait([state, w](const std::error_code&) {
    {
      std::lock_guard g(state->m);
      if (w->done) return;
      w->done = true;
      std::erase(state->waiters, w);
    }
    w->complete(std::nullopt);
  });
}

}  // namespace detail

class AsyncMutex;

class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  explicit AsyncMutexGuard(std::shared_ptr<void> state, void (*release)(void*))
      : state_(std::move(state)), release_(release) {}
  AsyncMutexGuard(AsyncMutexGuard&& o) noexcept : state_(std::move(o.state_)), release_(o.release_) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& o) noexcept {
    if (this != &o) {
      unlock();
      state_ = std::move(o.state_);
      release_ = o.release_;
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }
  void unlock() {
    if (state_) release_(state_.get());
    state_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<void> state_;
  void (*release_)(void*) = nullptr;
};

class AsyncMutex {
 public:
  explicit AsyncMutex(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

  // Waits at most `timeout` (no limit when none).
  asio::awaitable<std::optional<AsyncMutexGuard>> lock(std::optional<Duration> timeout = std::nullopt);
  std::optional<AsyncMutexGuard> try_lock();

 private:
  auto async_acquire(std::optional<Duration> timeout);
  struct State {
    explicit State(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    std::mutex m;
    bool locked = false;
    std::list<std::shared_ptr<detail::Waiter<bool>>> waiters;
  };
  static void release(void* state);
  AsyncMutexGuard guard() { return AsyncMutexGuard(state_, &AsyncMutex::release); }
  std::shared_ptr<State> state_;
};

template <class T>
class BoundedChannel {
 public:
  BoundedChannel(asio::any_io_executor executor, std::size_t capacity)
      : state_(std::make_shared<State>(std::move(executor), capacity)) {}

  bool try_send(T item) {
    std::shared_ptr<detail::Waiter<T>> w;
    {
      std::lock_guard g(state_->m);
      if (state_->closed) return false;
      while (!state_->waiters.empty() && !w) {
        auto front = state_->waiters.front();
        state_->waiters.pop_front();
        if (!front->done) w = front;
      }
      if (!w) {
        if (state_->items.size() >= state_->capacity) return false;
        state_->items.push_back(std::move(item));
        return true;
      }
      w->done = true;
      if (w->timer) w->timer->cancel();
    }
    w->complete(std::move(item));
    return true;
  }

  void close() {
    std::deque<std::shared_ptr<detail::Waiter<T>>> waiting;
    {
      std::lock_guard g(state_->m);
      state_->closed = true;
      waiting.swap(state_->waiters);
      for (auto& w : waiting) {
        if (w->timer) w->timer->cancel();
      }
    }
    for (auto& w : waiting) {
      if (!w->done) {
        w->done = true;
        w->complete(std::nullopt);
      }
    }
  }

  std::size_t size() const {
    std::lock_guard g(state_->m);
    return state_->items.size();
  }
  bool closed() const {
    std::lock_guard g(state_->m);
    return state_->closed;
  }

  asio::awaitable<std::optional<T>> receive(std::optional<Duration> timeout = std::nullopt) {
    co_return co_await async_receive(timeout);
  }

  // The initiation lives outside any coroutine body (g++ 12 mishandles
  // capturing temporaries inside co_await expressions).
  auto async_receive(std::optional<Duration> timeout) {
    auto state = state_;
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [state, timeout](auto handler) {
          auto ex = asio::get_associated_executor(handler, state->executor);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto finish = [shared, ex](std::optional<T> v) {
            asio::post(ex, [shared, v = std::move(v)]() mutable { (*shared)(std::move(v)); });
          };
          std::unique_lock g(state->m);
          if (!state->items.empty()) {
            T item = std::move(state->items.front());
            state->items.pop_front();
            g.unlock();
            finish(std::move(item));
            return;
          }
          if (state->closed || (timeout && *timeout <= Duration::zero())) {
            g.unlock();
            finish(std::nullopt);
            return;
          }
          auto w = std::make_shared<detail::Waiter<T>>();
          w->complete = finish;
          state->waiters.push_back(w);
          if (timeout) detail::arm_deadline(state, w, *timeout);
        },
        asio::use_awaitable);
  }

 private:
  struct State {
    State(asio::any_io_executor e, std::size_t c) : executor(std::move(e)), capacity(c) {}
    asio::any_io_executor executor;
    std::size_t capacity;
    mutable std::mutex m;
    bool closed = false;
    std::deque<T> items;
    std::deque<std::shared_ptr<detail::Waiter<T>>> waiters;
  };
  std::shared_ptr<State> state_;
};

class TaskSet {
 public:
  explicit TaskSet(asio::any_io_executor executor) : inner_(std::make_shared<Inner>(std::move(executor))) {}
  ~TaskSet() { stop(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts the task; false (the task is dropped) after stop().
  bool spawn(std::function<asio::awaitable<void>()> task, std::function<void()> stopper = {});
  // Cancels every running task; new spawns are refused.
  void stop();
  std::size_t running() const;
  const asio::any_io_executor& executor() const { return inner_->executor; }

 private:
  struct Entry {
    std::function<void()> stopper;
    std::list<std::shared_ptr<Entry>>::iterator place;  // in Inner::entries, for an O(1) removal
  };
  struct Inner {
    explicit Inner(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    mutable std::mutex m;
    bool stopped = false;
    std::list<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<Inner> inner_;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }
  asio::thread_pool& pool() { return pool_; }

 private:
  asio::thread_pool pool_;
};

namespace detail {

template <class F>
auto async_run_blocking(BlockingPool& pool, asio::any_io_executor ex, F f) {
  using R = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [&pool, ex](auto handler, F fn) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(pool.pool(), [ex, shared, fn = std::move(fn)]() mutable {
          R result = fn();
          asio::post(ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(f));
}

// Set on a pool thread while it runs a coroutine it resumed, until that
// coroutine first waits.
inline thread_local bool g_resumed_on_pool = false;

template <class F>
auto async_run_blocking_resuming_there(BlockingPool& pool, F f) {
  using R = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [&pool](auto handler, F fn) {
        asio::post(pool.pool(), [handler = std::move(handler), fn = std::move(fn)]() mutable {
          R result = fn();
          g_resumed_on_pool = true;
          std::move(handler)(std::move(result));
          g_resumed_on_pool = false;
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace detail

// Runs f on the pool and resumes the awaiting coroutine on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(BlockingPool& pool, F f) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await detail::async_run_blocking(pool, ex, std::move(f));
}

// Runs f on the pool and resumes the awaiting coroutine right there, on the
// pool thread, with f's result: one hand-off instead of two, and what the
// caller does next is not added to the I/O threads' work. For a caller whose
// next steps never block and soon await an operation of its executor (whose
// completion resumes it on the executor's threads as usual); its executor
// stays the same throughout.
//
// Until it first waits, such a caller must not race operations against each
// other (awaitable operators, parallel groups): their parts start through
// the executor, and one may finish and cancel another before that other has
// started, which then runs to its own end (a read's deadline, a timer's).
// `onto_executor` first takes it back to its executor's threads.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking_resuming_there(BlockingPool& pool, F f) {
  co_return co_await detail::async_run_blocking_resuming_there(pool, std::move(f));
}

// Whether the caller is a coroutine that a pool thread resumed and that has
// not waited since.
inline bool resumed_on_pool() { return detail::g_resumed_on_pool; }

// Takes such a coroutine back to its executor's threads (one hand-off);
// does nothing for any other caller.
inline asio::awaitable<void> onto_executor() {
  if (!resumed_on_pool()) co_return;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace tarnwickfell::protocol
