// Recording block transactions: record bytes, record numbers and the staged
// effects of each kind in their fixed order.
#include <gtest/gtest.h>

#include "store/record_block.hpp"
#include "store/state_trees.hpp"
#include "save_fixture.hpp"

namespace tarnwickfell::store {
namespace {

using namespace save_test;

// Transactions are run through record_block_transactions, and the two things it produces are
// checked: the record bytes appended to the block and the ordered list of pending effects. Most
// tests go through record(), which supplies a context and a new counter, and then pick effects of
// one kind out of the list with balances_of or all_of. The effects are inspected as staged, not
// applied. Only the loan test saves blocks first, because it needs a stored transaction to refer
// to.
struct Recorded {
  Bytes bytes;
  PendingEffects effects;
};

// The 0xAA byte stands for block bytes already present, so a test can see that records are
// appended after it. The counter is new on each call, so positions restart at 1. The null node
// source suits every kind used through this helper; the proposal vote test builds its own context.
// On failure only the error comes back and the effects gathered so far are dropped.
Result<Recorded> record(const Chain& c, std::vector<chain::BlockTransaction> txs, std::uint32_t height = 7) {
  RecordContext ctx{c.db, c.ctx.blocks, kMiner, height, 1'700'000'000, nullptr};
  RecordCounter counter;
  Recorded out;
  auto bytes = record_block_transactions(Bytes{0xAA}, ctx, txs, counter, out.effects);
  if (!bytes) return std::unexpected(bytes.error());
  out.bytes = std::move(*bytes);
  return out;
}

// Keeps the staged order, so comparing the result with a list checks the sequence as well as the
// amounts.
std::vector<pending::Balance> balances_of(const PendingEffects& effects) {
  std::vector<pending::Balance> out;
  for (const auto& e : effects)
    if (const auto* b = std::get_if<pending::Balance>(&e)) out.push_back(*b);
  return out;
}

pending::Balance add(const std::string& a, const std::string& coin, std::uint64_t n) {
  return {a, coin, n, BalanceOperand::Addition};
}
pending::Balance sub(const std::string& a, const std::string& coin, std::uint64_t n) {
  return {a, coin, n, BalanceOperand::Subtraction};
}

// The pointers refer into the given list, so it must outlive them and stay unchanged while they
// are used.
template <class T>
std::vector<const T*> all_of(const PendingEffects& effects) {
  std::vector<const T*> out;
  for (const auto& e : effects)
    if (const auto* t = std::get_if<T>(&e)) out.push_back(t);
  return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(RecordBlock, RecordsAppendedInOrderWithOneBasedLocations) {
  Chain c;
  // A block without transactions returns the prefix untouched and stages nothing.
  auto empty = record(c, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, Bytes{0xAA});
  EXPECT_TRUE(empty->effects.empty());

  std::vector<chain::BlockTransaction> txs = {genesis_tx(), rewards(5, 1), transfer(kAlice, kBob, 9, 0)};
  auto r = record(c, txs);
  ASSERT_TRUE(r) << r.error();
  Bytes expected{0xAA};
  for (const auto& tx : txs) {
    Bytes rec = record_of(tx);
    expected.insert(expected.end(), rec.begin(), rec.end());
  }
  EXPECT_EQ(r->bytes, expected);
  // Other trees receive inserts too, so only the txid entries are kept. At height 7 the three
  // transactions get 7:1, 7:2 and 7:3, the form that lookups by hash parse.
  std::vector<std::string> locations;
  for (const auto* insert : all_of<pending::TreeInsert>(r->effects))
    if (insert->tree == kTxidTree) locations.push_back(text(insert->value));
  EXPECT_EQ(locations, (std::vector<std::string>{"7:1", "7:2", "7:3"}));
  // Genesis and rewards stage no balance; a transfer with fee 0 no fee.
  EXPECT_EQ(balances_of(r->effects), (std::vector<pending::Balance>{add(kBob, kVekt, 9), sub(kAlice, kVekt, 9)}));
}

TEST(RecordBlock, BalanceEffectsOfEachKindInTheirOrder) {
  // With Alice as both senders, equal effects must stay separate: the fee of 3 is staged twice,
  // not once as 6. Her entries net to -8 kVekt (3 + 3 + 2, as the 50 leaves and returns) and -1
  // kToken, which is what the miner gains.
  chain::SwapTransaction same_sender = swap(100, 50, 3);
  same_sender.sender2 = kAlice;
  same_sender.tip1 = 1;
  same_sender.tip2 = 2;
  struct Case {
    const char* name;
    chain::BlockTransaction tx;
    std::vector<pending::Balance> expected;
  };
  // In each list the miner's fee comes first, and it is paid in kVekt even when the transfer moves
  // kToken. A transfer credits the receiver before it debits the sender. Creating a token only
  // credits the supply, with no matching debit.
  const std::vector<Case> cases = {
      {"transfer", transfer(kAlice, kBob, 9, 4),
       {add(kMiner, kVekt, 4), sub(kAlice, kVekt, 4), add(kBob, kVekt, 9), sub(kAlice, kVekt, 9)}},
      {"token transfer", transfer(kAlice, kBob, 9, 4, kToken),
       {add(kMiner, kVekt, 4), sub(kAlice, kVekt, 4), add(kBob, kToken, 9), sub(kAlice, kToken, 9)}},
      {"create token", create_token(kAlice, 1000, 6),
       {add(kMiner, kVekt, 6), sub(kAlice, kVekt, 6), add(kAlice, kToken, 1000)}},
      {"swap, one sender on both sides", same_sender,
       {add(kMiner, kVekt, 3), add(kMiner, kVekt, 3), add(kMiner, kToken, 1), add(kMiner, kVekt, 2),
        sub(kAlice, kVekt, 3), sub(kAlice, kVekt, 3), sub(kAlice, kToken, 1), sub(kAlice, kVekt, 2),
        sub(kAlice, kToken, 100), sub(kAlice, kVekt, 50), add(kAlice, kVekt, 50), add(kAlice, kToken, 100)}},
  };
  Chain c;
  for (const Case& k : cases) {
    auto r = record(c, {k.tx});
    ASSERT_TRUE(r) << k.name << ": " << r.error();
    EXPECT_EQ(balances_of(r->effects), k.expected) << k.name;
  }
}

TEST(RecordBlock, TokenCreationStagesSupplyLimitOriginAndHistory) {
  Chain c;
  auto tx = create_token(kAlice, 1000, 6);
  auto r = record(c, {tx});
  ASSERT_TRUE(r);
  // The whole list is compared, so an added, missing or reordered insert fails, including the two
  // index entries that follow the token's own.
  std::vector<std::string_view> trees;
  for (const auto* i : all_of<pending::TreeInsert>(r->effects)) trees.push_back(i->tree);
  EXPECT_EQ(trees, (std::vector<std::string_view>{kTokensTree, kTokenLimitsTree, kTokenOriginsTree, kTxidTree,
                                                  kWalletTxIndexTree}));
  // History is an append rather than an insert, and its value is the decoded transaction hash, not
  // the hex text.
  auto appends = all_of<pending::TreeAppend>(r->effects);
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0]->tree, kTokenHistoryTree);
  EXPECT_EQ(appends[0]->value, *base::hex_decode(chain::transaction_hash(tx)));
}

// The fee is 0 so that no fee entries are staged, which lets the item test treat every balance
// effect as an item credit. The name is padded with spaces to 15 characters.
chain::CreateNftTransaction nft(std::uint8_t series, std::uint32_t count) {
  chain::CreateNftTransaction tx;
  tx.time = 1'700'000'300;
  tx.creator = kAlice;
  tx.series = series;
  tx.ownership_type = 1;
  tx.nft_name = std::string("ART").append(12, ' ');
  tx.item_ipfs = std::string(100, 'q');
  tx.count = count;
  tx.desc = std::string(100, ' ');
  tx.txfee = 0;
  tx.signature = signature_hex(0x33);
  return tx;
}

TEST(RecordBlock, NftItemsFollowSeriesAndCount) {
  struct Case {
    std::uint8_t series;
    std::uint32_t count;
    std::vector<std::string> items;
  };
  // Series 1 drops the padding and numbers the items from 1 up to the count, so a count of 0
  // creates none. Series 2 ignores its count of 5 and creates one item under the full padded name.
  const std::vector<Case> cases = {
      {1, 3, {"ART_1", "ART_2", "ART_3"}}, {1, 0, {}}, {2, 5, {std::string("ART").append(12, ' ')}}};
  Chain c;
  for (const Case& k : cases) {
    auto r = record(c, {nft(k.series, k.count)});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> credited, supplied;
    for (const auto& b : balances_of(r->effects)) {
      EXPECT_EQ(b.amount, 100'000'000u);
      credited.push_back(b.coin);
    }
    // Each credited item needs a supply entry under the same name and in the same order, holding
    // the same 100'000'000 as an encoded 64-bit number.
    for (const auto* i : all_of<pending::TreeInsert>(r->effects))
      if (i->tree == kNftSupplyTree) {
        supplied.push_back(text(i->key));
        EXPECT_EQ(i->value, encode_u64(100'000'000));
      }
    EXPECT_EQ(credited, k.items);
    EXPECT_EQ(supplied, k.items);
  }
}

// The storage key is 64 hex digits, which decode to the 32 bytes of 0xcc that the removals name as
// their tree. The key is padded with spaces to 50 characters.
chain::DeleteKeyTransaction delete_colour() {
  chain::DeleteKeyTransaction tx;
  tx.time = 1'700'000'400;
  tx.storagekey = std::string(64, 'c');
  tx.key = std::string("colour").append(44, ' ');
  tx.address = kAlice;
  tx.txfee = 1;
  tx.signature = signature_hex(0x44);
  return tx;
}

TEST(RecordBlock, DeleteKeyExpandsToTwentyOneRemovalsWithNumberedRollbackKeys) {
  Chain c;
  const chain::DeleteKeyTransaction tx = delete_colour();
  auto r = record(c, {tx});
  ASSERT_TRUE(r) << r.error();
  auto removals = all_of<pending::StorageValueRemoval>(r->effects);
  ASSERT_EQ(removals.size(), 21u);
  Bytes hash = *base::hex_decode(chain::transaction_hash(tx));
  for (std::size_t i = 0; i < removals.size(); ++i) {
    // Every removal belongs to one transaction, so the hash alone would give them all the same
    // rollback key. One trailing byte, 0 to 20, keeps the 21 keys apart.
    Bytes rollback = hash;
    rollback.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(removals[i]->rollback_key, rollback);
    EXPECT_EQ(removals[i]->storage_tree, Bytes(32, 0xcc));
  }
}

// The weight verification bounds a block by must cover what the save then
// stages, or a block within the budget could still take minutes.
TEST(RecordBlock, EffectWeightCoversWhatEachKindStages) {
  const std::vector<std::pair<const char*, chain::BlockTransaction>> cases = {
      {"rewards", rewards(5, 1)},
      {"transfer", transfer(kAlice, kBob, 9, 4)},
      {"create token", create_token(kAlice, 1000, 6)},
      {"swap", swap(100, 50, 3)},
      {"single NFT", nft(0, 1)},
      {"series of three", nft(1, 3)},
      {"series at the bound", series(kAlice, 1, kMaxSeriesItems)},
      {"delete key", delete_colour()},
  };
  Chain c;
  for (const auto& [name, tx] : cases) {
    // Each transaction is recorded alone, so the size of the effect list is what that one
    // transaction staged.
    auto r = record(c, {tx});
    ASSERT_TRUE(r) << name << ": " << r.error();
    // The weight may be higher than the real count but not lower, so a new effect added to a kind
    // must be matched in staged_effect_weight.
    EXPECT_LE(r->effects.size(), staged_effect_weight(tx)) << name;
  }
  // The largest series stays a fraction of a block.
  EXPECT_LE(staged_effect_weight(series(kAlice, 1, kMaxSeriesItems)), kBlockEffectBudget / 4);
}

TEST(RecordBlock, LoanPaymentOnAStoredTransferFailsAndStopsTheBlock) {
  Chain c;
  c.peers.mode = NodeMode::Starting;
  ASSERT_TRUE(c.save(c.block({genesis_tx()}, 1'700'000'000), false));
  c.peers.mode = NodeMode::Normal;
  // Gives Alice the coins that the stored transfer of 10 spends.
  ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 1000, kVekt, kAddition));
  auto stored = transfer(kAlice, kBob, 10, 0);
  ASSERT_TRUE(c.save(c.block({stored}, 1'700'000'015), true, {""}));

  chain::ContractPaymentTransaction pay;
  pay.timestamp = 1'700'000'500;
  pay.payback_amount = 5;
  pay.address = kBob;
  pay.txfee = 1;
  pay.signature = signature_hex(0x55);
  pay.txid = std::string(64, '0');
  auto stored_hash = chain::transaction_hash(stored);
  struct Case {
    std::string contract;
    std::string error;
  };
  // The first hash belongs to a saved transaction of another kind, the second to none that this
  // test saves; both end in the same error text.
  const std::vector<Case> cases = {
      {stored_hash, "Invalid loan contract: referenced transaction is not a loan contract"},
      {std::string(64, 'e'), "Invalid loan contract: referenced transaction is not a loan contract"},
  };
  for (const Case& k : cases) {
    pay.contract_hash = k.contract;
    // The transfer after the payment does not rescue the block: one failing transaction makes the
    // whole call return an error.
    auto r = record(c, {pay, transfer(kBob, kAlice, 1, 0)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
  }
}

TEST(RecordBlock, ProposalVoteCarriesTheEligibleVotersOfTheBlockTime) {
  Chain c;
  // The context holds a pointer to this source, so it must live until the recording call returns.
  struct Nodes final : NetworkNodeSource {
    std::vector<NetworkNodeEntry> list;
    std::vector<NetworkNodeEntry> list_network_nodes() override { return list; }
  } nodes;
  // Old and busy enough to vote; too young at the block time; too few blocks.
  nodes.list = {NetworkNodeEntry{kAlice, "198.18.0.1", 0, 0, 120},
                NetworkNodeEntry{kBob, "198.18.0.2", 1'700'000'000'000 - 1'000, 0, 200},
                NetworkNodeEntry{kMiner, "198.18.0.3", 0, 0, 99}};
  chain::ProposalVoteTransaction vote;
  vote.time = 1'700'000'600;
  vote.proposal_key = std::string(64, 'b');
  vote.address = kAlice;
  vote.vote = 1;
  vote.txfee = 2;
  vote.signature = signature_hex(0x66);
  // The block time is in seconds while the node times are in milliseconds: Bob's is one second
  // before this block, so his 200 blocks do not help him. The miner falls short with 99, where
  // Alice passes with 120.
  RecordContext ctx{c.db, c.ctx.blocks, kMiner, 9, 1'700'000'000, &nodes};
  RecordCounter counter;
  PendingEffects effects;
  auto bytes = record_block_transactions({}, ctx, std::vector<chain::BlockTransaction>{vote}, counter, effects);
  ASSERT_TRUE(bytes) << bytes.error();
  auto votes = all_of<pending::ProposalVote>(effects);
  ASSERT_EQ(votes.size(), 1u);
  auto alice = test::address_bytes(0x30);
  // Voters are carried as address bytes, not as the text form in the node list.
  EXPECT_EQ(votes[0]->eligible_voters, std::vector<Bytes>{alice});
  EXPECT_EQ(votes[0]->height, 9u);
  EXPECT_EQ(votes[0]->vote_record, record_of(vote));
}

}  // namespace
}  // namespace tarnwickfell::store
