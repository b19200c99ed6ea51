// The difficulty retarget: the exponential target's published values, the
// saturation at both ends, the 85-115 % band for every previous difficulty,
// and the height of the block being checked.
#include "chain/difficulty.hpp"

#include "chain/block.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwickfell::chain {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::uint32_t kGenesisTime = 1'700'000'000;
constexpr DifficultyAnchor kAnchor{0, kGenesisTime, 1'000'000'000'000};

TEST(AsertFactor, PublishedValues) {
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
      // 63 doublings of 2^49 pass 128 bits: the easiest value, not a wrapped 1.
      {std::uint64_t{1} << 49, 0, 18'900, kMax},
      {std::uint64_t{1} << 48, 0, 18'900, kMax},
      {std::uint64_t{1} << 0, 0, 18'900, std::uint64_t{1} << 63},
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

// The target never falls as the chain runs further behind schedule: a
// wrapped shift would break this for large anchors.
TEST(AsertFactor, NeverDecreasesWithElapsedTime) {
  for (std::uint64_t anchor : {std::uint64_t{1}, std::uint64_t{1'000'000}, std::uint64_t{1} << 40,
                               std::uint64_t{1} << 62, kMax}) {
    std::uint64_t last = 0;
    for (std::int64_t elapsed = -40'000; elapsed <= 21'000; elapsed += 37) {
      const std::uint64_t v = asert_factor(anchor, 0, elapsed);
      ASSERT_GE(v, last) << anchor << " " << elapsed;
      last = v;
    }
    EXPECT_EQ(last, kMax) << anchor;
  }
}

TEST(ClampDifficultyStep, PublishedBands) {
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
      // Above 217,020,518,514,230,019 the band stays 85-115 % (saturating at the top).
      {1, kMax, 15'679'732'462'653'118'872u}, {kMax, kMax, kMax}, {kMax - 5, kMax, kMax - 5},
      {1, 217'020'518'514'230'020u, 184'467'440'737'095'517u},
      {kMax, 217'020'518'514'230'020u, 249'573'596'291'364'523u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_difficulty_step(c.proposed, c.previous), c.want) << c.proposed << " " << c.previous;
  }
}

// For every previous difficulty, the largest included, the result lies
// within 85 % and 115 % of it (the top end capped at the largest u64).
TEST(ClampDifficultyStep, BandHoldsForTheLargestPreviousDifficulties) {
  const std::uint64_t previous_values[] = {
      2, 7, 1'000, 2'000'000'000'000'000, 217'020'518'514'230'019u, 217'020'518'514'230'020u,
      std::uint64_t{1} << 63, kMax / 115 * 100, kMax / 115 * 100 + 1, kMax - 1, kMax,
  };
  const std::uint64_t proposals[] = {1, 2, 1'000'000, std::uint64_t{1} << 62, std::uint64_t{1} << 63, kMax - 1, kMax};
  for (std::uint64_t previous : previous_values) {
    for (std::uint64_t proposed : proposals) {
      const std::uint64_t got = clamp_difficulty_step(proposed, previous);
      const long double ratio = static_cast<long double>(got) / static_cast<long double>(previous);
      const long double slack = 1.0L / static_cast<long double>(previous);  // integer rounding
      EXPECT_GE(ratio, 0.85L - slack) << previous << " " << proposed;
      EXPECT_LE(ratio, 1.15L + slack) << previous << " " << proposed;
      const long double asked = static_cast<long double>(proposed) / static_cast<long double>(previous);
      if (asked >= 0.9L && asked <= 1.1L) {  // well inside the band: unchanged
        EXPECT_EQ(got, proposed) << previous << " " << proposed;
      }
    }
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

}  // namespace
}  // namespace tarnwickfell::chain
