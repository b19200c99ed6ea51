// Applying and undoing every effect variant: the chain database and the
// balance folder are byte for byte as before after the undo, a failing effect
// anywhere in a list leaves them as before the list, and so does a store
// write that fails at any point of a commit.
#include "store/apply_effects.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "chain/address.hpp"
#include "store/chain_trees.hpp"
#include "store/governance_tally.hpp"
#include "store/vanity_mapping.hpp"
#include "store/effect_state_fixture.hpp"

namespace tarnwickfell::store::test {
namespace {

// The number stands for the wallet, so a row about kAlice seeds register_wallet(1) and a row about
// kBob register_wallet(40). A mismatch would turn a vanity case into the refusal for an
// unregistered wallet.
const std::string kAlice = address_text(1);
const std::string kBob = address_text(40);
// The padding is part of the key: the token trees are read with bytes_of(kTicker), spaces
// included.
const std::string kTicker = "ABC            ";
const std::string kVanity = "aliceaaaaaaaaaaaaaaa.vekt";
const std::string kOtherVanity = "bobbbbbbbbbbbbbbbbbb.vekt";
// Hex text, decoded by the registration: 64 times 'e' becomes 32 bytes of 0xEE, the key under
// which VanityReplacingPrevious looks for the rollback record.
const std::string kVanityHash(64, 'e');
const Bytes kHash = filled(32, 0x77);
// Serves both as a key in the index tree and, as raw bytes, as the name of the storage tree
// itself.
const Bytes kStorageKey = filled(32, 0x5C);
const Bytes kEntryKey = concat(address_bytes(1), bytes_of("field"));

using Seed = std::function<void(EffectStateTest&)>;
using Check = std::function<void(EffectStateTest&)>;

// Seeds shared by several rows.
void with_token(EffectStateTest& t, std::uint64_t supply) { t.put(kTokensTree, bytes_of(kTicker), encode_u64(supply)); }
// Registration and remaining supply live in two trees. A burn needs both: the
// NftBurnWithoutSupplyRecord row seeds the first alone and is refused.
void with_nft(EffectStateTest& t, std::uint64_t remaining) {
  t.put(kNftsTree, bytes_of("art_1"), Bytes{0});
  t.put(kNftSupplyTree, bytes_of("art_1"), encode_u64(remaining));
}
// Sets up both halves of a storage tree, its index entry and the tree under the raw key. A failed
// ASSERT here leaves this helper but not the test that called it.
void with_storage_tree(EffectStateTest& t) {
  t.put(kStorageKeyIndexTree, kStorageKey, bytes_of("1"));
  ASSERT_TRUE(t.db.open_tree(ByteView(kStorageKey)).has_value());
}
// Stores votes numbered 1 to `yes` on the default proposal, so a case adds its own vote under the
// next number: 16 stored here, then key 17 in ProposalVoteFinishing.
void with_stored_votes(EffectStateTest& t, std::uint8_t yes) {
  for (std::uint8_t s = 1; s <= yes; ++s) t.put(kProposalVotesTree, proposal_vote_key(s), proposal_vote_record(1));
}

// One row of the apply-and-undo table. What the seed writes belongs to the state the undo must
// return to; it is not part of the journal.
struct VariantCase {
  std::string name;
  Seed seed;
  PendingEffect effect;
  Check after;  // the state the apply left
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a
  // byte dump of the struct.
  friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
};

// A variant whose result depends on what is already stored has a row for the different starting
// points, such as an insert of a new key and one that replaces a value, because the undo differs:
// remove the entry, or put the old bytes back.
std::vector<VariantCase> variant_cases() {
  return {
      {"BalanceCreditNewAccount", [](auto&) {}, pending::Balance{kAlice, kBaseCoin, 5, BalanceOperand::Addition},
       [](EffectStateTest& t) { EXPECT_EQ(t.balance(kAlice), 5u); }},
      {"BalanceDebitToZero", [](EffectStateTest& t) { t.credit(kAlice, 5, "art_3"); },
       pending::Balance{kAlice, "art_3", 5, BalanceOperand::Subtraction},
       [](EffectStateTest& t) { EXPECT_FALSE(std::filesystem::exists(t.balance_root() / kAlice)); }},
      {"TreeInsertNew", [](auto&) {}, pending::TreeInsert{kHash, bytes_of("true"), kLoanTree},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kLoanTree, kHash), bytes_of("true")); }},
      {"TreeInsertReplacing", [](EffectStateTest& t) { t.put(kLoanTree, kHash, bytes_of("true")); },
       pending::TreeInsert{kHash, bytes_of("false"), kLoanTree},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kLoanTree, kHash), bytes_of("false")); }},
      {"StorageWriteNewEntry", with_storage_tree, pending::StorageValueWrite{kStorageKey, kEntryKey, Bytes{7}, kHash},
       [](EffectStateTest& t) {
         EXPECT_EQ(t.get(ByteView(kStorageKey), kEntryKey), Bytes{7});
         // The rollback record starts with a flag: 0 alone says that the entry did not exist
         // before the write.
         EXPECT_EQ(t.get(kStorageValueRollbackTree, kHash), Bytes{0});
       }},
      {"StorageWriteReplacing",
       [](EffectStateTest& t) {
         with_storage_tree(t);
         t.put(ByteView(kStorageKey), kEntryKey, Bytes{3});
         // An older record already stands under the same hash. The write replaces it with {1, 3},
         // flag 1 and then the former value 3, and the undo must bring back {9, 9} as well as the
         // entry.
         t.put(kStorageValueRollbackTree, kHash, Bytes{9, 9});
       },
       pending::StorageValueWrite{kStorageKey, kEntryKey, Bytes{7}, kHash},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kStorageValueRollbackTree, kHash), (Bytes{1, 3})); }},
      {"StorageRemovalOfValue",
       [](EffectStateTest& t) {
         with_storage_tree(t);
         t.put(ByteView(kStorageKey), kEntryKey, Bytes{3, 4});
       },
       pending::StorageValueRemoval{kStorageKey, kEntryKey, concat(kHash, Bytes{0})},
       [](EffectStateTest& t) {
         EXPECT_FALSE(t.get(ByteView(kStorageKey), kEntryKey));
         // Flag 1 followed by the removed value {3, 4}. When there was nothing to remove, as in
         // the next row, the record is the single byte 0.
         EXPECT_EQ(t.get(kStorageValueRollbackTree, concat(kHash, Bytes{0})), (Bytes{1, 3, 4}));
       }},
      {"StorageRemovalOfNothing", with_storage_tree,
       pending::StorageValueRemoval{kStorageKey, kEntryKey, concat(kHash, Bytes{2})},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kStorageValueRollbackTree, concat(kHash, Bytes{2})), Bytes{0}); }},
      {"TreeRemoval", [](EffectStateTest& t) { t.put(kNftsTree, bytes_of("art_1"), Bytes{1}); },
       pending::TreeRemoval{bytes_of("art_1"), kNftsTree},
       [](EffectStateTest& t) { EXPECT_FALSE(t.get(kNftsTree, bytes_of("art_1"))); }},
      {"TreeAppendToNothing", [](auto&) {}, pending::TreeAppend{bytes_of(kTicker), kHash, kTokenHistoryTree},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kTokenHistoryTree, bytes_of(kTicker)), kHash); }},
      {"TreeAppendToValue", [](EffectStateTest& t) { t.put(kTokenHistoryTree, bytes_of(kTicker), filled(32, 1)); },
       pending::TreeAppend{bytes_of(kTicker), kHash, kTokenHistoryTree},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kTokenHistoryTree, bytes_of(kTicker)), concat(filled(32, 1), kHash)); }},
      {"RegisteredAppendOfRegistered", [](EffectStateTest& t) { with_nft(t, 5); },
       pending::RegisteredAppend{bytes_of("art_1"), kHash, kNftsTree, kNftHistoryTree},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kNftHistoryTree, bytes_of("art_1")), kHash); }},
      {"StorageTreeCreate", [](auto&) {}, pending::StorageTreeCreate{kStorageKey},
       [](EffectStateTest& t) {
         // The creation makes two things, the index entry and the tree, and both are checked.
         EXPECT_EQ(t.get(kStorageKeyIndexTree, kStorageKey), bytes_of("1"));
         EXPECT_TRUE(*t.db.tree_exists(kStorageKey));
       }},
      {"ProposalVoteOpen", [](auto&) {},
       pending::ProposalVote{proposal_key(), proposal_vote_key(1), proposal_vote_record(1), voters(2), 50},
       [](EffectStateTest& t) {
         // One vote among two voters is stored but does not finish the proposal, so no finished
         // record may appear.
         EXPECT_TRUE(t.get(kProposalVotesTree, proposal_vote_key(1)));
         EXPECT_FALSE(t.get(kFinishedProposalVotesTree, proposal_key()));
       }},
      {"ProposalVoteFinishing", [](EffectStateTest& t) { with_stored_votes(t, 16); },
       pending::ProposalVote{proposal_key(), proposal_vote_key(17), proposal_vote_record(1), voters(20), 50},
       [](EffectStateTest& t) {
         // The 16 seeded votes and the effect's own make 17 among 20 voters, which finishes the
         // proposal. The record carries those counts and the 50 given in the effect.
         EXPECT_EQ(t.get(kFinishedProposalVotesTree, proposal_key()), finished_proposal_record(17, 0, 20, 50));
       }},
      {"ActivationVoteFinishing", [](auto&) {}, activation_vote(1, 1, voters(1), 1000),
       [](EffectStateTest& t) { EXPECT_TRUE(t.get(kConsensusActivationsTree, proposal_key())); }},
      {"GovernanceTallyFinishing", [](EffectStateTest& t) { with_stored_votes(t, 2); },
       pending::GovernanceTally{live_nodes(2), kNow, 60},
       [](EffectStateTest& t) {
         // The tally brings no vote and names no proposal: it works from the stored votes, here 2,
         // measured against the 2 live nodes it is given.
         EXPECT_EQ(t.get(kFinishedProposalVotesTree, proposal_key()), finished_proposal_record(2, 0, 2, 60));
       }},
      {"TokenSupplyIncrease", [](EffectStateTest& t) { with_token(t, 1000); },
       pending::TokenSupplyIncrease{kTicker, 24},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kTokensTree, bytes_of(kTicker)), encode_u64(1024)); }},
      {"TokenSupplyDecreaseToZero", [](EffectStateTest& t) { with_token(t, 1000); },
       pending::TokenSupplyDecrease{kTicker, 1000},
       [](EffectStateTest& t) { EXPECT_FALSE(t.get(kTokensTree, bytes_of(kTicker))); }},
      {"AssetBurnOfToken", [](EffectStateTest& t) { with_token(t, 1000); },
       pending::AssetBurn{kTicker, kTicker, kHash, 400},
       [](EffectStateTest& t) {
         // 1000 - 400 = 600. The burn also appends its hash to the token's history, which was
         // empty, so the history is the hash alone. Both writes share one journal entry.
         EXPECT_EQ(t.get(kTokensTree, bytes_of(kTicker)), encode_u64(600));
         EXPECT_EQ(t.get(kTokenHistoryTree, bytes_of(kTicker)), kHash);
       }},
      {"AssetBurnOfWholeNft", [](EffectStateTest& t) { with_nft(t, 100'000'000); },
       pending::AssetBurn{"art_1", "art", kHash, 100'000'000},
       [](EffectStateTest& t) {
         // Burning the whole supply removes the registration but keeps the supply record at 0,
         // unlike a token, whose record goes when a decrease takes it to zero.
         EXPECT_EQ(t.get(kNftSupplyTree, bytes_of("art_1")), encode_u64(0));
         EXPECT_FALSE(t.get(kNftsTree, bytes_of("art_1")));
       }},
      {"ContractPayment", [](EffectStateTest& t) { t.put(kContractPaymentsTree, kHash, encode_u64(5)); },
       pending::ContractPayment{kHash, 9},
       [](EffectStateTest& t) { EXPECT_EQ(t.get(kContractPaymentsTree, kHash), concat(encode_u64(5), encode_u64(9))); }},
      {"VanityFirstRegistration", [](EffectStateTest& t) { t.register_wallet(1); },
       pending::VanityRegistration{kAlice, kVanity, kVanityHash},
       [](EffectStateTest& t) { EXPECT_EQ(*vanity_of_address(t.db, kAlice), kVanity); }},
      {"VanityReplacingPrevious",
       [](EffectStateTest& t) {
         t.register_wallet(1);
         // Sets the earlier name directly and not through a commit, so it is part of the state the
         // undo has to restore.
         ASSERT_EQ(*restore_vanity_mapping(t.db, kAlice, kOtherVanity), VanityOutcome::Done);
       },
       pending::VanityRegistration{kAlice, kVanity, kVanityHash},
       [](EffectStateTest& t) {
         EXPECT_EQ(*vanity_of_address(t.db, kAlice), kVanity);
         // The replaced name must no longer lead to a wallet, or one wallet would be reachable
         // under two names.
         EXPECT_FALSE(t.get(kWalletVanityAddressTree, *chain::parse_vanity_address(kOtherVanity)));
         const auto other = *chain::parse_vanity_address(kOtherVanity);
         // The rollback record is stored under the decoded transaction hash and holds the former
         // name in its parsed byte form, not as text.
         EXPECT_EQ(t.get(kWalletVanityRollbackTree, filled(32, 0xEE)), Bytes(other.begin(), other.end()));
       }},
  };
}

class VariantTest : public EffectStateTest, public ::testing::WithParamInterface<VariantCase> {};

// Runs one row through its whole life: seed, dump, commit, check, rollback, dump. The dumps
// compare the complete state, so a leftover record that the row's own check does not look at still
// fails the test.
TEST_P(VariantTest, ApplyThenUndoRestoresEveryByte) {
  const VariantCase& c = GetParam();
  c.seed(*this);
  const std::string before = dump();
  auto journal = commit_pending_effects({c.effect}, state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  // One effect gives one journal entry, even when it writes to several trees, as a burn does.
  ASSERT_EQ(journal->size(), 1u);
  // Without a visible change here the equality at the end would prove nothing about the undo.
  EXPECT_NE(dump(), before);
  c.after(*this);
  ASSERT_TRUE(rollback_applied_effects(*journal, state).has_value());
  // The rollback uses the journal up, so running it again with the same journal would have nothing
  // left to undo.
  EXPECT_TRUE(journal->empty());
  EXPECT_EQ(dump(), before);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Effects, VariantTest, ::testing::ValuesIn(variant_cases()),
                         [](const auto& info) { return info.param.name; });

// Effects that find nothing to do still succeed and still take a place in the journal, so entry i
// keeps belonging to effect i.
TEST_F(EffectStateTest, EffectsThatChangeNothingJournalNoChangeOrAnEmptyGroup) {
  with_nft(*this, 5);
  put(kNftsTree, bytes_of("art_1"), Bytes{0});
  const std::string before = dump();
  // "gone_2" is not in the registration tree, so its append is skipped and journalled as NoChange.
  // No votes are stored, so the tally has nothing to finish and gives a Group without members.
  PendingEffects effects{pending::RegisteredAppend{bytes_of("gone_2"), kHash, kNftsTree, kNftHistoryTree},
                         pending::GovernanceTally{live_nodes(3), kNow, 9}};
  auto journal = commit_pending_effects(effects, state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  EXPECT_EQ((*journal)[0], AppliedEffect(applied::NoChange{}));
  EXPECT_EQ((*journal)[1], AppliedEffect(applied::Group{}));
  EXPECT_EQ(dump(), before);
  // An empty list is a success with an empty journal, not an error.
  EXPECT_TRUE(commit_pending_effects({}, state)->empty());
}

TEST_F(EffectStateTest, TwoInsertsOfOneKeyBothApplyAndUndoToTheFirstValue) {
  put(kLoanTree, kHash, bytes_of("true"));
  const std::string before = dump();
  PendingEffects effects;
  push_index_effect(effects, kLoanTree, kHash, bytes_of("false"));
  push_index_effect(effects, kLoanTree, kHash, bytes_of("again"));
  auto journal = commit_pending_effects(effects, state);
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(get(kLoanTree, kHash), bytes_of("again"));
  // The second insert saw what the first had written: effects of one list run in order, on the
  // state left by those before them.
  EXPECT_EQ(std::get<applied::TreeEntryReplaced>((*journal)[1].value).previous, bytes_of("false"));
  // The undo has to go from the newest entry to the oldest: "again" to "false", then "false" to
  // "true". In the other order the key would end at "false".
  ASSERT_TRUE(rollback_applied_effects(*journal, state).has_value());
  EXPECT_EQ(dump(), before);
}

// One row of the refusal table. `failure` is compared with the complete error text, so a changed
// word in a message breaks its row.
struct FailureCase {
  std::string name;
  Seed seed;
  PendingEffect effect;
  std::string failure;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<FailureCase> failure_cases() {
  // LMDB takes keys of up to 511 bytes by default. At 600 bytes even the read of the previous
  // value fails, which is why the expected texts speak of reading.
  const Bytes long_key(600, 0x01);  // beyond the store's key size
  return {
      {"BalanceDebitAboveBalance", [](EffectStateTest& t) { t.credit(kAlice, 4); },
       pending::Balance{kAlice, kBaseCoin, 9, BalanceOperand::Subtraction},
       "Failed to apply balance effect: Invalid operation: balance too large address=" + kAlice +
           " coin=VEKT            amount=9 operand=subtraction"},
      {"TreeInsertUnstorableKey", [](auto&) {}, pending::TreeInsert{long_key, Bytes{1}, kLoanTree},
       "Failed to read previous loan value: MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size"},
      {"SupplyIncreaseWithoutRecord", [](auto&) {}, pending::TokenSupplyIncrease{kTicker, 1},
       "Token supply does not exist for ABC            "},
      {"SupplyIncreaseOverflow", [](EffectStateTest& t) { with_token(t, ~std::uint64_t{0}); },
       pending::TokenSupplyIncrease{kTicker, 1}, "Token supply overflow for " + kTicker},
      {"SupplyOfWrongLength", [](EffectStateTest& t) { t.put(kTokensTree, bytes_of(kTicker), Bytes{1, 2}); },
       pending::TokenSupplyDecrease{kTicker, 1}, "Invalid token supply bytes"},
      {"TokenBurnAboveSupply", [](EffectStateTest& t) { with_token(t, 10); },
       pending::AssetBurn{kTicker, kTicker, kHash, 11}, "Token burn exceeds supply for " + kTicker},
      {"NftBurnAboveRemaining", [](EffectStateTest& t) { with_nft(t, 10); },
       pending::AssetBurn{"art_1", "art", kHash, 11}, "NFT/RWA burn exceeds its remaining supply."},
      {"NftBurnWithoutSupplyRecord", [](EffectStateTest& t) { t.put(kNftsTree, bytes_of("art_1"), Bytes{0}); },
       pending::AssetBurn{"art_1", "art", kHash, 1}, "NFT/RWA has no remaining-supply record."},
      {"StorageTreeThatExists", with_storage_tree, pending::StorageTreeCreate{kStorageKey},
       "Storage tree already exists for key " + std::string(64, 'c').replace(0, 64, base::hex_lower(kStorageKey))},
      {"StorageWriteWhoseRollbackRecordFails", with_storage_tree,
       pending::StorageValueWrite{kStorageKey, kEntryKey, Bytes{7}, long_key},
       "Failed to read previous storage rollback value: MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or "
       "wrong DUPFIXED size"},
      {"StorageRemovalWhoseRollbackRecordFails",
       [](EffectStateTest& t) {
         with_storage_tree(t);
         // With an entry in place the failed removal has something to lose; the dump comparison
         // shows that the value 3 is still there.
         t.put(ByteView(kStorageKey), kEntryKey, Bytes{3});
       },
       pending::StorageValueRemoval{kStorageKey, kEntryKey, long_key},
       "Failed to read previous storage rollback value: MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or "
       "wrong DUPFIXED size"},
      {"VanityOfUnregisteredWallet", [](auto&) {}, pending::VanityRegistration{kAlice, kVanity, kVanityHash},
       "Wallet Address is not registered."},
      {"VanityHeldByAnother",
       [](EffectStateTest& t) {
         // Both wallets are registered, so the refusal can come only from the name being held by
         // kBob and not from a missing registration of kAlice.
         t.register_wallet(1);
         t.register_wallet(40);
         ASSERT_EQ(*restore_vanity_mapping(t.db, kBob, kVanity), VanityOutcome::Done);
       },
       pending::VanityRegistration{kAlice, kVanity, kVanityHash}, "Vanity Address is already owned by another wallet."},
      {"VanityInvalid", [](EffectStateTest& t) { t.register_wallet(1); },
       pending::VanityRegistration{kAlice, "al1ce.vekt", kVanityHash}, "Vanity Address is invalid."},
      {"VanityWithInvalidWallet", [](auto&) {}, pending::VanityRegistration{"nobody", kVanity, kVanityHash},
       "Wallet Address is invalid."},
      {"VanityHashNotHex", [](EffectStateTest& t) { t.register_wallet(1); },
       pending::VanityRegistration{kAlice, kVanity, "zz"}, "Could not decode vanity transaction hash"},
  };
}

class FailureTest : public EffectStateTest, public ::testing::WithParamInterface<FailureCase> {};

// With a single effect in the list there are no earlier entries to undo. What is tested is that a
// failing effect takes back its own partial writes.
TEST_P(FailureTest, FailingEffectLeavesEveryByte) {
  const FailureCase& c = GetParam();
  c.seed(*this);
  const std::string before = dump();
  auto journal = commit_pending_effects({c.effect}, state);
  ASSERT_FALSE(journal.has_value());
  EXPECT_EQ(journal.error(), c.failure);
  EXPECT_EQ(dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Effects, FailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

// Five effects that succeed on the seeded state, and for each a failing
// stand-in of the same kind; the failing ones fail after earlier writes of
// their own (the burn's history append, the storage entry, the stored vote).
void seed_five(EffectStateTest& t) {
  // The amounts are chosen for the two lists below: five_good takes 20 of the 50 coins and burns
  // 40 of the 100 tokens, while five_bad asks for 51 and 101, one more than there is.
  t.credit(kAlice, 50);
  with_token(t, 100);
  with_storage_tree(t);
}
// The five touch different records, so none changes the outcome of another. That lets the test
// compare a failure inside the list with the same failure alone.
PendingEffects five_good() {
  return {pending::Balance{kAlice, kBaseCoin, 20, BalanceOperand::Subtraction},
          pending::TreeInsert{kHash, bytes_of("true"), kLoanTree},
          pending::AssetBurn{kTicker, kTicker, kHash, 40},
          pending::StorageValueWrite{kStorageKey, kEntryKey, Bytes{7}, kHash},
          activation_vote(1, 1, voters(1), 1000)};
}
// Entry k must be of the same kind as entry k of five_good, since the test swaps them by position.
// The last number lies 5'759 below the u32 limit of 4'294'967'295, and the activation height
// worked out from it passes that limit.
PendingEffects five_bad() {
  return {pending::Balance{kAlice, kBaseCoin, 51, BalanceOperand::Subtraction},
          pending::TreeInsert{Bytes(600, 1), bytes_of("true"), kLoanTree},
          pending::AssetBurn{kTicker, kTicker, kHash, 101},
          pending::StorageValueWrite{kStorageKey, kEntryKey, Bytes{7}, Bytes(600, 2)},
          activation_vote(1, 1, voters(1), 4'294'961'536)};
}

TEST_F(EffectStateTest, FailureAtEveryPositionOfFiveEffectsLeavesTheStateAsBefore) {
  seed_five(*this);
  const std::string before = dump();
  for (std::size_t k = 0; k < 5; ++k) {
    PendingEffects effects = five_good();
    effects[k] = five_bad()[k];
    // Applied alone first, to learn the expected error text and to show that the failing effect
    // cleans up after itself before a list is involved.
    auto expected_failure = apply_pending_effect(state, effects[k]);
    ASSERT_FALSE(expected_failure.has_value()) << k;
    ASSERT_EQ(dump(), before) << "the failing effect alone, position " << k;
    // At position k the k good effects before it have already been applied and must be undone:
    // none for k = 0, four for k = 4.
    auto journal = commit_pending_effects(effects, state);
    ASSERT_FALSE(journal.has_value()) << k;
    EXPECT_EQ(journal.error(), expected_failure.error()) << k;
    // The seed is not repeated inside the loop, so the next position also relies on this state
    // being restored.
    EXPECT_EQ(dump(), before) << "position " << k;
  }
  // Pins the position of the activation vote among the variant's alternatives. Inserting an
  // alternative before it shifts the number.
  EXPECT_EQ(five_bad()[4].index(), 9u);
  auto last = commit_pending_effects({five_bad()[4]}, state);
  EXPECT_EQ(last.error(), "Activation height overflowed u32.");
}

// Every variant in one list, each on state that lets it succeed.
void seed_all(EffectStateTest& t) {
  seed_five(t);
  // The vanity registration in the list is refused for a wallet that is not registered.
  t.register_wallet(1);
  with_nft(t, 10);
  // Two stored votes, so that the vote with key 3 in the list makes 3 of 3.
  with_stored_votes(t, 2);
  // An entry for the list's removal to take away, under another key than kEntryKey, which
  // five_good writes in the same tree.
  t.put(ByteView(kStorageKey), concat(address_bytes(1), bytes_of("old")), Bytes{4});
  t.put(kNftOwnershipTree, bytes_of("art_1"), Bytes{0});
}
// The order matters, because later effects build on earlier ones. A list that fails partway would
// spoil the write count taken from it.
PendingEffects all_variants() {
  PendingEffects effects = five_good();
  const Bytes other_storage = filled(32, 0x6D);
  // The tree has to be created before the next effect writes into it.
  effects.push_back(pending::StorageTreeCreate{other_storage});
  effects.push_back(pending::StorageValueWrite{other_storage, kEntryKey, Bytes{1, 2}, filled(32, 0x78)});
  effects.push_back(pending::StorageValueRemoval{kStorageKey, concat(address_bytes(1), bytes_of("old")),
                                                 concat(kHash, Bytes{3})});
  effects.push_back(pending::TreeRemoval{bytes_of("art_1"), kNftOwnershipTree});
  effects.push_back(pending::TreeAppend{bytes_of(kTicker), kHash, kTokenHistoryTree});
  // Must stand before the burn of "art_1" further down: that burn takes the whole supply and
  // removes the registration, after which this append would be skipped.
  effects.push_back(pending::RegisteredAppend{bytes_of("art_1"), kHash, kNftsTree, kNftHistoryTree});
  effects.push_back(pending::ProposalVote{proposal_key(), proposal_vote_key(3), proposal_vote_record(1), voters(3), 70});
  effects.push_back(pending::ProposalVote{proposal_key(0xB2), proposal_vote_key(1, proposal_key(0xB2)),
                                          proposal_vote_record(1), voters(3), 70});  // 1 of 3: open
  // Has to follow the vote on the second proposal. The same single vote that is 1 of 3 there is
  // measured here against one live node.
  effects.push_back(pending::GovernanceTally{live_nodes(1), kNow, 70});      // 1 of 1: finishes it
  // five_good left 100 - 40 = 60 tokens; this makes 65 and the next effect returns the supply to
  // 60.
  effects.push_back(pending::TokenSupplyIncrease{kTicker, 5});
  effects.push_back(pending::TokenSupplyDecrease{kTicker, 5});
  // Burns all 10 units from the seed, so the branch that removes the registration is among the
  // writes tested.
  effects.push_back(pending::AssetBurn{"art_1", "art", kHash, 10});
  effects.push_back(pending::ContractPayment{kHash, 77});
  effects.push_back(pending::VanityRegistration{kAlice, kVanity, kVanityHash});
  effects.push_back(pending::Balance{kBob, "art_1", 3, BalanceOperand::Addition});
  return effects;
}

// A first, undisturbed commit counts the store writes; then the same commit is repeated once for
// each of them with that write failing. Because the list covers the variants, a missing undo step
// at any write shows up as a differing dump.
TEST_F(EffectStateTest, StoreWriteFailingAtAnyPointOfACommitLeavesTheStateAsBefore) {
  seed_all(*this);
  const std::string before = dump();
  auto writes = count_writes();
  auto journal = commit_pending_effects(all_variants(), state);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  // Confirms that the tally really finished the second proposal, so its finishing writes are among
  // those counted.
  ASSERT_TRUE(get(kFinishedProposalVotesTree, proposal_key(0xB2)));
  // Copied before the rollback, whose own writes do not belong to the commit.
  const std::size_t total = *writes;
  // Guards the loop below: with a count of zero it would not run at all and the test would pass
  // without testing anything.
  ASSERT_GT(total, 20u);
  ASSERT_TRUE(rollback_applied_effects(*journal, state).has_value());
  ASSERT_EQ(dump(), before);

  // Writes are numbered from 1, so the last round fails the final write of the commit.
  for (std::size_t n = 1; n <= total; ++n) {
    fail_write(n);
    auto failed = commit_pending_effects(all_variants(), state);
    // The hook is cleared before the state is read, so that the fault cannot reach beyond the
    // commit under test.
    db.set_write_fault_hook({});
    ASSERT_FALSE(failed.has_value()) << "write " << n;
    // The error must come from the injected fault. Any other text would mean that the commit was
    // refused for a different reason.
    EXPECT_NE(failed.error().find("injected"), std::string::npos) << failed.error();
    ASSERT_EQ(dump(), before) << "write " << n << " failed with " << failed.error();
  }
}

// A failed undo does not stop the rollback: the remaining entries are still undone, and the first
// error is what the caller gets.
TEST_F(EffectStateTest, RollbackTriesEveryEntryAndReportsTheFirstFailure) {
  put(kLoanTree, kHash, bytes_of("true"));
  const std::string before = dump();
  auto journal = commit_pending_effects({pending::TreeInsert{kHash, bytes_of("false"), kLoanTree},
                                         pending::TreeInsert{filled(32, 1), bytes_of("x"), kLoanTree}},
                                        state);
  ASSERT_TRUE(journal.has_value());
  fail_write(1);  // the undo of the second entry
  auto undone = rollback_applied_effects(*journal, state);
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error(), "Failed to remove loan value during rollback: injected");
  // The journal is emptied even after a failure, so the entry that could not be undone cannot be
  // tried again from it.
  EXPECT_TRUE(journal->empty());
  EXPECT_EQ(get(kLoanTree, kHash), bytes_of("true"));
  // The key of 32 bytes of 1 is still in the loan tree, as its removal was the write that failed.
  EXPECT_NE(dump(), before);
}

// Two errors arise in one commit, and the caller must see the one that caused the undo. The debit
// is refused because kAlice has no coins, without a store write before the undo's.
TEST_F(EffectStateTest, CommitReturnsTheEffectsFailureWhenItsUndoFails) {
  fail_write(2);  // the insert applies, its undo fails
  auto journal = commit_pending_effects({pending::TreeInsert{kHash, bytes_of("true"), kLoanTree},
                                         pending::Balance{kAlice, kBaseCoin, 1, BalanceOperand::Subtraction}},
                                        state);
  ASSERT_FALSE(journal.has_value());
  // Compares only the beginning, which is enough to tell the refused debit from the failed undo.
  EXPECT_TRUE(journal.error().starts_with("Failed to apply balance effect: Invalid operation: balance too large"));
}

TEST_F(EffectStateTest, BalanceEffectFailureTextNamesAddressCoinAmountAndOperand) {
  auto r = apply_pending_effect(state, pending::Balance{"bad", "art", 12, BalanceOperand::Addition});
  EXPECT_EQ(r.error(),
            "Failed to apply balance effect: Invalid wallet address for balance-sheet operation address=bad coin=art "
            "amount=12 operand=addition");
}

// The builders only fill a list, so no store fixture is needed. Six calls give five effects,
// because the zero amount adds none.
TEST(PendingEffectBuilders, AppendInCallOrderAndSkipZeroBalances) {
  PendingEffects effects;
  push_balance_effect(effects, kAlice, kBaseCoin, 0, BalanceOperand::Addition);
  EXPECT_TRUE(effects.empty());
  push_balance_effect(effects, kAlice, kBaseCoin, 3, BalanceOperand::Addition);
  push_balance_effect(effects, kBob, kBaseCoin, 3, BalanceOperand::Subtraction);
  push_paired_tree_effect(effects, kNftsTree, kNftHistoryTree, bytes_of("art_1"), kHash);
  push_nft_supply_effect(effects, "art_1", "art", kHash, 4);
  push_vote_effect(effects, live_nodes(1), 5000, 5);
  ASSERT_EQ(effects.size(), 5u);
  EXPECT_EQ(effects[0], PendingEffect(pending::Balance{kAlice, kBaseCoin, 3, BalanceOperand::Addition}));
  EXPECT_EQ(effects[1], PendingEffect(pending::Balance{kBob, kBaseCoin, 3, BalanceOperand::Subtraction}));
  // Checks just the kind, by its position among the variant's alternatives, and not the fields. A
  // new alternative before it would shift the number.
  EXPECT_EQ(effects[2].index(), 6u);
  // The supply builder yields a burn, and the vote builder below yields a tally, not a vote for a
  // single proposal.
  EXPECT_EQ(effects[3], PendingEffect(pending::AssetBurn{"art_1", "art", kHash, 4}));
  EXPECT_EQ(effects[4], PendingEffect(pending::GovernanceTally{live_nodes(1), 5000, 5}));
}

}  // namespace
}  // namespace tarnwickfell::store::test
