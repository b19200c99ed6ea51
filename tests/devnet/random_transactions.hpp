// Randomised transactions of every kind from two funded wallets, many of them
// in conflict on purpose: one name claimed by both wallets, tokens and NFTs
// from one small pool of names, issues near the largest supply, burns beyond
// the supply, payments past a balance. Each is made by its maker on a
// terminal and relayed with entry_relay to the nodes a test picks; what every
// relay answered is kept for the failure text.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devnet/maker_devnet.hpp"

namespace tarnwickfell::test {

inline const std::string kContentId = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
// The largest number of whole coins an amount of the mempool may carry; two
// of them and one more coin still fit an amount, two more coins do not.
inline const std::string kHalfSupply = "92233720368";

inline std::vector<Exchange> operator+(std::vector<Exchange> a, const std::vector<Exchange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One made transaction: its kind, the wallet whose relay request carries it, the maker's run.
struct RandomTransaction {
  std::string what;
  int wallet = 1;
  MadeFile made;
};

// A relayed file a node took: its hash, its signature (what pending_peek_seal looks up), its kind,
// the file with the wallet that signed its relay, and the nodes that took it.
struct SentTransaction {
  std::string hash, signature, what;
  std::filesystem::path path{};
  int wallet = 1;
  std::vector<int> takers{};
};

// What the relays of a run did.
struct TransactionLog {
  std::vector<SentTransaction> accepted;
  std::vector<std::string> seen;  // what each relay answered
};

class TransactionDevnetFixture : public MakerDevnetFixture {
 protected:
  // A maker's run that must have written its file.
  MadeFile made(const std::string& what, MadeFile m) {
    EXPECT_FALSE(m.missed_prompt) << what << ": no prompt " << m.missed_prompt.value_or("") << "\n" << m.out;
    EXPECT_EQ(m.status, 0) << what << "\n" << m.out << "\nerr: " << m.err;
    EXPECT_FALSE(m.path.empty()) << what << "\n" << m.out;
    return m;
  }
  MadeFile vanity(const std::string& name, int wallet) {
    return made("alias_maker " + name, make("alias_maker", {name, "5"}, unlock(wallet), wallet));
  }
  MadeFile token(const std::string& ticker, const std::string& amount, int node = 1) {
    return made("coinage_maker " + ticker,
                make("coinage_maker", {},
                     std::vector<Exchange>{{"Please enter the ticker / token name you wish to create.", ticker},
                                           {"Please enter the amount of coins or tokens to create:", amount},
                                           {"Should this token have a hard cap?", "0"},
                                           {"Please enter the amount for the fee:", "500"}} +
                         unlock(1),
                     1, node));
  }
  MadeFile issue(const std::string& ticker, const std::string& amount, int node = 1) {
    return made("coinage_mint_maker " + amount,
                make("coinage_mint_maker", {},
                     std::vector<Exchange>{
                         {"Please enter the ticker / token name you wish to issue more of: ", ticker},
                         {"Please enter the amount of additional tokens to issue: ", amount},
                         {"Please enter the amount for the fee:", "100"}} +
                         unlock(1),
                     1, node));
  }
  MadeFile series(const std::string& name, std::uint32_t count, int node = 1) {
    return made("collectible_maker collection " + name,
                make("collectible_maker", {},
                     std::vector<Exchange>{{"Are you creating a 1/1 or a collection? ", "collection"},
                                           {"Please enter the name for your NFT.", name},
                                           {"Enter your IPFS CID for your NFT.", kContentId},
                                           {"Please enter the number of items in your collection", std::to_string(count)},
                                           {"Enter your nft description", "A numbered collection"},
                                           {"Please enter the amount for the fee:", "1"}} +
                         unlock(1),
                     1, node));
  }
  MadeFile nft(const std::string& name, int node = 1) {
    return made("collectible_maker " + name,
                make("collectible_maker", {},
                     std::vector<Exchange>{{"Are you creating a 1/1 or a collection? ", "1/1"},
                                           {"Ownership type (indivisible/fractional, default indivisible): ", ""},
                                           {"Please enter the name for your NFT.", name},
                                           {"Enter your IPFS CID for your NFT.", kContentId},
                                           {"Please enter the number of items in your collection", "1"},
                                           {"Enter your nft description", "One of a kind"},
                                           {"Please enter the amount for the fee:", "1"}} +
                         unlock(1),
                     1, node));
  }

  // One transaction of a kind picked with `rng`, from wallet 1 or 2 (payments
  // go to the other wallet's address `to`), its maker run against node
  // `node`. Token, NFT, issue and burn files are signed by wallet 1.
  RandomTransaction random_transaction(std::mt19937_64& rng, const std::string& address1,
                                       const std::string& address2, int node = 1) {
    static const std::vector<std::string> names = {"hammer", "anvil", "tongs"};
    static const std::vector<std::string> assets = {"ore", "ingot", "slag"};
    static const std::vector<std::string> supplies = {"1000", kHalfSupply};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    RandomTransaction t;
    t.wallet = 1 + static_cast<int>(pick(2));
    switch (pick(6)) {
      case 0:
        t.what = "payment";
        t.made = make("payment_maker",
                      {"vekt", std::to_string(1 + pick(60)), t.wallet == 1 ? address2 : address1, "1", "0"}, {},
                      t.wallet, node);
        break;
      case 1:
        t.what = "vanity";
        t.made = make("alias_maker", {names[pick(names.size())], "5"}, unlock(t.wallet), t.wallet, node);
        break;
      case 2:
        t.what = "token";
        t.made = token(assets[pick(assets.size())], supplies[pick(supplies.size())], node);
        break;
      case 3:
        t.what = "nft";
        t.made = nft(assets[pick(assets.size())], node);
        break;
      case 4:
        t.what = "issue";
        t.made = issue(assets[pick(assets.size())], supplies[pick(supplies.size())], node);
        break;
      default:
        t.what = "burn";
        t.made = make("destroy_maker", {},
                      std::vector<Exchange>{
                          {"Please enter the token or NFT name you wish to burn: ", assets[pick(assets.size())]},
                          {"Please enter the NFT series number to burn", "0"},
                          {"Please enter the burn amount:", pick(2) ? "10" : "5000"},
                          {"Please enter the amount for the fee:", "1"}} +
                          unlock(1),
                      1, node);
        break;
    }
    return t;
  }

  // Whether the balance files of the first `nodes` nodes are equal, read
  // while every node stands on one tip (a block that reaches some nodes
  // during the read spoils it; the read is then done again, a few times).
  bool balance_files_agree(std::size_t nodes) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto before = status();
      std::vector<std::map<std::string, std::string>> files;
      for (std::size_t k = 1; k <= nodes; ++k) files.push_back(data_files(static_cast<int>(k), "balances"));
      const auto after = status();
      // Each node's tip the same before and after the read, not only the first's:
      // a node that took the tip's block during the read holds files of two tips.
      bool still = before.size() == nodes && after.size() == nodes;
      for (std::size_t i = 0; still && i < nodes; ++i)
        still = before[i].tip == after[i].tip && after[i].tip == after[0].tip;
      if (still) {
        for (const auto& f : files)
          if (f != files.front()) return false;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return false;
  }

  // Relays `t` to each of `nodes` in turn, signing with its wallet; each
  // answer is an acceptance or an error text. True when a node took it (it
  // is then kept in the log's accepted files).
  bool relay(const RandomTransaction& t, const std::vector<int>& nodes, TransactionLog& log) {
    std::vector<int> takers;
    for (int node : nodes) {
      const auto r = signed_tool(node, t.wallet, "entry_relay", {t.made.path.string()});
      log.seen.push_back(t.what + " to node" + std::to_string(node) + ": " + r.out);
      EXPECT_TRUE(r.code == 0 || (r.code == 1 && r.out.starts_with("error: "))) << log.seen.back() << r.err;
      if (r.code == 0 && r.out.find(t.made.hash) != std::string::npos) takers.push_back(node);
    }
    const bool taken = !takers.empty();
    const auto* signature = t.made.file.find("signature");
    if (taken && signature && signature->as_string())
      log.accepted.push_back({t.made.hash, *signature->as_string(), t.what, t.made.path, t.wallet, takers});
    return taken;
  }
};

}  // namespace tarnwickfell::test
