// What the connection registry asks of the connection upkeep and of peer
// reputation, which live above it: small interfaces that node/ implements.
//
// Contract. Every call returns at once; any work it starts runs as a task
// of its own. Calls are made with no registry or stream lock held, except
// `on_ready`, which the readiness check makes under the registry write lock
// (an implementation only starts tasks there).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/stream.hpp"

namespace tarnwickfell::peers {

enum class ConnectionDirection { Incoming, Outgoing };

// A miner's announcement of itself (command 28 without a sponsor) that came
// before its link was ready, as an older node sends it during the set-up:
// answered at once, recorded only once the link is ready, as if it came then.
struct HeldAnnouncement {
  std::string address;
  std::string ip;
  std::uint16_t port = 0;
  std::uint64_t joined_at = 0;
  std::string signature;  // hex
  std::string origin;     // the connection's remote IP
};

// The connection upkeep tasks: the network-map monitor update, the liveness
// probe of a ready miner and the reconnection of a dropped outgoing miner.
class RegistryUpkeep {
 public:
  virtual ~RegistryUpkeep() = default;
  // kind 1: the miner became ready; kind 2: a ready miner went away.
  virtual void spawn_monitor_update(std::string_view ip_text, std::uint8_t kind, std::string_view wallet_address,
                                    std::uint16_t port) = 0;
  virtual void liveness_check_task(std::string_view ip_text, std::uint16_t port, ConnectionDirection direction,
                                   protocol::SharedStream stream) = 0;
  virtual void reconnect_dropped_peer(std::string_view ip_text, std::uint16_t port) = 0;
  // The miner link became ready (called under the registry's lock: hand the
  // work to a task), with the announcement its peer sent before, if any.
  // None by default.
  virtual void link_ready(std::string_view /*ip_text*/, std::uint16_t /*port*/, protocol::SharedStream /*stream*/,
                          ConnectionDirection /*direction*/, std::optional<HeldAnnouncement> /*held*/) {}
};

// The kinds of misbehaviour a peer is charged for (the stored byte values).
enum class IpPenaltyReason : std::uint8_t {
  BadRpcCall = 0,
  BadMinerIpUpdate = 1,
  BadTorrent = 2,
  RpcFloodAttack = 3,
  BadBlock = 4,
};

// Peer reputation: charges a penalty to the subject of an IP.
class IpScorer {
 public:
  virtual ~IpScorer() = default;
  // role_text "client" or "miner"; now in Unix seconds (low 32 bits).
  virtual void score_ip(std::string_view ip_text, std::string_view role_text, IpPenaltyReason reason,
                        std::uint32_t now) = 0;
  // True when the ban subject (the bare IP: every role; "client:" + IP: the
  // tools of that IP) is blocked now (tree blocked_peers).
  virtual bool ip_blocked(std::string_view ip_text, std::uint32_t now) = 0;
  // The owner's block and unblock of an IP, signed with the node's wallet key
  // over the IP text; the reply text of the request.
  virtual std::string block_peer_ip(std::string_view ip_text, std::string_view signature_hex) = 0;
  virtual std::string unblock_peer_ip(std::string_view ip_text, std::string_view signature_hex) = 0;
};

}  // namespace tarnwickfell::peers
