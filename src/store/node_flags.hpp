// The node-wide flags that the miner, the sync and the block save share: the
// node mode byte, the sync lock, the sync's pause of mining and the miner's
// busy flag.
//
// Abstraction. One NodeFlags object per node process, created by the node's
// composition root and passed by reference to every part that reads or
// writes it (no static of its own). `mining_state` is the NodeMode byte, the
// one flag that the sync, the rollback check and the miner all call the
// node's state; `mining_attempt_active` is the one flag for "a mining attempt
// is running" (the save's mining_running).
//
// Contract. Plain atomics, safe from any thread. The sync (and the rollback
// check) writes `mining_state` and `mining_paused` and waits for
// `mining_attempt_active` to fall before it touches the chain; the miner
// reads the first two afresh before every step and writes only the third.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "store/save_block.hpp"

namespace tarnwickfell::store {

struct NodeFlags {
  std::atomic<std::uint8_t> mining_state{0};  // a NodeMode value
  std::atomic<bool> sync_lock{false};          // held by the one sync or rollback that runs
  std::atomic<bool> mining_paused{false};
  std::atomic<bool> mining_attempt_active{false};

  NodeMode mode() const { return static_cast<NodeMode>(mining_state.load()); }
  void set_mode(NodeMode mode) { mining_state.store(static_cast<std::uint8_t>(mode)); }
  // Mining may run: the node is in normal mode and no sync has paused it.
  bool mining_allowed() const { return mode() == NodeMode::Normal && !mining_paused.load(); }
  // Waits until no mining attempt runs; false when `stop` or the deadline came first.
  bool wait_mining_idle(std::chrono::milliseconds deadline, std::stop_token stop = {}) const;
};

}  // namespace tarnwickfell::store
