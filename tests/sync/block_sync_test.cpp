// Block sync from a peer: an empty node takes 250 blocks through a window of
// 100 downloads, time-outs are retried as many times as allowed, a text
// reply ends the sync, a refused block ends it with invalid data, and the
// orphan recoveries of one run are bounded. The genesis check runs against
// a real peer connection; the downloads stand in for the block torrents.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <deque>

#include "rpc/query_rig.hpp"
#include "sync/block_sync.hpp"
#include "sync/fork_fixture.hpp"

namespace tarnwickfell::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The peer's blocks, downloaded after a short wait, with scripted failures.
struct PeerDownloads final : BlockDownloads {
  ForkRig& rig;
  std::vector<chain::BlockRecord> blocks;
  std::map<std::uint32_t, std::deque<std::string>> failures;  // per height, in order
  std::map<std::uint32_t, std::string> save_failures;
  std::mutex m;
  int in_flight = 0, max_in_flight = 0;
  int fill_to = 0;
  bool window_filled = false;
  std::map<std::uint32_t, int> asked;

  PeerDownloads(ForkRig& r, std::vector<chain::BlockRecord> b) : rig(r), blocks(std::move(b)) {}

  asio::awaitable<std::expected<DownloadedBlock, std::string>> download(
      std::uint32_t h, std::shared_ptr<const std::atomic<bool>>) override {
    {
      std::lock_guard g(m);
      ++asked[h];
      max_in_flight = std::max(max_in_flight, ++in_flight);
    }
    // With `fill_to`, the first downloads wait (at most 3 s) until that many run at once.
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int waited = 0; waited < 3000; ++waited) {
      {
        std::lock_guard g(m);
        if (window_filled || in_flight >= fill_to) {
          window_filled = true;
          break;
        }
      }
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    std::lock_guard g(m);
    --in_flight;
    if (auto f = failures.find(h); f != failures.end() && !f->second.empty()) {
      std::string text = f->second.front();
      f->second.pop_front();
      co_return std::unexpected(text);
    }
    if (h >= blocks.size())
      co_return std::unexpected("textual torrent response at height=" + std::to_string(h) + ": error: Block " +
                                std::to_string(h) + " not found");
    co_return DownloadedBlock{torrent_of(blocks[h], kWide), bytes_of(blocks[h])};
  }
  asio::awaitable<std::expected<void, std::string>> save(std::uint32_t h, DownloadedBlock d) override {
    if (auto f = save_failures.find(h); f != save_failures.end()) co_return std::unexpected(f->second);
    auto block = store::load_by_binary_data(std::any_cast<base::Bytes>(d.state));
    if (!block) co_return std::unexpected(block.error());
    co_return rig.add_local(*block);
  }
};

// An empty node, a peer holding `blocks` and answering the genesis check.
struct SyncRig {
  ForkRig node{-1};
  std::vector<chain::BlockRecord> peer_chain;
  rpc::testing::QueryRig peer;
  PeerDownloads downloads;
  explicit SyncRig(int blocks)
      : peer_chain(wide_chain(blocks)),
        peer([this](const base::Bytes& request) -> std::optional<base::Bytes> {
          if (request[0] != 42) return std::nullopt;
          return *base::hex_decode(chain::compute_block_hash(peer_chain[0].header));
        }),
        downloads(node, peer_chain) {}
  std::expected<void, SyncFailure> sync(std::uint32_t target, std::uint32_t max_recoveries = 20) {
    ForkContext fork = node.ctx();
    BlockSyncContext ctx{peer.link, node.state(), &downloads, &fork, {}};
    ctx.limits.max_recoveries = max_recoveries;
    ctx.limits.queries = {300ms, 300ms};
    ctx.limits.retry_pause = 10ms;
    return peer.run(syncing(ctx, target));
  }
};

TEST(BlockSync, AnEmptyNodeTakes250BlocksThroughAWindowOf100) {
  SyncRig rig(251);
  rig.downloads.fill_to = 100;
  ASSERT_TRUE(rig.sync(250).has_value());
  EXPECT_EQ(rig.node.height(), 250u);
  EXPECT_EQ(*store::unpack_header(rig.node.chain.ctx.blocks, 250), rig.peer_chain[250].header);
  EXPECT_EQ(rig.downloads.max_in_flight, 100);
  EXPECT_EQ(rig.downloads.asked.size(), 251u);
  // Nothing left to do: only the genesis check runs.
  ASSERT_TRUE(rig.sync(250).has_value());
  EXPECT_EQ(rig.downloads.asked.size(), 251u);
}

TEST(BlockSync, RetriesTimeOutsThenRecoversAndEndsOnTextsAndRefusals) {
  const std::string timeout = "Timed out waiting for piece reply from 198.18.0.2:7000";
  struct Case {
    const char* name;
    std::map<std::uint32_t, std::deque<std::string>> failures;
    std::map<std::uint32_t, std::string> save_failures;
    std::uint32_t target;
    std::expected<void, SyncFailure> result;
    std::uint32_t height;
    std::optional<std::uint32_t> refused = {};  // a claim of the peer given up on before, to that height
  } cases[] = {
      {"a time-out twice, then the block", {{3, {timeout, timeout}}}, {}, 5, {}, 5},
      {"four time-outs: three retries, then the orphan recovery, then the block",
       {{3, {timeout, timeout, timeout, timeout}}}, {}, 5, {}, 5},
      {"a text reply for the next height ends the sync", {}, {}, 9, {}, 7},
      {"a refused miner ends it as invalid data", {}, {{4, "Block check: This miner address is not registered"}}, 6,
       std::unexpected(SyncFailure{SyncFailureKind::InvalidData,
                                   "sync rejected canonical peer block at height 4: Block check: This miner address is "
                                   "not registered"}),
       3},
      {"a failure that never passes: bounded recoveries", {}, {{2, "Hash validation failed for complete block"}}, 6,
       std::unexpected(SyncFailure{SyncFailureKind::Other,
                                   "Sync stopped after 2 orphan recoveries at height 2: Hash validation failed for "
                                   "complete block"}),
       1},
      // Each next recovery would meet the same block and the same claim.
      {"a claim given up on before ends it after one recovery", {}, {{2, "Candidate parent is not current chain parent."}},
       6,
       std::unexpected(SyncFailure{SyncFailureKind::InvalidData,
                                   "sync stopped at height 2: the peer's chain to height 9 was refused"}),
       1, 9},
  };
  for (const auto& c : cases) {
    SyncRig rig(8);
    rig.downloads.failures = c.failures;
    rig.downloads.save_failures = c.save_failures;
    if (c.refused) rig.node.memory.refuse_claim("127.0.0.1", *c.refused);
    EXPECT_EQ(rig.sync(c.target, 2), c.result) << c.name;
    EXPECT_EQ(rig.node.height(), c.height) << c.name;
  }
}

TEST(BlockSync, AForeignGenesisIsInvalidData) {
  SyncRig rig(4);
  ASSERT_TRUE(rig.node.add_local(wide_chain(1, 9)[0]));  // another block 0
  auto r = rig.sync(3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SyncFailureKind::InvalidData);
  EXPECT_TRUE(rig.downloads.asked.empty());
}

}  // namespace
}  // namespace tarnwickfell::sync
