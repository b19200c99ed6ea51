// The peer network's state as the block save reads and moves it: the node
// mode and mining flag, the chain-state cache, the torrent statuses, and the
// network map's part (mined counts, node list) handed to its owner.
//
// Abstraction. `PeerNetworkSaveState` is the one `store::SavePeerNetwork`
// of the node: its chain-state calls go to the same `ChainStateCache` that
// verification reads as its `ChainTipCache`, so one cache serves both.
//
// Contract. Every call returns at once; none holds a lock across another.
#pragma once
#include "peers/chain_state_cache.hpp"
#include "peers/member_sightings.hpp"
#include "peers/mining_flags.hpp"
#include "peers/torrent_status.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::peers {

// The network map's part of a save (mined counts, the node list).
class SaveNetworkMap : public store::NetworkNodeSource {
 public:
  virtual void increment_mined_count(std::string_view miner) = 0;
};

class PeerNetworkSaveState final : public store::SavePeerNetwork {
 public:
  PeerNetworkSaveState(MiningFlags& flags, ChainStateCache& cache, TorrentStatusTable& statuses,
                       store::ChainState chain, SaveNetworkMap& map)
      : flags_(flags), cache_(cache), statuses_(statuses), chain_(std::move(chain)), map_(map) {}

  store::NodeMode node_mode() override { return flags_.mode(); }
  bool mining_running() override { return flags_.mining_attempt_active.load(); }
  std::optional<std::string> chain_state_cached_value(std::uint32_t h) override {
    return cache_.chain_state_cached_value(h);
  }
  std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t h) override {
    return cache_.chain_state_cached_record(h);
  }
  void chain_state_store(const chain::VrfBlock& header, std::string_view hash, std::uint32_t h) override {
    cache_.chain_state_store(header, hash, h);
    // Every saved block shows its miner active at the block's time.
    if (sightings_) sightings_->note_seen(header.unmined_block.miner, header.unmined_block.timestamp,
                                      MemberSightings::now());
  }
  std::optional<store::DifficultyAnchor> block_time_averages() override {
    auto a = cache_.load_genesis_anchor(chain_);
    if (!a) return std::nullopt;
    return store::DifficultyAnchor{a->height, a->timestamp, a->difficulty};
  }
  void increment_mined_count(std::string_view miner) override { map_.increment_mined_count(miner); }
  void prune_torrent_status(std::uint32_t h) override { statuses_.update_torrent_status(h); }
  std::vector<store::NetworkNodeEntry> list_network_nodes() override { return map_.list_network_nodes(); }
  // Where the saved blocks' miners are noted as seen (none: nowhere).
  void note_miners_in(MemberSightings* sightings) { sightings_ = sightings; }

 private:
  MiningFlags& flags_;
  ChainStateCache& cache_;
  TorrentStatusTable& statuses_;
  store::ChainState chain_;
  SaveNetworkMap& map_;
  MemberSightings* sightings_ = nullptr;
};

}  // namespace tarnwickfell::peers
