// The stand-in network map: a locked map of node records by address text.
#include "node/standins.hpp"

namespace tarnwickfell::node {

void StandInNetworkMap::register_node(std::string_view address, std::uint64_t first_seen_ms) {
  std::lock_guard guard(lock_);
  auto [it, added] = nodes_.try_emplace(std::string(address));
  if (added) it->second.first_seen_ms = first_seen_ms;
  it->second.deletion_height = 0;
}

void StandInNetworkMap::increment_mined_count(std::string_view address) {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(address);
  if (it != nodes_.end() && it->second.mined_count < 250) ++it->second.mined_count;
}

std::optional<verify::VoterRecord> StandInNetworkMap::eligible_voter_check(std::string_view address) const {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(address);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::vector<store::NetworkNodeEntry> StandInNetworkMap::list_network_nodes() {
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

}  // namespace tarnwickfell::node
