// The bootstrap sync against a real peer connection: a new node takes the
// peer's chain and governance results and resumes mining after the grace
// period; a node that takes nothing resumes without one; every early end
// resumes mining too, and the passes of block sync are bounded.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include "rpc/query_rig.hpp"
#include "sync/bootstrap_sync.hpp"
#include "sync/fork_fixture.hpp"

namespace tarnwickfell::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The peer's blocks, up to the height the peer has at the time of asking.
struct ChainDownloads final : BlockDownloads {
  ForkRig& rig;
  std::vector<chain::BlockRecord> blocks;
  // Written by the rig's height reply and read by download, so a block is on offer only once the
  // peer has claimed its height. Block 0 is within the bound from the start.
  std::atomic<std::uint32_t> served_up_to{0};
  ChainDownloads(ForkRig& r, std::vector<chain::BlockRecord> b) : rig(r), blocks(std::move(b)) {}
  asio::awaitable<std::expected<DownloadedBlock, std::string>> download(
      std::uint32_t h, std::shared_ptr<const std::atomic<bool>>) override {
    // Two bounds: the claimed height, and the blocks really held. A test shrinks the vector to
    // make a peer claim more than it can serve.
    if (h > served_up_to.load() || h >= blocks.size())
      co_return std::unexpected("textual torrent response at height=" + std::to_string(h) + ": error: Block " +
                                std::to_string(h) + " not found");
    co_return DownloadedBlock{torrent_of(blocks[h], kWide), bytes_of(blocks[h])};
  }
  // Ignores the height it is given: add_local numbers a block by how many are already saved, so
  // saves must come in chain order. The state must hold the bytes that download put there, or
  // any_cast throws.
  asio::awaitable<std::expected<void, std::string>> save(std::uint32_t, DownloadedBlock d) override {
    auto block = store::load_by_binary_data(std::any_cast<base::Bytes>(d.state));
    if (!block) co_return std::unexpected(block.error());
    co_return rig.add_local(*block);
  }
};

struct NoStaging final : CandidateStaging {
  std::expected<void, std::string> save_staged_torrent(std::uint32_t, base::ByteView) override { return {}; }
};

struct AckCounter final : BootstrapNetwork {
  int acks = 0;
  // Finds no other peer, so the rig's own link is the one source of the chain.
  asio::awaitable<std::optional<peers::PeerLink>> discover(bool) override { co_return std::nullopt; }
  asio::awaitable<void> acknowledge_waiting_peers() override {
    ++acks;
    co_return;
  }
};

// The grace periods a run waited out, recorded instead of slept.
asio::awaitable<void> note_grace(std::vector<std::chrono::milliseconds>* waits, std::chrono::milliseconds d) {
  waits->push_back(d);
  co_return;
}

// One new node and one scripted peer. The peer's reply handler and the downloads share
// served_up_to, which keeps claimed and served heights in step.
struct BootstrapRig {
  // A tip of -1 saves no block at all, not even block 0.
  ForkRig node{-1};
  std::vector<chain::BlockRecord> peer_chain = wide_chain(60);
  std::function<std::uint32_t()> peer_height = [] { return 30u; };
  base::Bytes governance;
  rpc::testing::QueryRig peer;
  // Holds its own copy of peer_chain, so clearing or resizing downloads.blocks leaves the block 0
  // hash in the peer's replies unchanged. Must be declared after node and peer_chain, which
  // initialise it.
  ChainDownloads downloads{node, peer_chain};
  NoStaging staging;
  AckCounter network;
  std::vector<std::chrono::milliseconds> graces;

  BootstrapRig()
      : peer([this](const base::Bytes& request) -> std::optional<base::Bytes> {
          base::Bytes four(4);
          switch (request[0]) {
            case 2: {
              // Called once per request, because some cases script a height that changes with each
              // call.
              const std::uint32_t h = peer_height();
              downloads.served_up_to = h;
              base::store_le<std::uint32_t>(four.data(), h);
              return four;
            }
            case 42: return *base::hex_decode(chain::compute_block_hash(peer_chain[0].header));
            case 41: return four;
            case 56: return governance;
            default: return std::nullopt;
          }
        }) {}
  std::expected<void, std::string> run_sync(std::uint32_t max_passes = 10) {
    ForkContext fork = node.ctx();
    BootstrapContext ctx{peer.link, node.state(), &node.flags, &downloads, &fork, &staging, &network, {}, {}, {}, {}};
    ctx.sync_limits.queries = {300ms, 300ms};
    ctx.limits.grace = 15s;
    // The lambda is no coroutine itself: note_grace's frame keeps its own copies of the pointer
    // and the duration, so nothing refers back to the captures.
    ctx.grace_wait = [this](std::chrono::milliseconds d) { return note_grace(&graces, d); };
    ctx.limits.max_passes = max_passes;
    return peer.run(run_bootstrap_sync(ctx, false, true));
  }
};

TEST(BootstrapSync, ANewNodeTakesTheChainAndMiningResumesOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(BootstrapRig&)> setup;
    std::string failure;  // empty: success
    std::uint32_t height;
    // One in every case that succeeds, none in those that fail.
    int acks;
    std::vector<std::chrono::milliseconds> graces;
  } cases[] = {
      {"the peer's 30 blocks, then the grace period", [](BootstrapRig&) {}, "", 30, 1, {15s}},
      {"a node that holds the peer's chain takes nothing and resumes without a grace period",
       [](BootstrapRig& r) {
         // Heights 0 to 30 are 31 blocks, exactly what the default claim of 30 covers.
         for (std::uint32_t h = 0; h <= 30; ++h) ASSERT_TRUE(r.node.add_local(r.peer_chain[h]));
       },
       "", 30, 1, {}},
      {"a peer without a chain either: nothing to take, no grace period",
       [](BootstrapRig& r) {
         r.peer_height = [] { return 0u; };
         r.downloads.blocks.clear();
       },
       "", 0, 1, {}},
      {"a peer that claims 500 but has no block 0",
       [](BootstrapRig& r) {
         r.peer_height = [] { return 500u; };
         r.downloads.blocks.clear();
       },
       "Sync completed without obtaining remote genesis", 0, 0, {}},
      {"a governance reply that is not records",
       [](BootstrapRig& r) { r.governance = rpc::testing::text_bytes("error: Node is syncing"); },
       "Governance state sync error: Governance state sync contained an unknown record type.", 30, 0, {}},
      {"a peer whose height keeps running ahead",
       [](BootstrapRig& r) {
         // Shared, since the counter must outlive this setup call. The claims run 15, 27, 39: two
         // passes reach 27, and 39 - 27 leaves the 12 blocks in the message.
         auto asked = std::make_shared<std::uint32_t>(0);
         r.peer_height = [asked] { return 15u + 12u * (*asked)++; };
       },
       "Sync still 12 blocks behind after 2 passes", 27, 0, {}},
      {"a pass that brings nothing",
       [](BootstrapRig& r) {
         auto asked = std::make_shared<std::uint32_t>(0);
         // Serves 20 blocks, then claims 50 but serves nothing more.
         r.peer_height = [asked, &r] {
           const std::uint32_t h = (*asked)++ == 0 ? 20u : 50u;
           return h;
         };
         // Keeps blocks 0 to 20. The claim of 50 raises served_up_to, so it is this size that
         // refuses block 21.
         r.downloads.blocks.resize(21);
       },
       "Sync made no progress from height 20", 20, 0, {}},
  };
  for (const auto& c : cases) {
    BootstrapRig rig;
    c.setup(rig);
    // Two passes instead of the default ten, as the "after 2 passes" text expects.
    auto r = rig.run_sync(2);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      // Must be an assertion that stops the test: reading error() from a result that holds a value
      // is undefined.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.failure) << c.name;
    }
    EXPECT_EQ(rig.node.height(), c.height) << c.name;
    EXPECT_EQ(rig.network.acks, c.acks) << c.name;
    EXPECT_EQ(rig.graces, c.graces) << c.name;
    // Checked for success and failure alike: no way out may leave the lock, the pause or the mode
    // behind.
    EXPECT_FALSE(rig.node.flags.sync_lock.load()) << c.name;
    EXPECT_FALSE(rig.node.flags.mining_paused.load()) << c.name;
    EXPECT_EQ(rig.node.flags.mode(), store::NodeMode::Normal) << c.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::sync
