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

}  // namespace tarnwickfell::node
