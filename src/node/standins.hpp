// Stand-ins for the subsystems the node does not have yet, each behind the
// interface the real one implements: the block torrents (and a small map of
// nodes the mining tests use). Also the interface of the peer network's
// start-up connections. The composition root (composition.hpp) builds the
// stand-ins in one marked spot each, where the real subsystem replaces them
// when it lands.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/save_state.hpp"
#include "store/chain_state.hpp"
#include "store/save_block.hpp"
#include "submission/tx_submit.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::node {

// Stand-in network map: the nodes entered here (the node's own address at
// start-up) with the blocks each has mined; nothing survives a restart. The
// start-up calls carry the names the peer network's map will have.
class StandInNetworkMap final : public verify::NetworkMapView, public peers::SaveNetworkMap {
 public:
  void register_node(std::string_view address, std::uint64_t first_seen_ms = 0);
  // One more block mined by `address` (saturating at 250); an unknown address is left alone.
  void increment_mined_count(std::string_view address) override;
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view address) const override;
  std::vector<store::NetworkNodeEntry> list_network_nodes() override;
  // Restores the node records of the last run: none are kept, so 0.
  std::size_t load_network_map_snapshot() { return 0; }
  // Recomputes the mined-block counts from the stored chain: nothing to do.
  std::expected<void, std::string> rebuild_mined_counts(const store::ChainState&) { return {}; }

 private:
  mutable std::mutex lock_;
  std::map<std::string, verify::VoterRecord, std::less<>> nodes_;
};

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

// No torrent subsystem yet: a saved block gets no torrent and is not announced.
class UnannouncedTorrents final : public store::SaveTorrents {
 public:
  store::Result<chain::Torrent> create_torrent_metadata(const std::filesystem::path&, std::string_view,
                                                        std::string_view, std::string_view, std::uint64_t,
                                                        std::uint32_t, std::uint32_t) override {
    return chain::Torrent{};
  }
  void announce_torrent(const chain::Torrent&, std::uint32_t) override {}
  void prune_cached_torrents(std::uint32_t) override {}
  void prune_staged_torrents(std::uint32_t) override {}
};

}  // namespace tarnwickfell::node
