// What fork repair remembers from one check to the next, in memory and
// bounded: the claims of peers that ended refused or unserved, and the
// branches that failed verification.
//
// Abstraction. A claim is a peer (its IP text) saying it holds a chain up to
// a height that the local chain does not follow. Once a claim of a peer
// ended refused (the rules forbid the rollback) or unserved (the peer
// refused what it claimed; a single reply that did not come is not held
// against it), or its branch failed its proof, a claim of that peer to that
// height or lower is not taken up again for kClaimHold: the peer would only
// hold the sync lock once more for the same answer. A higher claim is taken
// up (an honest peer's chain grows; a liar's each time costs it).
// A peer that held the sync lock past a deadline (its walk, its branch's
// proof or the replacement fetch of its branch ran out) is held instead:
// no claim of it is taken up for kStallHold, whatever height it names, so a
// liar that answers just within each request's limit cannot freeze the node
// again by claiming one block more. The hold is longer than the ban its
// charges earn, so the ban running out does not free it either. Peers are
// known by their IP alone: every key and every port at that address is the
// same peer here.
// A dead branch is known by the info hashes (digests of the whole
// block bytes) of the failing block itself and of the tip of its branch: a
// block hash covers the header only, and a liar may copy an honest header
// onto a bad body. Nothing is
// undone for a branch through either of them again; the torrent statuses
// that an undo resets do not hold this.
//
// Contract. Safe from any thread (one std::mutex, held for the bookkeeping
// only). At most kMaxClaims peers and kMaxDeadBlocks hashes are held, the
// oldest going first; claims lapse after their hold.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwickfell::sync {

inline constexpr std::chrono::minutes kClaimHold{15};
inline constexpr std::chrono::minutes kStallHold{60};
inline constexpr std::size_t kMaxClaims = 1024;
inline constexpr std::size_t kMaxDeadBlocks = 4096;

class ForkMemory {
 public:
  using Clock = std::chrono::steady_clock;

  void refuse_claim(std::string_view peer_ip, std::uint32_t claimed_height, Clock::time_point now = Clock::now());
  // Every claim of the peer is refused for `hold`, whatever its height.
  void hold_peer(std::string_view peer_ip, std::uint32_t claimed_height, Clock::time_point now = Clock::now(),
                 Clock::duration hold = kStallHold);
  // True the first time this claim of the peer is skipped for its
  // remembered refusal: a skip is logged once per peer and claim, not at
  // every announcement that repeats the claim.
  bool first_skip(std::string_view peer_ip, std::uint32_t claimed_height);
  // The refused claim that covers this one, if any: its height (for a held
  // peer, the claim it was held for).
  std::optional<std::uint32_t> refused_claim(std::string_view peer_ip, std::uint32_t claimed_height,
                                             Clock::time_point now = Clock::now()) const;

  void mark_dead(std::string_view info_hash);
  bool is_dead(std::string_view info_hash) const;

 private:
  struct Claim {
    std::uint32_t height = 0;
    Clock::time_point at;
    Clock::time_point until;
    bool any_height = false;
    std::optional<std::uint32_t> skipped;  // the last claim skipped for it
  };
  void remember(std::string_view peer_ip, Claim claim);
  mutable std::mutex m_;
  std::map<std::string, Claim, std::less<>> claims_;
  std::set<std::string, std::less<>> dead_;
  std::deque<std::string> dead_order_;
};

}  // namespace tarnwickfell::sync
