// Chains of real saved blocks holding assets, for the lookup tests of the
// node and of the tools: an NFT series with a transfer, a loan against one of
// its items with one payment, a storage key with values; and the
// storage lookup's services (a recording payment submitter).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "chain/address.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/storage_kinds.hpp"
#include "rpc/server_fixture.hpp"
#include "rpc/storage_lookups.hpp"

namespace tarnwickfell::rpc::testing {

using store::save_test::Chain;
using store::save_test::genesis_tx;
using store::save_test::kAlice;
using store::save_test::kBob;
using store::save_test::kVekt;
using store::save_test::loan_payment;
using store::save_test::rewards;
using store::save_test::signature_hex;
using store::save_test::transfer;

inline constexpr std::uint32_t kChainT0 = 1'700'000'000;

// The txid key whose location names this block and record ("height:index").
inline base::Bytes txid_at(const Chain& c, std::string_view location) {
  base::Bytes found;
  auto tree = c.db.tree_for_reading(base::as_bytes(std::string_view("txid")));
  (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
    if (base::as_chars(v) == location) found.assign(k.begin(), k.end());
    return true;
  });
  return found;
}

chain::CreateNftTransaction art_series() {
  chain::CreateNftTransaction tx;
  tx.time = kChainT0 + 20;
  tx.creator = kAlice;
  tx.series = 1;
  tx.ownership_type = 1;
  tx.nft_name = std::string("ART").append(12, ' ');
  tx.item_ipfs = std::string(100, 'q');
  tx.count = 2;
  tx.desc = std::string(100, ' ');
  tx.txfee = 0;
  tx.signature = signature_hex(0x34);
  return tx;
}

// Bob lends 10 VEKT to Alice against ART_2, two monthly payments of 6 VEKT.
chain::LoanContractTransaction art_loan() {
  chain::LoanContractTransaction tx;
  tx.timestamp = kChainT0 + 25;
  tx.loan_coin = kVekt;
  tx.loan_amount = 1'000'000'000;
  tx.lender = kBob;
  tx.collateral = std::string("ART_2").append(16, ' ');
  tx.collateral_amount = 100'000'000;
  tx.borrower = kAlice;
  tx.payment_period = "m";
  tx.payment_number = 2;
  tx.payment_amount = 600'000'000;
  tx.grace_period = 1;
  tx.max_late_value = 50'000'000;
  tx.txfee = 1'000'000;
  tx.txid = std::string(64, 'e');
  tx.signature1 = signature_hex(0x41);
  tx.signature2 = signature_hex(0x42);
  return tx;
}

// Genesis; block 1: Alice's NFT series ART (items 1 and 2); block 2: ART_1
// to Bob and Bob's loan against ART_2; block 3: one payment of Alice.
struct NftLoanChain {
  explicit NftLoanChain(Chain& c) : c(c) {
    c.peers.mode = store::NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kChainT0), false));
    c.peers.mode = store::NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    EXPECT_TRUE(c.balances().update_balance_sheet(kBob, 10'000'000'000, kVekt, store::kAddition));
    auto r1 = c.save(c.block({rewards(0, kChainT0 + 15), art_series()}, kChainT0 + 15), false);
    EXPECT_TRUE(r1) << r1.error();
    auto r2 = c.save(c.block({rewards(0, kChainT0 + 30), give, art_loan()}, kChainT0 + 30), false);
    EXPECT_TRUE(r2) << r2.error();
    contract_hex = base::hex_lower(testing::txid_at(c, "2:3"));
    payment = loan_payment(kAlice, contract_hex, 600'000'000, kChainT0 + 40);
    auto r3 = c.save(c.block({rewards(0, kChainT0 + 45), payment}, kChainT0 + 45), false);
    EXPECT_TRUE(r3) << r3.error();
  }
  Bytes txid_at(std::string_view location) const { return rpc::testing::txid_at(c, location); }

  Chain& c;
  chain::TransferTransaction give = [] {
    auto tx = transfer(kAlice, kBob, 100'000'000, 1'000'000, std::string("ART").append(12, ' '), 6);
    tx.nft_series = 1;
    return tx;
  }();
  std::string contract_hex;
  chain::ContractPaymentTransaction payment;
};

struct RecordingSubmitter final : PaymentSubmitter {
  std::string answer = "successful_broadcast: true";
  std::vector<base::Bytes> submitted;
  std::string submit(std::uint8_t kind, base::ByteView body) override {
    base::Bytes b{kind};
    b.insert(b.end(), body.begin(), body.end());
    submitted.push_back(std::move(b));
    return answer;
  }
};

template <class V>
chain::StorageValueTransaction<V> stored_value(const std::string& storage_hex, std::string_view key, V value,
                                               std::uint8_t sig) {
  chain::StorageValueTransaction<V> tx;
  tx.txtype = chain::StorageValueKind<V>::code;
  tx.time = kChainT0 + 20;
  tx.storagekey = storage_hex;
  tx.key = std::string(key).append(50 - key.size(), ' ');
  tx.value = value;
  tx.address = kAlice;
  tx.txfee = 1'000;
  tx.signature = signature_hex(sig);
  return tx;
}

// Saves a block at `t` holding its rewards and `tx`; the txid of `tx`.
inline base::Bytes save_with_rewards(Chain& c, const chain::BlockTransaction& tx, std::uint32_t t) {
  auto saved = c.save(c.block({rewards(0, t), tx}, t), false);
  EXPECT_TRUE(saved) << saved.error();
  return txid_at(c, std::to_string(c.headers.size() - 1) + ":2");
}

// Alice's storage key in a block at `t` and its values "level" (u8 7) and
// "big" (u128) in the next block, at t + 15: the storage key's id.
inline base::Bytes save_storage_blocks(Chain& c, std::uint32_t t) {
  chain::StorageKeyTransaction key;
  key.time = t - 5;
  key.address = kAlice;
  key.txfee = 1'000;
  key.signature = signature_hex(0x21);
  const base::Bytes storage_key = save_with_rewards(c, key, t);
  const std::string hex = base::hex_lower(storage_key);
  auto r2 = c.save(c.block({rewards(0, t + 15), stored_value<std::uint8_t>(hex, "level", 7, 0x22),
                            stored_value<base::u128>(hex, "big", (base::u128(1) << 100) + 5, 0x23)},
                           t + 15),
                   false);
  EXPECT_TRUE(r2) << r2.error();
  return storage_key;
}

// Alice's proposal in a block at `t` and, in the next block at t + 15, Bob's
// vote against it and hers for it (which decides it). Alice is the one
// network member old and busy enough to vote (in the save's network and, once
// the caller passes `c.peers` to the server, the proposal view's), so Bob's
// vote is not counted. Returns the proposal's key.
inline base::Bytes save_proposal_blocks(Chain& c, std::uint32_t t) {
  c.peers.nodes = {store::NetworkNodeEntry{kAlice, "198.18.0.30", 0, 0, 200}};
  chain::ProposalKeyTransaction proposal;
  proposal.time = t - 5;
  proposal.proposal_hash = std::string(64, 'd');
  proposal.address = kAlice;
  proposal.txfee = 1'000;
  proposal.signature = signature_hex(0x61);
  const base::Bytes key = save_with_rewards(c, proposal, t);
  auto vote = [&](const std::string& voter, std::uint8_t yes, std::uint8_t sig) {
    chain::ProposalVoteTransaction v;
    v.time = t + 10;
    v.proposal_key = base::hex_lower(key);
    v.address = voter;
    v.vote = yes;
    v.txfee = 1'000;
    v.signature = signature_hex(sig);
    return v;
  };
  auto r2 = c.save(c.block({rewards(0, t + 15), vote(kBob, 0, 0x63), vote(kAlice, 1, 0x62)}, t + 15), false);
  EXPECT_TRUE(r2) << r2.error();
  return key;
}

// The storage lookup's services of a node whose wallet is node_key():
// 10 units a byte, payments recorded and accepted.
struct StorageNode {
  explicit StorageNode(TestServer& server) {
    services.node_wallet_address = wallet;
    services.node_wallet_public_hex = base::hex_lower(node_key().public_key);
    services.fee_per_byte = 10;
    services.submitter = &submitter;
    services.owner_passes = &passes;
    server.ctx.storage = &services;
  }
  std::string wallet = *chain::format_short_address(
      base::ByteView(chain::short_address_from_public_key(node_key().public_key)->data(), 22));
  RecordingSubmitter submitter;
  OwnerPassLedger passes;
  StorageLookupServices services;
};

}  // namespace tarnwickfell::rpc::testing
