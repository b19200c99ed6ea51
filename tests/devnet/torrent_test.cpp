// Block torrents between real node processes, each in a network namespace of
// its own: the blocks node 1 saves and announces are downloaded, verified and
// saved by nodes 2 and 3 with the very record node 1 has; a tool cannot
// announce a torrent.
//
// Only node 1 mines (--miners 1), so the chain has one branch and every
// height's record is node 1's. Node 1 starts on a short chain seeded offline
// (no wait for a genesis search): nodes 2 and 3 take those blocks by sync and
// the ones node 1 mines on after the start by their announcements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/bytes.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
using Devnet = test::DevnetFixture;

TEST_F(Devnet, BlocksSavedByOneNodeReachTheOthersByTorrentWithTheSameRecord) {
  ASSERT_EQ(seed(1, 4).size(), 1u);
  start(3, 1);
  ASSERT_TRUE(agree_at_least(3, 5, test::devnet_limits::blocks_after_set_up(2))) << diagnosis(3);
  const std::uint32_t tip = status()[0].height;

  auto record = [&](int k, std::uint32_t h) { return node_data(k) / "torrents" / "testnet" / (std::to_string(h) + ".torrent"); };
  auto block = [&](int k, std::uint32_t h) { return node_data(k) / "blocks" / "testnet" / (std::to_string(h) + ".vekt"); };
  for (std::uint32_t h = 0; h <= tip; ++h) {
    ASSERT_TRUE(fs::exists(record(1, h))) << h;
    const std::string bytes = test::read_file(record(1, h));
    for (int k : {2, 3}) {
      ASSERT_TRUE(fs::exists(record(k, h))) << "node " << k << " height " << h;
      EXPECT_EQ(test::read_file(record(k, h)), bytes) << "node " << k << " height " << h;
      EXPECT_EQ(test::read_file(block(k, h)), test::read_file(block(1, h))) << "node " << k << " height " << h;
      // How long after node 1's save the block was saved here (a figure, not a check).
      const auto lag = fs::last_write_time(block(k, h)) - fs::last_write_time(block(1, h));
      std::printf("[ figure ] height %u node %d saved %lld ms after node 1\n", h, k,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lag).count()));
    }
  }

  // A tool's connection is no peer: its announcement of a real record (34)
  // is refused before anything is parsed, staged or downloaded.
  const std::string bytes = test::read_file(record(1, tip));
  base::Bytes arguments;
  base::ByteWriter w(arguments);
  w.put_le(static_cast<std::uint32_t>(bytes.size() + 4));
  w.put_le(tip + 1);
  w.put_bytes(bytes);
  EXPECT_EQ(call_text(2, {"--raw", "34", base::hex_lower(arguments)}), "Torrent ignored from non-operational peer.");
}

}  // namespace
}  // namespace tarnwickfell
