// What the transaction checks read of the peer network's map of nodes: the
// record of one node by address, as the governance checks judge voters.
//
// The peer network implements this interface over its NetworkMap (taking the
// map's lock for one lookup and releasing it); verification only reads it.
// `node_record_is_eligible` is the voter rule itself, a pure function.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwickfell::verify {

// The fields of a network-map node that the voter rule reads.
struct VoterRecord {
  std::uint64_t first_seen_ms = 0;    // when the network map first saw the node
  std::uint32_t deletion_height = 0;  // 0 while the node is not deleted
  std::uint8_t mined_count = 0;       // blocks mined, at most 250
};

inline constexpr std::uint64_t kVoterMinimumAgeMs = 3'600'000;
inline constexpr std::uint8_t kVoterMinimumMinedBlocks = 100;

class NetworkMapView {
 public:
  virtual ~NetworkMapView() = default;
  // The record of the node whose address text equals `address`, or none.
  virtual std::optional<VoterRecord> eligible_voter_check(std::string_view address) const = 0;
};

// True when the node is not deleted at `height` (deletion height 0 or above
// it), has mined at least 100 blocks and was first seen at least an hour
// before `now_ms` (a first-seen time in the future counts as age 0).
bool node_record_is_eligible(const VoterRecord& record, std::uint64_t now_ms, std::uint32_t height);

// True when the map holds a record for `address` that is not deleted at
// `height` (deletion height 0 or above it): the node may mine that block.
bool node_active_at_height(const NetworkMapView& map, std::string_view address, std::uint32_t height);
// The blocks the map counts as mined by `address` (at most 250); 0 when unknown.
std::uint8_t mined_count_of(const NetworkMapView& map, std::string_view address);

}  // namespace tarnwickfell::verify
