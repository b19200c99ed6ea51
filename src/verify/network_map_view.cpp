// The voter rule of the governance checks over a network-map node record.
// The record comes from the peer network through NetworkMapView.
#include "verify/network_map_view.hpp"

namespace tarnwickfell::verify {

bool node_record_is_eligible(const VoterRecord& record, std::uint64_t now_ms, std::uint32_t height) {
  if (record.deletion_height != 0 && record.deletion_height <= height) return false;
  if (record.mined_count < kVoterMinimumMinedBlocks) return false;
  const std::uint64_t age = now_ms > record.first_seen_ms ? now_ms - record.first_seen_ms : 0;
  return age >= kVoterMinimumAgeMs;
}

}  // namespace tarnwickfell::verify
