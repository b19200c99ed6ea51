// A node whose network map lacks an active miner (the miner's join never
// reached it: it refused the join, as nodes do while a network forms and a
// sponsor has taken its ten members of the hour) takes that miner's blocks:
// the miner's signed record is fetched from the block's sender before the
// block is judged, and the node follows the chain the others mine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chain/address.hpp"
#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "peers/network_map.hpp"
#include "store/block_file.hpp"
#include "support/devnet.hpp"
#include "support/registry_entries.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

class MemberFetchDevnet : public test::DevnetFixture {
 protected:
  std::optional<config::NetworkPaths> paths_of(int k) const {
    auto settings = config::load_settings_file(node_dir(k) / "settings.ini");
    if (!settings) return std::nullopt;
    return config::network_paths_with([&] { return *settings; });
  }
  // Rewrites node k's (stopped) network-map recovery file: the records of
  // `dropped` left out, and for each of `sponsors` ten made-up members it
  // took this hour (deleted since, so nobody dials them): the sponsor has
  // used its hourly share in this node's picture.
  void rewrite_map(int k, const std::vector<std::string>& dropped, const std::vector<std::string>& sponsors) {
    const auto paths = paths_of(k);
    ASSERT_TRUE(paths);
    const auto file = std::filesystem::path(paths->db_dir) / "network_map_recovery.bin";
    const std::string held = test::read_file(file);
    ASSERT_FALSE(held.empty()) << file;
    const base::ByteView rest(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
    base::Bytes out;
    for (std::size_t at = 0; at < rest.size();) {
      std::size_t used = 0;
      auto d = peers::decode_node_record(rest.subspan(at), used);
      ASSERT_TRUE(d && used > 0);
      if (std::find(dropped.begin(), dropped.end(), d->address) == dropped.end())
        out.insert(out.end(), rest.begin() + static_cast<std::ptrdiff_t>(at),
                   rest.begin() + static_cast<std::ptrdiff_t>(at + used));
      at += used;
    }
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const auto made = test::made_registry_entries(10 * sponsors.size(), 70 + static_cast<std::uint32_t>(k));
    for (std::size_t i = 0; i < made.size(); ++i) {
      peers::NodeRecord r;
      r.ip = "198.18.9." + std::to_string(i + 1);
      r.port = 9001;
      r.sponsor = sponsors[i / 10];
      r.joined_at = now;
      r.signature = std::string(1332, 'c');
      r.deleted_at = now;
      r.deleted_block = 1;
      auto bytes = peers::encode_node_record(*chain::format_short_address(base::ByteView(made[i]).first(22)), r, false);
      ASSERT_TRUE(bytes);
      out.insert(out.end(), bytes->begin(), bytes->end());
    }
    std::filesystem::remove(file);
    test::write_file(file, std::string(out.begin(), out.end()));
  }
  // Whether node k holds a block above `above` that `miner` mined.
  bool holds_block_of(int k, std::uint32_t above, const std::string& miner) const {
    const auto paths = paths_of(k);
    if (!paths) return false;
    const store::BlockFolder folder{paths->block_dir, paths->address_suffix};
    for (std::uint64_t h = above + 1; store::block_file_exists(folder, h); ++h) {
      auto header = store::unpack_header(folder, h);
      if (header && header->unmined_block.miner == miner) return true;
    }
    return false;
  }
};

TEST_F(MemberFetchDevnet, ANodeWhoseMapLacksAnActiveMinerTakesThatMinersBlocks) {
  // Nodes 1 and 2 mine on one seeded chain; node 3 validates (its wallet
  // took seeded turns too, so it is a member from the start).
  ASSERT_EQ(seed(1, 12, {2, 3}).size(), 3u);
  copy_chain(1, 2);
  copy_chain(1, 3);
  const auto seeded = stored_tip(1);
  ASSERT_TRUE(seeded);
  const std::string miner = address_of(2);
  // Node 2 joins once nodes 1 and 3 are linked. Node 3 takes neither its
  // announcement of itself nor node 1's relay of its join: both sponsors
  // took their ten members of the hour in node 3's picture.
  rewrite_map(1, {miner}, {});
  rewrite_map(3, {miner}, {address_of(1), address_of(3)});
  auto first = devnet({"start", "--nodes", "3", "--miners", "2", "--node", "1", "--node", "3"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(eventually([&] { return test::link_ready_logged(logs(3), test::peer_of(1)); }, 2 * limits::kPeerSetUp))
      << diagnosis(3);
  auto second = devnet({"start", "--node", "2"});
  ASSERT_EQ(second.code, 0) << second.err;
  // Node 2 dials node 3 (its map came from node 1), which refuses to record it.
  EXPECT_TRUE(log_shows(2, "Cannot add more than 10 nodes in 60 minutes", limits::kPeerSetUp)) << diagnosis(3);

  // Node 2's blocks reach node 3 through node 1 (and through node 2 while
  // their link stands): node 3 takes them with node 2's record fetched.
  EXPECT_TRUE(eventually([&] { return holds_block_of(1, seeded->first, miner); }, limits::more_blocks(12)))
      << "node 2 mined no block on node 1's chain\n"
      << diagnosis(3);
  EXPECT_TRUE(eventually([&] { return holds_block_of(3, seeded->first, miner); }, limits::kPeerSetUp))
      << "node 3 refused node 2's blocks\n"
      << diagnosis(3);
  EXPECT_TRUE(log_shows(3, "fetched member record " + miner)) << diagnosis(3);
}

}  // namespace
}  // namespace tarnwickfell
