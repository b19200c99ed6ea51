// Transactions the block save could never apply, sent as a user sends them
// (a maker's file relayed with entry_relay) on a funded three-node devnet
// where every node mines: a vanity name another wallet holds (or has a claim
// of pending), issues of a token past the largest supply, a token and an NFT
// of one name. Each is refused at once with its text, the claimer's wallet
// file keeps no refused name, and the chain goes on with one tip everywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devnet/maker_devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
using test::Exchange;

const std::string kContentId = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
// The largest number of whole coins an amount of the mempool may carry; two
// of them and one more coin still fit an amount, two more coins do not.
const std::string kHalfSupply = "92233720368";

std::vector<Exchange> operator+(std::vector<Exchange> a, const std::vector<Exchange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Unminable : public test::MakerDevnetFixture {
 protected:
  test::MadeFile made(const std::string& what, test::MadeFile m) {
    EXPECT_FALSE(m.missed_prompt) << what << ": no prompt " << m.missed_prompt.value_or("") << "\n" << m.out;
    EXPECT_EQ(m.status, 0) << what << "\n" << m.out << "\nerr: " << m.err;
    EXPECT_FALSE(m.path.empty()) << what << "\n" << m.out;
    return m;
  }
  test::MadeFile vanity(const std::string& name, int wallet) {
    return made("alias_maker " + name, make("alias_maker", {name, "5"}, unlock(wallet), wallet));
  }
  test::MadeFile token(const std::string& ticker, const std::string& amount) {
    return made("coinage_maker " + ticker,
                make("coinage_maker", {},
                     std::vector<Exchange>{{"Please enter the ticker / token name you wish to create.", ticker},
                                           {"Please enter the amount of coins or tokens to create:", amount},
                                           {"Should this token have a hard cap?", "0"},
                                           {"Please enter the amount for the fee:", "500"}} +
                         unlock(1)));
  }
  test::MadeFile issue(const std::string& ticker, const std::string& amount) {
    return made("coinage_mint_maker " + amount,
                make("coinage_mint_maker", {},
                     std::vector<Exchange>{
                         {"Please enter the ticker / token name you wish to issue more of: ", ticker},
                         {"Please enter the amount of additional tokens to issue: ", amount},
                         {"Please enter the amount for the fee:", "100"}} +
                         unlock(1)));
  }
  test::MadeFile nft(const std::string& name) {
    return made("collectible_maker " + name,
                make("collectible_maker", {},
                     std::vector<Exchange>{{"Are you creating a 1/1 or a collection? ", "1/1"},
                                           {"Ownership type (indivisible/fractional, default indivisible): ", ""},
                                           {"Please enter the name for your NFT.", name},
                                           {"Enter your IPFS CID for your NFT.", kContentId},
                                           {"Please enter the number of items in your collection", "1"},
                                           {"Enter your nft description", "One of a kind"},
                                           {"Please enter the amount for the fee:", "1"}} +
                         unlock(1)));
  }
  // Relayed and accepted.
  void accepted(const test::MadeFile& m, int by = 1) {
    const auto r = relay_file(m.path, by);
    EXPECT_EQ(r.code, 0) << m.path << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(m.hash), std::string::npos) << r.out;
  }
  // Relayed and refused with `text`, which reaches the user.
  void refused(const std::string& what, const test::MadeFile& m, const std::string& text, int by = 1) {
    const auto r = relay_file(m.path, by);
    EXPECT_EQ(r.code, 1) << what << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("error: ")) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << what << "\n" << r.out << r.err;
  }
};

TEST_F(Unminable, RefusedAtSubmissionWhileTheChainGoesOnWithOneTip) {
  const std::string node1 = start_funded(3);
  ASSERT_FALSE(node1.empty());
  const std::string node2 = address_of(2);

  // Node 2 is paid; node 1 takes the name "hammer", creates a token of half
  // the largest supply and an NFT.
  auto pay = made("payment_maker", make("payment_maker", {"vekt", "100", node2, "1", "0"}, {}));
  auto hammer = vanity("hammer", 1);
  auto big = token("bigcoin", kHalfSupply);
  auto forge = nft("forge");
  for (const auto* m : {&pay, &hammer, &big, &forge}) accepted(*m);
  for (const auto* m : {&pay, &hammer, &big, &forge}) ASSERT_TRUE(mined_within(m->hash, 300s)) << m->path;

  const std::string wallet2_before = test::read_file(wallet_file(2));
  // Node 2's claim of the held name; node 1's claim of "anvil" pending (or
  // just mined), then node 2's claim of it.
  refused("a held name", vanity("HAMMER", 2), "Vanity Address is already owned by another wallet.", 2);
  auto anvil = vanity("anvil", 1);
  accepted(anvil);
  refused("a name claimed by another wallet", vanity("anvil", 2), "Vanity Address is already owned by another wallet.",
          2);
  EXPECT_EQ(test::read_file(wallet_file(2)), wallet2_before) << "a refused name was written into the wallet file";

  // One name for one asset, token or NFT.
  refused("an NFT named like a token", nft("bigcoin"), "NFT name is already the ticker of a token.");
  refused("a token named like an NFT", token("forge", "10"), "Ticker is already the name of an NFT/RWA.");

  // Issues sent together: the chain's supply, the pending issues and this
  // one must stay an amount.
  auto second_half = issue("bigcoin", kHalfSupply);
  auto one_more = issue("bigcoin", "1");
  auto two_more = issue("bigcoin", "2");
  accepted(second_half);
  accepted(one_more);
  refused("an issue past the largest supply", two_more,
          "Token supply would exceed the largest possible supply of 18446744073709551615 units.");

  // The accepted ones are mined, blocks keep coming, and every node agrees.
  std::uint32_t last = 0;
  for (const auto* m : {&anvil, &second_half, &one_more}) {
    auto at = mined_height(m->hash, 300s);
    ASSERT_TRUE(at) << m->path;
    last = std::max(last, *at);
  }
  EXPECT_TRUE(agree_at_least(3, last + 2, 300s)) << "the chain stopped after block " << last;
}

}  // namespace
}  // namespace tarnwickfell
