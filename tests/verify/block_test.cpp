// Block verification: a mined-style block passes; each header rule fails
// with its own text on a block altered in that one field; the rewards rules.
#include <gtest/gtest.h>

#include <functional>

#include "base/hex.hpp"
#include "chain/difficulty.hpp"
#include "store/record_block.hpp"
#include "verify/block_checks.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

using testing::ChainFixture;
using testing::KeyedWallet;
using testing::wallets;

// Blocks here are really sealed and signed, then handed to verify_block with a clock the test
// sets, so no verdict depends on the machine's time. The genesis tip takes this time and later
// candidates are dated from their tip. A test alters one thing, seals again if the header changed,
// and compares the whole error text.
constexpr std::uint32_t kGenesisTime = 1'800'000'000;
// About one hash in four falls below this, so the 256 nonces tried for the genesis tip practically
// cannot all miss.
constexpr std::uint64_t kEasyDifficulty = UINT64_MAX / 4;

// The signing key travels beside the block so that a case can change the signer without changing
// the miner named in the header, or change both together.
struct Candidate {
  chain::BlockRecord block;
  std::string signer_private_hex;
};

// Fills in the vrf, finds a nonce whose hash value is below `required` (or,
// with `pass` false, not below it) and signs the hash; false when no nonce serves.
bool try_seal(Candidate& c, std::uint64_t required, bool pass = true) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int nonce = 0; nonce < 256; ++nonce) {
    c.block.header.unmined_block.nonce = static_cast<std::uint8_t>(nonce);
    // The vrf is folded from the unmined block, nonce included, so it must be made anew for each
    // nonce and before the header is hashed.
    c.block.header.vrf = chain::block_vrf_fold(c.block.header.unmined_block);
    const std::string hash = chain::compute_block_hash(c.block.header);
    // Comparing with `pass` selects the side wanted. With `required` 100, a hash value of 100 is
    // refused when `pass` is true and taken when it is false.
    if ((*base::hash_hex_to_u64(hash) < required) == pass) {
      c.block.miner_proof = chain::sign_with_wallet_key(hash, c.signer_private_hex);
      return true;
    }
  }
  // The header now holds nonce 255 with its vrf, while miner_proof is still whatever it was before
  // the call.
  return false;
}

// Returns void because FAIL() needs that. The failure ends only this function, so the caller goes
// on with an unsealed block.
void seal(Candidate& c, std::uint64_t required, bool pass = true) {
  if (!try_seal(c, required, pass)) FAIL() << "no nonce found";
}

// Sealed against the easy difficulty, not kGenesisDifficultyThreshold. BlockTest saves this block
// directly instead of passing it through verify_block.
chain::BlockRecord genesis_block(const KeyedWallet& miner) {
  Candidate c;
  c.signer_private_hex = miner.private_hex;
  c.block.header.unmined_block = chain::new_unmined_block(miner.address, std::string(64, '0'), kEasyDifficulty,
                                                          kGenesisTime, 0);
  c.block.transactions.push_back(chain::GenesisTransaction{0, std::string(kGenesisMessage)});
  seal(c, kEasyDifficulty);
  return c.block;
}

// Starts from a saved genesis block at height 0 with wallets 0 and 1 registered; wallet 2 stays
// unregistered for the case that needs it. candidate() builds on `tip` without saving, and only
// extend() moves the chain on.
class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.register_wallet(wallets()[0]);
    fixture.register_wallet(wallets()[1]);
    tip = genesis_block(wallets()[0]);
    // Kept apart from `tip`, which extend() replaces, because the difficulty anchor is taken from
    // the genesis header at every height.
    genesis = tip.header;
    fixture.save_block(0, tip);
    service = VerificationService::start(ServiceOptions{2, {}});
  }

  // A block on the tip by wallet `w`, `after` seconds later, with its rewards
  // transaction. Past the genesis block the threshold is near 1 % of the hash
  // space (the band of a difficulty above 217,020,518,514,230,019 collapses
  // there), so when no nonce serves the block is dated a second later.
  Candidate candidate(const KeyedWallet& w, std::uint32_t after = 30) {
    // At a chance near 1 % a nonce, all 256 miss about 8 times in 100, so a later date is
    // sometimes needed. Tests therefore read the timestamp back from the block instead of assuming
    // tip plus `after`.
    for (std::uint32_t later = 0; later < 60; ++later) {
      Candidate c;
      c.signer_private_hex = w.private_hex;
      const std::uint32_t ts = tip.header.unmined_block.timestamp + after + later;
      c.block.header.unmined_block = chain::new_unmined_block(
          w.address, chain::compute_block_hash(tip.header), next_difficulty(ts), ts, 0);
      c.block.transactions.push_back(chain::RewardsTransaction{1, ts, 0});
      // The target is the difficulty stored in the tip. The one in the candidate's own header
      // applies to the block after it.
      if (try_seal(c, tip.header.unmined_block.next_block_difficulty)) return c;
    }
    // FAIL() cannot be used in a function that returns a value, so the failure is recorded and the
    // caller receives an empty candidate.
    ADD_FAILURE() << "no nonce found within a minute";
    return {};
  }
  // Depends on the current tip and its height, so a value worked out before extend() does not
  // serve the block after it.
  std::uint64_t next_difficulty(std::uint32_t ts) {
    return chain::retarget_difficulty(chain::difficulty_anchor(genesis), tip_height + 1,
                                      tip.header.unmined_block.next_block_difficulty, ts);
  }
  // Saves the candidate as the next block.
  void extend(const Candidate& c) {
    // Nothing is verified here, and the miner's count in the network map is not raised. The
    // expected reward thus stays 0 however many blocks are added.
    fixture.save_block(++tip_height, c.block);
    tip = c.block;
  }

  Verdict verify(const Candidate& c, std::uint32_t now) {
    BlockCheckEnv env;
    env.now = [now] { return now; };
    return verify_block(c.block, fixture.context(), service->sender(), env);
  }

  ChainFixture fixture;
  chain::BlockRecord tip;
  chain::VrfBlock genesis;
  std::uint32_t tip_height = 0;
  // Declared after the fixture, so it is destroyed first, while the chain state still exists.
  std::unique_ptr<VerificationService> service;
};

TEST_F(BlockTest, MinedStyleBlockPasses) {
  Candidate c = candidate(wallets()[1]);
  auto verdict = verify(c, c.block.header.unmined_block.timestamp);
  ASSERT_TRUE(verdict) << verdict.error();
  // One string for the block's one transaction, empty because no pending mempool row answered for
  // it.
  EXPECT_EQ(*verdict, std::vector<std::string>{""});
}

TEST_F(BlockTest, EachHeaderRuleFailsWithItsText) {
  const std::uint64_t required = tip.header.unmined_block.next_block_difficulty;
  struct Case {
    std::string name;
    std::function<void(Candidate&)> alter;  // then the block is sealed again unless `keep_seal`
    std::string expected;
    // Set for the vrf case, since sealing again would recompute the vrf and undo the alteration.
    bool keep_seal = false;
  };
  // Each alteration keeps the other header rules satisfied, for example by recomputing the
  // difficulty when the time moves. In the weight case the rewards transaction counts 1 and each
  // transfer 8, so 1 + 15,000 × 8 = 120,001. Those transfers are blank and unsigned, so the budget
  // must be checked before them.
  const std::vector<Case> cases = {
      {"unregistered miner",
       [](Candidate& c) {
         // Miner and signer change together, so the proof still matches the address and only the
         // missing registration can fail.
         c.block.header.unmined_block.miner = wallets()[2].address;
         c.signer_private_hex = wallets()[2].private_hex;
       },
       "This miner address is not registered"},
      {"vrf", [](Candidate& c) { c.block.header.vrf += 1; }, "Invalid vrf.", true},
      {"miner proof by another key",
       [](Candidate& c) { c.signer_private_hex = wallets()[0].private_hex; }, "Invalid miner proof."},
      {"timestamp four seconds ahead",
       [&](Candidate& c) {
         c.block.header.unmined_block.timestamp += 4;
         c.block.header.unmined_block.next_block_difficulty = next_difficulty(c.block.header.unmined_block.timestamp);
       },
       "Timestamp in the block is in the future."},
      {"timestamp one second after the tip",
       [&](Candidate& c) {
         c.block.header.unmined_block.timestamp = kGenesisTime + 1;
         c.block.header.unmined_block.next_block_difficulty = next_difficulty(kGenesisTime + 1);
       },
       "Mining to quickly"},
      {"previous hash", [](Candidate& c) { c.block.header.unmined_block.previous_hash = std::string(64, 'a'); },
       "Incorrect previous_block_hash."},
      {"next difficulty", [](Candidate& c) { c.block.header.unmined_block.next_block_difficulty += 1; },
       "Incorrect value for next block difficulty"},
      // The rewards transaction and 15,000 transfers: one unit past the budget.
      {"effect weight past the budget",
       [](Candidate& c) { c.block.transactions.resize(1 + store::kBlockEffectBudget / 8, chain::TransferTransaction{}); },
       store::block_over_budget_text(store::kBlockEffectBudget + 1)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Candidate c = candidate(wallets()[1]);
    // Read before the alteration, so a case that moves the timestamp moves it against a fixed
    // clock.
    const std::uint32_t now = c.block.header.unmined_block.timestamp;
    test.alter(c);
    if (!test.keep_seal) seal(c, required);
    EXPECT_EQ(verify(c, now), std::unexpected(test.expected));
  }
}

TEST_F(BlockTest, TimestampThreeSecondsAheadPasses) {
  Candidate c = candidate(wallets()[1]);
  const std::uint32_t now = c.block.header.unmined_block.timestamp;
  c.block.header.unmined_block.timestamp += 3;
  c.block.header.unmined_block.next_block_difficulty = next_difficulty(now + 3);
  // This block has to pass as a whole, so the rewards transaction is dated anew along with the
  // header.
  c.block.transactions = {chain::RewardsTransaction{1, now + 3, 0}};
  seal(c, tip.header.unmined_block.next_block_difficulty);
  EXPECT_TRUE(verify(c, now));
}

TEST_F(BlockTest, HashNotBelowTheTipDifficultyFails) {
  Candidate c = candidate(wallets()[1]);
  const std::uint64_t required = tip.header.unmined_block.next_block_difficulty;
  seal(c, required, false);
  // The error text quotes the hash value, which depends on the nonce just found, so it is computed
  // after sealing.
  const std::string hash = chain::compute_block_hash(c.block.header);
  EXPECT_EQ(verify(c, c.block.header.unmined_block.timestamp),
            std::unexpected("Block hash does not satisfy the required difficulty threshold: hash_value=" +
                            std::to_string(*base::hash_hex_to_u64(hash)) +
                            " required_below=" + std::to_string(required)));
}

TEST_F(BlockTest, MinerWithoutActiveNodeRecordMayNotMine) {
  Candidate c = candidate(wallets()[1]);
  fixture.network_map().nodes[wallets()[1].address] = VoterRecord{0, 1, 0};  // deleted at height 1
  EXPECT_EQ(verify(c, c.block.header.unmined_block.timestamp),
            std::unexpected(std::string("This address is not eligable to mine")));
  // A missing record gives the same answer as a deleted one. The wallet is still in the registry,
  // so the registration rule does not answer first.
  fixture.network_map().nodes.erase(wallets()[1].address);
  EXPECT_EQ(verify(c, c.block.header.unmined_block.timestamp),
            std::unexpected(std::string("This address is not eligable to mine")));
}

TEST_F(BlockTest, RewardsRules) {
  const std::string prefix = "Validation failed for rewards transaction: ";
  // The transactions are swapped below without sealing again: the block hash is computed from the
  // header alone, so the proof of work and miner proof still hold.
  Candidate c = candidate(wallets()[1]);
  const std::uint32_t now = c.block.header.unmined_block.timestamp;

  // Below 100 mined blocks the reward must be 0.
  c.block.transactions = {chain::RewardsTransaction{1, now, 5}};
  EXPECT_EQ(verify(c, now), std::unexpected(prefix + "Invalid reward for the Rewards Transaction. miner=" +
                                            wallets()[1].address + " height=1 actual=5 expected=0"));

  // From 100 mined blocks on it is the block reward of the next height.
  fixture.network_map().nodes[wallets()[1].address] = VoterRecord{0, 0, 100};
  c.block.transactions = {chain::RewardsTransaction{1, now, 0}};
  // A count of exactly 100 already earns the reward, so the 0 that was right before is now
  // refused.
  EXPECT_EQ(verify(c, now), std::unexpected(prefix + "Invalid reward for the Rewards Transaction. miner=" +
                                            wallets()[1].address + " height=1 actual=0 expected=41666666666"));
  c.block.transactions = {chain::RewardsTransaction{1, now, 41'666'666'666}};
  EXPECT_TRUE(verify(c, now));

  // One rewards transaction per block.
  c.block.transactions = {chain::RewardsTransaction{1, now, 41'666'666'666},
                          chain::RewardsTransaction{1, now + 1, 41'666'666'666}};
  // The second reward is dated a second later, so the two are not identical and it is the count
  // that refuses the block.
  EXPECT_EQ(verify(c, now), std::unexpected(std::string("You cannot include more than 1 reward in a mined block.")));

  // The next block starts with a fresh count.
  c.block.transactions = {chain::RewardsTransaction{1, now, 41'666'666'666}};
  EXPECT_TRUE(verify(c, now));
}

TEST_F(BlockTest, FairnessGateStopsAMinerOfEveryRecentBlock) {
  // Heights 1 to 11 mined by wallet 1: the window of the next block
  // (heights 1 to 11 below 9,600,000) is all its own.
  for (int h = 1; h <= 11; ++h) extend(candidate(wallets()[1], 20));
  Candidate again = candidate(wallets()[1], 20);
  const std::uint32_t now = again.block.header.unmined_block.timestamp;
  EXPECT_EQ(verify(again, now),
            std::unexpected(std::string("You have not passed the fairness difficulty, You cannot mine this block.")));
  // Wallet 0 mined only the genesis block, which lies outside the window. Its block is judged by
  // the clock of `again`, so it may be dated at most three seconds past that.
  Candidate other = candidate(wallets()[0], 20);
  auto verdict = verify(other, now);
  EXPECT_TRUE(verdict) << verdict.error();
}

// No block is saved in this chain, so verify_block applies the genesis rules to the candidate.
TEST(GenesisBlockTest, GenesisCandidateMeetsTheGenesisThreshold) {
  ChainFixture fixture;
  fixture.register_wallet(wallets()[0]);
  auto service = VerificationService::start(ServiceOptions{1, {}});
  Candidate c;
  c.signer_private_hex = wallets()[0].private_hex;
  c.block.transactions.push_back(chain::GenesisTransaction{0, std::string(kGenesisMessage)});
  // Search for a header whose hash value is at most 2,000,000,000,000,000.
  bool found = false;
  // About one hash in 9,200 qualifies, and 400 timestamps with 256 nonces give 102,400 tries, or
  // some 11 expected hits.
  for (std::uint32_t ts = kGenesisTime; !found && ts < kGenesisTime + 400; ++ts) {
    c.block.header.unmined_block = chain::new_unmined_block(wallets()[0].address, std::string(64, '0'),
                                                            kGenesisDifficultyThreshold, ts, 0);
    for (int nonce = 0; nonce < 256 && !found; ++nonce) {
      c.block.header.unmined_block.nonce = static_cast<std::uint8_t>(nonce);
      c.block.header.vrf = chain::block_vrf_fold(c.block.header.unmined_block);
      // The threshold itself counts as a pass here, unlike the strict comparison in try_seal().
      // Both loops stop on a hit before the header is touched again.
      found = *base::hash_hex_to_u64(chain::compute_block_hash(c.block.header)) <= kGenesisDifficultyThreshold;
    }
  }
  ASSERT_TRUE(found);
  c.block.miner_proof = chain::sign_with_wallet_key(chain::compute_block_hash(c.block.header), c.signer_private_hex);
  BlockCheckEnv env;
  const std::uint32_t now = c.block.header.unmined_block.timestamp;
  env.now = [now] { return now; };
  auto verdict = verify_block(c.block, fixture.context(), service->sender(), env);
  ASSERT_TRUE(verdict) << verdict.error();

  // Only the transaction changes, so the seal found above stays valid and the message alone is at
  // fault.
  c.block.transactions = {chain::GenesisTransaction{0, std::string(kGenesisMessage).replace(0, 1, "w")}};
  EXPECT_EQ(verify_block(c.block, fixture.context(), service->sender(), env),
            std::unexpected(std::string("Validation failed for create genesis transaction: Not a valid Genesis block")));

  // A hash above the genesis threshold.
  seal(c, kGenesisDifficultyThreshold + 1, false);
  // Sealing for "not below threshold + 1" gives a hash strictly above the inclusive threshold. The
  // altered message is still in the block, so this text also shows that the threshold is checked
  // first.
  EXPECT_EQ(verify_block(c.block, fixture.context(), service->sender(), env),
            std::unexpected(std::string("Block hash does not satisfy the genesis difficulty threshold.")));
}

}  // namespace
}  // namespace tarnwickfell::verify
