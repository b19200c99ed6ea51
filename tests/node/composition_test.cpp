// The node's composition: which of its chain reads note the registry entries
// they missed, which a block's judgement then fetches from peers.
#include <gtest/gtest.h>

#include "chain/address.hpp"
#include "config/network_paths.hpp"
#include "mining/mining_fixture.hpp"
#include "node/composition.hpp"
#include "node_fixture.hpp"

namespace tarnwickfell::node {
namespace {

// A tool asking after wallets this node lacks (by lookups or by submitting
// transactions that name them) filled the misses that a block judged at the
// same time fetches, past the block's own (only the last 256 are kept).
TEST(NodeComposition, ToolsLookupsAndSubmissionsNoteNoRegistryMissesWhereBlockChecksDo) {
  test::TempDir dir;
  const auto settings = config::load_settings_file(test::write_node_settings(dir.path()));
  ASSERT_TRUE(settings) << settings.error();
  const config::NetworkPaths paths = config::network_paths_with([&] { return *settings; });
  auto chain = store::ChainState::open(paths);
  ASSERT_TRUE(chain) << chain.error();
  store::NodeFlags flags;
  mempool::MempoolClientSlot slot(mempool::ConnectionSettings{});
  NodeContext node(NodeInputs{.wallet = mining::testing::miner_wallet(0), .settings = *settings, .paths = paths,
                              .flags = flags, .mempool = slot, .chain = std::move(*chain), .reload_settings = {}});
  const auto lacked = *chain::short_address_from_public_key(verify::testing::shared_key(7).public_key);
  const std::uint64_t mark = node.registry_misses.mark();
  ASSERT_NE(node.rpc.trees, nullptr);
  EXPECT_EQ(chain::is_registered_wallet(*node.rpc.trees, base::ByteView(lacked)), false);
  EXPECT_EQ(chain::is_registered_wallet(node.submission.verify.chain_view, base::ByteView(lacked)), false);
  EXPECT_TRUE(node.registry_misses.since(mark).empty()) << "a tool's lookup or submission was noted";
  EXPECT_EQ(chain::is_registered_wallet(node.verify_context.chain_view, base::ByteView(lacked)), false);
  EXPECT_EQ(node.registry_misses.since(mark).size(), 1u) << "a block's check notes what it missed";
}

}  // namespace
}  // namespace tarnwickfell::node
