// Saving blocks: a short chain saved exactly, failures at every step taken
// back, and saves killed at several points mended by the start-up recovery.
#include <gtest/gtest.h>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bytes.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "store/header_index.hpp"
#include "store/save_journal.hpp"
#include "store/state_trees.hpp"
#include "store/undo_journal.hpp"
#include "store/vanity_mapping.hpp"
#include "node/log_capture.hpp"
#include "save_fixture.hpp"

namespace tarnwickfell::store {
namespace {

using namespace save_test;

constexpr std::uint64_t kReward = 41'666'666'666;
constexpr std::uint64_t kAliceSeed = 100'000'000'000;
constexpr std::uint32_t kT0 = 1'700'000'000;

Bytes header_bytes_of(const chain::BlockRecord& b) { return *chain::block_header_to_bytes(b.header); }

// Genesis (mined in mode Starting), a seeded account, block 1 (discovered
// transfer) and block 2 (mined: a token creation and a transfer from the mempool).
void save_two_blocks(Chain& c) {
  c.peers.mode = NodeMode::Starting;
  ASSERT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
  c.peers.mode = NodeMode::Normal;
  ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, kAliceSeed, kVekt, kAddition));
  auto b1 = c.block({rewards(kReward, kT0 + 15), transfer(kAlice, kBob, 1'000'000'000, 10'000'000)}, kT0 + 15);
  ASSERT_TRUE(c.save(b1, true, {"", "alice-signature"}));
  c.mempool.pending = {{"token", 7, record_of(create_token(kAlice, 1'000'000, 100'000'000))},
                       {"transfer", 9, record_of(transfer(kBob, kAlice, 100'000'000, 1'000'000, kVekt, 2))}};
  ASSERT_TRUE(c.save(c.block({rewards(kReward, kT0 + 30)}, kT0 + 30), false));
}

chain::BlockRecord third_block(const Chain& c) {
  return c.block({rewards(kReward, kT0 + 45), swap(100, 50'000'000, 1'000'000),
                  transfer(kAlice, kBob, 10, 1'000'000, kToken, 3)},
                 kT0 + 45);
}
const std::vector<std::string> kThirdSignatures = {"", "swap-signature-2", ""};

void expect_three_blocks_saved(Chain& c) {
  EXPECT_EQ(*get_block_height(c.db), 3u);
  EXPECT_EQ(c.balance(kAlice), 99'038'000'000u);
  EXPECT_EQ(c.balance(kBob), 848'000'000u);
  EXPECT_EQ(c.balance(kMiner), 114'000'000u);  // fees only: rewards are still immature
  EXPECT_EQ(c.balance(kAlice, kToken), 999'890u);
  EXPECT_EQ(c.balance(kBob, kToken), 110u);
  for (std::uint32_t h = 0; h <= 3; ++h) {
    EXPECT_TRUE(block_file_exists(c.ctx.blocks, h)) << h;
    EXPECT_TRUE(std::filesystem::exists(c.dir / "torrents" / (std::to_string(h) + ".torrent"))) << h;
  }
  EXPECT_FALSE(std::filesystem::exists(save_journal_path(c.db)));
}

TEST(SaveBlock, GenesisThenThreeBlocksWithTransfersTokenAndSwap) {
  Chain c;
  save_two_blocks(c);
  auto b3 = third_block(c);
  ASSERT_TRUE(c.save(b3, true, kThirdSignatures));
  expect_three_blocks_saved(c);

  // Block files: header, proof, the records in block order; a mined block's
  // selected records follow its own.
  Bytes expected = header_bytes_of(b3);
  Bytes proof(chain::kMinerProofSize, 0x42);
  expected.insert(expected.end(), proof.begin(), proof.end());
  for (const auto& tx : b3.transactions) {
    Bytes r = record_of(tx);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  std::string file = test::read_file(c.ctx.blocks.file_of(3));
  EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
  std::string block2 = test::read_file(c.ctx.blocks.file_of(2));
  Bytes tail = c.mempool.pending[0].original;
  tail.insert(tail.end(), c.mempool.pending[1].original.begin(), c.mempool.pending[1].original.end());
  ASSERT_GE(block2.size(), tail.size());
  EXPECT_EQ(Bytes(block2.end() - static_cast<std::ptrdiff_t>(tail.size()), block2.end()), tail);
  EXPECT_EQ(block2.size(), chain::kEmptyBlockSize + record_of(rewards(kReward, kT0 + 30)).size() + tail.size());

  // Store: header index, txid locations (mempool records numbered after the
  // block's own), token supply, height 0 kept by the genesis block.
  EXPECT_EQ(*block_header_at(c.db, 3), std::optional<Bytes>(header_bytes_of(b3)));
  auto genesis_header = *block_header_at(c.db, 0);
  ASSERT_TRUE(genesis_header);
  EXPECT_EQ(genesis_header->size(), chain::kBlockHeaderSize);
  auto txid = *c.db.open_tree(kTxidTree);
  auto location = [&](const chain::BlockTransaction& tx) {
    auto v = *txid.get(*base::hex_decode(chain::transaction_hash(tx)));
    return v ? std::string(v->begin(), v->end()) : std::string("absent");
  };
  EXPECT_EQ(location(create_token(kAlice, 1'000'000, 100'000'000)), "2:2");
  EXPECT_EQ(location(transfer(kBob, kAlice, 100'000'000, 1'000'000, kVekt, 2)), "2:3");
  EXPECT_EQ(location(b3.transactions[1]), "3:2");
  auto supply = *c.db.open_tree(kTokensTree)->get(base::as_bytes(std::string_view(kToken)));
  EXPECT_EQ(supply, std::optional<Bytes>(encode_u64(1'000'000)));

  // Mempool marks, caches, counts and the reward window.
  EXPECT_EQ(c.mempool.marked, (std::map<std::int64_t, std::uint32_t>{{7, 2}, {9, 2}}));
  // A discovered block marks the rows pending when it was verified (the list
  // the save is given) and, after its commit, every row of a transaction it
  // holds: a row inserted meanwhile is not left pending. (Blocks 0 and 1,
  // discovered too, add their own.) A mined block marks its selected rows
  // and then, the same way, every row of their transactions. Both mark the
  // pending rows of every txid they hold: a copy signed again is not left
  // pending either.
  std::set<std::string> marks{"alice-signature", "swap-signature-2"};
  for (const auto& tx : b3.transactions) {
    if (auto signature = chain::transaction_signature(tx)) marks.insert(*signature);
    EXPECT_TRUE(c.mempool.marked_txids.contains(chain::transaction_hash(tx))) << "block 3's txid is marked";
  }
  for (const auto& row : {c.mempool.pending[0], c.mempool.pending[1]}) {
    auto tx = chain::decode_transaction(row.original[0], ByteView(row.original).subspan(1));
    ASSERT_TRUE(tx) << tx.error();
    auto signature = chain::transaction_signature(*tx);
    ASSERT_TRUE(signature && !signature->empty());
    EXPECT_TRUE(c.mempool.marked_signatures.contains(*signature))
        << "mined block 2's row " << row.id << " is marked by its signature too";
    EXPECT_TRUE(c.mempool.marked_txids.contains(chain::transaction_hash(*tx)))
        << "mined block 2's row " << row.id << " is marked by its txid";
  }
  EXPECT_GT(marks.size(), 2u);
  for (const auto& mark : marks) EXPECT_TRUE(c.mempool.marked_signatures.contains(mark)) << mark.substr(0, 16);
  EXPECT_EQ(c.peers.cached_heights, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(c.peers.mined_counts.size(), 3u);  // the genesis block adds none
  EXPECT_EQ(c.torrents.announced, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  auto window = c.window.snapshot();
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(window[0].height, 1u);
  EXPECT_EQ(window[0].position, 1u);
  EXPECT_EQ(window[0].value, kReward);
}

TEST(SaveBlock, RefusalsBeforeAnythingIsWritten) {
  Chain c;
  save_two_blocks(c);
  ChainSnapshot before = snapshot(c);
  struct Case {
    const char* name;
    std::function<void(Chain&, chain::BlockRecord&, bool&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"reorganizing discovered", [](Chain& ch, chain::BlockRecord&, bool& d) { ch.peers.mode = NodeMode::Reorganizing; d = true; },
       "Cannot save discovered block while reorganizing."},
      {"reorganizing mined", [](Chain& ch, chain::BlockRecord&, bool&) { ch.peers.mode = NodeMode::Reorganizing; },
       "Cannot save mined block while reorganizing."},
      {"syncing mined", [](Chain& ch, chain::BlockRecord&, bool&) { ch.peers.mode = NodeMode::Syncing; },
       "Cannot save mined block while syncing."},
      {"not mining", [](Chain& ch, chain::BlockRecord&, bool&) { ch.peers.mining = false; },
       "Cannot save mined block when mining is not running."},
      {"starting mined", [](Chain& ch, chain::BlockRecord&, bool&) { ch.peers.mode = NodeMode::Starting; },
       "Cannot save mined block outside normal node mode."},
      {"bad miner", [](Chain&, chain::BlockRecord& b, bool&) { b.header.unmined_block.miner = "nobody"; },
       "Invalid short miner address"},
      {"odd proof", [](Chain&, chain::BlockRecord& b, bool&) { b.miner_proof.pop_back(); },
       "Invalid miner proof encoding while saving block"},
      {"short proof", [](Chain&, chain::BlockRecord& b, bool&) { b.miner_proof.resize(b.miner_proof.size() - 2); },
       "Invalid miner proof length while saving block"},
      {"stale mined", [](Chain&, chain::BlockRecord& b, bool&) { b.header.unmined_block.previous_hash = std::string(64, 'a'); },
       "Stale mining candidate: current chain tip changed before save. current_height=2"},
      {"wrong previous", [](Chain&, chain::BlockRecord& b, bool& d) { b.header.unmined_block.previous_hash = std::string(64, 'a'); d = true; },
       "Incorrect previous_block_hash."},
      {"mined without the selected-row check", [](Chain& ch, chain::BlockRecord&, bool&) { ch.ctx.selected_check = nullptr; },
       std::string(kNoSelectedCheck)},
  };
  for (const Case& k : cases) {
    c.peers.mode = NodeMode::Normal;
    c.peers.mining = true;
    c.ctx.selected_check = &c.check;
    auto b = c.block({rewards(kReward, kT0 + 45)}, kT0 + 45);
    bool discovered = false;
    k.setup(c, b, discovered);
    auto r = save_block(b, c.ctx, chain::compute_block_hash(b.header), {}, kT0 + 45, discovered, false);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.error) << k.name;
    EXPECT_EQ(snapshot(c), before) << k.name;
  }
}

TEST(SaveBlock, FailureAtEachStepLeavesFoldersAndStoreUnchanged) {
  Chain c;
  save_two_blocks(c);
  const ChainSnapshot before = snapshot(c);
  const auto window_before = c.window.snapshot();
  const auto signatures_before = c.mempool.marked_signatures;
  struct Case {
    SaveStep step;
    int nth;  // the nth call of that step fails
  };
  const std::vector<Case> cases = {{SaveStep::BlockFile, 1},  {SaveStep::EffectsCommit, 1}, {SaveStep::EffectApplied, 1},
                                   {SaveStep::EffectApplied, 6}, {SaveStep::Marking, 1},     {SaveStep::HeaderIndex, 1},
                                   {SaveStep::Torrent, 1},    {SaveStep::Height, 1},        {SaveStep::UnitCommit, 1}};
  for (const Case& k : cases) {
    int calls = 0;
    c.ctx.step_hook = [&](SaveStep step) -> std::optional<std::string> {
      if (step == k.step && ++calls == k.nth) return "injected failure at " + std::to_string(static_cast<int>(step));
      return std::nullopt;
    };
    auto r = save_block(third_block(c), c.ctx, chain::compute_block_hash(third_block(c).header), kThirdSignatures,
                        kT0 + 45, true, false);
    const int step = static_cast<int>(k.step);
    ASSERT_FALSE(r) << step;
    EXPECT_EQ(r.error(), "injected failure at " + std::to_string(step));
    EXPECT_EQ(snapshot(c), before) << "step " << step << " call " << k.nth;
    EXPECT_EQ(c.mempool.marked_signatures, signatures_before) << step;
    EXPECT_EQ(c.window.snapshot(), window_before) << step;
    EXPECT_FALSE(std::filesystem::exists(save_journal_path(c.db)));
  }
  c.ctx.step_hook = nullptr;

  // Failures of the operations themselves: torrent, marking, a database write.
  c.torrents.fail_with = "torrent folder unwritable";
  auto r = c.save(third_block(c), true, kThirdSignatures);
  EXPECT_EQ(r.error(), "torrent folder unwritable");
  EXPECT_EQ(snapshot(c), before);
  c.torrents.fail_with.reset();
  c.mempool.fail_mark = "connection lost";
  EXPECT_EQ(c.save(third_block(c), true, kThirdSignatures).error(), "connection lost");
  EXPECT_EQ(snapshot(c), before);
  c.mempool.fail_mark.reset();
  int writes = 0;
  c.db.set_write_fault_hook([&]() -> std::optional<std::string> {
    if (++writes == 5) return "MDB_MAP_FULL: Environment mapsize limit reached";
    return std::nullopt;
  });
  EXPECT_FALSE(c.save(third_block(c), true, kThirdSignatures));
  c.db.set_write_fault_hook(nullptr);
  EXPECT_EQ(snapshot(c), before);

  // After all of them the block still saves exactly.
  ASSERT_TRUE(c.save(third_block(c), true, kThirdSignatures));
  expect_three_blocks_saved(c);
}

// The block is in only once its unit is on disk: a failed flush fails the
// save and keeps the journal; the recovery removes it only after a flush.
TEST(SaveBlock, FailedFlushAfterTheCommitFailsTheSaveAndKeepsTheJournal) {
  Chain c;
  save_two_blocks(c);
  c.db.set_flush_fault_hook([]() -> std::optional<std::string> { return "EIO: Input/output error"; });
  auto r = c.save(third_block(c), true, kThirdSignatures);
  EXPECT_EQ(r.error(), "Failed to flush the chain database after saving block 3: EIO: Input/output error");
  EXPECT_TRUE(std::filesystem::exists(save_journal_path(c.db)));
  auto stuck = recover_interrupted_save(c.db, c.ctx.balance_root);
  EXPECT_EQ(stuck.error(), "Failed to flush the chain database: EIO: Input/output error");
  EXPECT_TRUE(std::filesystem::exists(save_journal_path(c.db)));
  c.db.set_flush_fault_hook(nullptr);
  auto outcome = recover_interrupted_save(c.db, c.ctx.balance_root);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, RecoveryOutcome::Kind::Completed);
  c.headers.push_back(third_block(c).header);
  expect_three_blocks_saved(c);
}

chain::IssueTokenTransaction issue(const std::string& creator, std::uint64_t number) {
  chain::IssueTokenTransaction tx;
  tx.time = 1'700'000'300;
  tx.creator = creator;
  tx.ticker = kToken;
  tx.number = number;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x81);
  return tx;
}

chain::BurnTransaction burn(const std::string& who, const std::string& coin, std::uint64_t value) {
  chain::BurnTransaction tx;
  tx.time = 1'700'000'400;
  tx.address = who;
  tx.coin = coin;
  tx.value = value;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x82);
  return tx;
}

chain::VanityAddressTransaction vanity(const std::string& who, const std::string& name) {
  chain::VanityAddressTransaction tx;
  tx.timestamp = 1'700'000'500;
  tx.address = who;
  tx.vanity_address = name;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x83);
  return tx;
}

void put(const Chain& c, std::string_view tree, ByteView key, ByteView value) {
  ASSERT_TRUE(c.db.open_tree(tree)->insert(key, value));
}

void register_wallets(const Chain& c) {
  for (const std::string& who : {kAlice, kBob}) put(c, "wallet_registry", *chain::parse_short_address(who), Bytes(897, 9));
}

const std::string kPicture = "picture        ";
const std::string kName = "abcdefghijklmnopqrst.vekt";

// Every refusal the store can give for one transaction's effects: a mined
// block whose selection holds such a row is saved without it, the row is
// removed from the mempool with a line naming the transaction and the
// refusal, and the other rows of the same selection join the block. (The
// check here admits every row: it stands for a check that misses a rule.)
TEST(SaveBlock, RowsWhoseEffectsTheStoreRefusesAreLeftOutOfTheMinedBlock) {
  struct Case {
    std::string name;
    std::function<void(Chain&)> arrange;
    chain::BlockTransaction row;
    std::string refusal;  // a part of the text logged for the row
  };
  const std::uint64_t kMax = UINT64_MAX;
  const std::vector<Case> cases = {
      {"debit beyond the balance", [](Chain&) {}, transfer(kBob, kAlice, 5'000'000'000, 1'000'000, kVekt, 4),
       "Invalid operation: balance too large"},
      {"credit past the largest balance",
       [&](Chain& c) { ASSERT_TRUE(c.balances().update_balance_sheet(kBob, kMax - 3, kToken, kAddition)); },
       transfer(kAlice, kBob, 10, 1'000'000, kToken, 4), "Invalid operation: balance overflow"},
      {"issue past the largest supply", [&](Chain& c) { put(c, kTokensTree, base::as_bytes(kToken), encode_u64(kMax - 1)); },
       issue(kAlice, 5), "Token supply overflow for"},
      {"issue of a token without a supply record", [](Chain& c) { ASSERT_TRUE(c.db.open_tree(kTokensTree)->remove(base::as_bytes(kToken))); },
       issue(kAlice, 5), "Token supply does not exist for"},
      {"token burn beyond the supply", [](Chain& c) { put(c, kTokensTree, base::as_bytes(kToken), encode_u64(10)); },
       burn(kAlice, kToken, 100), "Token burn exceeds supply for"},
      {"NFT burn without a supply record",
       [](Chain& c) {
         put(c, kNftsTree, base::as_bytes(kPicture), Bytes{0});
         ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 100'000'000, kPicture, kAddition));
       },
       burn(kAlice, kPicture, 100'000'000), "NFT/RWA has no remaining-supply record."},
      {"NFT burn beyond the remaining supply",
       [](Chain& c) {
         put(c, kNftsTree, base::as_bytes(kPicture), Bytes{1});
         put(c, kNftSupplyTree, base::as_bytes(kPicture), encode_u64(10));
         ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 100'000'000, kPicture, kAddition));
       },
       burn(kAlice, kPicture, 60), "NFT/RWA burn exceeds its remaining supply."},
      {"storage key whose tree exists",
       [](Chain& c) {
         chain::StorageKeyTransaction key{100, 1'700'000'600, kAlice, 1'000'000, signature_hex(0x84)};
         put(c, kStorageKeyIndexTree, *base::hex_decode(chain::transaction_hash(key)), base::as_bytes(std::string_view("1")));
       },
       chain::StorageKeyTransaction{100, 1'700'000'600, kAlice, 1'000'000, signature_hex(0x84)},
       "Storage tree already exists for key"},
      {"vanity name another wallet holds",
       [](Chain& c) {
         register_wallets(c);
         ASSERT_EQ(*restore_vanity_mapping(c.db, kBob, kName), VanityOutcome::Done);
       },
       vanity(kAlice, kName), "Vanity Address is already owned by another wallet."},
      {"vanity name for an unregistered wallet", [](Chain&) {}, vanity(kAlice, kName), "Wallet Address is not registered."},
  };
  for (const Case& k : cases) {
    test::LogCapture logs;
    Chain c;
    save_two_blocks(c);
    k.arrange(c);
    const Bytes good = record_of(transfer(kAlice, kBob, 7, 1'000'000, kVekt, 6));
    c.mempool.pending = {{"refused", 41, record_of(k.row)}, {"transfer", 42, good}};
    const std::uint64_t bob_before = c.balance(kBob);
    auto saved = c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false);
    ASSERT_TRUE(saved) << k.name << ": " << saved.error();
    EXPECT_EQ(c.mempool.removed, std::vector<std::int64_t>{41}) << k.name;
    EXPECT_EQ(c.mempool.marked.count(42), 1u) << k.name;
    EXPECT_EQ(c.balance(kBob), bob_before + 7) << k.name;
    auto block = load_by_block_number(c.ctx.blocks, 3);
    ASSERT_TRUE(block) << k.name << ": " << block.error();
    EXPECT_EQ(block->transactions.size(), 2u) << k.name;  // the rewards and the good transfer
    const std::string named = "[mempool] left out selected refused row 41 (transaction " + chain::transaction_hash(k.row) + "): ";
    const auto lines = logs.sink().lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(named) != std::string::npos && line.find(k.refusal) != std::string::npos;
    })) << k.name;
  }
}

// The same refusal fails the save of a block from a peer (the block is
// refused, nothing of it stays), and a failure of the store's media while a
// mined block's effects apply fails the save and leaves every row pending.
TEST(SaveBlock, RefusedEffectsOfADiscoveredBlockAndStoreFaultsFailTheSave) {
  Chain c;
  save_two_blocks(c);
  const ChainSnapshot before = snapshot(c);
  auto theirs = c.block({rewards(kReward, kT0 + 45), transfer(kBob, kAlice, 5'000'000'000, 1'000'000, kVekt, 4)}, kT0 + 45);
  auto refused = c.save(theirs, true, {"", "bob-signature"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Invalid operation: balance too large"), std::string::npos) << refused.error();
  EXPECT_EQ(snapshot(c), before);

  c.mempool.pending = {{"transfer", 51, record_of(transfer(kAlice, kBob, 7, 1'000'000, kVekt, 6))}};
  int writes = 0;
  c.db.set_write_fault_hook([&]() -> std::optional<std::string> {
    if (++writes == 3) return "MDB_MAP_FULL: Environment mapsize limit reached";
    return std::nullopt;
  });
  EXPECT_FALSE(c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false));
  c.db.set_write_fault_hook(nullptr);
  EXPECT_EQ(snapshot(c), before);
  EXPECT_TRUE(c.mempool.removed.empty());
  ASSERT_TRUE(c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false));
  EXPECT_EQ(c.mempool.marked.count(51), 1u);
}

// Rows that can never be staged are left out of the block and removed from
// the mempool instead of failing this and every later block.
TEST(SaveBlock, UnstageableSelectedRowsAreLeftOutAndRemoved) {
  Chain c;
  save_two_blocks(c);
  // A payment whose contract was never mined.
  const auto orphan_payment = loan_payment(kBob, std::string(64, 'c'), 5, kT0 + 40);
  Bytes unknown_kind = record_of(transfer(kAlice, kBob, 1, 1'000'000, kVekt, 5));
  unknown_kind[0] = 99;
  const Bytes good = record_of(transfer(kAlice, kBob, 7, 1'000'000, kVekt, 6));
  c.mempool.pending = {{"loan_payment", 21, record_of(orphan_payment)},
                       {"transfer", 22, unknown_kind},
                       {"transfer", 23, good}};
  const std::uint64_t bob_before = c.balance(kBob);
  ASSERT_TRUE(c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false));
  EXPECT_EQ(c.mempool.removed, (std::vector<std::int64_t>{21, 22}));
  EXPECT_EQ(c.mempool.marked.count(23), 1u);
  EXPECT_EQ(c.mempool.marked.count(21), 0u);
  EXPECT_EQ(c.balance(kBob), bob_before + 7);  // only the good transfer was applied
  auto block = load_by_block_number(c.ctx.blocks, 3);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->transactions.size(), 2u);  // the rewards and the good transfer
}

// A node that does not mine drops its dead rows too: after each block from a
// peer the pending rows are judged again, and only those that can never be
// mined leave. A sync judges them after a recent block (its catch-up ends on
// the new tip), after an old one only once a while.
TEST(SaveBlock, RowsThatCanNeverBeMinedLeaveAfterABlockFromAPeer) {
  Chain c;
  DeadRowWindow window;
  std::uint32_t now = 0;
  c.ctx.dead_rows = &window;
  c.ctx.clock = [&] { return now; };
  save_two_blocks(c);
  const Bytes dead = record_of(transfer(kAlice, kBob, 1, 1'000'000, kVekt, 5));
  const Bytes waiting = record_of(transfer(kAlice, kBob, 2, 1'000'000, kVekt, 6));
  const Bytes live = record_of(transfer(kAlice, kBob, 4, 1'000'000, kVekt, 7));
  c.mempool.pending = {{"transfer", 41, dead}, {"transfer", 42, waiting}, {"transfer", 43, live}};
  c.check.rejudged[dead] = {SelectedRowVerdict::Kind::Refused, "Insuficient funds for this Transfer Transaction!"};
  c.check.rejudged[waiting] = {SelectedRowVerdict::Kind::Deferred, "waits for another pending row"};
  c.check.judged.clear();
  c.peers.mode = NodeMode::Syncing;
  // An old block of a long sync, soon after the sync's last sweep.
  now = kT0 + 45 + kSyncSweepAge + 1;
  window.last_sync_sweep = now - kSyncSweepEvery + 1;
  const auto old = c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), true);
  ASSERT_TRUE(old) << old.error();
  EXPECT_TRUE(c.mempool.removed.empty());
  // The sync's recent last block: judged on it, whatever the last sweep.
  now = kT0 + 60 + 5;
  window.last_sync_sweep = now;
  const auto recent = c.save(c.block({rewards(kReward, kT0 + 60)}, kT0 + 60), true);
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_EQ(c.mempool.removed, std::vector<std::int64_t>{41});
  ASSERT_EQ(c.mempool.dropped.size(), 1u);  // kept for a lookup of its transaction
  EXPECT_EQ(c.mempool.dropped[0].first, 4u);
  EXPECT_EQ(c.mempool.dropped[0].second.hash, chain::transaction_hash(transfer(kAlice, kBob, 1, 1'000'000, kVekt, 5)));
  EXPECT_EQ(c.mempool.dropped[0].second.reason, "Insuficient funds for this Transfer Transaction!");
  EXPECT_EQ(c.mempool.select_mempool_transactions(10)->size(), 2u);
  // Once the sync's last sweep is kSyncSweepEvery seconds back, an old block is judged on too.
  c.check.rejudged[live] = {SelectedRowVerdict::Kind::Refused, "This transaction already exists."};
  now = kT0 + 75 + kSyncSweepAge + 1;
  window.last_sync_sweep = now - kSyncSweepEvery;
  ASSERT_TRUE(c.save(c.block({rewards(kReward, kT0 + 75)}, kT0 + 75), true));
  EXPECT_EQ(c.mempool.removed, (std::vector<std::int64_t>{41, 43}));
  EXPECT_TRUE(c.check.judged.empty());  // no row joined a block from a peer
}

// The rows are judged for the block after the tip: the earliest time it may
// carry (two seconds after the tip), or the clock when that is later, never
// the tip's own time (a claim signed after the tip is valid in the next block).
TEST(SaveBlock, PendingRowsAreJudgedForTheNextBlocksEarliestTime) {
  Chain c;
  std::uint32_t now = 0;
  c.ctx.clock = [&] { return now; };
  save_two_blocks(c);
  c.mempool.pending = {{"transfer", 51, record_of(transfer(kAlice, kBob, 1, 1'000'000, kVekt, 5))}};
  struct Case {
    std::uint32_t block_time, now, judged_at;
  };
  for (const Case& t : {Case{kT0 + 45, kT0 + 45, kT0 + 47},   // the clock at the tip's second
                        Case{kT0 + 60, kT0 + 50, kT0 + 62},   // the clock behind the tip
                        Case{kT0 + 75, kT0 + 300, kT0 + 300}}) {  // the tip behind the clock
    now = t.now;
    c.check.begun.clear();
    ASSERT_TRUE(c.save(c.block({rewards(kReward, t.block_time)}, t.block_time), true));
    ASSERT_EQ(c.check.begun.size(), 1u);
    EXPECT_EQ(c.check.begun[0].timestamp, t.judged_at) << t.block_time << " " << t.now;
  }
}

// Past the first kDeadRowSweep rows a window of kDeadRowWindow moves on with
// every sweep and starts over at the end: a dead row anywhere is dropped
// within a bounded number of blocks, and no sweep judges more than both.
TEST(SaveBlock, EveryPendingRowIsJudgedWithinABoundedNumberOfBlocks) {
  Chain c;
  DeadRowWindow window;
  c.ctx.dead_rows = &window;
  save_two_blocks(c);
  c.mempool.pending.clear();
  constexpr std::int64_t kRows = kDeadRowSweep + kDeadRowWindow + kDeadRowWindow / 2;
  std::vector<Bytes> records;
  for (std::int64_t i = 0; i < kRows; ++i) {
    records.push_back(record_of(transfer(kAlice, kBob, 1 + i, 1'000'000, kVekt, 10 + i)));
    c.mempool.pending.push_back({"transfer", 1'000 + i, records.back()});
  }
  // Dead: one in the first window, one in the second, one the first window passes again after the wrap.
  const std::vector<std::int64_t> dead_at = {kDeadRowSweep + 10, kDeadRowSweep + kDeadRowWindow + 20,
                                             kDeadRowSweep + 30};
  for (std::int64_t at : {dead_at[0], dead_at[1]})
    c.check.rejudged[records[at]] = {SelectedRowVerdict::Kind::Refused, "Insuficient funds for this Transfer Transaction!"};
  const auto block_at = [&](std::uint32_t k) { return c.block({rewards(kReward, kT0 + 45 + 15 * k)}, kT0 + 45 + 15 * k); };
  ASSERT_TRUE(c.save(block_at(0), true));
  EXPECT_EQ(c.mempool.removed, std::vector<std::int64_t>{1'000 + dead_at[0]});
  ASSERT_TRUE(c.save(block_at(1), true));
  EXPECT_EQ(c.mempool.removed, (std::vector<std::int64_t>{1'000 + dead_at[0], 1'000 + dead_at[1]}));
  EXPECT_EQ(window.offset, 0);  // the short window reached the end
  c.check.rejudged[records[dead_at[2]]] = {SelectedRowVerdict::Kind::Refused, "This transaction already exists."};
  ASSERT_TRUE(c.save(block_at(2), true));
  EXPECT_EQ(c.mempool.removed.back(), 1'000 + dead_at[2]);
  for (const auto& b : c.check.begun) EXPECT_LE(static_cast<std::int64_t>(b.rows), kDeadRowSweep + kDeadRowWindow);
}

// The check's verdicts: a refused row is left out and removed, a deferred
// one left out and kept pending, the admitted ones numbered on without gaps;
// a check that cannot begin fails the save before anything is written.
TEST(SaveBlock, SelectedRowsAreStagedAsTheCheckJudgesThem) {
  Chain c;
  save_two_blocks(c);
  const Bytes refused = record_of(transfer(kAlice, kBob, 1, 1'000'000, kVekt, 5));
  const Bytes deferred = record_of(transfer(kAlice, kBob, 2, 1'000'000, kVekt, 6));
  const Bytes admitted = record_of(transfer(kAlice, kBob, 4, 1'000'000, kVekt, 7));
  c.mempool.pending = {{"transfer", 31, refused}, {"transfer", 32, deferred}, {"transfer", 33, admitted}};
  c.check.verdicts[refused] = {SelectedRowVerdict::Kind::Refused, "This transaction already exists."};
  c.check.verdicts[deferred] = {SelectedRowVerdict::Kind::Deferred, "another vote on it is in this block"};

  const ChainSnapshot before = snapshot(c);
  c.check.judged.clear();
  c.check.fail_begin = "DB not initialized";
  EXPECT_EQ(c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false).error(), "DB not initialized");
  EXPECT_EQ(snapshot(c), before);
  EXPECT_TRUE(c.mempool.removed.empty());
  c.check.fail_begin.reset();

  const std::uint64_t bob_before = c.balance(kBob);
  ASSERT_TRUE(c.save(c.block({rewards(kReward, kT0 + 45)}, kT0 + 45), false));
  EXPECT_EQ(c.check.judged, (std::vector<Bytes>{refused, deferred, admitted}));
  EXPECT_EQ(c.mempool.removed, std::vector<std::int64_t>{31});
  EXPECT_EQ(c.mempool.marked.count(32), 0u);
  EXPECT_EQ(c.mempool.marked.at(33), 3u);
  EXPECT_EQ(c.mempool.select_mempool_transactions(10)->size(), 1u);  // the deferred row waits
  EXPECT_EQ(c.balance(kBob), bob_before + 4);
  auto txid = *c.db.open_tree(kTxidTree);
  auto at = *txid.get(*base::hex_decode(chain::transaction_hash(transfer(kAlice, kBob, 4, 1'000'000, kVekt, 7))));
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(at->begin(), at->end()), "3:2");
  auto block = load_by_block_number(c.ctx.blocks, 3);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->transactions.size(), 2u);
}

TEST(SaveBlock, WindowPastOneHundredFinalizesTheOldestReward) {
  Chain c;
  save_two_blocks(c);
  std::vector<ImmatureReward> full;
  for (std::uint32_t h = 1000; h < 1000 + kImmatureRewardWindowSize; ++h)
    full.push_back(ImmatureReward{kMiner, {static_cast<std::uint8_t>(h)}, 5, h, 1});
  c.window.replace(full);
  ASSERT_TRUE(c.save(third_block(c), true, kThirdSignatures));
  auto window = c.window.snapshot();
  ASSERT_EQ(window.size(), kImmatureRewardWindowSize);
  EXPECT_EQ(window.front().height, 1001u);
  EXPECT_EQ(window.back().height, 3u);
  EXPECT_TRUE(open_finalized_rewards(c.db, 1000));
  EXPECT_EQ(c.balance(kMiner), 114'000'000u + 5);
}

TEST(SaveBlock, SavingAHeightAgainReplacesItsWindowEntry) {
  Chain c;
  save_two_blocks(c);
  auto window = c.window.snapshot();
  window.push_back(ImmatureReward{kMiner, {}, 1, 3, 1});  // left by an earlier block 3 that was undone
  c.window.replace(window);
  ASSERT_TRUE(c.save(third_block(c), true, kThirdSignatures));
  auto after = c.window.snapshot();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back().height, 3u);
  EXPECT_EQ(after.back().value, kReward);
}

TEST(SaveBlock, DiscoveredBlockWhileSyncingGetsItsOwnTorrentButIsNotAnnounced) {
  Chain c;
  save_two_blocks(c);
  c.peers.mode = NodeMode::Syncing;
  auto b3 = third_block(c);
  ASSERT_TRUE(c.save(b3, true, kThirdSignatures));
  EXPECT_TRUE(std::filesystem::exists(c.dir / "torrents" / "3.torrent"));
  EXPECT_EQ(c.torrents.announced, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(*get_block_height(c.db), 3u);
  EXPECT_EQ(*block_header_at(c.db, 3), std::optional<Bytes>(header_bytes_of(b3)));
  EXPECT_EQ(c.peers.cached_heights.back(), 3u);
}

TEST(SaveBlock, FailedRewardFinalizationKeepsTheEntryForTheNextSave) {
  Chain c;
  save_two_blocks(c);
  std::vector<ImmatureReward> full;
  // An address the balance sheet refuses: finalization fails.
  for (std::uint32_t h = 1000; h < 1000 + kImmatureRewardWindowSize; ++h)
    full.push_back(ImmatureReward{h == 1000 ? std::string("../escape") : kMiner, {}, 5, h, 1});
  c.window.replace(full);
  ASSERT_TRUE(c.save(third_block(c), true, kThirdSignatures));
  auto window = c.window.snapshot();
  ASSERT_EQ(window.size(), kImmatureRewardWindowSize + 1);
  EXPECT_EQ(window.front().height, 1000u);
  EXPECT_FALSE(open_finalized_rewards(c.db, 1000));
}

TEST(SaveBlock, GovernanceTallyIsStagedAfterEveryTransactionOfMinedAndDiscoveredBlocks) {
  for (bool discovered : {false, true}) {
    Chain c;
    save_two_blocks(c);
    c.peers.nodes = {NetworkNodeEntry{kMiner, "198.18.0.1", 1, 0, 120}};
    c.mempool.pending.push_back({"transfer", 12, record_of(transfer(kBob, kAlice, 1, 1'000'000, kVekt, 5))});
    auto b = discovered ? third_block(c) : c.block({rewards(kReward, kT0 + 45)}, kT0 + 45);
    auto staged = stage_block(header_bytes_of(b), b, c.ctx, 3, kT0 + 50, discovered);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_FALSE(staged->effects.empty());
    const auto* tally = std::get_if<pending::GovernanceTally>(&staged->effects.back());
    ASSERT_NE(tally, nullptr) << discovered;
    EXPECT_EQ(tally->nodes, c.peers.nodes);
    EXPECT_EQ(tally->block_time_ms, std::uint64_t{kT0 + 50} * 1000);
    EXPECT_EQ(tally->height, 3u);
    auto tallies = std::count_if(staged->effects.begin(), staged->effects.end(), [](const PendingEffect& e) {
      return std::holds_alternative<pending::GovernanceTally>(e);
    });
    EXPECT_EQ(tallies, 1);
    EXPECT_EQ(staged->records, discovered ? 3u : 2u);  // the mined block's selected row is numbered 2
  }
}

// Saves the third block in a child process that is killed at the nth call
// of `step`; `folder`: the working folder of the child.
void kill_at(Chain& c, SaveStep step, int nth, const std::filesystem::path& folder = {}) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh environment in the child, as in another process of the node.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(2);
    auto db = Store::open(c.dir / "db");
    if (!db) ::_exit(2);
    c.ctx.db = *db;
    int calls = 0;
    c.ctx.step_hook = [&](SaveStep s) -> std::optional<std::string> {
      if (s == step && ++calls == nth) ::raise(SIGKILL);
      return std::nullopt;
    };
    auto b = third_block(c);
    (void)save_block(b, c.ctx, chain::compute_block_hash(b.header), kThirdSignatures, kT0 + 45, true, false);
    ::_exit(3);  // the kill point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

// Killed at every point, a save is finished or taken back: by the recovery
// at start-up, or, when none ran, by the next save before it begins.
TEST(SaveBlock, KilledSavesAreFinishedOrTakenBackByStartUpOrTheNextSave) {
  struct Case {
    SaveStep step;
    int nth;
    bool committed;
  };
  const std::vector<Case> cases = {
      {SaveStep::BlockFile, 1, false}, {SaveStep::EffectsCommit, 1, false}, {SaveStep::EffectApplied, 1, false},
      {SaveStep::EffectApplied, 7, false}, {SaveStep::Marking, 1, false}, {SaveStep::Torrent, 1, false},
      {SaveStep::UnitCommit, 1, false}, {SaveStep::Committed, 1, true}};
  for (bool start_up_recovery : {true, false}) {
    for (const Case& k : cases) {
      const std::string where = "killed at step " + std::to_string(static_cast<int>(k.step)) + " call " +
                                std::to_string(k.nth) + (start_up_recovery ? ", recovered" : ", saved again");
      Chain c;
      save_two_blocks(c);
      const ChainSnapshot before = snapshot(c);
      kill_at(c, k.step, k.nth);
      if (!start_up_recovery) {
        auto again = c.save(third_block(c), true, kThirdSignatures);
        if (k.committed) {
          // The killed save had committed: it is finished, and the same block no longer extends the tip.
          EXPECT_EQ(again.error(), "Incorrect previous_block_hash.") << where;
          c.headers.push_back(third_block(c).header);
        } else {
          ASSERT_TRUE(again) << where << ": " << again.error();
        }
        expect_three_blocks_saved(c);
        continue;
      }
      auto outcome = recover_interrupted_save(c.db, c.ctx.balance_root);
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_FALSE(std::filesystem::exists(save_journal_path(c.db)));
      if (k.committed) {
        EXPECT_EQ(outcome->kind, RecoveryOutcome::Kind::Completed);
        c.headers.push_back(third_block(c).header);
        expect_three_blocks_saved(c);
        continue;
      }
      // Killed before its journal existed, the save had changed nothing.
      EXPECT_EQ(outcome->kind, k.step == SaveStep::BlockFile ? RecoveryOutcome::Kind::Clean
                                                             : RecoveryOutcome::Kind::TakenBack);
      EXPECT_EQ(snapshot(c), before) << where;
      // A second start finds nothing to do; the block then saves normally.
      EXPECT_EQ(recover_interrupted_save(c.db, c.ctx.balance_root)->kind, RecoveryOutcome::Kind::Clean);
      ASSERT_TRUE(c.save(third_block(c), true, kThirdSignatures));
      expect_three_blocks_saved(c);
    }
  }
}

// The journal names its files in absolute form: a save started with folders
// relative to its working folder is taken back by a recovery started elsewhere.
TEST(SaveBlock, KilledSaveWithRelativeFoldersIsTakenBackFromAnotherFolder) {
  Chain c;
  save_two_blocks(c);
  const ChainSnapshot before = snapshot(c);
  c.ctx.blocks.dir = "blocks";
  c.ctx.balance_root = "balances";
  c.ctx.torrent_folder = "torrents";
  c.torrents.folder = c.dir / "torrents";
  kill_at(c, SaveStep::UnitCommit, 1, c.dir.path());
  ASSERT_NE(std::filesystem::current_path(), c.dir.path());
  auto outcome = recover_interrupted_save(c.db, c.dir / "balances");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, RecoveryOutcome::Kind::TakenBack);
  EXPECT_EQ(snapshot(c), before);
}

TEST(SaveJournal, RefusesToBeginOverTheJournalOfAnInterruptedSave) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "save.journal";
  const SaveIntent intent{3, 4, dir / "3.vekt", dir / "torrents"};
  auto first = SaveJournal::begin(file, intent);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->record_balance_file(dir / "a" / "wallet.bal"));
  const std::string written = test::read_file(file);
  auto second = SaveJournal::begin(file, intent);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kJournalPresent);
  EXPECT_EQ(test::read_file(file), written);  // the first journal is kept whole
  ASSERT_TRUE(first->finish());
  EXPECT_TRUE(SaveJournal::begin(file, intent));
}

}  // namespace
}  // namespace tarnwickfell::store
