// Torrent record validation: the piece table, the miner, the penalty for the
// peer that sent a malformed record, the fit with the local chain, and the
// header a record must describe before it takes a staging slot.
#include <gtest/gtest.h>

#include "base/hex.hpp"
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

  TorrentView invalid = torrent(store::kGenesisDifficulty);
  invalid.mined_by = "not an address";
  EXPECT_EQ(validate_torrent_data(invalid, fixture.context(), 0, env),
            std::unexpected(std::string("error: Invalid mined by address")));
  EXPECT_EQ(reputation.calls.size(), 2u);

  // A miner this node has not registered yet is refused without a charge: an
  // honest peer passes on the blocks of miners whose registration has not
  // reached this node.
  TorrentView unregistered = torrent(store::kGenesisDifficulty);
  unregistered.mined_by = wallets()[3].address;
  EXPECT_EQ(validate_torrent_data(unregistered, fixture.context(), 0, env),
            std::unexpected(std::string("error: Mined by address is not registered")));
  EXPECT_EQ(reputation.calls.size(), 2u);

  // A replayed record came from no peer: nobody is charged.
  env.sender_ip.reset();
  EXPECT_FALSE(validate_torrent_data(bad, fixture.context(), 0, env));
  EXPECT_EQ(reputation.calls.size(), 2u);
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

TEST_F(TorrentTest, ADeclaredLengthAboveTheLargestBlockIsRefused) {
  const chain::BlockRecord genesis = saved(0, 900);
  TorrentView huge = torrent(900);
  huge.info.previous_hash = chain::compute_block_hash(genesis.header);
  huge.info.length = max_block_length() + 1;
  huge.info.piece_length = static_cast<std::uint32_t>(huge.info.length / 255 + 1);
  huge.info.pieces.clear();
  const std::uint64_t count = chain::torrent_piece_count(huge.info.length, huge.info.piece_length);
  for (std::uint64_t i = 1; i <= count; ++i) huge.info.pieces.push_back({{static_cast<std::uint8_t>(i), "a"}});
  ASSERT_TRUE(check_piece_table(huge.info));
  EXPECT_EQ(validate_torrent_data(huge, fixture.context(), 1, env),
            std::unexpected(std::string("error: Declared block length exceeds the largest block")));
  EXPECT_EQ(reputation.calls.size(), 1u);
  huge.info.length = max_block_length();
  EXPECT_TRUE(check_declared_length(huge.info));
}

// Records of a chain over a saved genesis block whose next difficulty lets
// about every other hash through: each one mined (its nonce searched) on the
// one below it.
class StagingRecordTest : public TorrentTest {
 protected:
  static constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  void SetUp() override {
    TorrentTest::SetUp();
    genesis = saved(0, kHalf);
  }
  // A record of `height` mined on `parent` (a header), with its threshold.
  TorrentView mined_on(const chain::VrfBlock& parent, std::uint32_t height, std::uint32_t timestamp) {
    TorrentView t = torrent(parent.unmined_block.next_block_difficulty);
    t.info.previous_hash = chain::compute_block_hash(parent);
    t.info.timestamp = timestamp;
    const auto anchor = block_time_averages(fixture.context().chain, nullptr);
    for (int nonce = 0; nonce < 256; ++nonce) {
      t.info.nonce = static_cast<std::uint8_t>(nonce);
      const chain::VrfBlock h = header_from_record(t, height, anchor);
      t.info.vrf = h.vrf;
      t.info.block_hash = chain::compute_block_hash(h);
      if (*base::hash_hex_to_u64(t.info.block_hash) < t.info.this_block_difficulty) break;
    }
    return t;
  }
  chain::VrfBlock header_of(const TorrentView& t, std::uint32_t height) {
    return header_from_record(t, height, block_time_averages(fixture.context().chain, nullptr));
  }
  chain::BlockRecord genesis;
};

TEST_F(StagingRecordTest, ARecordTakesASlotOnlyWhenItsHeaderFitsAParentTheNodeHolds) {
  const TorrentView first = mined_on(genesis.header, 1, 1'020);
  const TorrentView second = mined_on(header_of(first, 1), 2, 1'040);
  struct Case {
    const char* name;
    std::uint32_t height;
    std::function<void(TorrentView&)> forge;
    bool staged_first;  // the record of height 1 is staged (the parent lookup finds it)
    std::optional<std::string> refusal;
    bool penalised;
  } cases[] = {
      {"mined on the stored tip", 1, [](TorrentView&) {}, false, std::nullopt, false},
      {"mined on a staged record", 2, [](TorrentView&) {}, true, std::nullopt, false},
      {"a parent the node does not hold: refused, not charged", 2, [](TorrentView&) {}, false,
       "error: Record at height 2 links to no stored block or staged record", false},
      {"another threshold than its parent gives", 1, [](TorrentView& t) { t.info.this_block_difficulty -= 1; }, false,
       "error: Record at height 1 carries a wrong difficulty", true},
      {"a vrf its header does not give", 1, [](TorrentView& t) { t.info.vrf += 1; }, false,
       "error: Record at height 1 carries a vrf its header does not give", true},
      {"a block hash its header does not give", 1, [](TorrentView& t) { t.info.block_hash = std::string(64, '0'); },
       false, "error: Record at height 1 carries a block hash its header does not give", true},
      {"no previous hash", 1, [](TorrentView& t) { t.info.previous_hash.clear(); }, false,
       "error: Record at height 1 has no previous hash", false},
      {"a miner not registered here: refused, not charged", 1,
       [](TorrentView& t) { t.mined_by = wallets()[3].address; }, false, "error: Mined by address is not registered",
       false},
      {"a hash above its threshold, the record agreeing with its header", 1,
       [this](TorrentView& t) {
         for (int nonce = 0; nonce < 256; ++nonce) {
           t.info.nonce = static_cast<std::uint8_t>(nonce);
           const chain::VrfBlock h = header_of(t, 1);
           t.info.vrf = h.vrf;
           t.info.block_hash = chain::compute_block_hash(h);
           if (!(*base::hash_hex_to_u64(t.info.block_hash) < t.info.this_block_difficulty)) break;
         }
       },
       false, "error: Record at height 1 does not meet its difficulty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reputation.calls.clear();
    TorrentView record = c.height == 1 ? first : second;
    c.forge(record);
    StagedParentLookup staged = [&](std::uint32_t h, std::string_view hash) -> std::optional<chain::VrfBlock> {
      if (c.staged_first && h == 1 && hash == first.info.block_hash) return header_of(first, 1);
      return std::nullopt;
    };
    auto r = validate_record_for_staging(record, fixture.context(), c.height, env, staged);
    if (c.refusal) {
      EXPECT_EQ(r, std::unexpected(*c.refusal));
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(reputation.calls.size(), c.penalised ? 1u : 0u);
  }
}

// A node that does not hold block 0 yet (a validator that joined before it
// was mined) is sent the first records of the chain: block 0 takes a slot,
// then block 1 on it. Every header's difficulty is reckoned from block 0, so
// this node cannot judge block 1's header: it refuses it without charging
// the sender, which was charged for an honest record before and banned by
// the third block.
TEST_F(StagingRecordTest, ARecordOnAStagedParentWaitsForBlockZeroAndCostsNothing) {
  const TorrentView first = mined_on(genesis.header, 1, 1'020);
  ChainFixture without_genesis;
  without_genesis.register_wallet(wallets()[0]);
  StagedParentLookup staged = [&](std::uint32_t h, std::string_view hash) -> std::optional<chain::VrfBlock> {
    if (h == 0 && hash == chain::compute_block_hash(genesis.header)) return genesis.header;
    return std::nullopt;
  };
  EXPECT_EQ(validate_record_for_staging(first, without_genesis.context(), 1, env, staged),
            std::unexpected(std::string("error: Record at height 1 cannot be checked before block 0 is stored")));
  EXPECT_TRUE(reputation.calls.empty());
  // Once block 0 is stored, the same record is judged and takes its slot.
  EXPECT_TRUE(validate_record_for_staging(first, fixture.context(), 1, env, staged));
}

}  // namespace
}  // namespace tarnwickfell::verify
