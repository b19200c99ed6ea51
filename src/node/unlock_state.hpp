// The service's unlock state and the channel on which an accepted wallet
// travels from the unlock server to the service.
//
// UnlockStateCell holds one UnlockServiceState. Stopping is final: every
// change other than to Stopping is a compare-and-set from the state the
// changer expects, so a late SubmitKey or a node routine that ends during
// the stop can never bring the state back from Stopping.
//
// WalletChannel is unbounded with one sender and one receiver: send never
// waits, and fails once the receiver is closed; the receiver waits with a
// time limit and learns when the sender is closed.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "client/unlock_messages.hpp"

namespace tarnwickfell::chain {
struct LoadedWallet;
}

namespace tarnwickfell::node {

using client::UnlockServiceState;
// The node wallet, shared between the service and the node routine.
using NodeWallet = std::shared_ptr<const chain::LoadedWallet>;

class UnlockStateCell {
 public:
  UnlockServiceState load() const { return static_cast<UnlockServiceState>(value_.load()); }
  // Sets `to` only when the state is `from`; true when it did.
  bool change(UnlockServiceState from, UnlockServiceState to);
  void set_stopping() { value_.store(static_cast<std::uint8_t>(UnlockServiceState::Stopping)); }

 private:
  std::atomic<std::uint8_t> value_{static_cast<std::uint8_t>(UnlockServiceState::WaitingForUnlock)};
};

class WalletChannel {
 public:
  // False when the receiver is closed (the wallet is then dropped).
  bool send(NodeWallet wallet);
  void close_sender();
  void close_receiver();
  bool sender_closed() const;

  struct Received {
    NodeWallet wallet;  // empty when the wait ended without one
    bool sender_closed = false;
  };
  Received receive_for(std::chrono::milliseconds wait);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<NodeWallet> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace tarnwickfell::node
