// Fork repair over a real saved chain and the real block undo: a peer that
// shows a valid competing branch and hands over its blocks is followed to its
// fork point (also when the staging holds its branch only above a fork
// inside the window), a peer that only claims a height, sends forged records or
// cannot serve the branch makes the node undo nothing and is charged; a
// replacement that does not arrive whole leaves the node on its own chain;
// the window check proves a competitor before it undoes anything and puts
// the blocks back when the replacement does not come; the replay tries
// staged torrents in block order and records their statuses, and goes on
// above a height that another download filled meanwhile.
#include "sync/fork_fixture.hpp"

#include <thread>

#include "node/log_capture.hpp"

namespace tarnwickfell::sync {
namespace {

using namespace testing;

TEST(DeepRollback, UndoesOnlyForAValidCompetingBranchBeyondTheTip) {
  struct Case {
    const char* name;
    std::function<void(ForkRig&)> peer;
    std::optional<std::uint32_t> undone_from;  // none: nothing undone
    bool penalised = false;                    // the peer is charged for its branch
  } cases[] = {
      // The replacement fetch of the rig brings nothing: a peer that still
      // announces the branch it proved and did not deliver pays for it.
      {"12 ahead on another branch from 7: back to the fork point",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
       },
       8, true},
      {"the same chain, only higher: nothing to undo",
       [](ForkRig& r) {
         r.peer_agrees(12);
         r.competing(12, 24);
       },
       std::nullopt},
      {"a claimed height without records", [](ForkRig& r) { r.peer_agrees(7); }, std::nullopt},
      {"a forged block hash inside the branch",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.remote[10].info.block_hash = std::string(64, 'f');
       },
       std::nullopt, true},
      {"valid records, but the peer holds no block of them",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.blocks.clear();
       },
       std::nullopt, true},
      {"no peer completes the first block's download, the peer refuses it too",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.candidate_errors[r.torrents.remote[8].info.info_hash] =
             "No available peer could provide remaining pieces for block 8";
         r.torrents.blocks.erase(r.torrents.remote[8].info.info_hash);
       },
       std::nullopt, true},
      // A download that did not complete, or a reply that did not come in
      // time, shows nothing against a peer that may be slow or have moved on.
      {"no peer completes the first block's download, the peer serves its header",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.candidate_errors[r.torrents.remote[8].info.info_hash] =
             "No available peer could provide remaining pieces for block 8";
       },
       std::nullopt},
      {"the first block's download and the peer's own answer time out",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.download_errors[r.torrents.remote[8].info.info_hash] =
             "Timed out waiting for piece reply: block_number=8 piece=1 peer=198.18.0.2:9001";
       },
       std::nullopt},
      {"a header above the first is not answered in time",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.download_errors[r.torrents.remote[11].info.info_hash] =
             "Timed out waiting for piece reply: block_number=11 piece=1 peer=198.18.0.2:9001";
       },
       std::nullopt},
      {"the first block is served, no header above it",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         for (std::uint32_t h = 9; h <= 24; ++h) r.torrents.blocks.erase(r.torrents.remote[h].info.info_hash);
       },
       std::nullopt, true},
      // A peer that left the branch meanwhile (a fork race) no longer holds
      // its blocks; one that still announces what it refuses is charged.
      {"a header above the first refused by a peer that has left the branch",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         for (std::uint32_t h = 11; h <= 24; ++h) r.torrents.blocks.erase(r.torrents.remote[h].info.info_hash);
         r.torrents.on_refusal = [&r](std::uint32_t) { r.peer_agrees(12); };
       },
       std::nullopt},
      {"the first block refused by a peer that has left the branch",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.blocks.clear();
         r.torrents.on_refusal = [&r](std::uint32_t) { r.peer_agrees(12); };
       },
       std::nullopt},
      // A peer that follows another branch while it is walked first undoes
      // blocks (their records are gone meanwhile), then serves the other
      // branch's records: records of two branches, which do not link.
      {"a claimed record the peer no longer holds",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.remote_errors[10] = "error: Block 10 not found";
       },
       std::nullopt},
      {"a peer that moves to another branch while it is walked",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.on_remote = [&r, moved = false](std::uint32_t h) mutable {
           if (h != 9 || std::exchange(moved, true)) return;
           r.competing(8, 24, 11);
         };
       },
       std::nullopt},
      {"records of two branches from a peer that serves them still",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         const auto a = r.torrents.remote;
         r.competing(8, 24, 11);
         for (std::uint32_t h = 10; h <= 12; ++h) r.torrents.remote[h] = a.at(h);
       },
       std::nullopt, true},
      {"no peer completes the first block's download, and the peer that has left the branch refuses it",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.candidate_errors[r.torrents.remote[8].info.info_hash] =
             "No available peer could provide remaining pieces for block 8";
         r.torrents.blocks.erase(r.torrents.remote[8].info.info_hash);
         r.torrents.on_refusal = [&r](std::uint32_t) { r.peer_agrees(12); };
       },
       std::nullopt},
      {"headers served past the branch proof's deadline",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.limits.branch_proof = std::chrono::milliseconds(-1);
       },
       std::nullopt, true},
      {"a header above the first that the judge refuses",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.judge.refuse_on = std::pair<std::uint32_t, std::string>{11, "Invalid miner proof."};
       },
       std::nullopt, true},
      {"a header whose miner this node's network map lacks: refused, nobody charged",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.judge.refuse_on = std::pair<std::uint32_t, std::string>{11, "This address is not eligable to mine"};
       },
       std::nullopt},
      {"a first block whose miner this node's network map lacks: refused, nobody charged",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.judge.refusal = "This address is not eligable to mine";
       },
       std::nullopt},
      {"the peer quotes that refusal as its own answer for the first block: charged as any refusal",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         // Asked again after a pause, it says the same.
         for (auto* errors : {&r.torrents.candidate_errors, &r.torrents.download_errors})
           (*errors)[r.torrents.remote[8].info.info_hash] =
               "Peer could not provide piece: height=8 piece=1 err=This address is not eligable to mine";
       },
       std::nullopt, true},
      {"records without previous hash prove nothing",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         for (auto& [h, t] : r.torrents.remote)
           if (h > 7) t.info.previous_hash.clear();
       },
       std::nullopt, true},
      {"a branch that does not link to the fork block",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         r.torrents.remote[8].info.previous_hash = std::string(64, 'e');
       },
       std::nullopt, true},
      {"no record above the local tip",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 12);
       },
       std::nullopt},
      {"a fork below the snapshot",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         ASSERT_TRUE(peers::snapshot_tree_entry(r.chain.db, 9, chain::compute_block_hash(r.blocks[9].header)));
       },
       std::nullopt},
      {"a fork at the snapshot keeps the snapshot block",
       [](ForkRig& r) {
         r.peer_agrees(7);
         r.competing(7, 24);
         ASSERT_TRUE(peers::snapshot_tree_entry(r.chain.db, 7, chain::compute_block_hash(r.blocks[7].header)));
       },
       8, true},
      {"a different genesis", [](ForkRig& r) { r.competing(0, 24); r.torrents.remote[0] = r.torrents.remote[1]; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    ForkRig rig(12);
    // The replacement brings nothing, and the peer, asked again for what it
    // did not deliver, holds none of it.
    rig.fetch.brings = [&rig](std::uint32_t, std::uint32_t) -> Result<void> {
      rig.torrents.blocks.clear();
      return {};
    };
    c.peer(rig);
    const auto before = rig.height();
    ASSERT_TRUE(rig.check(24).has_value()) << c.name;
    if (c.undone_from) {
      EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{*c.undone_from, 24}}))
          << c.name;
      // The headers of the branch were judged, each on the one below it.
      EXPECT_EQ(rig.judge.judged_on.size(), 12u + 1 - *c.undone_from) << c.name;
    } else {
      EXPECT_TRUE(rig.fetch.calls.empty()) << c.name;
    }
    // The replacement fetch brought nothing: whatever was undone is back.
    EXPECT_EQ(rig.height(), before) << c.name;
    EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, before), rig.blocks[before].header) << c.name;
    EXPECT_EQ(rig.reputation.charged, c.penalised ? std::vector<std::string>{"198.18.0.2"} : std::vector<std::string>{})
        << c.name;
    // The lock and the pause are released whatever happened.
    EXPECT_FALSE(rig.flags.sync_lock.load()) << c.name;
    EXPECT_FALSE(rig.flags.mining_paused.load()) << c.name;
    EXPECT_EQ(rig.flags.mode(), store::NodeMode::Normal) << c.name;
  }
}

TEST(DeepRollback, TheNodeNeverEndsShorterThanItStarted) {
  struct Case {
    const char* name;
    std::uint32_t brought;  // the replacement's blocks saved, from 8 up
    std::uint32_t height;   // the chain's height afterwards
    bool on_branch;         // its tip is the peer's block
    bool charged;           // the peer, still announcing the branch, did not deliver it
  } cases[] = {
      {"nothing arrives: the local blocks are back", 0, 12, false, true},
      {"three of seventeen arrive: taken off again, the local blocks back", 3, 12, false, true},
      {"the whole branch arrives: the node follows it", 17, 24, true, false},
  };
  for (const auto& c : cases) {
    ForkRig rig(12);
    rig.peer_agrees(7);
    auto branch = rig.competing(7, 24);
    rig.fetch.brings = [&](std::uint32_t, std::uint32_t) -> Result<void> {
      for (std::uint32_t i = 0; i < c.brought; ++i)
        if (auto r = rig.chain.save(branch[i], true); !r) return r;
      // What did not come the peer no longer holds when asked again.
      for (std::uint32_t h = 8 + c.brought; h <= 24; ++h) rig.torrents.blocks.erase(rig.torrents.remote[h].info.info_hash);
      return {};
    };
    ASSERT_TRUE(rig.check(24).has_value()) << c.name;
    EXPECT_EQ(rig.height(), c.height) << c.name;
    const auto tip = *store::unpack_header(rig.chain.ctx.blocks, c.height);
    EXPECT_EQ(tip, c.on_branch ? branch.back().header : rig.blocks[12].header) << c.name;
    EXPECT_EQ(rig.reputation.charged.size(), c.charged ? 1u : 0u) << c.name;
  }
}

// A branch proven and then not delivered: its claim is remembered and
// nothing is undone for it again; when the replacement fetch ran past its
// deadline, not for a higher claim either. Its sender pays when it still
// announces the record of the first block that did not come, not when it
// left the branch.
TEST(DeepRollback, ABranchProvenAndThenNotDeliveredIsNotUndoneForAgain) {
  const std::string late = "Replacement fetch from height 8 ran past its 120 s deadline at height 9";
  const std::string missing = "No available peer could provide remaining pieces for block 9";
  struct Case {
    const char* name;
    std::string error;  // how the fetch ended after block 8
    bool still_announces;
    bool serves_when_asked_again;  // a peer that was moving between branches itself
    std::uint32_t next_claim;      // a claim the node then hears of the peer
    bool charged, walked_again;
  } cases[] = {
      {"past the deadline, still announcing: charged, held for any claim", late, true, false, 30, true, false},
      {"past the deadline, left the branch: held for any claim, not charged", late, false, false, 30, false, false},
      {"not served, still announcing: charged, the same claim not walked", missing, true, false, 24, true, false},
      {"not served, still announcing, served when asked again: not charged", missing, true, true, 24, false, false},
      {"not served, left the branch: the same claim not walked", missing, false, false, 24, false, false},
      {"not served, left the branch: a higher claim is a new one", missing, false, false, 30, false, true},
  };
  for (const auto& c : cases) {
    ForkRig rig(12);
    rig.peer_agrees(7);
    auto branch = rig.competing(7, 24);
    rig.fetch.brings = [&](std::uint32_t, std::uint32_t) -> Result<void> {
      // Block 8 comes; block 9 does not.
      if (auto r = rig.chain.save(branch[0], true); !r) return r;
      if (!c.still_announces) rig.torrents.remote_errors[9] = "error: torrent not found";
      if (!c.serves_when_asked_again) rig.torrents.blocks.erase(rig.torrents.remote[9].info.info_hash);
      return std::unexpected(c.error);
    };
    ASSERT_TRUE(rig.check(24)) << c.name;
    EXPECT_EQ(rig.height(), 12u) << c.name;
    EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, 12), rig.blocks[12].header) << c.name;
    EXPECT_EQ(rig.fetch.calls.size(), 1u) << c.name;
    EXPECT_EQ(rig.reputation.charged.size(), c.charged ? 1u : 0u) << c.name;

    const std::size_t asked = rig.torrents.remote_asked.size();
    ASSERT_TRUE(rig.check(c.next_claim)) << c.name;
    EXPECT_EQ(rig.torrents.remote_asked.size() > asked, c.walked_again) << c.name;
    if (!c.walked_again) {
      EXPECT_EQ(rig.fetch.calls.size(), 1u) << c.name;
    }
    EXPECT_EQ(rig.reputation.charged.size(), c.charged ? 1u : 0u) << c.name;
  }
}

// A peer that answers each record request slowly, just within the
// request's own limit, is cut off by the walk's deadline, charged, and held:
// no claim of it is walked again, however high it claims next or whichever
// port it comes from; another peer's claim is.
TEST(DeepRollback, ASlowWalkerIsCutOffAtTheWalksDeadlineAndNoClaimOfItIsTakenUpAgain) {
  ForkRig rig(40);
  rig.peer_agrees(28);
  rig.competing(28, 50);
  rig.limits.walk = std::chrono::milliseconds(40);
  rig.torrents.on_remote = [](std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
  ASSERT_TRUE(rig.check(50));
  const std::size_t asked = rig.torrents.remote_asked.size();
  EXPECT_LT(asked, 13u) << "the walk went down to the fork point";
  EXPECT_TRUE(rig.fetch.calls.empty());
  EXPECT_EQ(rig.height(), 40u);
  EXPECT_EQ(rig.reputation.charged, std::vector<std::string>{"198.18.0.2"});
  EXPECT_FALSE(rig.flags.sync_lock.load());

  // The same claim again, a higher one (the liar raises its claim), and a
  // higher one from another port of that address: nothing is asked, nobody
  // charged again, even once the peer is quick.
  rig.torrents.on_remote = {};
  rig.limits.walk = ForkLimits{}.walk;
  for (const auto& [peer, claim] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"198.18.0.2:7000", 50}, {"198.18.0.2:7000", 51}, {"198.18.0.2:7001", 52}}) {
    ASSERT_TRUE(rig.check(claim, false, peer)) << peer << " " << claim;
    EXPECT_EQ(rig.torrents.remote_asked.size(), asked) << peer << " " << claim;
  }
  EXPECT_EQ(rig.reputation.charged.size(), 1u);
  EXPECT_TRUE(rig.fetch.calls.empty());

  // Another address with the same branch is walked and followed.
  ASSERT_TRUE(rig.check(50, false, "198.18.0.3:7000"));
  EXPECT_GT(rig.torrents.remote_asked.size(), asked);
  EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{29, 50}}));
}

// A branch whose replacement block in the middle fails verification: the
// chain is put back, the peer charged, and the branch stays dead for every
// later check (the torrent statuses the undo resets do not hold that).
TEST(DeepRollback, ABranchWithAnInvalidBlockInTheMiddleIsUndoneOnceAndStaysDead) {
  ForkRig rig(12);
  rig.peer_agrees(7);
  auto branch = rig.competing(7, 24);
  std::map<std::uint32_t, std::string> preferred;
  rig.fetch.brings = [&](std::uint32_t, std::uint32_t) -> Result<void> {
    // The fetch tries the branch's own records first, not the node's undone
    // blocks staged beside them.
    for (const auto& [h, t] : rig.torrents.preferred) preferred[h] = t.info.info_hash;
    // 8 and 9 are saved; 10 carries a wrong reward (the node's fetch
    // remembers such a block dead).
    for (std::size_t i = 0; i < 2; ++i)
      if (auto r = rig.chain.save(branch[i], true); !r) return r;
    rig.memory.mark_dead(rig.torrents.remote[10].info.info_hash);
    return std::unexpected(std::string("Invalid reward for the Rewards Transaction"));
  };
  ASSERT_TRUE(rig.check(24));
  EXPECT_EQ(rig.height(), 12u);
  EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, 12), rig.blocks[12].header);
  EXPECT_EQ(rig.fetch.calls.size(), 1u);
  EXPECT_EQ(rig.reputation.charged, std::vector<std::string>{"198.18.0.2"});
  // The branch's tip is dead with its bad block.
  EXPECT_TRUE(rig.memory.is_dead(rig.torrents.remote[13].info.info_hash));
  ASSERT_EQ(preferred.size(), 6u);
  for (std::uint32_t h = 8; h <= 13; ++h) EXPECT_EQ(preferred[h], rig.torrents.remote[h].info.info_hash) << h;
  EXPECT_TRUE(rig.torrents.preferred.empty()) << "the preference outlived its undo";

  // Offered again, higher (a liar goes on mining on it), or staged in the
  // window: nothing is undone for it, and the peer pays again.
  rig.torrents.remote[25] = rig.torrents.remote[24];
  ASSERT_TRUE(rig.check(25));
  EXPECT_EQ(rig.fetch.calls.size(), 1u);
  EXPECT_EQ(rig.height(), 12u);
  EXPECT_EQ(rig.reputation.charged.size(), 2u);
}

TEST(DeepRollback, RunsTenOrMoreBehindOrForkedBelowTheWindowAndWalksABoundedDepth) {
  {
    ForkRig rig(20);
    rig.peer_agrees(15);
    rig.competing(15, 29);  // 9 ahead: the window check's business
    ASSERT_TRUE(rig.check(29));
    EXPECT_EQ(rig.height(), 20u);
    EXPECT_TRUE(std::find(rig.torrents.remote_asked.begin(), rig.torrents.remote_asked.end(), 20u) ==
                rig.torrents.remote_asked.end());
  }
  {
    // 9 ahead, but forked below the window (from 7): the walk finds the fork.
    ForkRig rig(20);
    rig.peer_agrees(7);
    rig.competing(7, 29);
    ASSERT_TRUE(rig.check(29));
    EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 29}}))
        << ::testing::PrintToString(rig.torrents.remote_asked) << " judged " << rig.judge.judged << " charged "
        << rig.reputation.charged.size();
    EXPECT_EQ(rig.height(), 20u);  // nothing came: the blocks are back
  }
  // The depth bound holds alike without a snapshot and with the snapshot of
  // block 0 that a node which mined or seeded block 0 stores. A half forked
  // past it stays apart: each block the other half mines raises its claim,
  // which is not walked again (one refusal logged for the peer and one skip
  // for each claim, however often it is repeated: not one walk per block).
  for (const bool genesis_snapshot : {false, true}) {
    test::LogCapture logs;
    ForkRig rig(20);
    if (genesis_snapshot) {
      ASSERT_TRUE(peers::snapshot_tree_entry(rig.chain.db, 0, chain::compute_block_hash(rig.blocks[0].header)));
    }
    rig.peer_agrees(5);
    rig.competing(5, 40);
    auto ctx = rig.ctx();
    ctx.limits.deep_rollback_depth = 10;
    SyncCheckRequest r{{}, 20, 40, std::nullopt, true, std::nullopt};
    run(deep_sync_rollback(ctx, r));
    EXPECT_EQ(rig.height(), 20u) << genesis_snapshot;
    EXPECT_EQ(rig.torrents.remote_asked.size(), 11u) << genesis_snapshot;  // heights 20 down to 10
    // `lock_held`: the call left the flags alone.
    EXPECT_FALSE(rig.flags.sync_lock.load());
    for (std::uint32_t claim = 41; claim <= 45; ++claim) {
      rig.torrents.remote[claim] = rig.torrents.remote[40];
      SyncCheckRequest higher{{}, 20, claim, std::nullopt, true, std::nullopt};
      run(deep_sync_rollback(ctx, higher));
      run(deep_sync_rollback(ctx, higher));
    }
    EXPECT_EQ(rig.torrents.remote_asked.size(), 11u) << genesis_snapshot;
    const auto lines = logs.sink().lines();
    auto count = [&](std::string_view part) {
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("no common block within 10 blocks"), 1) << genesis_snapshot;
    EXPECT_EQ(count("not walking down for it again"), 5) << genesis_snapshot;
  }
}

TEST(DeepRollback, FollowsALongerBranchStagedOnlyAboveItsForkInsideTheWindow) {
  // Local 0 .. 20; the peer's branch forks after 14. Its 15 comes 5 s later
  // than the local 15, so the window check lets the local block win; its staged
  // 16 .. 21 then follow a block that is not the local one, and no candidate
  // of it can be proven against a local parent.
  struct Case {
    const char* name;
    std::uint32_t remote;  // the peer's height
    bool peer_on_branch;   // the peer's records are the staged branch's
    bool follows;          // the node ends on the peer's branch at 23
  } cases[] = {
      {"the peer is 3 ahead on the staged branch: walked down to the fork and followed", 23, true, true},
      {"the peer stands as high as the node: nothing undone", 20, true, false},
      {"the peer holds the local chain; the staged branch is stale: nothing undone", 23, false, false},
  };
  for (const auto& c : cases) {
    ForkRig rig(20);
    auto branch = rig.competing(14, 23, 5);
    for (std::uint32_t h = 15; h <= 21; ++h) rig.torrents.stage(h, rig.torrents.remote[h]);
    if (c.peer_on_branch) {
      rig.peer_agrees(14);
    } else {
      rig.peer_agrees(20);
      rig.competing(20, 23);
    }
    rig.fetch.brings = [&](std::uint32_t, std::uint32_t) -> Result<void> {
      for (const auto& b : branch)
        if (auto r = rig.chain.save(b, true); !r) return r;
      return {};
    };
    ASSERT_TRUE(rig.check(c.remote).has_value()) << c.name;
    if (c.follows) {
      EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{15, 23}})) << c.name;
      EXPECT_EQ(rig.height(), 23u) << c.name;
      EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, 23), branch.back().header) << c.name;
    } else {
      EXPECT_TRUE(rig.fetch.calls.empty()) << c.name;
      EXPECT_EQ(rig.height(), 20u) << c.name;
      EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, 20), rig.blocks[20].header) << c.name;
    }
    EXPECT_TRUE(rig.reputation.charged.empty()) << c.name;
  }
}

TEST(OrphanCheckup, ProvesACompetitorBeforeUndoingAndPutsTheBlocksBackWhenNoReplacementComes) {
  struct Case {
    const char* name;
    std::int32_t shift;                  // competitor's timestamp offset from the local block's
    std::optional<std::string> download;  // the download's failure
    std::optional<std::string> judged;    // the header judge's refusal
    bool corrupt = false;                 // the bytes do not match the record
    std::uint8_t status;
    bool adopted;
  } cases[] = {
      {"earlier competitor, proven: adopted", 0, std::nullopt, std::nullopt, false, 2, true},
      {"header refused against its parent", 0, std::nullopt, "Invalid miner proof.", false, 3, false},
      {"download timed out: tried again later", 0, "Timed out waiting for piece 1 of block 18", std::nullopt, false, 0,
       false},
      {"bytes that are not the record's block", 0, std::nullopt, std::nullopt, true, 3, false},
      {"later competitor: the local block wins", 30, std::nullopt, std::nullopt, false, 3, false},
  };
  for (const auto& c : cases) {
    ForkRig rig(20);
    // Competitor at 18 on the local block 17; a block with an earlier timestamp comes first.
    rig.competing(17, 18, c.shift - 10);
    auto competitor = rig.torrents.remote[18];
    rig.torrents.remote.clear();
    if (c.download) rig.torrents.download_errors[competitor.info.info_hash] = *c.download;
    if (c.corrupt) rig.torrents.blocks[competitor.info.info_hash].push_back(0);
    if (c.judged) rig.judge.refusal = c.judged;
    rig.torrents.stage(18, competitor);
    auto r = run(run_orphan_checkup(rig.ctx(), SyncCheckRequest{{}, 20, 20, std::nullopt, true, std::nullopt}, 10, 20));
    EXPECT_EQ(rig.statuses.torrent_status_of(18, competitor.info.info_hash), c.status) << c.name;
    if (c.adopted) {
      EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{18, 20}})) << c.name;
      // The replacement fetch brought nothing: the undone blocks are back.
      EXPECT_EQ(rig.height(), 20u) << c.name;
      EXPECT_EQ(*store::unpack_header(rig.chain.ctx.blocks, 20), rig.blocks[20].header) << c.name;
    } else {
      EXPECT_TRUE(rig.fetch.calls.empty()) << c.name;
      EXPECT_EQ(rig.height(), 20u) << c.name;
      EXPECT_TRUE(r.has_value()) << c.name;
    }
    EXPECT_EQ(rig.judge.judged, c.shift == 0 && !c.download && !c.corrupt ? 1 : 0) << c.name;
  }
}

// A record of the window that the sync peer announces and whose block
// nobody serves (a branch of records only, staged by the peer's own sync):
// once the peer refuses the block itself while it still announces the
// record, it is charged, the record dies and its claim ends. A header reply
// that does not come, a peer that serves the block's first pieces, another
// peer's record, or a peer that left the branch as it refused, cost nothing.
TEST(OrphanCheckup, ARecordTheSyncPeerAnnouncesAndWithholdsCostsIt) {
  constexpr const char* kNoPeer = "No available peer could provide remaining pieces for block 18";
  struct Case {
    const char* name;
    std::optional<std::string> download;  // the full download's failure (none: the peer's own refusal)
    std::optional<std::string> header;    // the peer's header answer (none: its refusal, or the bytes)
    bool block_held = false;              // the peer holds the block's first pieces
    bool announces = true;
    bool leaves = false;  // the peer moves to another branch as it refuses
    CandidateStatus status;
    bool charged;
  } cases[] = {
      {"nobody serves it and the peer refuses it too", kNoPeer, std::nullopt, false, true, false,
       CandidateStatus::Dead, true},
      {"the peer refuses the whole block itself", std::nullopt, std::nullopt, false, true, false,
       CandidateStatus::Dead, true},
      {"the peer's header answer does not come", kNoPeer, "Timed out waiting for piece 1 of block 18", false, true,
       false, CandidateStatus::Retry, false},
      {"the peer serves the block's first pieces", kNoPeer, std::nullopt, true, true, false, CandidateStatus::Retry,
       false},
      {"another peer's record", kNoPeer, std::nullopt, false, false, false, CandidateStatus::Retry, false},
      {"the peer left the branch as it refused", kNoPeer, std::nullopt, false, true, true, CandidateStatus::Retry,
       false},
  };
  for (const auto& c : cases) {
    ForkRig rig(20);
    rig.peer_agrees(17);
    rig.competing(17, 18, -10);
    const chain::Torrent competitor = rig.torrents.remote[18];
    if (!c.block_held) rig.torrents.blocks.erase(competitor.info.info_hash);
    if (c.download) rig.torrents.candidate_errors[competitor.info.info_hash] = *c.download;
    if (c.header) rig.torrents.download_errors[competitor.info.info_hash] = *c.header;
    if (!c.announces) rig.torrents.remote[18] = rig.torrents.local[18];
    if (c.leaves) rig.torrents.on_refusal = [&](std::uint32_t) { rig.torrents.remote[18] = rig.torrents.local[18]; };
    rig.torrents.stage(18, competitor);
    SyncCheckRequest request{{}, 20, 20, std::nullopt, true, std::nullopt};
    request.link.peer = "198.18.0.2:7000";
    auto r = run(run_orphan_checkup(rig.ctx(), request, 10, 20));
    EXPECT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(rig.statuses.torrent_status_of(18, competitor.info.info_hash), static_cast<std::uint8_t>(c.status))
        << c.name;
    EXPECT_EQ(rig.reputation.charged, c.charged ? std::vector<std::string>{"198.18.0.2"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(rig.memory.refused_claim("198.18.0.2", 20).has_value(), c.charged) << c.name;
    EXPECT_EQ(rig.memory.is_dead(competitor.info.info_hash), c.charged) << c.name;
    EXPECT_TRUE(rig.fetch.calls.empty()) << c.name;
    EXPECT_EQ(rig.height(), 20u) << c.name;
  }
}

TEST(OrphanCheckup, ParentMismatchAndARollbackToGenesisAreRefused) {
  ForkRig rig(3);
  // A competitor at 2 whose parent is not the local block 1 (it follows a rival 1).
  auto stray = rig.competing(0, 2, -15);
  rig.torrents.remote.clear();
  rig.torrents.stage(2, torrent_of(stray[1], kWide));
  auto genesis_rival = rig.blocks[0];
  genesis_rival.header.unmined_block.timestamp = kT0 - 5;
  genesis_rival.header = chain::new_vrf_block(genesis_rival.header.unmined_block);
  auto rival = torrent_of(genesis_rival, store::kGenesisDifficulty);
  rig.torrents.blocks[rival.info.info_hash] = bytes_of(genesis_rival);
  rig.torrents.stage(0, rival);
  auto r = run(run_orphan_checkup(rig.ctx(), SyncCheckRequest{{}, 3, 3, std::nullopt, true, std::nullopt}, 0, 3));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), rollback::kGenesisUndoText);
  EXPECT_EQ(rig.height(), 3u);
  EXPECT_TRUE(rig.fetch.calls.empty());
  auto second = run(run_orphan_checkup(rig.ctx(), SyncCheckRequest{{}, 3, 3, std::nullopt, true, std::nullopt}, 1, 3));
  EXPECT_TRUE(second.has_value());
  EXPECT_EQ(rig.statuses.torrent_status_of(2, torrent_of(stray[1], kWide).info.info_hash),
            static_cast<std::uint8_t>(CandidateStatus::ParentMismatch));
}

TEST(StagedReplay, TriesCandidatesInBlockOrderAndRecordsTheirStatus) {
  ForkRig rig(5);
  auto next = rig.competing(5, 7, 0);  // blocks 6 and 7 on the local tip
  auto t6 = rig.torrents.remote[6];
  auto t7 = rig.torrents.remote[7];
  // A rival of 6 with the earlier timestamp, whose pieces time out.
  auto rival_block = next[0];
  rival_block.header.unmined_block.timestamp -= 1;
  rival_block.header = chain::new_vrf_block(rival_block.header.unmined_block);
  auto rival = torrent_of(rival_block, kWide);
  rig.torrents.download_errors[rival.info.info_hash] = "Timed out waiting for piece 1";
  rig.torrents.stage(6, t6);
  rig.torrents.stage(6, rival);
  rig.torrents.stage(7, t7);
  rig.torrents.staged.push_back({{7, "7-garbage"}, base::Bytes(10, 0)});
  rig.torrents.stage(4, rig.torrents.local[4]);  // below the next height: skipped
  auto r = run(replay_staged_torrents(rig.ctx(), SyncCheckRequest{{}, 5, 7, std::nullopt, true, std::nullopt}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rig.height(), 7u);
  EXPECT_EQ(rig.torrents.fetched,
            (std::vector<std::pair<std::uint32_t, std::string>>{
                {6, rival.info.info_hash}, {6, t6.info.info_hash}, {7, t7.info.info_hash}}));
  EXPECT_EQ(rig.statuses.torrent_status_of(6, rival.info.info_hash), 0);
  EXPECT_EQ(rig.statuses.torrent_status_of(6, t6.info.info_hash), 2);
  EXPECT_EQ(rig.statuses.torrent_status_of(7, t7.info.info_hash), 2);
  // The unparsable staged file is removed.
  EXPECT_EQ(std::count_if(rig.torrents.staged.begin(), rig.torrents.staged.end(),
                          [](const auto& s) { return s.first.file_name == "7-garbage"; }),
            0);

  // A dead candidate is read but never tried again.
  rig.statuses.store_torrent_status(8, "x", 3);
  ForkRig again(5);
  again.competing(5, 6, 0);
  auto dead = again.torrents.remote[6];
  again.statuses.store_torrent_status(6, dead.info.info_hash, 3);
  again.torrents.stage(6, dead);
  ASSERT_TRUE(run(replay_staged_torrents(again.ctx(), SyncCheckRequest{{}, 5, 6, std::nullopt, true, std::nullopt})));
  EXPECT_TRUE(again.torrents.fetched.empty());
  EXPECT_EQ(again.height(), 5u);
}

TEST(StagedReplay, GoesOnAboveAHeightThatAnotherDownloadSavedMeanwhile) {
  // The announced blocks 6 and 7 are staged; the announcement's own download
  // of 6 saves it while the replay waits for that download's lock, so the
  // replay's fetch of 6 finds it no longer wanted. 7 is still the replay's.
  ForkRig rig(5);
  auto next = rig.competing(5, 7, 0);
  auto t6 = rig.torrents.remote[6];
  auto t7 = rig.torrents.remote[7];
  rig.torrents.stage(6, t6);
  rig.torrents.stage(7, t7);
  rig.torrents.download_errors[t6.info.info_hash] = "Incoming block is no longer the next expected height.";
  rig.torrents.on_fetch = [&](std::uint32_t h) {
    if (h == 6 && rig.height() == 5) {
      ASSERT_TRUE(rig.add_local(next[0]));
    }
  };
  ASSERT_TRUE(run(replay_staged_torrents(rig.ctx(), SyncCheckRequest{{}, 5, 7, std::nullopt, true, std::nullopt})));
  EXPECT_EQ(rig.height(), 7u);
  EXPECT_EQ(rig.torrents.fetched,
            (std::vector<std::pair<std::uint32_t, std::string>>{{6, t6.info.info_hash}, {7, t7.info.info_hash}}));
  EXPECT_EQ(rig.statuses.torrent_status_of(7, t7.info.info_hash), 2);

  // A rival of 6 after the one that came meanwhile is not downloaded for a
  // height already filled.
  ForkRig other(5);
  auto blocks = other.competing(5, 7, 0);
  auto o6 = other.torrents.remote[6];
  auto o7 = other.torrents.remote[7];
  auto rival_block = blocks[0];
  rival_block.header.unmined_block.timestamp += 1;
  rival_block.header = chain::new_vrf_block(rival_block.header.unmined_block);
  auto rival = torrent_of(rival_block, kWide);
  other.torrents.stage(6, o6);
  other.torrents.stage(6, rival);
  other.torrents.stage(7, o7);
  other.torrents.download_errors[o6.info.info_hash] = "Incoming block is no longer the next expected height.";
  other.torrents.on_fetch = [&](std::uint32_t h) {
    if (h == 6 && other.height() == 5) {
      ASSERT_TRUE(other.add_local(blocks[0]));
    }
  };
  ASSERT_TRUE(run(replay_staged_torrents(other.ctx(), SyncCheckRequest{{}, 5, 7, std::nullopt, true, std::nullopt})));
  EXPECT_EQ(other.height(), 7u);
  EXPECT_EQ(other.torrents.fetched,
            (std::vector<std::pair<std::uint32_t, std::string>>{{6, o6.info.info_hash}, {7, o7.info.info_hash}}));
}

struct NoUpkeep final : peers::RegistryUpkeep {
  void spawn_monitor_update(std::string_view, std::uint8_t, std::string_view, std::uint16_t) override {}
  void liveness_check_task(std::string_view, std::uint16_t, peers::ConnectionDirection,
                           protocol::SharedStream) override {}
  void reconnect_dropped_peer(std::string_view, std::uint16_t) override {}
};

// A recheck queued while a check runs asks the peer that announced it for
// its records, not the peer of the check under way, and the check's own peer
// is followed again once it ends: a catch-up goes on from the peer it began
// with.
TEST(SyncCheck, AQueuedRecheckAsksItsAnnouncerAndTheCallersPeerIsFollowedAgain) {
  ForkRig rig(12);
  rig.peer_agrees(12);
  // The announcer's height is asked over a link of its own, which answers
  // nothing here: its queued height stands.
  asio::io_context io;
  NoUpkeep upkeep;
  peers::ConnectionRegistry registry(io.get_executor(), upkeep);
  peers::ResponseChannelTable channels(io.get_executor());
  torrent::RecoveryFlags recheck;
  recheck.queue(30, peers::PeerLink{"198.18.0.9:9001", {}, &registry, &channels});
  recheck.recheck_queued = true;
  ForkContext c = rig.ctx();
  c.recheck = &recheck;
  c.limits.queries.height = std::chrono::milliseconds(50);
  SyncCheckRequest r{{}, 12, 12, std::nullopt, false, std::nullopt};
  r.link.peer = "198.18.0.2:7000";
  auto checked = asio::co_spawn(io, sync_check(c, r), asio::use_future);
  // The channel table keeps timers of its own: the io runs until the check ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checked.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until)
    io.run_one_for(std::chrono::milliseconds(100));
  ASSERT_EQ(checked.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_TRUE(checked.get());
  EXPECT_EQ(rig.torrents.followed, (std::vector<std::string>{"198.18.0.9:9001", "198.18.0.2:7000"}));
  ASSERT_FALSE(rig.torrents.remote_asked_of.empty()) << "the claim of 30 was never looked into";
  for (const auto& asked : rig.torrents.remote_asked_of) EXPECT_EQ(asked, "198.18.0.9:9001");
  EXPECT_FALSE(recheck.recheck_queued);
}

TEST(SyncCheck, SnapshotMismatchUndoesTheSnapshotBlockAndReplays) {
  ForkRig rig(12);
  ASSERT_TRUE(peers::snapshot_tree_entry(rig.chain.db, 9, std::string(64, 'a')));
  ASSERT_TRUE(rig.check(12));
  EXPECT_EQ(rig.height(), 8u);
  EXPECT_EQ(rig.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{9, 12}}));
}

}  // namespace
}  // namespace tarnwickfell::sync
