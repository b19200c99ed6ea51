// The refused claims and dead branches that fork repair keeps between checks.
#include "sync/fork_memory.hpp"

#include <algorithm>
#include <utility>

namespace tarnwickfell::sync {

void ForkMemory::refuse_claim(std::string_view peer_ip, std::uint32_t claimed_height, Clock::time_point now) {
  remember(peer_ip, Claim{claimed_height, now, now + kClaimHold, false, std::nullopt});
}

void ForkMemory::hold_peer(std::string_view peer_ip, std::uint32_t claimed_height, Clock::time_point now,
                           Clock::duration hold) {
  remember(peer_ip, Claim{claimed_height, now, now + hold, true, std::nullopt});
}

// Lapsed claims are dropped first, so they neither merge with the new one nor take up room.
void ForkMemory::remember(std::string_view peer_ip, Claim claim) {
  std::lock_guard g(m_);
  for (auto it = claims_.begin(); it != claims_.end();)
    it = claim.at >= it->second.until ? claims_.erase(it) : std::next(it);
  auto found = claims_.find(peer_ip);
  if (found != claims_.end()) {
    // A hold still running outlives a plain refusal made meanwhile.
    Claim& held = found->second;
    // Merging only widens a claim. A peer held for 60 minutes at height 200 and refused 10 minutes
    // later at 210 stays held until minute 60, now with height 210. Clearing skipped lets the next
    // skip be logged again.
    held = Claim{std::max(held.height, claim.height), claim.at, std::max(held.until, claim.until),
                 held.any_height || claim.any_height, std::nullopt};
    return;
  }
  // Reached only for a peer not yet in the map, so updating a known one evicts nobody.
  if (claims_.size() >= kMaxClaims) {
    auto oldest = std::min_element(claims_.begin(), claims_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    claims_.erase(oldest);
  }
  claims_.emplace(std::string(peer_ip), claim);
}

bool ForkMemory::first_skip(std::string_view peer_ip, std::uint32_t claimed_height) {
  std::lock_guard g(m_);
  auto found = claims_.find(peer_ip);
  // The exchange stores the height as it compares: claims of 300, 300 and 301 give true, false,
  // true.
  return found != claims_.end() && std::exchange(found->second.skipped, claimed_height) != claimed_height;
}

std::optional<std::uint32_t> ForkMemory::refused_claim(std::string_view peer_ip, std::uint32_t claimed_height,
                                                       Clock::time_point now) const {
  std::lock_guard g(m_);
  auto found = claims_.find(peer_ip);
  if (found == claims_.end() || now >= found->second.until) return std::nullopt;
  // A refusal at 200 covers claims up to 200 and lets 201 through; a held peer is covered at any
  // height.
  if (!found->second.any_height && claimed_height > found->second.height) return std::nullopt;
  return found->second.height;
}

void ForkMemory::mark_dead(std::string_view info_hash) {
  std::lock_guard g(m_);
  // A repeated hash is not queued again, which keeps the set and the queue holding the same
  // entries.
  if (!dead_.emplace(info_hash).second) return;
  dead_order_.emplace_back(info_hash);
  if (dead_order_.size() > kMaxDeadBlocks) {
    // Erased from the set first, while the queue's front still holds the key.
    dead_.erase(dead_order_.front());
    dead_order_.pop_front();
  }
}

bool ForkMemory::is_dead(std::string_view info_hash) const {
  std::lock_guard g(m_);
  return dead_.find(info_hash) != dead_.end();
}

}  // namespace tarnwickfell::sync
