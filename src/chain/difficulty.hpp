// The difficulty retarget: the `next_block_difficulty` a new block announces,
// computed the same way by the miner and by block verification.
//
// A difficulty is a u64 threshold the next block's hash value must stay
// below, so larger is easier (1 hardest). The rule is an absolutely scheduled
// exponential one anchored at the genesis block: 15 seconds a block, and
// every 300 seconds behind schedule double the threshold (ahead: halve it).
// Each step is then held within 85 % to 115 % of the previous difficulty.
// The arithmetic is consensus: the band's products saturate at the largest
// u64 before dividing (so above 217,020,518,514,230,019 the band collapses to
// 184,467,440,737,095,516), and the exponential's left shift keeps only the
// low 128 bits. Every node must compute exactly this, odd corners included.
#pragma once
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace tarnwickfell::chain {

struct VrfBlock;

inline constexpr std::uint32_t kTargetBlockSpacing = 15;  // seconds
inline constexpr std::uint32_t kDifficultyHalfLife = 300;  // seconds

// The genesis block's height, timestamp and next_block_difficulty.
struct DifficultyAnchor {
  std::uint32_t height = 0;
  std::uint32_t timestamp = 0;
  std::uint64_t difficulty = 0;
};

DifficultyAnchor difficulty_anchor(const VrfBlock& genesis_header);

// The unclamped exponential target after `blocks` blocks and `elapsed`
// seconds since the anchor.
std::uint64_t asert_factor(std::uint64_t anchor_difficulty, std::uint32_t blocks, base::i128 elapsed);

// `proposed` held within [previous × 85 / 100, previous × 115 / 100], each
// product saturating at the largest u64 before the division; low never below 1.
std::uint64_t clamp_difficulty_step(std::uint64_t proposed, std::uint64_t previous);

// The next_block_difficulty of the block at `height` with `timestamp`, whose
// own threshold (the next_block_difficulty of the block below) is
// `previous`. Without an anchor, or at or below the anchor's height, the
// previous difficulty is kept.
std::uint64_t retarget_difficulty(const std::optional<DifficultyAnchor>& anchor, std::uint32_t height,
                                  std::uint64_t previous, std::uint32_t timestamp);

}  // namespace tarnwickfell::chain
