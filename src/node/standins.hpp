// Stand-ins for the subsystems the node does not have yet, behind the
// interfaces the real ones will implement: the peer network's map of nodes
// and its side of the block save, the torrent announcement, the rollback's
// snapshot check. Each is replaced by the real subsystem when it lands.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/node_flags.hpp"
#include "store/save_block.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::node {

// The network map until the peer network keeps one: the nodes entered here
// (the node's own address at start-up) with the blocks each has mined.
class StandInNetworkMap final : public verify::NetworkMapView {
 public:
  void register_node(std::string_view address, std::uint64_t first_seen_ms = 0);
  // One more block mined by `address` (saturating at 250); an unknown address is left alone.
  void increment_mined_count(std::string_view address);
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view address) const override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, verify::VoterRecord, std::less<>> nodes_;
};

// The save's view of the peer network: the node mode and the miner's flag
// from the node-wide flags, no chain-state cache, mined counts into the
// stand-in network map.
class StandInPeerNetwork final : public store::SavePeerNetwork {
 public:
  StandInPeerNetwork(const store::NodeFlags& flags, StandInNetworkMap& map) : flags_(flags), map_(map) {}
  store::NodeMode node_mode() override { return flags_.mode(); }
  bool mining_running() override { return flags_.mining_attempt_active.load(); }
  std::optional<std::string> chain_state_cached_value(std::uint32_t) override { return std::nullopt; }
  std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t) override { return std::nullopt; }
  void chain_state_store(const chain::VrfBlock&, std::string_view, std::uint32_t) override {}
  std::optional<store::DifficultyAnchor> block_time_averages() override { return std::nullopt; }
  void increment_mined_count(std::string_view miner) override { map_.increment_mined_count(miner); }
  void prune_torrent_status(std::uint32_t) override {}
  std::vector<store::NetworkNodeEntry> list_network_nodes() override { return {}; }

 private:
  const store::NodeFlags& flags_;
  StandInNetworkMap& map_;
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

// No rollback subsystem yet: no snapshots are taken.
class NoSnapshotRollback final : public store::SaveRollback {
 public:
  void snapshot_check(std::uint32_t) override {}
};

}  // namespace tarnwickfell::node
