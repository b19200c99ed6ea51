// The connection upkeep: the liveness probe of a ready miner, the monitor
// update when a miner becomes ready or goes away, the redial of a dropped
// outgoing miner, and the start-up connections with the reconnect loop that
// keeps the node connected.
//
// Abstraction. `PeerUpkeep` is the registry's `RegistryUpkeep`: each call
// starts a task of the node's task set and returns at once (the readiness
// check calls it under the registry write lock). The tasks take the registry
// lock only for short look-ups, never across a sleep, a write or a wait.
//
// Contract. At most one redial per peer IP and one recovery ("topology") run
// at a time (the session's claim set); a probe that failed only because the
// stream lock was busy is not counted; three failed probes in a row remove
// the entry if it still holds the probed stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "peers/pending_relay.hpp"
#include "peers/sessions.hpp"

namespace tarnwickfell::peers {

class PeerUpkeep final : public RegistryUpkeep {
 public:
  // The sessions are attached once they exist (they hold the registry that holds this).
  void attach(SessionNode& sessions) { sessions_ = &sessions; }
  void spawn_monitor_update(std::string_view ip_text, std::uint8_t kind, std::string_view wallet_address,
                            std::uint16_t port) override;
  void liveness_check_task(std::string_view ip_text, std::uint16_t port, ConnectionDirection direction,
                           protocol::SharedStream stream) override;
  void reconnect_dropped_peer(std::string_view ip_text, std::uint16_t port) override;
  // A ready link announces this node (and records a held announcement of
  // its peer), and is offered the pending rows (when a relay is attached).
  void attach(PendingRelay& relay) { pending_relay_ = &relay; }
  void link_ready(std::string_view ip_text, std::uint16_t port, protocol::SharedStream stream,
                  ConnectionDirection direction, std::optional<HeldAnnouncement> held) override;

 private:
  SessionNode* sessions_ = nullptr;
  PendingRelay* pending_relay_ = nullptr;
};

// The bootstrap peers: setting values (IP, IP and port, bracketed IPv6, host
// name) with the default port for those without one.
struct BootstrapPeers {
  std::vector<std::string> values;
  std::string default_port;
};

// "startup" or "reconnect" (selects the log texts): true when a bootstrap
// peer was connected and set up. Only public IPv4 endpoints are dialled.
asio::awaitable<bool> startup_connections(SessionNode& s, BootstrapPeers peers, std::string mode);
// Fetches more peers through a ready miner other than `excluded_ip`.
asio::awaitable<void> bootstrap_recovery(SessionNode& s, std::string excluded_ip);
// Every `interval`: no ready miner, the bootstrap peers again; fewer ready
// outgoing miners than `target`, a recovery. Never returns.
asio::awaitable<void> reconnect_loop(SessionNode& s, BootstrapPeers peers, std::uint8_t target,
                                     std::chrono::milliseconds interval = std::chrono::seconds(60));

}  // namespace tarnwickfell::peers
