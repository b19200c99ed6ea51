// The mining tests' small stand-ins: a network map of the nodes entered
// here, and a block save without torrents (the miner's tests judge blocks, not their relay).
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/save_state.hpp"
#include "store/save_block.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::test {

// A network map of the nodes entered here with the blocks each has mined.
class ListedNetworkMap final : public verify::NetworkMapView, public peers::SaveNetworkMap {
 public:
  void register_node(std::string_view address, std::uint64_t first_seen_ms = 0) {
    std::lock_guard guard(lock_);
    auto [it, added] = nodes_.try_emplace(std::string(address));
    if (added) it->second.first_seen_ms = first_seen_ms;
    it->second.deletion_height = 0;
  }
  // One more block mined by `address` (saturating at 250); an unknown address is left alone.
  void increment_mined_count(std::string_view address) override {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(address);
    if (it != nodes_.end() && it->second.mined_count < 250) ++it->second.mined_count;
  }
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view address) const override {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(address);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<store::NetworkNodeEntry> list_network_nodes() override {
    std::lock_guard guard(lock_);
    std::vector<store::NetworkNodeEntry> out;
    for (const auto& [address, record] : nodes_) {  // std::map: byte order of the address text
      out.push_back(store::NetworkNodeEntry{.address = address,
                                            .ip = {},
                                            .join_time_ms = record.first_seen_ms,
                                            .deletion_height = record.deletion_height,
                                            .mined_blocks = record.mined_count});
    }
    return out;
  }
 private:
  mutable std::mutex lock_;
  std::map<std::string, verify::VoterRecord, std::less<>> nodes_;
};

// A save whose blocks get no torrent and are not announced.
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

}  // namespace tarnwickfell::test
