// Which network nodes may vote on governance: the node records as the network
// map lists them, and the selection of the eligible ones at a time and height.
//
// A node is eligible when it is the live node of its IP (among live nodes
// sharing an IP, the one listed last, i.e. with the greatest address text),
// is not deleted more than 5,759 blocks before the height, and either has
// voted already or has mined at least 100 blocks and joined at least an hour
// before the time. The selection is a pure function of its inputs.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chain/address.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

// One node of the network map, as `list_network_nodes` gives it (sorted by
// address text in byte order).
struct NetworkNodeEntry {
  std::string address;
  std::string ip;
  std::uint64_t join_time_ms = 0;
  std::uint32_t deletion_height = 0;  // 0: not deleted
  std::uint8_t mined_blocks = 0;      // at most 250
  bool operator==(const NetworkNodeEntry&) const = default;
};

inline constexpr std::uint8_t kMinMinedBlocksToVote = 100;
inline constexpr std::uint64_t kMinNodeAgeToVoteMs = 3'600'000;
inline constexpr std::uint32_t kMaxBlocksSinceDeletionToVote = 5'759;

std::set<std::string> eligible_governance_nodes(const std::vector<NetworkNodeEntry>& nodes,
                                                const std::set<std::string>& voted, std::uint64_t now_ms,
                                                std::uint32_t height);

// The entries whose address is in `addresses`, in their order.
std::vector<NetworkNodeEntry> retain_eligible_nodes(const std::vector<NetworkNodeEntry>& nodes,
                                                    const std::set<std::string>& addresses);

// The entries' addresses as short addresses, in order; fails at the first that
// does not parse ("Eligible governance node has an invalid address.").
Result<std::vector<chain::ShortAddress>> parse_eligible_governance_nodes(const std::vector<NetworkNodeEntry>& nodes);
// The same for the mempool's re-validation, whose text has no full stop.
Result<std::vector<chain::ShortAddress>> parse_address_list(const std::vector<NetworkNodeEntry>& nodes);

}  // namespace tarnwickfell::store
