// Undoing saved blocks: every kind a block can hold leaves the state exactly
// as before its save, several blocks are undone in order with their
// transactions handed back in chain order, and failures take nothing half.
#include <gtest/gtest.h>

#include "store/block_undo_record.hpp"
#include "store/chain_indexes.hpp"
#include "store/chain_trees.hpp"
#include "store/asset_ids.hpp"
#include "store/governance_tally.hpp"
#include "store/header_index.hpp"
#include "store/save_journal.hpp"
#include "store/state_trees.hpp"
#include "undo_fixture.hpp"

namespace tarnwickfell::rollback {
namespace {

using namespace testing;

// The transaction builders from here on each set their own time offset and signature byte, so
// different kinds can share one block without clashing. A case that uses one builder twice must
// change the second signature itself. The series picks what burns: the cases pass 0 for plain
// token units and 1 for an item of an NFT series.
chain::BurnTransaction burn(const std::string& coin, std::uint32_t series, std::uint64_t value) {
  chain::BurnTransaction tx;
  tx.time = kT0 + 20;
  tx.address = kAlice;
  tx.coin = coin;
  tx.nft_series = series;
  tx.value = value;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB1);
  return tx;
}

chain::IssueTokenTransaction issue(std::uint64_t number) {
  chain::IssueTokenTransaction tx;
  tx.time = kT0 + 21;
  tx.creator = kAlice;
  tx.ticker = kToken;
  tx.number = number;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB2);
  return tx;
}

chain::MarketingTransaction marketing() {
  chain::MarketingTransaction tx;
  tx.time = kT0 + 22;
  tx.campaign = 7;
  // Text fields are padded to a fixed width, here 6, 40 and 100 characters, because the
  // transactions are compared by their stored records.
  tx.ad_type = padded("banner", 6);
  tx.keyword = padded("coins", 40);
  tx.displayed = padded("buy our coins", 100);
  tx.impression = 1;
  tx.click = 1;
  tx.impression_value = 10;
  tx.click_value = 20;
  tx.advertiser = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB3);
  return tx;
}

chain::VanityAddressTransaction vanity(const std::string& name) {
  chain::VanityAddressTransaction tx;
  tx.timestamp = kT0 + 23;
  tx.address = kAlice;
  tx.vanity_address = name;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB4);
  return tx;
}

// The contract hash is a parameter because the contract belongs to the prepared chain, so a case
// can only read it once that chain exists. The two vote builders take their proposal hash for the
// same reason.
chain::CollateralClaimTransaction claim(const std::string& contract) {
  chain::CollateralClaimTransaction tx;
  tx.time = kT0 + 24;
  tx.contract_hash = contract;
  tx.address = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB5);
  return tx;
}

chain::ProposalVoteTransaction proposal_vote(const std::string& proposal) {
  chain::ProposalVoteTransaction tx;
  tx.time = kT0 + 25;
  tx.proposal_key = proposal;
  tx.address = kAlice;
  tx.vote = 1;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB6);
  return tx;
}

chain::ActivationVoteTransaction activation_vote(const std::string& proposal) {
  chain::ActivationVoteTransaction tx;
  tx.time = kT0 + 26;
  tx.proposal_key = proposal;
  tx.development_hash = std::string(64, 'd');
  tx.development_location = padded("https://example.org/dev-document", 100);
  tx.address = kAlice;
  tx.vote = 1;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0xB7);
  return tx;
}

// Governance fixtures: a proposal key, votes keyed by voter seed, n live nodes.
Bytes tally_proposal() { return Bytes(32, 0xA1); }
// The key is the 32 proposal bytes followed by the voter's address bytes. The voter seed has the
// same meaning as in live_nodes, so vote s belongs to live node s.
Bytes tally_vote_key(std::uint8_t voter) {
  Bytes key = tally_proposal();
  Bytes voter_bytes = test::address_bytes(voter);
  key.insert(key.end(), voter_bytes.begin(), voter_bytes.end());
  return key;
}
Bytes tally_vote_record() {
  // Just the vote byte matters to the cases here; the rest is filler that gives the record its
  // full length of 734 bytes.
  Bytes r(734, 0x11);
  r[store::kProposalVoteIndex] = 1;
  return r;
}
std::vector<store::NetworkNodeEntry> live_nodes(std::uint8_t n) {
  std::vector<store::NetworkNodeEntry> out;
  for (std::uint8_t s = 1; s <= n; ++s)
    out.push_back({test::address_text(s), "198.18.0." + std::to_string(s), 0, 0, 200});
  // Addresses made from rising seeds need not rise themselves, so the list is put in address order
  // explicitly.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return out;
}

// Transactions compared by their stored records.
std::vector<Bytes> records(const std::vector<chain::BlockTransaction>& txs) {
  std::vector<Bytes> out;
  for (const auto& tx : txs) out.push_back(record_of(tx));
  return out;
}

// The star unwraps the result of the read, not the tree handle, so a failed read is not reported.
// A key that is absent comes back as an empty optional.
std::optional<Bytes> get(const UndoChain& u, std::string_view tree, ByteView key) {
  return *u.c.db.tree_for_reading(base::as_bytes(tree))->get(key);
}

// One block content to save and undo. The test calls setup on the prepared chain, then takes its
// snapshot, then calls txs, saves, and calls saved. An empty setup or saved is skipped, but txs is
// called without a check and must be set, even if it returns no transactions.
struct KindCase {
  std::string name;
  std::function<void(UndoChain&)> setup;  // before the dump
  std::function<std::vector<chain::BlockTransaction>(UndoChain&)> txs;
  std::function<void(UndoChain&)> saved;  // checks that the save did what the case is about
};

// Everything that depends on the chain sits in functions taking the UndoChain, because each case
// runs on a fresh one and hashes or tree names must be read from that one.
std::vector<KindCase> kind_cases() {
  return {
      {"Transfers",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> {
         // The same asset name with a series number means a single item, whose balance is kept
         // under its own id. That is why the check below asks for item 2 rather than for the name.
         auto item = transfer(kAlice, kBob, 100'000'000, 1'000'000, kNftName, 4);
         item.nft_series = 2;
         return {transfer(kAlice, kBob, 700'000'000, 1'000'000), item,
                 transfer(kAlice, kBob, 10, 1'000'000, kToken, 5)};
       },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kBob, store::nft_item_id(kNftName, 2)), 100'000'000u); }},
      {"BurnOfTokenAndNftItem",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> {
         // Alice holds 999'000 of the token on the prepared chain, so burning 250 leaves the
         // 998'750 checked below. The item burn gets its own signature because both come from one
         // builder.
         auto item = burn(kNftName, 1, 100'000'000);
         item.signature = signature_hex(0xC1);
         return {burn(kToken, 0, 250), item};
       },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kAlice, kToken), 998'750u); }},
      {"CreateToken",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> {
         auto tx = create_token(kAlice, 5'000, 100'000'000);
         tx.ticker = padded("TOKB", 15);
         return {tx};
       },
       {}},
      {"IssueToken", {}, [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {issue(500)}; },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kAlice, kToken), 999'500u); }},
      {"IssueTokenOverDecimalTextSupply",
       [](UndoChain& u) {
         // Stores the supply as decimal text instead of the encoded number. The save must read it
         // as 1'000'000 and write 1'000'500 in encoded form, while the undo must put the old text
         // bytes back; an encoded 1'000'000 would differ from the snapshot.
         ASSERT_TRUE(u.c.db.open_tree(store::kTokensTree)
                         ->insert(base::as_bytes(std::string_view(kToken)), base::as_bytes(std::string_view("1000000"))));
       },
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {issue(500)}; },
       [](UndoChain& u) {
         EXPECT_EQ(get(u, store::kTokensTree, base::as_bytes(std::string_view(kToken))), store::encode_u64(1'000'500));
       }},
      {"CreateNftSeries",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {create_nft(padded("PICS", 15), 1, 2)}; },
       {}},
      {"Marketing", {}, [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {marketing()}; }, {}},
      {"Swap",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {swap(100, 50'000'000, 1'000'000)}; },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kBob, kToken), 1'100u); }},
      {"VanityFirstAndReplaced",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> {
         // Both names are for Alice, so the second replaces the first within one block and the
         // undo has to run backwards. Undone forwards, the first step would clear her name and the
         // second would put the first name back and leave it there.
         auto second = vanity("alicebbbbbbbbbbbbbbb.vekt");
         second.signature = signature_hex(0xC2);
         return {vanity(kVanity), second};
       },
       {}},
      {"LoanContract",
       {},
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {loan_contract(2)}; },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kBob, kToken), 2'000u); }},
      {"LoanPaymentAndCollateralClaim",
       {},
       [](UndoChain& u) -> std::vector<chain::BlockTransaction> {
         // Alice lent 1'000 of her 1'000'000, so a payment of 400 brings her to 999'400. The tip
         // of 5 does not appear in that token balance. Her claim on the same contract follows in
         // the same block, so two changes to one loan are undone together.
         auto pay = loan_payment(kBob, u.prepared.contract_hash(), 400, kT0 + 27);
         pay.tip = 5;
         return {pay, claim(u.prepared.contract_hash())};
       },
       [](UndoChain& u) { EXPECT_EQ(u.c.balance(kAlice, kToken), 1'000'000u - 1'000 + 400); }},
      {"StorageValuesNewAndReplaced",
       {},
       [](UndoChain& u) -> std::vector<chain::BlockTransaction> {
         const std::string tree = u.prepared.storage_tree();
         return {storage_u64(tree, "alpha", 8, 0xC3), storage_u64(tree, "beta", 9, 0xC4),
                 storage_string(tree, "gamma", "some text")};
       },
       {}},
      {"StorageKeyAndDeleteKey",
       {},
       [](UndoChain& u) -> std::vector<chain::BlockTransaction> {
         auto key = storage_key_tx();
         key.time = kT0 + 28;
         key.signature = signature_hex(0xC5);
         return {delete_key(u.prepared.storage_tree(), "alpha"), key};
       },
       {}},
      {"ProposalKeyAndVotes",
       {},
       [](UndoChain& u) -> std::vector<chain::BlockTransaction> {
         // The new key gets another hash and signature, and the votes go to the proposal already
         // on the prepared chain, not to the one created beside them.
         auto key = proposal_key_tx();
         key.proposal_hash = std::string(64, 'c');
         key.signature = signature_hex(0xC6);
         return {key, proposal_vote(u.prepared.proposal_hash()), activation_vote(u.prepared.proposal_hash())};
       },
       {}},
      {"TallyFinishingAProposalInABlockWithoutVotes",
       [](UndoChain& u) {
         // The votes of 18 out of 20 live nodes are written straight into the tree, so the block
         // carries none and the finished entry can come only from the tally made during the save.
         // The undo must take that entry away again although no transaction of the block points to
         // it.
         u.c.peers.nodes = live_nodes(20);
         auto votes = u.c.db.open_tree(store::kProposalVotesTree);
         for (std::uint8_t s = 1; s <= 18; ++s)
           ASSERT_TRUE(votes->insert(tally_vote_key(s), tally_vote_record()));
       },
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {}; },
       [](UndoChain& u) {
         EXPECT_TRUE(get(u, store::kFinishedProposalVotesTree, tally_proposal()));
       }},
      {"OlderRewardFinalizedByTheSave",
       [](UndoChain& u) {
         // Fills the reward window to its limit with heights from 1000 upwards. The saved block's
         // own reward then pushes out the oldest, height 1000, which the save finalizes. The undo
         // has to reverse that payout and also return the entry to the window.
         std::vector<store::ImmatureReward> full;
         for (std::uint32_t h = 1000; full.size() < store::kImmatureRewardWindowSize; ++h)
           full.push_back(store::ImmatureReward{kMiner, {static_cast<std::uint8_t>(h)}, 5, h, 1});
         u.c.window.replace(full);
       },
       [](UndoChain&) -> std::vector<chain::BlockTransaction> { return {}; },
       [](UndoChain& u) { EXPECT_TRUE(store::open_finalized_rewards(u.c.db, 1000)); }},
  };
}

TEST(UndoBlock, EveryKindIsUndoneExactly) {
  for (const KindCase& k : kind_cases()) {
    SCOPED_TRACE(k.name);
    UndoChain u;
    u.prepare();
    if (k.setup) k.setup(u);
    // Taken after setup, so the undo must lead back to what setup made, not to the bare prepared
    // chain. The reward window is compared separately.
    const ChainSnapshot before = comparable(snapshot(u.c));
    const auto window_before = u.c.window.snapshot();
    // Kept in a variable because the same block is saved a second time at the end, which would
    // fail if the undo left traces of it behind.
    auto block = u.next_block(k.txs(u));
    auto saved = u.c.save(block, true);
    ASSERT_TRUE(saved) << saved.error();
    // Without this check a save that changed nothing would make the comparison after the undo pass
    // for no reason.
    ASSERT_NE(comparable(snapshot(u.c)), before);
    if (k.saved) k.saved(u);

    auto undone = u.undo(2);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(comparable(snapshot(u.c)), before);
    EXPECT_EQ(u.c.window.snapshot(), window_before);
    EXPECT_FALSE(std::filesystem::exists(store::save_journal_path(u.c.db)));
    // The block's user transactions, in block order.
    std::vector<chain::BlockTransaction> users(block.transactions.begin() + 1, block.transactions.end());
    // The first transaction of the block is left out of the expected list: it is not a user's and
    // must not return to the mempool.
    EXPECT_EQ(records(u.restored.restored), records(users));
    EXPECT_EQ(u.node.decremented, std::vector<std::string>{kMiner});
    EXPECT_EQ(u.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 2}}));
    EXPECT_EQ(u.node.resets, 1);
    EXPECT_EQ(u.node.rebuilds, 2);
    // The block saves again on the undone chain.
    ASSERT_TRUE(u.c.save(block, true));
  }
}

// Here the block is passed in empty and saved as mined, so the save itself picks the pending row.
// The restored list must still hold that transfer, which shows that the undo works from what was
// really saved.
TEST(UndoBlock, MinedBlockWithSelectedRowsIsUndoneExactly) {
  UndoChain u;
  u.prepare();
  const auto pay = transfer(kBob, kAlice, 100'000'000, 1'000'000, kVekt, 9);
  u.c.mempool.pending = {{"transfer", 9, record_of(pay)}};
  const ChainSnapshot before = comparable(snapshot(u.c));
  ASSERT_TRUE(u.c.save(u.next_block({}), false));
  ASSERT_TRUE(u.undo(2));
  EXPECT_EQ(comparable(snapshot(u.c)), before);
  EXPECT_EQ(records(u.restored.restored), records({pay}));
}

// Blocks 4, 3 and 2 go from the top down, yet their transactions must come back as 2, 3, 4. The
// amounts run 1'000, 1'001, 1'010, 1'011, 1'020, 1'021, so a swap of blocks or within a block
// shows up in the records.
TEST(UndoBlock, ThreeBlocksUndoneToHeightTwoLeaveTheStateAfterBlockOne) {
  UndoChain u;
  u.prepare();
  const ChainSnapshot after_one = comparable(snapshot(u.c));
  const auto window_after_one = u.c.window.snapshot();
  std::vector<chain::BlockTransaction> in_chain_order;
  for (std::uint8_t i = 0; i < 3; ++i) {
    std::vector<chain::BlockTransaction> txs;
    for (std::uint8_t j = 0; j < 2; ++j)
      txs.push_back(transfer(kAlice, kBob, 1'000 + i * 10 + j, 1'000'000, kVekt, 10 + i * 2 + j));
    in_chain_order.insert(in_chain_order.end(), txs.begin(), txs.end());
    ASSERT_TRUE(u.c.save(u.next_block(txs), true));
  }
  ASSERT_EQ(*store::get_block_height(u.c.db), 4u);

  // Height 2 is the lowest block undone, so the chain ends at height 1.
  ASSERT_TRUE(u.undo(2, 3));
  EXPECT_EQ(*store::get_block_height(u.c.db), 1u);
  EXPECT_EQ(comparable(snapshot(u.c)), after_one);
  EXPECT_EQ(u.c.window.snapshot(), window_after_one);
  EXPECT_EQ(records(u.restored.restored), records(in_chain_order));
  EXPECT_EQ(u.node.decremented.size(), 3u);
  // Files and headers are not covered by the state comparison alone, so each undone height is
  // checked for its block file, its torrent and its header.
  for (std::uint32_t h = 2; h <= 4; ++h) {
    EXPECT_FALSE(store::block_file_exists(u.c.ctx.blocks, h)) << h;
    EXPECT_FALSE(std::filesystem::exists(u.c.dir.path() / "torrents" / (std::to_string(h) + ".torrent"))) << h;
    EXPECT_FALSE(*store::block_header_at(u.c.db, h)) << h;
  }
  // One fetch for the whole run, not one for each block.
  EXPECT_EQ(u.fetch.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}}));
}

// Block 2 on top could be undone by itself, so this also shows that the range is checked before
// any block is touched.
TEST(UndoBlock, GenesisIsNeverUndone) {
  UndoChain u;
  u.prepare();
  ASSERT_TRUE(u.c.save(u.next_block({transfer(kAlice, kBob, 5, 1'000'000)}), true));
  auto r = u.undo(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kGenesisUndoText);
  // Refused up front: blocks 2 and 1 stay, nothing goes back to the mempool.
  EXPECT_EQ(*store::get_block_height(u.c.db), 2u);
  EXPECT_TRUE(u.restored.restored.empty());
  EXPECT_TRUE(store::block_file_exists(u.c.ctx.blocks, 2));
  EXPECT_TRUE(u.fetch.calls.empty());
}

TEST(UndoBlock, AFailingBlockIsLeftWholeAndTheBlocksUndoneBeforeItAreRestored) {
  struct Case {
    std::string name;
    int step;
  };
  // These are the steps at which an undo can still be taken back. The steps after the commit are
  // covered by the crash tests, where the undo is finished instead.
  for (int step : {kUndoStepJournal, kUndoStepEntries, kUndoStepEntry, kUndoStepHeight, kUndoStepCommit}) {
    SCOPED_TRACE(step);
    UndoChain u;
    u.prepare();
    const auto two = transfer(kAlice, kBob, 5, 1'000'000, kVekt, 30);
    ASSERT_TRUE(u.c.save(u.next_block({two}), true));
    const ChainSnapshot after_two = comparable(snapshot(u.c));
    const auto three = transfer(kAlice, kBob, 6, 1'000'000, kVekt, 31);
    ASSERT_TRUE(u.c.save(u.next_block({three}), true));
    int blocks_seen = 0;
    u.ctx.step_hook = [&](int s) -> std::optional<std::string> {
      // The journal step comes once for each block, so it serves as the block counter. Block 3 is
      // undone first, and a count of 2 means that block 2 is in progress. Counting before the
      // comparison below lets the journal step itself fail for block 2 and not for block 3.
      if (s == kUndoStepJournal) ++blocks_seen;
      if (s == step && blocks_seen == 2) return "injected failure";
      return std::nullopt;
    };
    auto r = u.undo(2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "injected failure");
    EXPECT_EQ(comparable(snapshot(u.c)), after_two);  // block 3 undone, block 2 whole
    EXPECT_FALSE(std::filesystem::exists(store::save_journal_path(u.c.db)));
    // Block 3 is already gone from the chain, so its transaction must go back even though the call
    // as a whole fails; otherwise it would be lost.
    EXPECT_EQ(records(u.restored.restored), records({three}));
    // The caches are rebuilt once for the block that did go, whereas a complete undo rebuilds
    // twice. No fetch follows a failure.
    EXPECT_EQ(u.node.rebuilds, 1);
    EXPECT_TRUE(u.fetch.calls.empty());
  }
}

TEST(UndoBlock, AFailedDebitTakesTheWholeBlockBack) {
  UndoChain u;
  u.prepare();
  ASSERT_TRUE(u.c.save(u.next_block({transfer(kAlice, kBob, 700'000'000, 1'000'000)}), true));
  // Bob spends what the undo must take back from him.
  ASSERT_TRUE(u.c.balances().update_balance_sheet(kBob, 50'000'000'000, kVekt, store::kSubtraction));
  const ChainSnapshot spent = comparable(snapshot(u.c));
  auto r = u.undo(2);
  ASSERT_FALSE(r);
  // Matched as a part of the message, because the full text carries more than this phrase.
  EXPECT_NE(r.error().find("Failed to roll back balance effect"), std::string::npos) << r.error();
  EXPECT_EQ(comparable(snapshot(u.c)), spent);  // Alice was not credited back, the miner kept the fee
  EXPECT_EQ(*store::get_block_height(u.c.db), 2u);
  EXPECT_TRUE(u.restored.restored.empty());
}

// The rebuild runs when the block is already undone, so its failure cannot bring the block back.
// The transactions must be handed over all the same, and the caller still gets the error.
TEST(UndoBlock, TransactionsAreRestoredWhenTheCacheRebuildFails) {
  UndoChain u;
  u.prepare();
  const auto pay = transfer(kAlice, kBob, 5, 1'000'000, kVekt, 40);
  ASSERT_TRUE(u.c.save(u.next_block({pay}), true));
  u.node.fail_rebuild = "cache unavailable";
  auto r = u.undo(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cache unavailable");
  EXPECT_EQ(records(u.restored.restored), records({pay}));
}

// A torrent that cannot be deleted is only reported: the undo succeeds and goes on to the block
// file.
TEST(UndoBlock, AMissingTorrentFileIsReportedAndTheBlockFileStillGoes) {
  UndoChain u;
  u.prepare();
  ASSERT_TRUE(u.c.save(u.next_block({}), true));
  std::filesystem::remove(u.c.dir.path() / "torrents" / "2.torrent");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(u.undo(2));
  // The whole captured text is compared, so the undo may write nothing else to the error stream.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error deleting torrent file: No such file or directory\n");
  EXPECT_FALSE(store::block_file_exists(u.c.ctx.blocks, 2));
}

TEST(UndoBlock, UndoRefusesToStartOverAnUnrecoveredJournal) {
  UndoChain u;
  u.prepare();
  ASSERT_TRUE(u.c.save(u.next_block({}), true));
  // Leaves a begun save of block 3 on disk, as an interrupted one would. An undo keeps its own
  // record at the same path, so starting now would destroy what the recovery needs. It must refuse
  // and leave the height at 2.
  auto journal = store::SaveJournal::begin(store::save_journal_path(u.c.db),
                                          store::SaveIntent{3, 99, u.c.ctx.blocks.file_of(3), u.c.ctx.torrent_folder});
  ASSERT_TRUE(journal) << journal.error();
  auto r = u.undo(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), store::kJournalPresent);
  EXPECT_EQ(*store::get_block_height(u.c.db), 2u);
}

TEST(BlockUndoRecord, RoundTripsAndRefusesDamage) {
  store::BlockUndoRecord record;
  // The effects are picked for the encoding: an absent value next to an empty one, which must not
  // be confused, a group holding further effects, and one that carries no data.
  record.effects = {store::applied::BalanceApplied{"a", "VEKT", 5, store::BalanceOperand::Subtraction},
                    store::applied::TreeEntryReplaced{Bytes{1, 2}, std::nullopt, store::kTxidTree},
                    store::applied::Group{{store::applied::StorageValueReplaced{Bytes{3}, Bytes{4}, Bytes{5},
                                                                                Bytes{6}, std::nullopt},
                                           store::applied::VanityReplaced{"b", Bytes{7}, "v.vekt", Bytes{}}}},
                    store::applied::StorageTreeCreated{Bytes(32, 9)}, store::applied::NoChange{}};
  record.finalized_reward = store::ImmatureReward{kMiner, {1, 2, 3}, 77, 12, 1};
  record.finalization = {store::applied::BalanceApplied{kMiner, "VEKT", 77, store::BalanceOperand::Addition}};
  const Bytes encoded = store::encode_block_undo_record(record);
  auto decoded = store::decode_block_undo_record(encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, record);
  // Tries each proper prefix, from no bytes to one byte short, so a record cut off anywhere is
  // refused, even at the boundary between two effects.
  for (std::size_t cut = 0; cut < encoded.size(); ++cut)
    EXPECT_FALSE(store::decode_block_undo_record(ByteView(encoded.data(), cut))) << cut;
  // One extra byte must be refused as well: the decoder has to use up its input exactly.
  Bytes longer = encoded;
  longer.push_back(0);
  EXPECT_FALSE(store::decode_block_undo_record(longer));
}

}  // namespace
}  // namespace tarnwickfell::rollback
