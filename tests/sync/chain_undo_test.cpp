// Putting undone blocks back after a replacement that did not come: only onto
// the block they were cut from (what a partial replacement saved above it is
// taken off first), and with their transactions marked processed in the
// mempool as their first save marked them; and kept blocks on disk, put back
// at the next start of a node killed while the replacement was fetched.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "rollback/undo_fixture.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "sync/chain_undo.hpp"
#include "verify/dispatch.hpp"

namespace tarnwickfell::sync {
namespace {

using rollback::testing::UndoChain;

TEST(RestoreBlocks, OnlyOntoTheirParentAndMarkedProcessed) {
  struct Case {
    const char* name;
    bool rival_saved;       // a partial replacement saved another block 1
    bool foreign_parent;    // the kept block names a parent the chain never held
    bool restored;
  } cases[] = {
      {"onto the parent they were cut from", false, false, true},
      {"over a partial replacement, taken off first", true, false, true},
      {"a block that no longer fits the chain below", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UndoChain u;
    u.prepare();
    const chain::VrfBlock original = u.c.headers[1];
    RollbackChainUndo undo(u.ctx, &u.c.ctx);
    auto kept = undo.keep_blocks(1);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(u.undo(1));
    u.c.mempool.marked_signatures.clear();
    if (c.rival_saved) {
      ASSERT_TRUE(u.c.save(u.next_block({}, 1), true));
    }
    if (c.foreign_parent) {
      auto block = *store::load_by_binary_data(kept->front());
      block.header.unmined_block.previous_hash = std::string(64, 'e');
      block.header = chain::new_vrf_block(block.header.unmined_block);
      kept->front() = *chain::block_to_bytes(block);
    }
    auto r = undo.restore_blocks(1, *kept);
    if (!c.restored) {
      EXPECT_EQ(r, std::unexpected(std::string("Block 1 no longer fits the chain below it")));
      EXPECT_EQ(*store::get_block_height(u.c.db), 0u);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*store::get_block_height(u.c.db), 1u);
    EXPECT_EQ(*store::unpack_header(u.c.ctx.blocks, 1), original);
    std::set<std::string> expected;
    const auto block = store::load_by_binary_data(kept->front());
    ASSERT_TRUE(block);
    for (const auto& tx : block->transactions)
      if (auto s = verify::transaction_signature(tx)) expected.insert(*s);
    ASSERT_FALSE(expected.empty());
    for (const auto& s : expected) EXPECT_TRUE(u.c.mempool.marked_signatures.contains(s)) << s.substr(0, 16);
  }
}

TEST(KeptBlocks, ANodeKilledDuringTheReplacementFetchPutsThemBackAtItsNextStart) {
  struct Case {
    const char* name;
    bool released;          // the repair ended and let them go
    bool replacement_came;  // the replacement reached the kept height before the kill
    std::uint32_t height;   // after the start-up
    bool original_tip;
  } cases[] = {
      {"killed while fetching: block 1 is back", false, false, 1, true},
      {"the replacement came first: it stays", false, true, 1, false},
      {"the repair released them: nothing to do", true, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UndoChain u;
    u.prepare();
    const chain::VrfBlock original = u.c.headers[1];
    {
      RollbackChainUndo undo(u.ctx, &u.c.ctx);
      ASSERT_TRUE(undo.keep_blocks(1));
      ASSERT_TRUE(u.undo(1));
      if (c.replacement_came) {
        ASSERT_TRUE(u.c.save(u.next_block({}, 1), true));
      }
      if (c.released) undo.release_kept();
    }
    // The next start, with a fresh object.
    RollbackChainUndo restarted(u.ctx, &u.c.ctx);
    auto r = restarted.recover_kept_blocks();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*store::get_block_height(u.c.db), c.height);
    if (c.height > 0) {
      EXPECT_EQ(*store::unpack_header(u.c.ctx.blocks, 1) == original, c.original_tip);
    }
    EXPECT_FALSE(std::filesystem::exists(u.c.db.folder() / "kept_blocks"));
  }
}

// The replacements of an undo come from a source the undo awaits between its
// blocking steps, so the pool thread that undid the blocks is free while they
// arrive: here the one thread of the pool is what the source itself needs
// (a fetch saves what it took on the pool), which a pool thread waiting for
// the fetch would never give it.
TEST(ReplacementSource, IsAwaitedBetweenTheUndoAndTheRebuildWithThePoolFree) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;  // what the fetch answers
    int rebuilds_after;
  } cases[] = {
      {"the replacement came: the cache is rebuilt after it", std::nullopt, 2},
      {"the fetch failed: its text, and no rebuild after it", "Failed to receive torrent response", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UndoChain u;
    u.prepare();
    protocol::BlockingPool pool(1);
    struct Source final : ReplacementSource {
      protocol::BlockingPool* pool = nullptr;
      rollback::testing::FakeNode* node = nullptr;
      std::optional<std::string> failure;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
      int rebuilds_at_fetch = -1;
      asio::awaitable<rollback::Result<void>> fetch_replacements(std::uint32_t from, std::uint32_t upper) override {
        calls.emplace_back(from, upper);
        rebuilds_at_fetch = node->rebuilds;
        (void)co_await protocol::run_blocking(*pool, [] { return 0; });
        if (failure) co_return std::unexpected(*failure);
        co_return rollback::Result<void>{};
      }
    } source;
    source.pool = &pool;
    source.node = &u.node;
    source.failure = c.failure;
    RollbackChainUndo undo(u.ctx, &u.c.ctx, &source, &pool);
    asio::io_context io;
    auto done = asio::co_spawn(io, undo.undo_block(1, 0), asio::use_future);
    io.run();
    const auto r = done.get();
    EXPECT_EQ(r.has_value(), !c.failure);
    if (c.failure) {
      EXPECT_EQ(r.error(), *c.failure);
    }
    EXPECT_EQ(source.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
    EXPECT_TRUE(u.fetch.calls.empty()) << "the context's blocking fetch is never called";
    EXPECT_EQ(source.rebuilds_at_fetch, 1) << "the undone blocks' cache rebuild comes before the fetch";
    EXPECT_EQ(u.node.rebuilds, c.rebuilds_after);
    EXPECT_EQ(u.node.resets, 1);
    EXPECT_EQ(*store::get_block_height(u.c.db), 0u);
  }
}

}  // namespace
}  // namespace tarnwickfell::sync
