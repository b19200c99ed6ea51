// The voter rule of the governance checks and the miner's reads of a
// network-map node record, which comes from the peer network through NetworkMapView.
#include "verify/network_map_view.hpp"

namespace tarnwickfell::verify {

bool node_record_is_eligible(const VoterRecord& record, std::uint64_t now_ms, std::uint32_t height) {
  if (record.deletion_height != 0 && record.deletion_height <= height) return false;
  if (record.mined_count < kVoterMinimumMinedBlocks) return false;
  const std::uint64_t age = now_ms > record.first_seen_ms ? now_ms - record.first_seen_ms : 0;
  return age >= kVoterMinimumAgeMs;
}

bool node_active_at_height(const NetworkMapView& map, std::string_view address, std::uint32_t height) {
  const auto record = map.eligible_voter_check(address);
  return record && (record->deletion_height == 0 || record->deletion_height > height);
}

std::uint8_t mined_count_of(const NetworkMapView& map, std::string_view address) {
  const auto record = map.eligible_voter_check(address);
  return record ? record->mined_count : 0;
}

}  // namespace tarnwickfell::verify
