// The rules fork repair stands on: the failure classes and candidate
// statuses, the order of competing blocks, and the proof a peer's competing
// branch must give from its records before any local block is undone.
#include <gtest/gtest.h>

#include <limits>

#include "base/hex.hpp"
#include "sync/competing_chain.hpp"
#include "sync/failure_classes.hpp"
#include "torrent/piece_download.hpp"

namespace tarnwickfell::sync {
namespace {

TEST(FailureClasses, RetryDecisionAndStatusOfEveryRule) {
  struct Case {
    std::string text;
    bool retryable;
    CandidateStatus status;
  } cases[] = {
      {"Incoming block is no longer the next expected height.", true, CandidateStatus::Retry},
      {"Incorrect previous_block_hash.", true, CandidateStatus::ParentMismatch},
      {"Candidate parent is not current chain parent.", true, CandidateStatus::ParentMismatch},
      // The first matching rule wins: the parent rule before the pieces rule.
      {"Incorrect previous_block_hash. No available peer could provide remaining pieces", true,
       CandidateStatus::ParentMismatch},
      // Missing pieces and missing miner peers may pass: never fatal to a valid candidate.
      {"No available peer could provide remaining pieces for block 7", true, CandidateStatus::Retry},
      {"No connected miner peers available for block 7", true, CandidateStatus::Retry},
      // Unless every peer asked said it does not hold them: the block is gone from them all.
      {"No available peer could provide remaining pieces for block 7" + std::string(torrent::kEveryPeerRefused), true,
       CandidateStatus::Dead},
      {"piece not found", false, CandidateStatus::Dead},
      {"Requested candidate not found", false, CandidateStatus::Dead},
      {"Block not found", false, CandidateStatus::Dead},
      {"Block 1234 not found", false, CandidateStatus::Dead},
      {"Downloaded candidate length does not match torrent metadata.", false, CandidateStatus::Dead},
      {"Timed out waiting for piece 3 of block 9 from 198.18.0.2:7000", true, CandidateStatus::Retry},
      {"Timed out waiting for replacement torrent", true, CandidateStatus::Retry},
      {"No replacement torrent received", true, CandidateStatus::Retry},
      {"Piece reply channel closed", true, CandidateStatus::Retry},
      {"Replay waiting for block pieces", true, CandidateStatus::Retry},
      {"Candidate download already active", true, CandidateStatus::Retry},
      {"Timed out waiting for active candidate download", true, CandidateStatus::Retry},
      // "Block " + " not found" comes before the time-out rules.
      {"Block 5 not found; Timed out waiting for piece", false, CandidateStatus::Dead},
      {"", false, CandidateStatus::Dead},
      {"Invalid miner proof.", false, CandidateStatus::Dead},
      {"incorrect previous_block_hash.", false, CandidateStatus::Dead},  // case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable_orphan_error(c.text), c.retryable) << c.text;
    EXPECT_EQ(candidate_failure_status(c.text), c.status) << c.text;
  }
}

TEST(FailureClasses, PieceUnavailableTextsOfBlockSync) {
  struct Case {
    const char* text;
    bool unavailable;
  } cases[] = {
      {"No available peer could provide remaining pieces", true},
      {"download: Timed out waiting for piece reply from peer", true},
      {"Piece reply channel closed", true},
      {"Peer could not provide piece 4", true},
      {"Requested candidate not found", true},
      {"piece not found", true},
      {"Candidate download already active", true},
      {"Timed out waiting for active candidate download", true},
      {"Timed out waiting for torrent response at height 3", false},
      {"Hash validation failed for complete block", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sync_piece_unavailable_error(c.text), c.unavailable) << c.text;
  EXPECT_EQ(candidate_status_key(42, "00ff"), "42:00ff");
}

// What a failed fetch shows against the peer asked: nothing when the data
// did not come (a proof past its own deadline aside), a refusal when the
// peer answered without it, and a dead block only for a rule no later
// state mends.
TEST(FailureClasses, NotObtainedRefusedAndInvalidBlockTexts) {
  struct Case {
    const char* text;
    bool not_obtained, refused, invalid;
  } cases[] = {
      {"Timed out waiting for piece reply: block_number=8 piece=1", true, false, false},
      {"No available peer could provide remaining pieces for block 21", true, false, false},
      {"Competing header at height 12 was not served in time", false, false, false},
      {"Competing header at height 12 was not served: error: piece not found", false, true, false},
      {"Peer could not provide piece: block_number=21 piece=1 err=error: Requested candidate not found", false, true,
       false},
      {"Invalid reward for the Rewards Transaction", false, false, true},
      {"This miner address is not registered", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_data_not_obtained_error(c.text), c.not_obtained) << c.text;
    EXPECT_EQ(is_refused_data_error(c.text), c.refused) << c.text;
    EXPECT_EQ(is_invalid_block_error(c.text), c.invalid) << c.text;
  }
}

TEST(BlockOrder, TimestampThenNonceThenVrf) {
  const base::u128 big = static_cast<base::u128>(1) << 100;
  struct Case {
    BlockOrderKey a, b;
    bool a_first, b_first;
  } cases[] = {
      {{100, 9, big}, {101, 0, 0}, true, false},
      {{100, 1, big}, {100, 2, 0}, true, false},
      {{100, 1, 5}, {100, 1, big}, true, false},
      {{100, 1, 5}, {100, 1, 5}, false, false},  // equal keys beat neither way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comes_before(c.a, c.b), c.a_first);
    EXPECT_EQ(comes_before(c.b, c.a), c.b_first);
  }
}

// A branch that the rules accept: each header rebuilt from the record below,
// with a threshold so wide that any hash meets it unless a case narrows it.
struct BranchMaker {
  static constexpr std::uint64_t kWide = std::numeric_limits<std::uint64_t>::max();
  chain::VrfBlock fork_header = chain::new_vrf_block(chain::new_unmined_block(
      "00112233445566778899aabbccddeeff00112233.vekt", std::string(64, 'a'), kWide, 1'000, 3));
  std::optional<chain::DifficultyAnchor> anchor;

  CompetingBranch make(std::uint32_t fork, std::uint32_t count, std::uint32_t local_tip) {
    CompetingBranch b{{fork, fork_header}, {}, local_tip, std::nullopt, anchor};
    std::string parent = chain::compute_block_hash(fork_header);
    std::uint64_t threshold = fork_header.unmined_block.next_block_difficulty;
    for (std::uint32_t i = 0; i < count; ++i) {
      chain::Torrent t;
      chain::TorrentInfo& r = t.info;
      r.this_block_difficulty = threshold;
      r.timestamp = 1'000 + 20 * (i + 1);
      r.previous_hash = parent;
      t.mined_by = "ffeeddccbbaa99887766554433221100ffeeddcc.vekt";
      // Mined: the first nonce whose hash meets the threshold (the last tried otherwise).
      chain::VrfBlock header;
      for (int nonce = 0; nonce < 256; ++nonce) {
        r.nonce = static_cast<std::uint8_t>(nonce);
        header = header_from_record(t, fork + 1 + i, anchor);
        if (*base::hash_hex_to_u64(chain::compute_block_hash(header)) < threshold) break;
      }
      r.vrf = header.vrf;
      r.block_hash = chain::compute_block_hash(header);
      parent = r.block_hash;
      threshold = header.unmined_block.next_block_difficulty;
      b.records.push_back(t);
    }
    return b;
  }
};

TEST(CompetingBranch, AcceptsOnlyABranchItsRecordsProve) {
  BranchMaker maker;
  struct Case {
    const char* name;
    std::function<void(CompetingBranch&)> change;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"valid branch beyond the tip", [](CompetingBranch&) {}, ""},
      {"does not reach beyond the tip", [](CompetingBranch& b) { b.local_tip = 15; },
       "Competing branch does not reach beyond the local tip 15"},
      {"no records at all", [](CompetingBranch& b) { b.records.clear(); },
       "Competing branch does not reach beyond the local tip 12"},
      {"legacy record proves nothing", [](CompetingBranch& b) { b.records[2].info.previous_hash.clear(); },
       "Competing record at height 13 has no previous hash"},
      {"first record not on the fork block", [](CompetingBranch& b) { b.records[0].info.previous_hash = std::string(64, 'b'); },
       "Competing record at height 11 does not link to the block below it"},
      {"broken link inside the branch", [](CompetingBranch& b) { std::swap(b.records[1], b.records[2]); },
       "Competing record at height 12 does not link to the block below it"},
      {"forged block hash", [](CompetingBranch& b) { b.records[3].info.block_hash = std::string(64, '0'); },
       "Competing record at height 14 carries a block hash its header does not give"},
      {"forged vrf", [](CompetingBranch& b) { b.records[0].info.vrf += 1; },
       "Competing record at height 11 carries a vrf its header does not give"},
      {"first difficulty not the fork block's next difficulty",
       [](CompetingBranch& b) { b.records[0].info.this_block_difficulty -= 1; },
       "Competing record at height 11 carries a wrong difficulty"},
      {"fork below the snapshot", [](CompetingBranch& b) { b.snapshot_height = 11; },
       "Refusing to undo blocks at or below the snapshot height 11"},
      {"fork at the snapshot height keeps the snapshot block", [](CompetingBranch& b) { b.snapshot_height = 10; }, ""},
  };
  for (const auto& c : cases) {
    auto branch = maker.make(10, 5, 12);
    c.change(branch);
    auto r = check_competing_branch(branch);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
  }
}

TEST(CompetingBranch, HashMustMeetTheThresholdAndDifficultiesFollowTheRetarget) {
  // A hard threshold: a made-up branch almost surely misses it.
  BranchMaker maker;
  maker.fork_header.unmined_block.next_block_difficulty = 1'000;
  maker.fork_header = chain::new_vrf_block(maker.fork_header.unmined_block);
  auto hard = maker.make(10, 2, 10);
  EXPECT_EQ(check_competing_branch(hard).error(), "Competing record at height 11 does not meet its difficulty");

  // With an anchor the thresholds move; a record that keeps the old one is refused.
  BranchMaker anchored;
  anchored.fork_header.unmined_block.next_block_difficulty = std::uint64_t{1} << 62;
  anchored.fork_header = chain::new_vrf_block(anchored.fork_header.unmined_block);
  anchored.anchor = chain::DifficultyAnchor{0, 0, std::uint64_t{1} << 62};
  auto moved = anchored.make(10, 3, 11);
  ASSERT_NE(moved.records[1].info.this_block_difficulty, moved.records[0].info.this_block_difficulty);
  ASSERT_TRUE(check_competing_branch(moved).has_value());
  moved.records[1].info.this_block_difficulty = moved.records[0].info.this_block_difficulty;
  EXPECT_EQ(check_competing_branch(moved).error(), "Competing record at height 12 carries a wrong difficulty");
}

}  // namespace
}  // namespace tarnwickfell::sync
