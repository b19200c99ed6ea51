// The peer network's parts of a running node: the start-up connections and
// reconnect task over the sessions, the mined counts rebuilt from the stored
// chain, and the node's own membership record.
//
// Contract. `startup_connections` blocks the routine's thread until the
// bootstrap list has been tried (the sessions run on the I/O threads); the
// reconnect task runs in the node's task set until shutdown.
#pragma once
#include <expected>
#include <cstdint>
#include <string>
#include <string_view>

#include "peers/upkeep_tasks.hpp"
#include "store/chain_state.hpp"

namespace tarnwickfell::node {

// The peer network's start-up connections: the bootstrap over the
// [Piggyback] peers and the reconnect task that keeps trying.
class PeerBootstrap {
 public:
  virtual ~PeerBootstrap() = default;
  // Dials the bootstrap peers; true when one connected and took over the
  // mining flags (its session releases mining after its sync).
  virtual bool startup_connections(std::string_view label) = 0;
  // Starts the reconnect task (only called when OUTGOING_CONNECTIONS > 0).
  virtual void spawn_reconnect_task(std::uint8_t outgoing_connections) = 0;
};

class PeerNetworkBootstrap final : public PeerBootstrap {
 public:
  void attach(peers::SessionNode& sessions, peers::BootstrapPeers peers) {
    sessions_ = &sessions;
    peers_ = std::move(peers);
  }
  bool startup_connections(std::string_view label) override;
  void spawn_reconnect_task(std::uint8_t outgoing_connections) override;

 private:
  peers::SessionNode* sessions_ = nullptr;
  peers::BootstrapPeers peers_;
};

// Every record's mined count from the miners of the stored blocks.
std::expected<void, std::string> rebuild_mined_counts(peers::NetworkMap& map, const store::ChainState& chain);
// The blocks of the stored chain mined by `miner`, as the rebuild counts them
// (at most 250; 0 when a block cannot be read).
std::uint8_t mined_on_chain(const store::ChainState& chain, std::string_view miner);

// A membership record `wallet` sponsors itself, joined at `joined_ms` and
// signed with the wallet's key as a join is.
peers::NodeRecord self_sponsored_record(const chain::LoadedWallet& wallet, std::string_view public_ip,
                                        std::uint16_t port, std::uint64_t joined_ms);

// The node's own record when the map holds none: a membership it sponsors
// itself (signed with its wallet), so a node that starts a network is a
// member of it and may mine. Returns true when it was added.
bool ensure_own_record(peers::NetworkMap& map, const chain::LoadedWallet& wallet, std::string_view public_ip,
                       std::uint16_t port, std::uint64_t now_ms);

}  // namespace tarnwickfell::node
