// Every maker's file, and the two offer checks' counter-signed files, relayed
// to a real node of a devnet: refused for what the unfunded chain lacks (so
// the node decoded the file and checked its signature first), and on a
// funded chain accepted, mined, and its effect shown by a lookup tool.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devnet/maker_devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
using test::Exchange;

std::string today_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A well-formed content identifier (the node checks its form).
const std::string kContentId = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";

std::vector<Exchange> operator+(std::vector<Exchange> a, const std::vector<Exchange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One transaction of the run: the file its maker (and check) writes, what the
// node answers on the unfunded chain, and the lookup that shows its effect.
struct Step {
  std::string name;
  std::function<test::MadeFile()> make;
  std::string unfunded_refusal;  // within the node's answer
  int relayed_by = 1;            // whose wallet signs the request
};

class MakerTools : public test::MakerDevnetFixture {
 protected:
  void SetUp() override {
    std::ofstream(proposal_) << "# Proposal\nMake the makers mine.\n";
    std::ofstream(implementation_) << "# Implementation\nDone.\n";
  }

  // A file made and checked for its form; its path, or empty after a failed expectation.
  test::MadeFile made(const std::string& what, test::MadeFile m) {
    EXPECT_FALSE(m.missed_prompt) << what << ": no prompt " << m.missed_prompt.value_or("") << "\n" << m.out;
    EXPECT_EQ(m.status, 0) << what << "\n" << m.out << "\nerr: " << m.err;
    EXPECT_FALSE(m.path.empty()) << what << "\n" << m.out;
    EXPECT_EQ(m.path.filename().string(), m.hash + ".json") << what;
    return m;
  }

  // --- Each maker, answered for node 1's wallet (the funded one) unless said otherwise.
  test::MadeFile payment(const std::string& coin, const std::string& value, const std::string& receiver) {
    return make("payment_maker", {coin, value, receiver, "1", "0"}, {});
  }
  test::MadeFile create_token() {
    return make("coinage_maker", {},
                std::vector<Exchange>{{"Please enter the ticker / token name you wish to create.", "MakerCoin"},
                                      {"Please enter the amount of coins or tokens to create:", "1000"},
                                      {"Should this token have a hard cap?", "0"},
                                      {"Please enter the amount for the fee:", "500"}} +
                    unlock(1));
  }
  test::MadeFile issue_token() {
    return make("coinage_mint_maker", {},
                std::vector<Exchange>{{"Please enter the ticker / token name you wish to issue more of: ", "makercoin"},
                                      {"Please enter the amount of additional tokens to issue: ", "500"},
                                      {"Please enter the amount for the fee:", "100"}} +
                    unlock(1));
  }
  test::MadeFile burn_token() {
    return make("destroy_maker", {},
                std::vector<Exchange>{{"Please enter the token or NFT name you wish to burn: ", "makercoin"},
                                      {"Please enter the NFT series number to burn", "0"},
                                      {"Please enter the burn amount:", "10"},
                                      {"Please enter the amount for the fee:", "1"}} +
                    unlock(1));
  }
  test::MadeFile create_nft() {
    return make("collectible_maker", {},
                std::vector<Exchange>{{"Are you creating a 1/1 or a collection? ", "collection"},
                                      {"Please enter the name for your NFT.", "makerart"},
                                      {"Enter your IPFS CID for your NFT.", kContentId},
                                      {"Please enter the number of items in your collection", "3"},
                                      {"Enter your nft description", "Three makers"},
                                      {"Please enter the amount for the fee:", "1"}} +
                    unlock(1));
  }
  test::MadeFile vanity() { return make("alias_maker", {"makerone", "5"}, unlock(1)); }
  test::MadeFile proposal() { return make("motion_maker", {proposal_.string(), "1"}, unlock(1)); }
  test::MadeFile proposal_vote(const std::string& key) {
    return make("motion_ballot_maker", {key, "yes", "1"}, unlock(1));
  }
  test::MadeFile activation_vote(const std::string& key) {
    return make("enable_ballot_maker", {key, implementation_.string(), "https://example.org/makers", "yes", "1"},
                unlock(1));
  }
  test::MadeFile marketing() {
    return make("advert_maker", {},
                std::vector<Exchange>{{"What is the id number of your campaign? ", "7"},
                                      {"What type of campaign is this?", "banner"},
                                      {"Enter a keyword", "makers"},
                                      {"Enter the location the ad was displayed", "devnet"},
                                      {"How many times was the ad viewed?", "10"},
                                      {"How many times was the ad clicked?", "2"},
                                      {"What is the value of each impression?", "1.25"},
                                      {"What is the value of each click?", "0.5"},
                                      {"Please enter the amount for the fee:", "1"}} +
                    unlock(1));
  }
  test::MadeFile storage_key() {
    return make("vault_write_maker", {"create_storage", "500"}, unlock(1));
  }
  test::MadeFile storage_value(const std::string& key) {
    return make("vault_write_maker", {"u64", key, "makers", "42", "1"}, unlock(1));
  }
  test::MadeFile storage_erase(const std::string& key) {
    return make("vault_erase_maker", {key, "makers", "1"}, unlock(1));
  }
  // A loan from node 1 to node 2 in the base coin, two payments, base-coin collateral.
  test::MadeFile loan_offer() {
    return make("credit_maker", {},
                std::vector<Exchange>{{"What coin or token will you be lending out? ", "vekt"},
                                      {"How many coins or tokens will you be lending? ", "10"},
                                      {"Would you like each payment period to be daily, weekly, or monthly? ", "daily"},
                                      {"How many payments do you expect until the loan is considered paid? ", "2"},
                                      {"What should be the amount of each payment? ", "5"},
                                      {"How many payments can be missed before you will claim the collateral? ", "1"},
                                      {"How far behind in value can the borrower be", "5"},
                                      {"What collateral coin, token, or NFT will you be accepting", "vekt"},
                                      {"How many collateral coins or tokens will you be accepting", "2"},
                                      {"What is the date this loan should begin? (YYYY-MM-DD): ", today_utc()}} +
                    unlock(1) +
                    std::vector<Exchange>{{"What is the wallet address of the borrower? ", address_of(2)},
                                          {"Enter the txfee you will be paying for this transaction", "3"}});
  }
  // The borrower (node 2) agrees to every term and counter-signs.
  test::MadeFile loan_check(const std::filesystem::path& offer) {
    std::vector<Exchange> yes(10, Exchange{" (yes/no): ", "y"});
    return make("credit_seal_check", {offer.string()}, yes, 2);
  }
  test::MadeFile loan_payment(const std::string& contract) {
    return make("credit_repay_maker", {},
                std::vector<Exchange>{{"Please enter the loan contract hash: ", contract},
                                      {"Please enter the payment amount:", "10"},
                                      {"Please enter the miner tip:", "0.1"},
                                      {"Please enter the amount for the fee:", "1"}} +
                    unlock(2),
                2);
  }
  // The borrower takes the collateral back once the loan is paid.
  test::MadeFile collateral_claim(const std::string& contract) {
    return make("pledge_seize_maker", {},
                std::vector<Exchange>{{"Please enter the loan contract hash: ", contract},
                                      {"Please enter the amount for the fee:", "3"}} +
                    unlock(2),
                2);
  }
  // Node 1 offers 100 makercoin for 5 of the base coin from node 2.
  test::MadeFile swap_offer() {
    return make("trade_maker", {},
                std::vector<Exchange>{
                    {"Please enter the coin or token you wish to send during the swap: ", "makercoin"},
                    {"Please enter the NFT series number for the asset you are sending", "0"},
                    {"Please enter the amount of coins or tokens to send:", "100"},
                    {"Please enter the coin or token you wish to receive during the swap: ", "vekt"},
                    {"Please enter the NFT series number for the asset you expect to receive", "0"},
                    {"Please enter the amount of coins or tokens you expect to receive:", "5"}} +
                    unlock(1) +
                    std::vector<Exchange>{
                        {"Please enter the wallet address of the account you are swapping with: ", address_of(2)},
                        {"Pleased enter the amount for the first miner tip:", "1"},
                        {"Please enter the amount for the second miner tip:", "0.05"},
                        {"Please enter the amount for the fee you will pay:", "1"},
                        {"Please enter the amount for the fee other party will pay pay:", "1"},
                        {"Please enter how many hours until the offer expires", "72"}});
  }
  test::MadeFile swap_check(const std::filesystem::path& offer) {
    std::vector<Exchange> yes(6, Exchange{" (yes/no): ", "y"});
    return make("trade_seal_check", {offer.string()}, yes, 2);
  }

  // Relays every file of a batch (accepted with its hash; again: already in the
  // mempool), then waits once until a block holds each.
  void relay_and_mine(const std::vector<std::pair<test::MadeFile, int>>& batch) {
    for (const auto& [m, by] : batch) {
      SCOPED_TRACE(m.path.string());
      const auto first = relay_file(m.path, by);
      EXPECT_EQ(first.code, 0) << first.out << first.err;
      EXPECT_NE(first.out.find(m.hash), std::string::npos) << first.out;
      // Pending, it is already in the mempool; a block may have taken it in
      // between, and then the kind's own check refuses it.
      const auto again = relay_file(m.path, by);
      if (again.code == 0)
        EXPECT_NE(again.out.find("successful_broadcast: false already_in_mempool"), std::string::npos) << again.out;
      else
        EXPECT_TRUE(again.code == 1 && again.out.starts_with("error: ")) << again.out;
    }
    // The block searched when one came may have begun without it: two blocks.
    for (const auto& [m, by] : batch) EXPECT_TRUE(mined_within(m.hash, test::devnet_limits::more_blocks(2))) << m.path;
  }

  test::TempDir docs_;
  std::filesystem::path proposal_ = docs_ / "proposal.md";
  std::filesystem::path implementation_ = docs_ / "implementation.md";
};

// The hash made by a step run earlier in the same table (a loan before its
// payment, a token before its mint), or 64 zeros when it made none.
std::string hash_or_zeros(const std::string& hash) { return hash.empty() ? std::string(64, '0') : hash; }

TEST_F(MakerTools, EveryMakersFileReachesTheNodeAndIsRefusedOnlyForWhatAnUnfundedChainLacks) {
  start(2);
  // Genesis, searched once node 2 is set up.
  ASSERT_TRUE(status_until([](const auto& lines) { return !lines.empty() && lines[0].tip != std::string(64, '0'); },
                           test::devnet_limits::blocks_after_set_up(1)))
      << diagnosis(2);
  const std::string node2 = address_of(2);
  ASSERT_FALSE(node2.empty());

  std::string storage, proposal_key, loan;
  const std::string kNoLoan = "Invalid loan contract: referenced transaction is not a loan contract";
  std::vector<Step> steps = {
      {"payment_maker", [&] { return payment("vekt", "100", node2); },
       "Insuficient funds for this Transfer Transaction!"},
      {"coinage_maker", [&] { return create_token(); }, "Insuficient funds for this Transfer Transaction!"},
      {"coinage_mint_maker", [&] { return issue_token(); }, "Token does not exist."},
      {"destroy_maker", [&] { return burn_token(); }, "This asset does not exist."},
      {"collectible_maker", [&] { return create_nft(); }, "Insuficient funds for this Transfer Transaction!"},
      {"alias_maker", [&] { return vanity(); }, "Insuficient funds for this Vanity Address Transaction!"},
      {"advert_maker", [&] { return marketing(); }, "Insuficient funds for this Marketing Transaction!"},
      {"motion_maker",
       [&] {
         auto m = proposal();
         proposal_key = m.hash;
         return m;
       },
       "Insufficient funds for this Proposal Key Transaction!"},
      {"motion_ballot_maker", [&] { return proposal_vote(hash_or_zeros(proposal_key)); },
       "Proposal key does not exist."},
      {"enable_ballot_maker", [&] { return activation_vote(hash_or_zeros(proposal_key)); },
       "The proposal has not been approved."},
      {"vault_write_maker (key)",
       [&] {
         auto m = storage_key();
         storage = m.hash;
         return m;
       },
       "Insuficient funds for this Storage Key Transaction!"},
      {"vault_write_maker (value)", [&] { return storage_value(hash_or_zeros(storage)); },
       "Storage U64 storage key does not exist."},
      {"vault_erase_maker", [&] { return storage_erase(hash_or_zeros(storage)); },
       "Delete-key storage key does not exist."},
      {"credit_maker, credit_seal_check",
       [&] {
         auto offer = made("credit_maker", loan_offer());
         auto signed_file = loan_check(offer.path);
         loan = signed_file.hash;
         return signed_file;
       },
       "Insuficient funds for this Lender Transaction!"},
      {"credit_repay_maker", [&] { return loan_payment(hash_or_zeros(loan)); }, kNoLoan, 2},
      {"pledge_seize_maker", [&] { return collateral_claim(hash_or_zeros(loan)); }, kNoLoan, 2},
      {"trade_maker, trade_seal_check",
       [&] {
         auto offer = made("trade_maker", swap_offer());
         return swap_check(offer.path);
       },
       "Ticker1 does not exist."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto m = made(step.name, step.make());
    if (m.path.empty()) continue;
    const auto relayed = relay_file(m.path, step.relayed_by);
    EXPECT_EQ(relayed.code, 1) << relayed.out << relayed.err;
    EXPECT_NE(relayed.out.find("error: "), std::string::npos) << relayed.out << relayed.err;
    EXPECT_NE(relayed.out.find(step.unfunded_refusal), std::string::npos) << relayed.out << relayed.err;
  }
}


// On a seeded chain whose mature rewards are node 1's wallet's, and whose
// one eligible voter is node 1's wallet.
TEST_F(MakerTools, EveryMakersFileIsAcceptedMinedAndTakesEffect) {
  const std::string node1 = start_funded(2, 220, true);
  ASSERT_FALSE(node1.empty());
  ASSERT_EQ(node1, address_of(1));
  const std::string node2 = address_of(2);

  // Batch 1: node 2 gets coins; a token, an NFT series, a vanity name, a
  // marketing report, a proposal key and a storage key are made.
  auto pay = made("payment_maker", payment("vekt", "100", node2));
  auto token = made("coinage_maker", create_token());
  auto nft = made("collectible_maker", create_nft());
  auto name = made("alias_maker", vanity());
  auto report = made("advert_maker", marketing());
  auto key = made("motion_maker", proposal());
  auto storage = made("vault_write_maker", storage_key());
  relay_and_mine({{pay, 1}, {token, 1}, {nft, 1}, {name, 1}, {report, 1}, {key, 1}, {storage, 1}});
  // Once mined, the transfer is refused by the transfer check itself.
  const auto mined_again = relay_file(pay.path);
  EXPECT_EQ(mined_again.code, 1);
  EXPECT_NE(mined_again.out.find("error: "), std::string::npos) << mined_again.out;
  EXPECT_NE(lookup("coinage_peek", {"makercoin"}).out.find("makercoin"), std::string::npos);
  EXPECT_NE(lookup("collectible_peek", {"makerart", "1"}).out.find("makerart"), std::string::npos);
  EXPECT_NE(lookup("motion_peek", {key.hash}).out.find(key.hash), std::string::npos);
  // The vanity name now stands for node 1's address: a lookup by it resolves.
  const auto by_name = lookup("credit_peek_account", {"makerone.vekt"});
  EXPECT_EQ(by_name.code, 0) << by_name.out << by_name.err;
  EXPECT_NE(by_name.out.find("\"address\": \"" + node1 + "\""), std::string::npos) << by_name.out;

  // Batch 2: more of the token, a burn, the proposal's vote, a stored value,
  // a loan and a swap counter-signed by node 2.
  auto mint = made("coinage_mint_maker", issue_token());
  auto burn = made("destroy_maker", burn_token());
  auto vote = made("motion_ballot_maker", proposal_vote(key.hash));
  auto value = made("vault_write_maker", storage_value(storage.hash));
  auto loan = made("credit_seal_check", loan_check(made("credit_maker", loan_offer()).path));
  auto swap = made("trade_seal_check", swap_check(made("trade_maker", swap_offer()).path));
  relay_and_mine({{mint, 1}, {burn, 1}, {vote, 1}, {value, 1}, {loan, 1}, {swap, 2}});
  // The one eligible voter said yes: the proposal is approved.
  const auto approved = answer(1, "motion_peek", {key.hash});
  EXPECT_EQ(text_at(approved, {"state"}), "approved") << base::json::to_pretty(approved);
  EXPECT_EQ(number_at(approved, {"final_vote", "yes"}), 1u) << base::json::to_pretty(approved);
  EXPECT_EQ(number_at(approved, {"final_vote", "eligible_nodes"}), 1u) << base::json::to_pretty(approved);
  EXPECT_NE(lookup("credit_peek_digest", {loan.hash}).out.find(node2), std::string::npos);
  EXPECT_NE(lookup("vault_peek", {storage.hash, "makers", node1}).out.find("42"), std::string::npos);

  // Batch 3: the loan paid in full, the stored value erased, the approved
  // proposal's implementation voted on; then the borrower takes the
  // collateral back.
  auto repay = made("credit_repay_maker", loan_payment(loan.hash));
  auto erase = made("vault_erase_maker", storage_erase(storage.hash));
  auto activation = made("enable_ballot_maker", activation_vote(key.hash));
  relay_and_mine({{repay, 2}, {erase, 1}, {activation, 1}});
  // Its one vote finished it: the implementation is scheduled, at its location.
  const auto scheduled = answer(1, "motion_peek", {key.hash});
  const auto* implementations = member(scheduled, {"implementations"});
  ASSERT_TRUE(implementations && implementations->as_array() && implementations->as_array()->size() == 1)
      << base::json::to_pretty(scheduled);
  const auto& implementation = implementations->as_array()->front();
  EXPECT_EQ(text_at(implementation, {"state"}), "scheduled") << base::json::to_pretty(scheduled);
  EXPECT_TRUE(text_at(implementation, {"development_location"}).starts_with("https://example.org/makers"))
      << base::json::to_pretty(scheduled);
  auto claim = made("pledge_seize_maker", collateral_claim(loan.hash));
  relay_and_mine({{claim, 2}});
}

// A collateral claim may not be later than its block, and a pending one is
// judged for the block after the newest: validator 3, cut off while the
// miners went a block on, takes a claim signed after that block; after the
// join it saves that block (older than the claim) and keeps the claim, which
// a miner mines.
TEST_F(MakerTools, AClaimTakenByANodeABlockBehindIsKeptAndMined) {
  ASSERT_FALSE(start_funded(3, 220, false, 2).empty());
  ASSERT_TRUE(all_linked_within(3, 2 * test::devnet_limits::kPeerSetUp)) << diagnosis(3);
  relay_and_mine({{made("payment_maker", payment("vekt", "100", address_of(2))), 1}});
  auto loan = made("credit_seal_check", loan_check(made("credit_maker", loan_offer()).path));
  relay_and_mine({{loan, 1}});
  auto repay = made("credit_repay_maker", loan_payment(loan.hash));
  relay_and_mine({{repay, 2}});
  ASSERT_TRUE(mined_height(repay.hash, test::devnet_limits::more_blocks(1), 3)) << diagnosis(3);

  ASSERT_EQ(devnet({"cut", "3"}).code, 0);
  std::time_t seen = 0;  // when a block node 3 lacks was first seen on node 1
  ASSERT_TRUE(status_until(
      [&](const std::vector<test::DevnetNode>& lines) {
        seen = std::time(nullptr);
        return lines.size() == 3 && lines[0].height > lines[2].height;
      },
      test::devnet_limits::more_blocks(1)))
      << diagnosis(3);
  // Signed in a later second than that block's time (no later than it was seen).
  ASSERT_TRUE(eventually([&] { return std::time(nullptr) > seen; }, 2s));
  auto claim = made("pledge_seize_maker", collateral_claim(loan.hash));
  const auto taken = signed_tool(3, 2, "entry_relay", {claim.path.string()});
  ASSERT_EQ(taken.code, 0) << taken.out << taken.err;
  ASSERT_NE(taken.out.find(claim.hash), std::string::npos) << taken.out;
  ASSERT_EQ(devnet({"join"}).code, 0);

  EXPECT_TRUE(mined_height(claim.hash, test::devnet_limits::kPeerSetUp + test::devnet_limits::more_blocks(3)))
      << diagnosis(3);
  EXPECT_EQ(logs(3).find("dropped pending collateral_claim"), std::string::npos) << diagnosis(3);
}

}  // namespace
}  // namespace tarnwickfell
