// The two rules the miner shares with block verification: the fairness gate
// over the run of blocks below a height, and the reward of a block and of a
// miner by its mined count.
#include <gtest/gtest.h>

#include <map>

#include "chain/block.hpp"
#include "mining_fixture.hpp"
#include "support/chain_fixtures.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::mining {
namespace {

const std::string kOwn = test::address_text(0x10);
const std::string kOther = test::address_text(0x30);

// Headers by height, served as the chain-state cache serves them.
class HeaderTable final : public verify::ChainTipCache {
 public:
  std::map<std::uint32_t, chain::VrfBlock> headers;
  std::optional<std::uint32_t> cached_height() const override {
    if (headers.empty()) return std::nullopt;
    return headers.rbegin()->first;
  }
  std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t height) const override {
    auto it = headers.find(height);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> chain_state_cached_value(std::uint32_t) const override { return std::nullopt; }
};

TEST(FairnessGate, ClosesOnlyWhenTheOwnRunFillsTheWindow) {
  struct Case {
    std::uint32_t height;
    std::uint32_t own_from;  // the own run covers own_from..height
    std::optional<std::uint32_t> foreign;  // one block inside it mined by another node
    bool open;
  };
  constexpr std::uint32_t kHalving = 9'600'000;
  const std::vector<Case> cases = {
      {9, 0, std::nullopt, true},  // ten blocks: the window (w = 10) needs eleven
      {10, 0, std::nullopt, false},
      {10, 1, std::nullopt, true},  // block 0 by another node
      {20, 10, 15, true},           // a foreign block resets the run
      {20, 10, std::nullopt, false},
      {20, 11, std::nullopt, true},
      {kHalving, kHalving - 9, std::nullopt, false},  // w = 9
      {kHalving, kHalving - 8, std::nullopt, true},
      {kHalving - 1, kHalving - 11, std::nullopt, false},  // still w = 10
      {kHalving - 1, kHalving - 10, std::nullopt, true},
      {9 * kHalving, 9 * kHalving - 1, std::nullopt, false},  // w = 1: the last two blocks
      {9 * kHalving, 9 * kHalving, std::nullopt, true},
      {UINT32_MAX, UINT32_MAX - 1, std::nullopt, false},  // w never falls below 1
      {UINT32_MAX, UINT32_MAX, std::nullopt, true},
  };
  test::TempDir dir;
  const store::ChainState chain = testing::open_chain(dir);
  for (const Case& c : cases) {
    HeaderTable table;
    const std::uint32_t lowest = c.height >= 12 ? c.height - 12 : 0;
    for (std::uint32_t h = lowest;; ++h) {
      const bool own = h >= c.own_from && h != c.foreign;
      table.headers[h] =
          chain::new_vrf_block(chain::new_unmined_block(own ? kOwn : kOther, std::string(64, '0'), 1, h, 0));
      if (h == c.height) break;
    }
    auto open = verify::fairness_gate(chain, &table, kOwn, c.height);
    ASSERT_TRUE(open) << c.height << ": " << open.error();
    EXPECT_EQ(*open, c.open) << "height " << c.height << " own from " << c.own_from;
  }
}

// A network map with one node of a given mined count.
class CountedNode final : public verify::NetworkMapView {
 public:
  explicit CountedNode(std::uint8_t mined) : mined_(mined) {}
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view address) const override {
    if (address != kOwn) return std::nullopt;
    return verify::VoterRecord{0, 0, mined_};
  }

 private:
  std::uint8_t mined_;
};

TEST(BlockReward, HalvesEveryIntervalAndPaysOnlyMinersWithAHundredBlocks) {
  constexpr std::uint32_t kHalving = 9'600'000;
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> rewards = {
      {0, 41'666'666'666},
      {kHalving - 1, 41'666'666'666},
      {kHalving, 20'833'333'333},
      {2 * kHalving, 10'416'666'666},
      {35 * kHalving, 1},
      {36 * kHalving - 1, 1},
      {36 * kHalving, 0},
      {UINT32_MAX, 0},
  };
  for (const auto& [height, reward] : rewards) EXPECT_EQ(verify::block_reward(height), reward) << height;

  const std::vector<std::pair<std::uint8_t, std::uint64_t>> by_count = {
      {0, 0}, {99, 0}, {100, 20'833'333'333}, {250, 20'833'333'333}};
  for (const auto& [mined, reward] : by_count) {
    EXPECT_EQ(verify::reward_for_miner(CountedNode(mined), kOwn, kHalving), reward) << int(mined);
  }
  EXPECT_EQ(verify::reward_for_miner(CountedNode(250), kOther, kHalving), 0u);  // unknown to the map
}

}  // namespace
}  // namespace tarnwickfell::mining

namespace tarnwickfell::mining {
namespace {

// Failed saves of mined blocks back off: to the next second first, then
// doubling from one second up to the limit; a text is logged when it is new
// and its repeat is said once; a saved block starts over.
TEST(SaveBackoff, WaitsLongerOnRepeatsAndLogsARepeatOnce) {
  using std::chrono::milliseconds;
  struct Step {
    std::string text;  // empty: a saved block
    milliseconds now;
    milliseconds wait;
    bool log_failure;
    bool log_repeat;
  };
  const std::vector<Step> steps = {
      {"Failed to connect to Postgres", milliseconds(10'250), milliseconds(750), true, false},
      {"Failed to connect to Postgres", milliseconds(11'000), milliseconds(1'000), false, true},
      {"Failed to connect to Postgres", milliseconds(12'000), milliseconds(2'000), false, false},
      {"Failed to connect to Postgres", milliseconds(14'000), milliseconds(4'000), false, false},
      {"Error writing file: No space left on device", milliseconds(18'900), milliseconds(8'000), true, false},
      {"Error writing file: No space left on device", milliseconds(27'000), milliseconds(16'000), false, true},
      {"Error writing file: No space left on device", milliseconds(43'000), kSaveBackoffLimit, false, false},
      {"Error writing file: No space left on device", milliseconds(73'000), kSaveBackoffLimit, false, false},
      {"", milliseconds(103'000), milliseconds(0), false, false},
      {"Failed to connect to Postgres", milliseconds(200'999), milliseconds(1), true, false},
  };
  SaveBackoff backoff;
  std::uint64_t ended = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.text.empty()) {
      ended = backoff.saved();
      continue;
    }
    const SaveBackoff::Note note = backoff.failed(s.text, s.now);
    EXPECT_EQ(note.wait, s.wait) << i;
    EXPECT_EQ(note.log_failure, s.log_failure) << i;
    EXPECT_EQ(note.log_repeat, s.log_repeat) << i;
  }
  EXPECT_EQ(ended, 8u);
}

}  // namespace
}  // namespace tarnwickfell::mining
