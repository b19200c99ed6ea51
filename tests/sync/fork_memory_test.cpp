// The fork memory: a refused claim covers the same or a lower claim of that
// peer for the hold time only, a held peer's every claim for the stall hold,
// and both tables forget their oldest entries at their bounds.
#include "sync/fork_memory.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::sync {
namespace {

using Clock = ForkMemory::Clock;

// A claim asked of the memory `later` than the refusals were stored.
struct ClaimCase {
  const char* name;
  const char* peer;
  std::uint32_t claim;
  Clock::duration later;
  bool refused;
};

TEST(ForkMemory, ARefusedClaimCoversTheSameOrALowerClaimOfThatPeerForTheHold) {
  const auto t0 = Clock::now();
  ForkMemory memory;
  memory.refuse_claim("198.18.1.50", 120, t0);
  const ClaimCase cases[] = {
      {"the same claim", "198.18.1.50", 120, std::chrono::seconds(30), true},
      {"a lower claim", "198.18.1.50", 110, std::chrono::seconds(30), true},
      {"a higher claim", "198.18.1.50", 121, std::chrono::seconds(30), false},
      {"another peer", "198.18.1.51", 120, std::chrono::seconds(30), false},
      {"the same claim after the hold", "198.18.1.50", 120, kClaimHold, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(memory.refused_claim(c.peer, c.claim, t0 + c.later).has_value(), c.refused) << c.name;
}

// A peer held for running past a deadline: every claim of it is refused for
// the stall hold, whatever its height; a plain refusal made meanwhile does
// not shorten the hold.
TEST(ForkMemory, AHeldPeerIsRefusedAtAnyHeightForTheStallHold) {
  const auto t0 = Clock::now();
  ForkMemory memory;
  memory.hold_peer("198.18.1.50", 120, t0);
  memory.refuse_claim("198.18.1.50", 100, t0 + std::chrono::seconds(1));
  const ClaimCase cases[] = {
      {"the same claim", "198.18.1.50", 120, std::chrono::seconds(30), true},
      {"a higher claim", "198.18.1.50", 500, std::chrono::seconds(30), true},
      {"a higher claim past the plain hold", "198.18.1.50", 500, kClaimHold + std::chrono::seconds(2), true},
      {"another peer", "198.18.1.51", 120, std::chrono::seconds(30), false},
      {"a higher claim after the stall hold", "198.18.1.50", 500, kStallHold, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(memory.refused_claim(c.peer, c.claim, t0 + c.later).has_value(), c.refused) << c.name;
}

TEST(ForkMemory, KeepsItsBoundsForgettingTheOldestFirst) {
  const auto t0 = Clock::now();
  ForkMemory memory;
  for (std::size_t i = 0; i <= kMaxClaims; ++i)
    memory.refuse_claim("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 5,
                        t0 + std::chrono::milliseconds(i));
  EXPECT_FALSE(memory.refused_claim("10.0.0.0", 5, t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(memory.refused_claim("10.0.0.1", 5, t0 + std::chrono::seconds(1)));

  for (std::size_t i = 0; i <= kMaxDeadBlocks; ++i) memory.mark_dead("block-" + std::to_string(i));
  EXPECT_FALSE(memory.is_dead("block-0"));
  EXPECT_TRUE(memory.is_dead("block-1"));
  EXPECT_TRUE(memory.is_dead("block-" + std::to_string(kMaxDeadBlocks)));
}

}  // namespace
}  // namespace tarnwickfell::sync
