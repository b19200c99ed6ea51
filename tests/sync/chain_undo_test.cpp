// Putting undone blocks back after a replacement that did not come: only onto
// the block they were cut from (what a partial replacement saved above it is
// taken off first), and with their transactions marked processed in the
// mempool as their first save marked them; and kept blocks on disk, put back
// at the next start of a node killed while the replacement was fetched.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwickfell::sync
