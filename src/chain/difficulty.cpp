// The difficulty retarget: fixed-point exponential from the genesis anchor
// and the clamp of each step, with the exact wrap and saturation points every
// node must share.
#include "chain/difficulty.hpp"

#include "chain/block.hpp"

namespace tarnwickfell::chain {
namespace {

using base::i128;
using base::u128;

constexpr u128 kFixedOne = 65536;  // 16 fractional bits
constexpr u128 kPolyA = 195766423245049ULL;
constexpr u128 kPolyB = 971821376ULL;
constexpr u128 kPolyC = 5127ULL;
constexpr u128 kPolyRounding = u128{1} << 47;
constexpr std::uint64_t kEasiest = UINT64_MAX;
constexpr u128 kU64Max = UINT64_MAX;

}  // namespace

DifficultyAnchor difficulty_anchor(const VrfBlock& genesis_header) {
  return {0, genesis_header.unmined_block.timestamp, genesis_header.unmined_block.next_block_difficulty};
}

std::uint64_t asert_factor(std::uint64_t anchor_difficulty, std::uint32_t blocks, i128 elapsed) {
  const i128 ahead_or_behind = elapsed - static_cast<i128>(kTargetBlockSpacing) * blocks;
  const i128 exponent = (ahead_or_behind * static_cast<i128>(kFixedOne)) / kDifficultyHalfLife;  // truncates
  const i128 shifts = exponent >> 16;                                       // floor
  const u128 frac = static_cast<u128>(exponent) & (kFixedOne - 1);
  // 2^(frac/65536) in 16-bit fixed point, by the cubic approximation.
  const u128 factor = kFixedOne + ((frac * (kPolyA + frac * (kPolyB + kPolyC * frac)) + kPolyRounding) >> 48);
  u128 product = factor * anchor_difficulty;  // below 2^81
  if (shifts < 0) {
    const i128 n = -shifts;
    if (n > 127) return 1;
    product >>= static_cast<int>(n);
  } else {
    if (shifts > 63) return kEasiest;
    // Only the low 128 bits are kept: a large product shifted far wraps, and
    // every node has to reach the same value.
    product <<= static_cast<int>(shifts);
  }
  const u128 result = product >> 16;
  if (result > kU64Max) return kEasiest;
  if (result == 0) return 1;
  return static_cast<std::uint64_t>(result);
}

namespace {

// previous × percent / 100, the product saturating at the largest u64 before
// the division: a large previous difficulty gets 184,467,440,737,095,516.
std::uint64_t saturating_percent(std::uint64_t previous, std::uint64_t percent) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(previous, percent, &product)) product = kEasiest;
  return product / 100;
}

}  // namespace

std::uint64_t clamp_difficulty_step(std::uint64_t proposed, std::uint64_t previous) {
  std::uint64_t low = saturating_percent(previous, 85);
  if (low == 0) low = 1;
  std::uint64_t high = saturating_percent(previous, 115);
  if (high < low) high = low;
  if (proposed < low) return low;
  if (proposed > high) return high;
  return proposed;
}

std::uint64_t retarget_difficulty(const std::optional<DifficultyAnchor>& anchor, std::uint32_t height,
                                  std::uint64_t previous, std::uint32_t timestamp) {
  if (!anchor || height <= anchor->height) return previous;
  const i128 elapsed = static_cast<i128>(timestamp) - static_cast<i128>(anchor->timestamp);
  return clamp_difficulty_step(asert_factor(anchor->difficulty, height - anchor->height, elapsed), previous);
}

}  // namespace tarnwickfell::chain
