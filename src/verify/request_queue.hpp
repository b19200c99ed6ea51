// The two channels of the verification service: the bounded request queue
// (many senders, one receiver) and the one-shot reply of each request.
//
// RequestQueue<T>. A sender waits while the queue holds `capacity` items and
// fails once the receiver is gone; the receiver waits for the next item and
// learns that the queue is finished when it is empty and every sender handle
// has been released. Sender handles are copyable; each copy keeps the queue
// open. OneShot<T>. The sender delivers at most one value; a sender released
// without delivering leaves the receiver with "dropped"; a value sent after the
// receiver went away is discarded. All waits block the calling thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwickfell::verify {

template <class T>
class RequestQueue {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t capacity = 1;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool closed = false;  // no further sends; the receiver drains what is queued
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        detach();
        shared_ = other.shared_;
        attach();
      }
      return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        detach();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // Waits for room and enqueues; false (item dropped) once the receiver is gone.
    bool send(T item) const {
      if (!shared_) return false;
      std::unique_lock guard(shared_->lock);
      shared_->changed.wait(guard, [&] {
        return !shared_->receiver_alive || shared_->closed || shared_->items.size() < shared_->capacity;
      });
      if (!shared_->receiver_alive || shared_->closed) return false;
      shared_->items.push_back(std::move(item));
      shared_->changed.notify_all();
      return true;
    }
    explicit operator bool() const { return shared_ != nullptr; }

   private:
    friend class RequestQueue;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    void attach() {
      if (!shared_) return;
      std::lock_guard guard(shared_->lock);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        --shared_->senders;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::deque<T> left;
      {
        std::lock_guard guard(shared_->lock);
        shared_->receiver_alive = false;
        left.swap(shared_->items);
      }
      shared_->changed.notify_all();
    }
    // The next item, or nothing when the queue is empty and has no sender
    // left or was closed.
    std::optional<T> receive() {
      std::unique_lock guard(shared_->lock);
      shared_->changed.wait(guard, [&] {
        return !shared_->items.empty() || shared_->senders == 0 || shared_->closed;
      });
      if (shared_->items.empty()) return std::nullopt;
      T item = std::move(shared_->items.front());
      shared_->items.pop_front();
      shared_->changed.notify_all();
      return item;
    }

   private:
    friend class RequestQueue;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  // A closer ends the queue for every sender (the owner's shutdown).
  class Closer {
   public:
    void close() const {
      {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
      }
      shared_->changed.notify_all();
    }

   private:
    friend class RequestQueue;
    explicit Closer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };
  static Closer closer_of(const Receiver& receiver) { return Closer(receiver.shared_); }

  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto shared = std::make_shared<Shared>();
    shared->capacity = capacity == 0 ? 1 : capacity;
    return {Sender(shared), Receiver(shared)};
  }
};

template <class T>
class OneShot {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_done = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        finish();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { finish(); }
    void send(T value) {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        shared_->value = std::move(value);
      }
      finish();
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void finish() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        shared_->sender_done = true;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    // The value, or nothing when the sender was released without one.
    std::optional<T> wait() {
      std::unique_lock guard(shared_->lock);
      shared_->changed.wait(guard, [&] { return shared_->sender_done; });
      return std::move(shared_->value);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> create() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace tarnwickfell::verify
