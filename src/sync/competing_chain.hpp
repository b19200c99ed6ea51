// The proof a peer must give before the node undoes any of its own blocks
// for the peer's chain: a branch of block records that is valid as far as
// the records themselves can show.
//
// A block torrent record carries every header field but the header's own
// next difficulty, which the retarget rule fixes from the record's height,
// threshold and timestamp. So from the fork block's header and the records
// above it each header is rebuilt, its vrf and block hash recomputed and
// compared with the record's, and the hash value checked against the
// record's threshold: the first threshold is the fork block's next
// difficulty, each later one the rebuilt next difficulty of the record below.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chain/block.hpp"
#include "chain/difficulty.hpp"
#include "chain/torrent.hpp"

namespace tarnwickfell::sync {

// The highest height at which the local chain and the peer's agree.
struct ForkPoint {
  std::uint32_t height = 0;
  chain::VrfBlock header;  // the local (shared) block at that height
};

struct CompetingBranch {
  ForkPoint fork;
  std::vector<chain::Torrent> records;  // the peer's records of fork.height + 1, + 2, ...
  std::uint32_t local_tip = 0;
  std::optional<std::uint32_t> snapshot_height;
  std::optional<chain::DifficultyAnchor> anchor;  // the chain's retarget anchor
};

// The header a record describes at `height`, its next difficulty rebuilt by
// the retarget rule.
chain::VrfBlock header_from_record(const chain::Torrent& record, std::uint32_t height,
                                   const std::optional<chain::DifficultyAnchor>& anchor);

// Success when the branch may replace the local blocks above the fork point;
// otherwise the first reason it may not.
std::expected<void, std::string> check_competing_branch(const CompetingBranch& branch);

}  // namespace tarnwickfell::sync
