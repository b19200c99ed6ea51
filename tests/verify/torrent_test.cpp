// Torrent record validation: the piece table, the miner, the penalty for the
// peer that sent a malformed record, and the fit with the local chain.
#include <gtest/gtest.h>

#include "store/block_file.hpp"
#include "verify/torrent_validation.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

using testing::ChainFixture;
using testing::wallets;

// Stand-in for the peer network's reputation records (not built yet).
class FakeReputation final : public ReputationSink {
 public:
  struct Call {
    std::string ip;
    std::string role;
    IpPenaltyReason reason;
    bool operator==(const Call&) const = default;
  };
  void score_ip(std::string_view ip, std::string_view role, IpPenaltyReason reason, std::uint32_t) override {
    calls.push_back(Call{std::string(ip), std::string(role), reason});
  }
  std::vector<Call> calls;
};

TorrentInfoView pieces_for(std::uint64_t length, std::uint32_t piece_length, std::size_t entries,
                           std::uint8_t first_index = 1) {
  TorrentInfoView info;
  info.length = length;
  info.piece_length = piece_length;
  for (std::size_t i = 0; i < entries; ++i) {
    info.pieces.push_back({{static_cast<std::uint8_t>(first_index + i), std::string(32, 'a')}});
  }
  return info;
}

TEST(PieceTableTest, Rules) {
  struct Case {
    std::string name;
    TorrentInfoView info;
    std::optional<std::string> expected;  // none: passes
  };
  TorrentInfoView two_in_one = pieces_for(1000, 500, 2);
  two_in_one.pieces[1][3] = "b";
  const std::vector<Case> cases = {
      {"two pieces indexed 1 and 2", pieces_for(1000, 500, 2), std::nullopt},
      {"indices from 0", pieces_for(1000, 500, 2, 0), "error: Invalid piece index"},
      {"an entry with two indices", two_in_one, "error: Invalid piece index"},
      {"empty block, empty table", pieces_for(0, 500, 0), std::nullopt},
      {"piece length 0", pieces_for(10, 0, 1), "error: Invalid piece length"},
      {"length near the top", pieces_for(UINT64_MAX, 2, 0), "error: Piece count overflow"},
      {"255 pieces", pieces_for(255, 1, 255), std::nullopt},
      {"256 pieces needed", pieces_for(256, 1, 255), "error: Piece count exceeds u8 limit"},
      {"more entries than needed", pieces_for(1000, 500, 3), "error Invalid number of pieces"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto result = check_piece_table(test.info);
    if (test.expected) {
      EXPECT_EQ(result, std::unexpected(*test.expected));
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

class TorrentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.register_wallet(wallets()[0]);
    env.reputation = &reputation;
    env.sender_ip = "203.0.113.7";
  }
  TorrentView torrent(std::uint64_t difficulty) {
    TorrentView t;
    t.mined_by = wallets()[0].address;
    t.info = pieces_for(1000, 500, 2);
    t.info.this_block_difficulty = difficulty;
    return t;
  }
  chain::BlockRecord saved(std::uint32_t height, std::uint64_t next_difficulty) {
    chain::BlockRecord block;
    block.header.unmined_block =
        chain::new_unmined_block(wallets()[0].address, std::string(64, '0'), next_difficulty, 1000 + height, 0);
    block.miner_proof = std::string(1332, '0');
    fixture.save_block(height, block);
    return block;
  }

  ChainFixture fixture;
  FakeReputation reputation;
  TorrentCheckEnv env;
};

TEST_F(TorrentTest, MalformedRecordCostsTheSendingPeer) {
  TorrentView bad = torrent(store::kGenesisDifficulty);
  bad.info.piece_length = 0;
  // The peer that delivered the record is charged, whatever node the miner is.
  EXPECT_EQ(validate_torrent_data(bad, fixture.context(), 0, env),
            std::unexpected(std::string("error: Invalid piece length")));
  EXPECT_EQ(reputation.calls, (std::vector<FakeReputation::Call>{{"203.0.113.7", "miner", IpPenaltyReason::BadTorrent}}));

  TorrentView unregistered = torrent(store::kGenesisDifficulty);
  unregistered.mined_by = wallets()[3].address;
  EXPECT_EQ(validate_torrent_data(unregistered, fixture.context(), 0, env),
            std::unexpected(std::string("error: Mined by address is not registered")));
  TorrentView invalid = torrent(store::kGenesisDifficulty);
  invalid.mined_by = "not an address";
  EXPECT_EQ(validate_torrent_data(invalid, fixture.context(), 0, env),
            std::unexpected(std::string("error: Invalid mined by address")));
  EXPECT_EQ(reputation.calls.size(), 3u);

  // A replayed record came from no peer: nobody is charged.
  env.sender_ip.reset();
  EXPECT_FALSE(validate_torrent_data(bad, fixture.context(), 0, env));
  EXPECT_EQ(reputation.calls.size(), 3u);
}

TEST_F(TorrentTest, ChainFitIsCheckedWithoutPenalty) {
  // No genesis block yet: only the genesis difficulty fits, whatever the height.
  EXPECT_TRUE(validate_torrent_data(torrent(store::kGenesisDifficulty), fixture.context(), 5, env));
  EXPECT_EQ(validate_torrent_data(torrent(7), fixture.context(), 0, env),
            std::unexpected(std::string("error: Difficulty mismatch with the blockchain data.")));

  const chain::BlockRecord genesis = saved(0, 900);
  EXPECT_EQ(validate_torrent_data(torrent(900), fixture.context(), 0, env),
            std::unexpected(std::string("error: Invalid block number, cannot subtract.")));

  TorrentView next = torrent(900);
  next.info.previous_hash = chain::compute_block_hash(genesis.header);
  EXPECT_TRUE(validate_torrent_data(next, fixture.context(), 1, env));
  next.info.previous_hash = std::string(64, 'f');
  EXPECT_EQ(validate_torrent_data(next, fixture.context(), 1, env),
            std::unexpected(std::string("Candidate parent is not current chain parent.")));
  // The legacy layout has no parent hash; its difficulty is still compared.
  next.info.previous_hash.clear();
  EXPECT_TRUE(validate_torrent_data(next, fixture.context(), 1, env));
  next.info.this_block_difficulty = 901;
  EXPECT_EQ(validate_torrent_data(next, fixture.context(), 1, env),
            std::unexpected(std::string("error: Difficulty mismatch with the blockchain data.")));
  EXPECT_TRUE(reputation.calls.empty());
}

}  // namespace
}  // namespace tarnwickfell::verify
