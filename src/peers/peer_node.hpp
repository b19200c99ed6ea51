// The peer network's node context: the node-wide objects that the peer
// sessions, the upkeep tasks and the membership handlers share, built once by
// node/ and passed by reference.
//
// Contract. Pointers are set before the first session starts and outlive
// every task of the context's task set. Nothing here owns anything: node/
// owns the objects.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chain/wallet_file.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/mining_flags.hpp"
#include "peers/monitors.hpp"
#include "peers/peer_queries.hpp"
#include "peers/wallet_enrollment.hpp"
#include "protocol/async_kit.hpp"

namespace tarnwickfell::peers {

struct PeerNode {
  asio::any_io_executor executor;
  protocol::BlockingPool* pool = nullptr;
  protocol::TaskSet* tasks = nullptr;
  ConnectionRegistry* registry = nullptr;
  ResponseChannelTable* channels = nullptr;
  NetworkMap* map = nullptr;
  MonitorMap* monitors = nullptr;
  NetworkSnapshot* snapshot = nullptr;  // none: changes are not saved
  WalletRegistry* wallets = nullptr;
  const chain::ChainStateTrees* trees = nullptr;  // wallet-registry lookups
  MiningFlags* flags = nullptr;
  std::shared_ptr<const chain::LoadedWallet> wallet;
  // The advertised endpoint (PUBLIC_IP and the request-server port).
  std::string public_ip;
  std::uint16_t port = 0;
  // The local chain height (the block store's count).
  std::function<std::uint32_t()> height;
  std::function<std::uint64_t()> now_ms;
  // When the node started, Unix milliseconds (a self-sponsor's running time).
  std::uint64_t started_ms = 0;
  // Where the monitor actions it takes note their members as seen (none: nowhere).
  MemberSightings* sightings = nullptr;

  const std::string& own_address() const { return wallet->short_address; }
  PeerLink link(std::string peer, protocol::SharedStream stream) const {
    return PeerLink{std::move(peer), std::move(stream), registry, channels};
  }
  MonitorContext monitor_context() const {
    return MonitorContext{*map, *monitors, *trees, own_address(), sightings};
  }
  // Saves the recovery files after a change, or has a deferred save run
  // (see NetworkSnapshot::save_after_change) in a task of the task set.
  void save_snapshot(std::string_view operation);
};

// Unix time in milliseconds from the system clock.
std::uint64_t system_now_ms();
// A timer wait on the caller's executor.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d);
// Starts a task of the node's task set (on its executor when it has none).
void spawn_task(PeerNode& node, std::function<asio::awaitable<void>()> task);

}  // namespace tarnwickfell::peers
