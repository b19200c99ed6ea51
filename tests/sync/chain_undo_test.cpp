// Putting undone blocks back after a replacement that did not come: only onto
// the block they were cut from (what a partial replacement saved above it is
// taken off first), and with their transactions marked processed in the
// mempool as their first save marked them.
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

}  // namespace
}  // namespace tarnwickfell::sync
