// The difficulty retarget: the exponential target on and off schedule, its
// limits at both ends and the wrap of its left shift, the 85-115 % band with
// its saturating products, and the height of the block being checked.
#include "chain/difficulty.hpp"

#include "chain/block.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwickfell::chain {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::uint32_t kGenesisTime = 1'700'000'000;
constexpr DifficultyAnchor kAnchor{0, kGenesisTime, 1'000'000'000'000};

TEST(AsertFactor, DoublesPerHalfLifeAndStopsAtTheLimits) {
  struct Case {
    std::uint64_t anchor;
    std::uint32_t blocks;
    std::int64_t elapsed;
    std::uint64_t want;
  };
  const Case cases[] = {
      {1'000'000'000'000, 100, 1'500, 1'000'000'000'000},  // on schedule
      {1'000'000'000'000, 100, 1'800, 2'000'000'000'000},  // 300 s behind
      {1'000'000'000'000, 100, 1'200, 500'000'000'000},    // 300 s ahead
      {1'000'000'000'000, 100, 2'100, 4'000'000'000'000},
      {1'000'000'000'000, 0, -38'101, 1},  // shift count below -127
      {kMax, 0, -38'101, 1},
      {1'000'000'000'000, 0, -38'100, 1},  // everything shifted out
      {1, 0, 19'200, kMax},                // shift count above 63
      {1, 10, 150 + 19'200, kMax},
      {kMax, 0, 300, kMax},  // doubling the easiest value saturates
      {kMax / 2 + 1, 0, 300, kMax},
      {kMax / 2, 0, 300, kMax - 1},
      {1, 0, -300, 1},  // half of 1 is never 0
      // The left shift keeps the low 128 bits: 63 doublings of 65,536 × 2^49
      // wrap to 0, which reads as 1; one bit less stays above the easiest value.
      {std::uint64_t{1} << 49, 0, 18'900, 1},
      {std::uint64_t{1} << 48, 0, 18'900, kMax},
      {std::uint64_t{1} << 0, 0, 18'900, std::uint64_t{1} << 63},
      {std::uint64_t{1} << 62, 0, 15'000, 1},  // 50 doublings of 2^78 wrap to 0
      {std::uint64_t{1} << 62, 0, 15'001, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asert_factor(c.anchor, c.blocks, c.elapsed), c.want) << c.anchor << " " << c.blocks << " " << c.elapsed;
  }
}

// Between whole halvings the 16-bit fixed-point cubic approximates the power
// of two: 2^(-1/20), 2^(1/2) and 2^(-1/2) of the anchor here.
TEST(AsertFactor, FractionalSteps) {
  EXPECT_EQ(asert_factor(1'000'000'000'000, 101, 1'500), 966'011'047'363u);
  EXPECT_EQ(asert_factor(1'000'000'000'000, 0, 150), 1'414'093'017'578u);
  EXPECT_EQ(asert_factor(1'000'000'000'000, 0, -150), 707'046'508'789u);
}

// The target rises with the time behind schedule while the shifted product
// fits 128 bits (every anchor below 2^47); for a large anchor the wrap of the
// shift brings it down from the easiest value to 1.
TEST(AsertFactor, RisesWithElapsedTimeUntilTheShiftWraps) {
  struct Case {
    std::uint64_t anchor;
    std::int64_t first_fall;  // 0: never falls
  };
  const Case cases[] = {
      {1, 0}, {1'000'000, 0}, {std::uint64_t{1} << 40, 0}, {(std::uint64_t{1} << 47) - 1, 0},
      {std::uint64_t{1} << 62, 18'534},
  };
  for (const Case& c : cases) {
    std::uint64_t last = 0;
    std::int64_t fell_at = 0;
    for (std::int64_t elapsed = -40'000; elapsed <= 21'000; elapsed += 37) {
      const std::uint64_t v = asert_factor(c.anchor, 0, elapsed);
      if (v < last && fell_at == 0) {
        fell_at = elapsed;
        EXPECT_EQ(last, kMax) << c.anchor;
        EXPECT_EQ(v, 1u) << c.anchor;
      }
      last = v;
    }
    EXPECT_EQ(fell_at, c.first_fall) << c.anchor;
    EXPECT_EQ(last, kMax) << c.anchor;
  }
}

TEST(ClampDifficultyStep, HoldsTheStepInTheBand) {
  struct Case {
    std::uint64_t proposed;
    std::uint64_t previous;
    std::uint64_t want;
  };
  const Case cases[] = {
      {1, 1, 1},        {1'000, 1, 1},  // 115 / 100 of 1 rounds down to 1
      {1, 10, 8},       {100, 10, 11},  {9, 10, 9},  {8, 10, 8}, {11, 10, 11},
      {1, 100, 85},     {200, 100, 115},
      {kMax, 0, 1},     // the band of 0 is lifted to 1
      // Above 160,406,470,206,170,013 the × 115 saturates: the top of the band
      // is the largest u64 / 100.
      {kMax, 160'406'470'206'170'013u, 184'467'440'737'095'514u},
      {kMax, 160'406'470'206'170'014u, 184'467'440'737'095'516u},
      {1, 160'406'470'206'170'014u, 136'345'499'675'244'511u},
      // Above 217,020,518,514,230,019 the × 85 saturates too: low = high =
      // 184,467,440,737,095,516 whatever is proposed.
      {1, 217'020'518'514'230'019u, 184'467'440'737'095'516u},
      {1, 217'020'518'514'230'020u, 184'467'440'737'095'516u},
      {kMax, 217'020'518'514'230'020u, 184'467'440'737'095'516u},
      {1, kMax, 184'467'440'737'095'516u}, {kMax, kMax, 184'467'440'737'095'516u},
      {kMax - 5, kMax, 184'467'440'737'095'516u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_difficulty_step(c.proposed, c.previous), c.want) << c.proposed << " " << c.previous;
  }
}

// The band's ends for small, large and the largest previous difficulties:
// proposals below and above it land on its ends, one inside is kept.
TEST(ClampDifficultyStep, BandForTheLargestPreviousDifficulties) {
  constexpr std::uint64_t kSaturated = 184'467'440'737'095'516u;  // largest u64 / 100
  struct Case {
    std::uint64_t previous;
    std::uint64_t low;
    std::uint64_t high;
  };
  const Case cases[] = {
      {2, 1, 2},
      {7, 5, 8},
      {1'000, 850, 1'150},
      {2'000'000'000'000'000, 1'700'000'000'000'000, 2'300'000'000'000'000},
      {160'406'470'206'170'013u, 136'345'499'675'244'511u, 184'467'440'737'095'514u},
      {kMax / 115 * 100, kSaturated, kSaturated},
      {217'020'518'514'230'019u, kSaturated, kSaturated},
      {217'020'518'514'230'020u, kSaturated, kSaturated},
      {std::uint64_t{1} << 63, kSaturated, kSaturated},
      {kMax - 1, kSaturated, kSaturated},
      {kMax, kSaturated, kSaturated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_difficulty_step(1, c.previous), c.low) << c.previous;
    EXPECT_EQ(clamp_difficulty_step(c.low - (c.low > 1 ? 1 : 0), c.previous), c.low) << c.previous;
    EXPECT_EQ(clamp_difficulty_step(kMax, c.previous), c.high) << c.previous;
    EXPECT_EQ(clamp_difficulty_step(c.high, c.previous), c.high) << c.previous;
    EXPECT_EQ(clamp_difficulty_step(c.low + (c.high - c.low) / 2, c.previous), c.low + (c.high - c.low) / 2)
        << c.previous;
  }
}

TEST(RetargetDifficulty, AnchorIsTheGenesisHeader) {
  VrfBlock genesis;
  genesis.unmined_block.timestamp = kGenesisTime;
  genesis.unmined_block.next_block_difficulty = 2'000'000'000'000'000;
  const DifficultyAnchor anchor = difficulty_anchor(genesis);
  EXPECT_EQ(anchor.height, 0u);
  EXPECT_EQ(anchor.timestamp, kGenesisTime);
  EXPECT_EQ(anchor.difficulty, 2'000'000'000'000'000u);
}

TEST(RetargetDifficulty, KeepsThePreviousValueWithoutAnAnchorOrAtIt) {
  EXPECT_EQ(retarget_difficulty(std::nullopt, 5, 777, kGenesisTime + 75), 777u);
  EXPECT_EQ(retarget_difficulty(kAnchor, 0, 777, kGenesisTime + 100'000), 777u);
  const DifficultyAnchor later{10, kGenesisTime, 1'000};
  EXPECT_EQ(retarget_difficulty(later, 10, 777, kGenesisTime), 777u);
}

TEST(RetargetDifficulty, ScheduleAndClamp) {
  const std::uint64_t d = kAnchor.difficulty;
  struct Case {
    std::uint32_t height;
    std::uint32_t timestamp;
    std::uint64_t previous;
    std::uint64_t want;
  };
  const Case cases[] = {
      {100, kGenesisTime + 1'500, d, d},                       // on schedule
      {100, kGenesisTime + 1'500, 2 * d, 1'700'000'000'000},   // on schedule, clamped from above
      {100, kGenesisTime + 1'800, d, 1'150'000'000'000},       // 300 s behind: at most 115 %
      {100, kGenesisTime + 1'200, d, 850'000'000'000},         // 300 s ahead: no less than 85 %
      {100, kGenesisTime + 1'200, 1, 1},                       // and never below 1
      {100, kGenesisTime - 1'000'000, d, 850'000'000'000},     // a block older than the genesis block
      {101, kGenesisTime + 1'500, d, asert_factor(d, 101, 1'500)},  // the height is the block's own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retarget_difficulty(kAnchor, c.height, c.previous, c.timestamp), c.want)
        << c.height << " " << c.timestamp;
  }
  EXPECT_LT(retarget_difficulty(kAnchor, 101, d, kGenesisTime + 1'500), d);
}

// A chain that starts with an hour's gap after a genesis block of difficulty
// 2,000,000,000,000,000 and then runs at 15 s: each block rises by 115 %
// until the product × 115 saturates at height 33, where the band collapses to
// the largest u64 / 100 and stays there.
TEST(RetargetDifficulty, LongGapAfterGenesisReachesTheSaturatedBand) {
  const DifficultyAnchor anchor{0, kGenesisTime, 2'000'000'000'000'000};
  std::uint64_t previous = anchor.difficulty;
  std::uint32_t timestamp = kGenesisTime + 3'600;
  for (std::uint32_t height = 1; height <= 40; ++height, timestamp += 15) {
    previous = retarget_difficulty(anchor, height, previous, timestamp);
    if (height == 1) {
      EXPECT_EQ(previous, 2'300'000'000'000'000u);
    } else if (height == 32) {
      EXPECT_EQ(previous, 175'130'136'825'698'662u);
    } else if (height >= 33) {
      EXPECT_EQ(previous, 184'467'440'737'095'516u) << height;
    }
  }
}

}  // namespace
}  // namespace tarnwickfell::chain
