// Index keys and staging, reward finalization, history removal, loan index
// listing, storage value bytes, voter eligibility and the debit map.
#include "store/chain_indexes.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "store/debit_map.hpp"
#include "store/governance_voters.hpp"
#include "store/storage_values.hpp"
#include "store/effect_state_fixture.hpp"
#include "store/vanity_mapping.hpp"

namespace tarnwickfell::store::test {
namespace {

// Pins the byte layouts and commit behaviour of the index, reward, storage value, voter and debit
// code against literal expected values. The plain TEST cases build keys or stage into a
// PendingEffects list and read the staged inserts back, while the EffectStateTest cases write rows
// with the fixture's put, call the code and compare trees, balances or a whole dump. Many expected
// keys are built with wallet_tx_index_key itself, so the first test, which checks that layout byte
// by byte, carries the later ones. Error texts are compared in full, down to the closing full
// stop.
const std::string kAlice = address_text(1);
const Bytes kHash = filled(32, 0x77);

// Spells an address in capitals so a test can show that two spellings count as one. The cast to
// unsigned char is required because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// std::get throws if the effect is of another kind, so a wrong effect fails the test instead of
// being misread. The reference points into effects and must not outlive it.
const pending::TreeInsert& insert_at(const PendingEffects& effects, std::size_t i) {
  return std::get<pending::TreeInsert>(effects.at(i));
}

TEST(IndexKeys, BigEndianHeightAndPositionBehindTheAddressLittleEndianRewardKey) {
  Bytes key = *wallet_tx_index_key(kAlice, 0x01020304, 0x0A0B0C0D);
  ASSERT_EQ(key.size(), kWalletTxIndexKeySize);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 22), address_bytes(1));
  // After the 22 address bytes come four bytes of height and four of position, highest byte first,
  // 30 in all.
  EXPECT_EQ(Bytes(key.begin() + 22, key.end()), (Bytes{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}));
  // This key has its lowest byte first, so the byte order of these keys does not follow the
  // height.
  EXPECT_EQ(finalized_rewards_key(0x01020304), (Bytes{4, 3, 2, 1}));
  EXPECT_LT(*wallet_tx_index_key(kAlice, 2, 1), *wallet_tx_index_key(kAlice, 10, 1));
  // Position 256 ends in 00 00 01 00 and sorts after 00 00 00 01. With the low byte first it would
  // be 00 01 00 00 and sort before position 1, breaking ordered scans.
  EXPECT_LT(*wallet_tx_index_key(kAlice, 10, 1), *wallet_tx_index_key(kAlice, 10, 256));
  EXPECT_EQ(wallet_tx_index_key("nobody", 1, 1).error(), "Invalid wallet history address: nobody");
}

TEST(IndexStaging, OneEntryPerDistinctAddress) {
  PendingEffects effects;
  // Three addresses go in but two are the same wallet in different case, so two entries come out,
  // in the order given.
  ASSERT_TRUE(index_wallet_transaction(effects, {kAlice, upper(kAlice), address_text(40)}, 7, 2, kHash).has_value());
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(insert_at(effects, 0).tree, kWalletTxIndexTree);
  EXPECT_EQ(insert_at(effects, 0).key, *wallet_tx_index_key(kAlice, 7, 2));
  EXPECT_EQ(insert_at(effects, 0).value, kHash);

  PendingEffects loans;
  // Both parties are the same wallet here, which must give one row and not two writes of the same
  // key.
  ASSERT_TRUE(index_loan_contract(loans, kAlice, upper(kAlice), 3, 1, kHash).has_value());
  EXPECT_EQ(loans.size(), 1u);
  EXPECT_EQ(index_loan_contract(loans, kAlice, "x", 3, 1, kHash).error(), "Invalid loan contract index address: x");
  EXPECT_EQ(loans.size(), 1u);  // a later party's failure stages nothing
  // kAlice is valid and comes first, so a count still at 1 shows that the addresses are checked
  // before the first one is staged.
  EXPECT_EQ(index_wallet_transaction(loans, {kAlice, "y"}, 3, 1, kHash).error(), "Invalid wallet history address: y");
  EXPECT_EQ(loans.size(), 1u);
}

TEST(IndexStaging, CheckedPositionStopsAtTwoToTheThirtyTwo) {
  PendingEffects effects;
  // 4,294,967,296 is 2^32, one more than the key's four position bytes can hold. Cut to 32 bits it
  // would become 0 and collide with the first position.
  EXPECT_EQ(index_wallet_transaction_checked(effects, {kAlice}, 1, 4'294'967'296, kHash).error(),
            "Wallet transaction index overflowed");
  EXPECT_TRUE(effects.empty());
  // 2^32 - 1 is the last position that fits, and it fills the field with FF bytes.
  ASSERT_TRUE(index_wallet_transaction_checked(effects, {kAlice}, 1, 4'294'967'295, kHash).has_value());
  EXPECT_EQ(insert_at(effects, 0).key, *wallet_tx_index_key(kAlice, 1, 0xFFFFFFFF));
}

TEST(IndexStaging, MarketingAndActivityKeys) {
  PendingEffects effects;
  ASSERT_TRUE(index_marketing_campaign(effects, kAlice, 0x0102, 5, 6, kHash).has_value());
  // The campaign number takes eight bytes, so 0x0102 becomes six zero bytes, then 1 and 2. Height
  // 5 and position 6 follow in four bytes each, 38 bytes with the address.
  Bytes expected = concat(address_bytes(1), Bytes{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 5, 0, 0, 0, 6});
  EXPECT_EQ(insert_at(effects, 0).key, expected);
  EXPECT_EQ(insert_at(effects, 0).tree, kMarketingCampaignIndexTree);
  // The refused call stages nothing, which is why the loan activity below is found at index 1.
  EXPECT_EQ(index_marketing_campaign(effects, "z", 1, 1, 1, kHash).error(), "Invalid marketing advertiser address: z");

  // The contract hash arrives as 64 hex digits but enters the key as 32 raw bytes, giving 32 + 4 +
  // 4 = 40.
  ASSERT_TRUE(index_loan_activity(effects, base::hex_lower(filled(32, 0xAB)), 5, 6, kHash).has_value());
  EXPECT_EQ(insert_at(effects, 1).key, concat(filled(32, 0xAB), Bytes{0, 0, 0, 5, 0, 0, 0, 6}));
  EXPECT_EQ(insert_at(effects, 1).key.size(), kLoanActivityKeySize);
  // Three digits cannot form whole bytes; the decoder's own message is appended to the index
  // error.
  EXPECT_EQ(index_loan_activity(effects, "abc", 1, 1, kHash).error(),
            "Invalid loan activity contract hash: Odd number of digits");
}

TEST_F(EffectStateTest, LoanIndexListingByPrefix) {
  // The prefix ends in FF bytes, so a scan bound cannot be made by just raising the last byte. A
  // key equal to the prefix also belongs to the result.
  put(kLoanContractIndexTree, Bytes{0x01, 0xFF, 0xFF}, filled(32, 1));
  put(kLoanContractIndexTree, Bytes{0x01, 0xFF, 0xFF, 0x09}, filled(32, 1));  // repeated value
  put(kLoanContractIndexTree, Bytes{0x01, 0xFF, 0xFF, 0x0A}, filled(31, 2));  // not 32 bytes
  put(kLoanContractIndexTree, Bytes{0x01, 0xFF, 0xFF, 0xFF, 0x00}, filled(32, 3));
  // This is the first key past everything that starts with 01 FF FF, so it must stay out of that
  // listing.
  put(kLoanContractIndexTree, Bytes{0x02}, filled(32, 4));
  // Nothing of equal length sorts above FF FF, so a scan for that prefix has to run to the end of
  // the tree.
  put(kLoanContractIndexTree, Bytes{0xFF, 0xFF, 0x01}, filled(32, 5));
  // Values come back in key order, each once, and the 31-byte value is skipped without an error.
  EXPECT_EQ(*list_loan_contract_index(db, kLoanContractIndexTree, Bytes{0x01, 0xFF, 0xFF}),
            (std::vector<Bytes>{filled(32, 1), filled(32, 3)}));
  EXPECT_EQ(*list_loan_contract_index(db, kLoanContractIndexTree, Bytes{0xFF, 0xFF}), (std::vector<Bytes>{filled(32, 5)}));
  // An empty prefix covers all six rows; less the repeated value and the short one, four remain.
  EXPECT_EQ(list_loan_contract_index(db, kLoanContractIndexTree, {})->size(), 4u);
}

TEST_F(EffectStateTest, RewardFinalizationOncePerHeight) {
  // In order: address, transaction hash, amount, block height and position in the block.
  ImmatureReward reward{kAlice, {}, 41'666'666'666, 12, 1};
  reward.tx_hash.fill(0x42);
  // One call makes three changes: the balance credit, the history row and the marker for height
  // 12.
  ASSERT_TRUE(rewards_index(state, reward).has_value());
  EXPECT_EQ(balance(kAlice), 41'666'666'666u);
  EXPECT_EQ(get(kWalletTxIndexTree, *wallet_tx_index_key(kAlice, 12, 1)), filled(32, 0x42));
  EXPECT_EQ(get(kFinalizedRewardsTree, finalized_rewards_key(12)), bytes_of("true"));
  EXPECT_TRUE(open_finalized_rewards(db, 12));
  // The marker makes the second call succeed without paying. A second credit would leave
  // 83,333,333,332.
  ASSERT_TRUE(rewards_index(state, reward).has_value());
  EXPECT_EQ(balance(kAlice), 41'666'666'666u);

  // A zero reward still marks its height as done, but must not bring a balance entry for the
  // wallet into being.
  ImmatureReward nothing{address_text(40), {}, 0, 13, 1};
  ASSERT_TRUE(rewards_index(state, nothing).has_value());
  EXPECT_TRUE(open_finalized_rewards(db, 13));
  EXPECT_FALSE(std::filesystem::exists(balance_root() / address_text(40)));
}

TEST_F(EffectStateTest, RewardFinalizationFailingLateTakesBackTheCredit) {
  ImmatureReward reward{kAlice, {}, 500, 12, 1};
  const std::string before = dump();
  // Just the second write fails. The counter then moves past 2, so writes made while undoing go
  // through.
  fail_write(2);  // the marker
  auto r = rewards_index(state, reward);
  db.set_write_fault_hook({});
  EXPECT_EQ(r.error(), "Failed to store finalized reward marker: injected");
  // The dump lists folders as well as files, so even an empty balance folder left behind by the
  // credit would show up here.
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(rewards_index(state, ImmatureReward{"bad", {}, 5, 3, 1}).error(),
            "Failed to finalize reward balance: Invalid wallet address for balance-sheet operation");
}

TEST_F(EffectStateTest, HistoryRemovalTakesEveryEntryOfTheAddressAtTheHeight) {
  // The stored location reads height, colon, position. The height 12 from it selects the rows to
  // remove.
  put(kTxidTree, kHash, bytes_of("12:2"));
  // This row holds another hash, yet it goes too: removal matches address and height, not the
  // transaction.
  put(kWalletTxIndexTree, *wallet_tx_index_key(kAlice, 12, 1), filled(32, 1));
  put(kWalletTxIndexTree, *wallet_tx_index_key(kAlice, 12, 2), kHash);
  // The next two rows differ from the target in height or in address, and both must survive.
  put(kWalletTxIndexTree, *wallet_tx_index_key(kAlice, 13, 1), filled(32, 3));
  put(kWalletTxIndexTree, *wallet_tx_index_key(address_text(40), 12, 2), kHash);
  // The same wallet is passed twice, in two spellings, and the repeat must do no harm.
  ASSERT_TRUE(remove_wallet_tx_index_entries(db, {kAlice, upper(kAlice)}, kHash).has_value());
  auto left = db.open_tree(kWalletTxIndexTree)->entries().value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].key, *wallet_tx_index_key(kAlice, 13, 1));

  // A transaction without a location row counts as success, with nothing to remove.
  EXPECT_TRUE(remove_wallet_tx_index_entries(db, {kAlice}, filled(32, 9)).has_value());  // not stored
  put(kTxidTree, filled(32, 8), bytes_of("12"));
  EXPECT_EQ(remove_wallet_tx_index_entries(db, {kAlice}, filled(32, 8)).error(), "Invalid txid location value.");
  put(kTxidTree, filled(32, 7), bytes_of("x:1"));
  EXPECT_EQ(remove_wallet_tx_index_entries(db, {kAlice}, filled(32, 7)).error(),
            "Invalid txid block height: invalid digit found in string");
}

TEST(StorageValueBytes, IntegersLittleEndianAndStringChunksWithBothHashes) {
  chain::StorageU16Transaction u16;
  u16.value = 0x0102;
  EXPECT_EQ(*storage_value_effect_by_type(u16), (Bytes{2, 1}));
  chain::StorageI32Transaction i32;
  // In two's complement -2 is FFFFFFFE, stored from the low byte up as FE FF FF FF.
  i32.value = -2;
  EXPECT_EQ(*storage_value_effect_by_type(i32), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  chain::StorageBoolTransaction yes;
  yes.value = true;
  EXPECT_EQ(*storage_value_effect_by_type(yes), Bytes{1});
  chain::StorageU128Transaction wide;
  // 2^64 sets the lowest bit of byte 8, which catches code that keeps just the low 64 bits.
  wide.value = base::u128{1} << 64;
  Bytes wide_bytes(16, 0);
  wide_bytes[8] = 1;
  EXPECT_EQ(*storage_value_effect_by_type(wide), wide_bytes);

  chain::StorageStringTransaction chunk;
  chunk.txtype = 107;
  chunk.storagekey = std::string(64, 'a');
  chunk.key = std::string(50, ' ');
  chunk.address = kAlice;
  chunk.previous = std::string(64, '0');
  // Five letters and 175 spaces make the 180 characters the value must have.
  chunk.value = "hello" + std::string(175, ' ');
  auto bytes = storage_value_effect_by_type(chunk);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // 32 bytes of this transaction's hash, 32 of the previous hash and 5 of text; the padding is
  // dropped.
  ASSERT_EQ(bytes->size(), 69u);
  EXPECT_EQ(base::hex_lower(ByteView(*bytes).first(32)), chain::storage_string_tx_hash(chunk));
  EXPECT_EQ(Bytes(bytes->begin() + 32, bytes->begin() + 64), Bytes(32, 0));
  EXPECT_EQ(std::string(bytes->begin() + 64, bytes->end()), "hello");
  EXPECT_EQ(storage_value_effects(chunk), bytes);
  EXPECT_EQ(*storage_value_with_hash(chain::BlockTransaction(chunk)),
            (StorageValueKeys{chain::storage_string_tx_hash(chunk), chunk.storagekey, chunk.key, kAlice}));
  const chain::BlockTransaction burn = chain::BurnTransaction{};
  EXPECT_EQ(storage_value_effect_by_type(burn).error(), "Unsupported storage value transaction.");
  EXPECT_EQ(storage_value_effects(burn).error(), "Unsupported storage value transaction");
  EXPECT_EQ(storage_value_with_hash(burn).error(), "Unsupported storage value transaction");

  // The unpadded text is refused, so the length is checked on the full field before the spaces are
  // trimmed.
  chunk.value = "hello";
  EXPECT_EQ(storage_value_effect_by_type(chunk).error(), "Invalid storage string value length");
  // The value is still too short at this point, so this error shows that the previous hash is
  // checked first.
  chunk.previous = "12";
  EXPECT_EQ(storage_value_effect_by_type(chunk).error(), "Invalid previous string hash length");
}

// A deleted height of 0 means the node is not deleted; read as a height, 0 would lie 10,000 blocks
// back and rule node 2 out.
NetworkNodeEntry node(std::uint8_t seed, std::string ip, std::uint64_t joined, std::uint32_t deleted, std::uint8_t mined) {
  return {address_text(seed), std::move(ip), joined, deleted, mined};
}

TEST(GovernanceVoters, EligibilityByMinedCountAgeDeletionAndIp) {
  const std::uint64_t now = 10'000'000;
  const std::uint32_t height = 10'000;
  std::vector<NetworkNodeEntry> nodes{
      node(1, "a", now - 3'599'999, 0, 250),        // too young unless it voted
      node(2, "b", now - 3'600'000, 0, 100),        // just old and busy enough
      node(3, "c", 0, 0, 99),                       // too few blocks
      node(4, "d", 0, height - 5'759, 200),         // deleted 5,759 blocks back
      node(5, "e", 0, height - 5'760, 200),         // deleted 5,760 blocks back
      node(6, "f", 0, height + 3, 200),             // deletion still ahead
      node(7, "same", 0, 0, 200), node(8, "same", 0, 0, 200),  // one IP: the later address holds it
  };
  // Which node keeps a shared IP depends on address order, so the list is sorted first, as
  // live_nodes does.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  auto eligible = eligible_governance_nodes(nodes, {}, now, height);
  EXPECT_EQ(eligible, (std::set<std::string>{address_text(2), address_text(4), address_text(6), address_text(8)}));
  // Having voted lifts the age rule for node 1, but neither the deletion of node 5 nor the IP lost
  // by node 7.
  auto with_votes = eligible_governance_nodes(nodes, {address_text(1), address_text(5), address_text(7)}, now, height);
  EXPECT_TRUE(with_votes.contains(address_text(1)));
  EXPECT_FALSE(with_votes.contains(address_text(5)));
  EXPECT_FALSE(with_votes.contains(address_text(7)));

  // The filter keeps the order of its input, so the lowest eligible address comes first.
  auto kept = retain_eligible_nodes(nodes, eligible);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].address, address_text(2));
}

TEST(GovernanceVoters, AddressListsFailAtTheFirstBadAddress) {
  auto nodes = live_nodes(2);
  EXPECT_EQ(parse_eligible_governance_nodes(nodes)->size(), 2u);
  // Just the second address is broken, so one valid entry before it does not save the list.
  nodes[1].address = "broken";
  EXPECT_EQ(parse_eligible_governance_nodes(nodes).error(), "Eligible governance node has an invalid address.");
  EXPECT_EQ(parse_address_list(nodes).error(), "Eligible governance node has an invalid address");
}

TEST_F(EffectStateTest, DebitMapTotalsAreCheckedAndKeyedByCanonicalAddress) {
  register_wallet(1);
  const std::string vanity = "aliceaaaaaaaaaaaaaaa.vekt";
  // The vanity name must map to kAlice before the debits below can resolve it.
  ASSERT_EQ(*restore_vanity_mapping(db, kAlice, vanity), VanityOutcome::Done);
  DebitMap map;
  // A capitalised vanity name and a capitalised address both end up under kAlice, so 5 and -7 add
  // up to -2 in one entry.
  ASSERT_TRUE(add_address_debit(db, map, upper(vanity), kBaseCoin, 5).has_value());
  ASSERT_TRUE(add_address_debit(db, map, upper(kAlice), kBaseCoin, -7).has_value());
  // The size is checked before operator[] is used, because that operator would add a zero entry
  // for a missing key.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ((map[DebitKey{kAlice, kBaseCoin}]), -2);

  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(add_to_debit_map(map, "x", "c", max).has_value());
  EXPECT_EQ(add_to_debit_map(map, "x", "c", 1).error(), kDebitOverflowText);
  // A refused addition leaves the earlier total as it was.
  EXPECT_EQ((map[DebitKey{"x", "c"}]), max);
  ASSERT_TRUE(add_to_debit_map(map, "y", "c", -max).has_value());
  // -max - 1 is the smallest 64-bit value and still fits; one step further is refused.
  ASSERT_TRUE(add_to_debit_map(map, "y", "c", -1).has_value());
  EXPECT_EQ(add_to_debit_map(map, "y", "c", -1).error(), kDebitOverflowText);

  // Text that is no address comes back unchanged instead of as an error.
  EXPECT_EQ(canonical_effect_address(db, "not an address"), "not an address");
  EXPECT_EQ(canonical_effect_address(db, upper(address_text(40))), address_text(40));
  std::size_t drained = 0;
  while (auto entry = take_effect_entry(map)) ++drained;
  // The entries are kAlice, x and y. Taking one also removes it, which is what ends the loop.
  EXPECT_EQ(drained, 3u);
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace tarnwickfell::store::test
