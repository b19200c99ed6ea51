// The miner against the real save and verification: genesis and blocks 1-3
// mined with one live peer, a validator that mines nothing, a round whose
// tip moves (its tasks stop; a block found for the old tip is dropped as
// stale), and the nonce ranges.
#include <gtest/gtest.h>

#include <thread>

#include "mining/genesis.hpp"
#include "mining/nonce.hpp"
#include "mining_fixture.hpp"
#include "store/reward_window.hpp"
#include "node/log_capture.hpp"
#include "store/block_file.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::mining {
namespace {

using namespace std::chrono_literals;
using testing::MiningNode;

// Runs the genesis step and the mining loop on a thread until `done` holds
// or `limit` passes; then stops them. True when `done` held.
template <class Done>
bool mine_until(MiningNode& node, const MiningEnv& env, Done done, std::chrono::milliseconds limit) {
  std::jthread miner([&env](std::stop_token stop) {
    mine_genesis(env, stop);
    mining_loop(env, stop);
  });
  const bool held = test::eventually(done, limit, 5ms);
  miner.request_stop();
  miner.join();
  (void)node;
  return held;
}

TEST(MiningLoop, MinesGenesisAndThreeBlocksThroughTheRealSave) {
  TW_REQUIRE_POSTGRES(server);
  test::LogCapture logs;
  MiningNode node(server);
  const MiningEnv env = node.env();
  ASSERT_TRUE(mine_until(node, env, [&] { return node.height() >= 3; }, 60s));
  EXPECT_FALSE(node.flags.mining_attempt_active.load());

  std::string previous(kGenesisPreviousHash);
  std::uint32_t previous_time = 0;
  for (std::uint32_t h = 0; h <= 3; ++h) {
    auto block = store::load_by_block_number(node.chain.blocks, h);
    ASSERT_TRUE(block) << block.error();
    const chain::UnminedBlock& header = block->header.unmined_block;
    EXPECT_EQ(header.miner, node.wallet->short_address);
    EXPECT_EQ(header.previous_hash, previous) << "height " << h;
    ASSERT_EQ(block->transactions.size(), 1u);
    if (h == 0) {
      EXPECT_TRUE(std::holds_alternative<chain::GenesisTransaction>(block->transactions[0]));
      EXPECT_EQ(header.next_block_difficulty, kGenesisMiningDifficulty);
    } else {
      const auto* rewards = std::get_if<chain::RewardsTransaction>(&block->transactions[0]);
      ASSERT_NE(rewards, nullptr);
      EXPECT_EQ(rewards->value, 0u);  // fewer than 100 mined blocks
      EXPECT_EQ(rewards->timestamp, header.timestamp);
      EXPECT_GE(header.timestamp, previous_time + 2);
    }
    previous = chain::compute_block_hash(block->header);
    previous_time = header.timestamp;
  }
  EXPECT_TRUE(logs.sink().has("INFO [tarnwickfell::miner::genesis] [genesis] mining genesis block"));
  EXPECT_TRUE(logs.sink().has("INFO [tarnwickfell::miner::mining] mining started"));
  EXPECT_GE(verify::mined_count_of(node.map, node.wallet->short_address), 3);  // blocks 1-3; genesis counts none

  // What a restart rebuilds from the stored chain is what the saves kept in memory.
  auto rebuilt = store::collect_immature_rewards(node.chain);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(*rebuilt, node.window.snapshot());
  EXPECT_EQ(rebuilt->size(), node.height());  // one reward per block 1..h
  peers::ChainStateCache restarted;
  restarted.rebuild_chain_state_cache(node.chain);
  EXPECT_EQ(restarted.chain_state_status(), node.cache.chain_state_status());
  EXPECT_EQ(restarted.chain_state_cached_value(node.height()), node.cache.chain_state_cached_value(node.height()));
}

TEST(MiningLoop, WaitsForALivePeerAndForTheOwnRegistration) {
  TW_REQUIRE_POSTGRES(server);
  test::LogCapture logs;
  MiningNode node(server);
  struct NoPeer final : LivePeers {
    std::uint64_t count_ready_miner_connections() const override { return 0; }
    std::optional<std::uint32_t> highest_peer_height() const override { return 0; }
  } none;
  MiningEnv lonely = node.env();
  MiningEnv env{.flags = lonely.flags, .save = lonely.save, .verify = lonely.verify, .sender = lonely.sender,
                .peers = none, .wallet = lonely.wallet, .cache = nullptr, .validator = lonely.validator,
                .threads = lonely.threads, .now = lonely.now};
  EXPECT_FALSE(mine_until(node, env, [&] { return verify::check_genesis(node.chain); }, 300ms));
  const auto lines = logs.sink().lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "INFO [tarnwickfell::miner::genesis] [genesis] waiting for a live peer connection before "
                       "mining genesis"),
            1);

  MiningEnv stranger = node.env(testing::miner_wallet(1));  // not in the network map
  EXPECT_FALSE(mine_until(node, stranger, [&] { return verify::check_genesis(node.chain); }, 300ms));
  EXPECT_TRUE(logs.sink().has("INFO [tarnwickfell::miner::genesis] [genesis] waiting for local node address to be "
                              "registered before mining genesis"));

  // A ready peer that holds a chain, or whose height has not come yet (it
  // may hold one just as well): its chain is synced, no second block 0 is
  // searched for.
  struct PeerAt final : LivePeers {
    std::optional<std::uint32_t> height;
    std::uint64_t count_ready_miner_connections() const override { return 2; }
    std::optional<std::uint32_t> highest_peer_height() const override { return height; }
  };
  const std::pair<std::optional<std::uint32_t>, std::string> rows[] = {
      {39, "a connected peer reports height 39; waiting to sync its chain instead of mining genesis"},
      {std::nullopt, "a connected peer has not reported its height yet; waiting before mining genesis"},
  };
  for (const auto& [height, line] : rows) {
    PeerAt peer;
    peer.height = height;
    MiningEnv beside{.flags = lonely.flags, .save = lonely.save, .verify = lonely.verify, .sender = lonely.sender,
                     .peers = peer, .wallet = lonely.wallet, .cache = nullptr, .validator = lonely.validator,
                     .threads = lonely.threads, .now = lonely.now};
    EXPECT_FALSE(mine_until(node, beside, [&] { return verify::check_genesis(node.chain); }, 300ms)) << line;
    EXPECT_TRUE(logs.sink().has("INFO [tarnwickfell::miner::genesis] [genesis] " + line));
  }
  EXPECT_FALSE(logs.sink().has("INFO [tarnwickfell::miner::genesis] [genesis] mining genesis block"));
}

// A sync pauses mining: the loop's busy flag falls within a round, nothing is
// saved while the pause lasts, and mining goes on once it is lifted.
TEST(MiningLoop, SyncPauseLowersTheBusyFlagAndStopsSaving) {
  TW_REQUIRE_POSTGRES(server);
  MiningNode node(server);
  const MiningEnv env = node.env();
  std::jthread miner([&env](std::stop_token stop) {
    mine_genesis(env, stop);
    mining_loop(env, stop);
  });
  auto wait_for = [](auto done) { return test::eventually(done, 30s, 2ms); };
  ASSERT_TRUE(wait_for([&] { return node.height() >= 1; }));
  ASSERT_TRUE(wait_for([&] { return node.flags.mining_attempt_active.load(); }));
  node.flags.mining_paused = true;
  EXPECT_TRUE(node.flags.wait_mining_idle(2s));
  const std::uint32_t paused_at = node.height();
  std::this_thread::sleep_for(300ms);  // thirty fast-clock seconds
  EXPECT_EQ(node.height(), paused_at);
  EXPECT_FALSE(node.flags.mining_attempt_active.load());
  node.flags.mining_paused = false;
  EXPECT_TRUE(wait_for([&] { return node.height() > paused_at; }));
}

TEST(MiningLoop, ValidatorMinesNothing) {
  TW_REQUIRE_POSTGRES(server);
  test::LogCapture logs;
  MiningNode node(server);
  node.flags.mining_attempt_active = true;
  const MiningEnv env = node.env(nullptr, /*validator=*/true);
  EXPECT_FALSE(mine_until(node, env, [&] { return verify::check_genesis(node.chain); }, 500ms));
  EXPECT_FALSE(node.flags.mining_attempt_active.load());
  EXPECT_FALSE(store::block_file_exists(node.chain.blocks, 0));
  EXPECT_EQ(logs.sink().lines(),
            (std::vector<std::string>{
                "INFO [tarnwickfell::miner::genesis] [genesis] validator mode enabled; skipping genesis mining",
                "INFO [tarnwickfell::miner::mining] [mining] validator mode enabled; mining disabled"}));
}

// The tip as the chain-state cache reports it: the stored height, until a
// number of reads have passed, then one more (another node's block arrived).
class MovingTip final : public verify::ChainTipCache {
 public:
  explicit MovingTip(int reads_before_move) : left_(reads_before_move) {}
  std::optional<std::uint32_t> cached_height() const override {
    ++reads_;
    return left_-- > 0 ? 0u : 1u;
  }
  std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t) const override { return std::nullopt; }
  std::optional<std::string> chain_state_cached_value(std::uint32_t) const override { return std::nullopt; }
  int reads() const { return reads_; }

 private:
  mutable std::atomic<int> left_;
  mutable std::atomic<int> reads_{0};
};

// Rounds of `env` for the block above the stored tip, each with a fresh
// timestamp, until one yields a verified candidate.
std::optional<MiningCandidate> find_candidate(const MiningEnv& env, std::uint32_t target) {
  const auto parent = *store::unpack_header(env.verify.chain.blocks, target - 1);
  std::uint32_t last = 0;
  for (int round = 0; round < 2'000; ++round) {
    RoundContext context{env.wallet->short_address, chain::compute_block_hash(parent),
                         parent.unmined_block.next_block_difficulty, 0, env.now(), target};
    if (context.timestamp == last) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    last = context.timestamp;
    if (auto found = run_nonce_attempts(env, context, 4)) return found;
  }
  return std::nullopt;
}

TEST(MiningRound, TipChangeDuringTheRoundDiscardsTheRoundsBlock) {
  TW_REQUIRE_POSTGRES(server);
  test::LogCapture logs;
  MiningNode node(server);
  const MiningEnv env = node.env();
  // Genesis only: the loop would now mine block 1.
  mine_genesis(env, {});
  ASSERT_TRUE(verify::check_genesis(node.chain));

  // The tip moves after ten reads: every task stops at its next nonce, none
  // tries the rest of its range (the parent difficulty 0 lets no header hit).
  MovingTip tip(10);
  MiningEnv moving = env;
  moving.cache = &tip;
  RoundContext round{node.wallet->short_address, std::string(64, 'a'), 0, 0, node.clock(), 1};
  EXPECT_FALSE(run_nonce_attempts(moving, round, 4));
  EXPECT_LE(tip.reads(), 10 + 4);

  // Block 1, then two blocks for height 2: ours, and another miner's that
  // arrives and is saved first. Ours is then stale and dropped.
  node.flags.mining_attempt_active = true;
  auto first = find_candidate(env, 1);
  ASSERT_TRUE(first);
  save_mined_candidate(env, *first);
  ASSERT_EQ(node.height(), 1u);

  const MinerWallet other = testing::miner_wallet(1);
  node.enter(other);
  auto ours = find_candidate(env, 2);
  auto theirs = find_candidate(node.env(other), 2);
  ASSERT_TRUE(ours && theirs);
  auto verdict = verify::verify_block(theirs->block, env.verify, env.sender, verify::BlockCheckEnv{nullptr, env.now});
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_TRUE(store::save_block(theirs->block, node.save, theirs->block_hash, *verdict, theirs->timestamp, true, false));

  save_mined_candidate(env, *ours);
  EXPECT_EQ(node.height(), 2u);
  EXPECT_EQ(store::unpack_header(node.chain.blocks, 2)->unmined_block.miner, other->short_address);
  const auto lines = logs.sink().lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(
        "INFO [tarnwickfell::miner::winner] [mining] stale block candidate skipped: Stale mining candidate:");
  }));
}

TEST(NonceRanges, CoverEveryNonceOnceLongerRangesFirst) {
  struct Case {
    std::uint16_t workers;
    std::vector<NonceRange> first_ranges;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {0, {{0, 255}}, 1},
      {1, {{0, 255}}, 1},
      {2, {{0, 127}, {128, 255}}, 2},
      {3, {{0, 85}, {86, 170}, {171, 255}}, 3},
      {4, {{0, 63}, {64, 127}, {128, 191}, {192, 255}}, 4},
      {12, {{0, 21}, {22, 43}, {44, 65}, {66, 87}, {88, 108}}, 12},
      {256, {{0, 0}, {1, 1}}, 256},
      {1000, {{0, 0}}, 256},
  };
  for (const Case& c : cases) {
    const auto ranges = split_nonce_ranges(c.workers);
    ASSERT_EQ(ranges.size(), c.count) << c.workers;
    for (std::size_t i = 0; i < c.first_ranges.size(); ++i) EXPECT_EQ(ranges[i], c.first_ranges[i]) << c.workers;
    unsigned next = 0;
    for (const NonceRange& r : ranges) {
      EXPECT_EQ(r.first, next);
      next = r.last + 1u;
    }
    EXPECT_EQ(next, 256u);
  }
}

}  // namespace
}  // namespace tarnwickfell::mining
