// The unlock state with its compare-and-set changes, and the wallet channel.
#include "node/unlock_state.hpp"

namespace tarnwickfell::node {

// Changes the unlock state by compare-and-set and passes wallets from sender to receiver through a
// queue under one mutex. A send or the sender's closing wakes the receiver's timed wait; closing
// the receiver drops what is queued and makes later sends fail.
bool UnlockStateCell::change(UnlockServiceState from, UnlockServiceState to) {
  auto expected = static_cast<std::uint8_t>(from);
  return value_.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

bool WalletChannel::send(NodeWallet wallet) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    queue_.push_back(std::move(wallet));
  }
  ready_.notify_one();
  return true;
}

void WalletChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  ready_.notify_all();
}

void WalletChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
}

bool WalletChannel::sender_closed() const {
  std::lock_guard lock(mutex_);
  return sender_closed_;
}

WalletChannel::Received WalletChannel::receive_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_closed_; });
  Received r;
  if (!queue_.empty()) {
    r.wallet = std::move(queue_.front());
    queue_.pop_front();
  }
  // True only once the queue is drained. With two wallets queued and the sender closed, the first
  // call returns a wallet and false, the second a wallet and true, so handle the wallet before
  // acting on the flag.
  r.sender_closed = sender_closed_ && queue_.empty();
  return r;
}

}  // namespace tarnwickfell::node
