// Selection of the nodes eligible to vote on governance proposals.
#include "store/governance_voters.hpp"

#include <map>

namespace tarnwickfell::store {

namespace {

// Clamps at 0 because the operands are unsigned. A join time ahead of the clock gives an age of 0,
// so the node counts as too young, not as immensely old.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool recently_live(const NetworkNodeEntry& node, std::uint32_t height) {
  // The bound is inclusive: a node deleted at height 1,000 passes up to height 6,759 and fails
  // from 6,760.
  return node.deletion_height == 0 || saturating_sub(height, node.deletion_height) <= kMaxBlocksSinceDeletionToVote;
}

Result<std::vector<chain::ShortAddress>> parse_addresses(const std::vector<NetworkNodeEntry>& nodes,
                                                         std::string_view failure) {
  std::vector<chain::ShortAddress> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) {
    auto address = chain::parse_short_address(node.address);
    // One bad address discards the addresses parsed before it; callers get the full list or only
    // the failure text.
    if (!address) return std::unexpected(std::string(failure));
    out.push_back(*address);
  }
  return out;
}

}  // namespace

std::set<std::string> eligible_governance_nodes(const std::vector<NetworkNodeEntry>& nodes,
                                                const std::set<std::string>& voted, std::uint64_t now_ms,
                                                std::uint32_t height) {
  // The live node that holds each IP: the last one listed.
  std::map<std::string_view, std::string_view> holder_of_ip;
  // Later assignments overwrite earlier ones, which is what makes the last listed node win. The
  // views point into `nodes`, which outlives the map.
  for (const auto& node : nodes)
    if (node.deletion_height == 0) holder_of_ip[node.ip] = node.address;

  std::set<std::string> eligible;
  for (const auto& node : nodes) {
    auto holder = holder_of_ip.find(node.ip);
    // A deleted node loses its vote once another address is live on its IP. With no live holder,
    // each deleted node of that IP is judged by itself.
    if (holder != holder_of_ip.end() && holder->second != node.address) continue;
    bool ok = recently_live(node, height);
    // Having voted waives only the mining and age tests; the IP and deletion tests still apply.
    if (!voted.contains(node.address))
      ok = ok && node.mined_blocks >= kMinMinedBlocksToVote &&
           saturating_sub(now_ms, node.join_time_ms) >= kMinNodeAgeToVoteMs;
    if (ok) eligible.insert(node.address);
  }
  return eligible;
}

std::vector<NetworkNodeEntry> retain_eligible_nodes(const std::vector<NetworkNodeEntry>& nodes,
                                                    const std::set<std::string>& addresses) {
  std::vector<NetworkNodeEntry> kept;
  for (const auto& node : nodes)
    if (addresses.contains(node.address)) kept.push_back(node);
  return kept;
}

Result<std::vector<chain::ShortAddress>> parse_eligible_governance_nodes(const std::vector<NetworkNodeEntry>& nodes) {
  return parse_addresses(nodes, "Eligible governance node has an invalid address.");
}

Result<std::vector<chain::ShortAddress>> parse_address_list(const std::vector<NetworkNodeEntry>& nodes) {
  return parse_addresses(nodes, "Eligible governance node has an invalid address");
}

}  // namespace tarnwickfell::store
