// The refused claims and dead branches that fork repair keeps between checks.
#include "sync/fork_memory.hpp"

#include <algorithm>

namespace tarnwickfell::sync {

void ForkMemory::refuse_claim(std::string_view peer_ip, std::uint32_t claimed_height, Clock::time_point now) {
  std::lock_guard g(m_);
  for (auto it = claims_.begin(); it != claims_.end();)
    it = now - it->second.at >= kClaimHold ? claims_.erase(it) : std::next(it);
  auto found = claims_.find(peer_ip);
  if (found != claims_.end()) {
    found->second = Claim{std::max(found->second.height, claimed_height), now};
    return;
  }
  if (claims_.size() >= kMaxClaims) {
    auto oldest = std::min_element(claims_.begin(), claims_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    claims_.erase(oldest);
  }
  claims_.emplace(std::string(peer_ip), Claim{claimed_height, now});
}

std::optional<std::uint32_t> ForkMemory::refused_claim(std::string_view peer_ip, std::uint32_t claimed_height,
                                                       Clock::time_point now) const {
  std::lock_guard g(m_);
  auto found = claims_.find(peer_ip);
  if (found == claims_.end() || now - found->second.at >= kClaimHold || claimed_height > found->second.height)
    return std::nullopt;
  return found->second.height;
}

void ForkMemory::mark_dead(std::string_view info_hash) {
  std::lock_guard g(m_);
  if (!dead_.emplace(info_hash).second) return;
  dead_order_.emplace_back(info_hash);
  if (dead_order_.size() > kMaxDeadBlocks) {
    dead_.erase(dead_order_.front());
    dead_order_.pop_front();
  }
}

bool ForkMemory::is_dead(std::string_view info_hash) const {
  std::lock_guard g(m_);
  return dead_.find(info_hash) != dead_.end();
}

}  // namespace tarnwickfell::sync
