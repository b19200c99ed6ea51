// The verification service: chunking, outcomes in chunk order, the stop
// signal, back-to-back requests and the closed queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "verify/service.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

using testing::ChainFixture;

// Entries whose rewards value numbers them, so a stand-in step can tell them apart.
std::vector<BlockTxEntry> numbered_entries(std::size_t count, std::size_t first = 0) {
  // The second field of every entry stays nullopt. With count 5 and first 1000 the values run from
  // 1000 to 1004, so a number need not equal the entry's index in its request.
  std::vector<BlockTxEntry> entries;
  for (std::size_t i = first; i < first + count; ++i) {
    chain::RewardsTransaction tx;
    tx.value = i;
    entries.push_back(BlockTxEntry{tx, std::nullopt});
  }
  return entries;
}

// A finish step from a step that needs nothing prepared.
template <class Step>
FinishStep finish_only(Step step) {
  // The step is captured by value, so the result can outlive the argument. Whatever the step
  // itself captured by reference must still outlive the service that runs it.
  return [step](const BlockTxEntry& entry, PreparedTransaction&, std::string_view miner, const VerifyContext& ctx,
                BlockScope& scope, std::uint32_t timestamp) { return step(entry, miner, ctx, scope, timestamp); };
}

// std::get throws if the entry holds any transaction but a reward, so this suits only entries made
// by numbered_entries.
std::uint64_t number_of(const BlockTxEntry& entry) { return std::get<chain::RewardsTransaction>(entry.transaction).value; }

// Each pair is half-open: {1000, 1001} holds entry 1000 alone.
TEST(ChunkBoundsTest, ChunksHoldAtMostAThousandInOrder) {
  using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;
  // No entries give no chunks at all, not a single chunk {0, 0}.
  EXPECT_EQ(chunk_bounds(0), Bounds{});
  EXPECT_EQ(chunk_bounds(1000), (Bounds{{0, 1000}}));
  EXPECT_EQ(chunk_bounds(1001), (Bounds{{0, 1000}, {1000, 1001}}));
  EXPECT_EQ(chunk_bounds(2500), (Bounds{{0, 1000}, {1000, 2000}, {2000, 2500}}));
}

TEST(CombineOutcomesTest, FirstFailedChunkDecidesElseTextsInChunkOrder) {
  std::vector<ChunkOutcome> ok{{{"a", "b"}, std::nullopt, false}, {{"c"}, std::nullopt, false}};
  EXPECT_EQ(combine_outcomes(ok), (std::vector<std::string>{"a", "b", "c"}));
  // Position decides, not the text: the stop message of the second chunk wins over the "real
  // reason" behind it, and the text "a" of the chunk that passed is discarded.
  std::vector<ChunkOutcome> failed{{{"a"}, std::nullopt, false},
                                   {{}, std::string(kStopSignalReceived), true},
                                   {{}, std::string("real reason"), true}};
  EXPECT_EQ(combine_outcomes(failed), std::unexpected(std::string(kStopSignalReceived)));
}

class ServiceTest : public ::testing::Test {
 protected:
  // Must stay above ctx: members are initialised in declaration order, and ctx is built from the
  // fixture.
  ChainFixture fixture;
  VerifyContext ctx = fixture.context();
};

TEST_F(ServiceTest, ThousandAndOneEntriesMakeTwoChunksWithTextsInBlockOrder) {
  // Entry 0 waits for entry 1000: only a second chunk running beside the
  // first can get there.
  std::atomic<bool> second_chunk_started{false};
  auto service = VerificationService::start(ServiceOptions{4, finish_only([&](const BlockTxEntry& entry, std::string_view miner, const VerifyContext&, BlockScope&,
             std::uint32_t timestamp) -> CheckResult {
        const std::uint64_t n = number_of(entry);
        // Chunks are cut every kChunkSize entries, so the entry with this number is the first, and
        // here the only, one of the second chunk.
        if (n == kChunkSize) second_chunk_started = true;
        if (n == 0) {
          // The deadline turns a service that runs its chunks one after another into a failed
          // verdict instead of a test that hangs.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!second_chunk_started && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          if (!second_chunk_started) return std::unexpected(std::string("no second chunk"));
        }
        // Entry 5 gives "m:7:5", which shows that the miner and the timestamp reach the step along
        // with the right entry.
        return std::string(miner) + ":" + std::to_string(timestamp) + ":" + std::to_string(n);
      })});
  auto verdict = request_verification(service->sender(), "m", numbered_entries(1001), ctx, 7);
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_EQ(verdict->size(), 1001u);
  // Entry 1000 is started before entry 0 can finish, so texts collected in order of completion
  // could come out in the wrong places.
  for (std::size_t i = 0; i < verdict->size(); ++i) EXPECT_EQ((*verdict)[i], "m:7:" + std::to_string(i));
}

TEST_F(ServiceTest, EmptyRequestSucceedsWithNoTexts) {
  // No entry ever reaches a finish step here, so the step is left default-initialised.
  auto service = VerificationService::start(ServiceOptions{2, {}});
  auto verdict = request_verification(service->sender(), "m", {}, ctx, 0);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_TRUE(verdict->empty());
}

TEST_F(ServiceTest, FailureStopsTheOtherChunksAndTheEarliestFailedChunkIsReported) {
  // Chunk 2 fails at once; chunk 1 waits until the stop signal is up and is
  // then cut short, so its "Stop signal received." is what the block reports.
  auto service = VerificationService::start(ServiceOptions{4, finish_only([](const BlockTxEntry& entry, std::string_view, const VerifyContext&, BlockScope& scope,
            std::uint32_t) -> CheckResult {
        const std::uint64_t n = number_of(entry);
        // With 1500 entries the chunks are [0, 1000) and [1000, 1500), so this is the first entry
        // of the second chunk.
        if (n == 1000) return std::unexpected(std::string("chunk two failed"));
        // Once released, entry 0 passes, as would entries 1 to 999. The stop message therefore has
        // to come from the service noticing the signal between entries, not from this step.
        if (n == 0) {
          while (!scope.stop.load()) std::this_thread::yield();
        }
        return std::string();
      })});
  auto verdict = request_verification(service->sender(), "m", numbered_entries(1500), ctx, 0);
  EXPECT_EQ(verdict, std::unexpected(std::string(kStopSignalReceived)));

  // A single chunk reports its own failure text unchanged.
  verdict = request_verification(service->sender(), "m", numbered_entries(5, 1000), ctx, 0);
  // These entries are numbered 1000 to 1004, so the first one fails at once, and no earlier chunk
  // exists whose stop message could take its place.
  EXPECT_EQ(verdict, std::unexpected(std::string("chunk two failed")));
}

TEST_F(ServiceTest, EachRequestStartsWithAFreshScope) {
  auto service = VerificationService::start(ServiceOptions{2, finish_only([](const BlockTxEntry&, std::string_view, const VerifyContext&, BlockScope& scope,
            std::uint32_t) -> CheckResult {
        // fetch_add returns the count before the addition: the first entry in a scope sees 0 and
        // passes, the next sees 1 and fails.
        if (scope.reward_count.fetch_add(1) != 0) return std::unexpected(std::string("second reward"));
        return std::string();
      })});
  // All three requests go to one service, so a count carried over from block 0 would fail block 1.
  for (int block = 0; block < 3; ++block) {
    auto verdict = request_verification(service->sender(), "m", numbered_entries(1), ctx, 0);
    EXPECT_TRUE(verdict) << "block " << block;
  }
  // Two entries of one request do share a scope, so the second fails. Without this the loop above
  // would also pass if every entry had a scope of its own.
  EXPECT_FALSE(request_verification(service->sender(), "m", numbered_entries(2), ctx, 0));
}

TEST_F(ServiceTest, BlocksAreVerifiedOneAfterAnother) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  auto service = VerificationService::start(ServiceOptions{4, finish_only([&](const BlockTxEntry&, std::string_view, const VerifyContext&, BlockScope&, std::uint32_t) -> CheckResult {
        const int now = ++running;
        most = std::max(most.load(), now);
        // Holds the step open long enough for a second block, if one were let in, to be counted
        // beside this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return std::string();
      })});
  // Each request has a single entry and so a single chunk, which means that a count above 1 could
  // only come from two blocks overlapping.
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] { EXPECT_TRUE(request_verification(service->sender(), "m", numbered_entries(1), ctx, 0)); });
  }
  // The joins must come before the count is read, and a std::thread destroyed while still joinable
  // ends the program.
  for (auto& t : senders) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(ServiceTest, ClosedQueueIsUnavailable) {
  auto [sender, receiver] = RequestQueue<VerificationRequest>::create(1);
  { auto gone = std::move(receiver); }
  // The receiver was destroyed with the inner scope, so the request has to come back with an error
  // instead of waiting for an answer.
  EXPECT_EQ(request_verification(sender, "m", {}, ctx, 0), std::unexpected(std::string(kServiceUnavailable)));
}

TEST_F(ServiceTest, DroppedReplyIsReported) {
  auto [sender, receiver] = RequestQueue<VerificationRequest>::create(1);
  // The request is taken on a second thread because request_verification blocks this one. The
  // receiver itself lives on to the end of the test, which sets this case apart from a closed
  // queue.
  std::thread loop([&receiver] {
    auto request = receiver.receive();  // dropped without an answer
  });
  EXPECT_EQ(request_verification(sender, "m", {}, ctx, 0), std::unexpected(std::string(kResponseDropped)));
  loop.join();
}

TEST(ServiceSlotTest, SlotKeepsTheFirstService) {
  // The slot is shared by the whole process, so this holds only while nothing has called
  // verification_service_start before. The other tests here start services of their own.
  EXPECT_FALSE(verification_sender().has_value());
  ChainFixture fixture;
  const VerifyContext ctx = fixture.context();
  // The step answers with a fixed text, so the reply reveals which of the two services handled the
  // request.
  auto answering = [](std::string text) {
    return finish_only([text](const BlockTxEntry&, std::string_view, const VerifyContext&, BlockScope&,
                              std::uint32_t) -> CheckResult { return text; });
  };
  verification_service_start(ServiceOptions{1, answering("first")});
  verification_service_start(ServiceOptions{1, answering("second")});
  auto slot = verification_sender();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(request_verification(*slot, "m", numbered_entries(1), ctx, 0), (std::vector<std::string>{"first"}));
}

TEST(AvailableProcessorsTest, CountsTheAffinityMask) {
  // Pid 0 asks for the calling thread's mask, which can be smaller than the machine: a process
  // confined to 2 of 8 processors must get 2.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(available_processors(), static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace tarnwickfell::verify
