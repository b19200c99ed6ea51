// A saved chain with an undo context over it: recording fakes of the node
// state and the mempool restore, a chain of two prepared blocks that create
// what the later kinds use, and a dump of the state for exact comparisons.
#pragma once
#include <gtest/gtest.h>

#include "chain/wallet_registry.hpp"
#include "rollback/undo_block.hpp"
#include "store/chain_height.hpp"
#include "store/save_fixture.hpp"

namespace tarnwickfell::rollback::testing {

using namespace store::save_test;
using store::Bytes;
using store::ByteView;

inline constexpr std::uint64_t kReward = 41'666'666'666;
inline constexpr std::uint32_t kT0 = 1'700'000'000;
// Already padded with spaces by hand: create_nft copies the name as given, while it pads the item
// link and the description itself.
inline const std::string kNftName = "ARTS           ";
inline const std::string kVanity = "aliceaaaaaaaaaaaaaaa.vekt";

// Counts and records the calls an undo makes on the node, so a test can check how often and for
// which miners each one ran.
struct FakeNode final : UndoNode {
  std::vector<std::string> decremented;
  int rebuilds = 0;
  int resets = 0;
  // While set, every rebuild is still counted and then fails with this text; it stays in force
  // until the test resets it, so a retry fails too.
  std::optional<std::string> fail_rebuild;
  void decrement_mined_count(std::string_view miner) override { decremented.emplace_back(miner); }
  Result<void> rebuild_chain_state_cache() override {
    ++rebuilds;
    if (fail_rebuild) return std::unexpected(*fail_rebuild);
    return {};
  }
  void reset_torrent_statuses() override { ++resets; }
};

struct RecordingMempool final : UndoMempool {
  std::vector<chain::BlockTransaction> restored;
  void restore(const chain::BlockTransaction& tx) override { restored.push_back(tx); }
};

// Stands in for fetching replacement blocks: `brings` may save blocks into the chain or return an
// error, and its result is handed back unchanged.
struct RecordingFetch final : ReplacementFetch {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  // What the replacement brings (saves); none: nothing.
  std::function<Result<void>(std::uint32_t, std::uint32_t)> brings;
  Result<void> save_blocks(std::uint32_t from, std::uint32_t upper) override {
    // Recorded before `brings` runs, so a fetch that fails still leaves its range here.
    calls.emplace_back(from, upper);
    if (brings) return brings(from, upper);
    return {};
  }
};

inline std::string hash_of(const chain::BlockTransaction& tx) { return chain::transaction_hash(tx); }

// Block 1's transactions: a token, an NFT series of three items, a storage
// key with one value, a loan contract whose carried txid differs from its
// hash, and a proposal key.
struct Prepared {
  chain::StorageKeyTransaction storage_key;
  chain::LoanContractTransaction contract;
  chain::ProposalKeyTransaction proposal;
  // Hashes are worked out from the stored transactions on each call, so they mean something only
  // once prepare() has filled these fields.
  std::string storage_tree() const { return hash_of(storage_key); }
  // The computed hash, not the 64 'a' characters the contract carries as its txid; a lookup by the
  // carried id is a different key.
  std::string contract_hash() const { return hash_of(contract); }
  std::string proposal_hash() const { return hash_of(proposal); }
};

// Brings a field to its fixed width. It also cuts: "VEKT" at 21 gains 17 spaces, but text longer
// than n silently loses its tail.
inline std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

inline chain::CreateNftTransaction create_nft(const std::string& name, std::uint8_t series, std::uint32_t count) {
  chain::CreateNftTransaction tx;
  tx.time = kT0 + 3;
  tx.creator = kAlice;
  tx.series = series;
  tx.ownership_type = 1;
  tx.nft_name = name;
  tx.item_ipfs = padded("ipfs://item", 100);
  tx.count = count;
  tx.desc = padded("a series of pictures", 100);
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x81);
  return tx;
}

inline chain::StorageKeyTransaction storage_key_tx() {
  chain::StorageKeyTransaction tx;
  tx.time = kT0 + 4;
  tx.address = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x82);
  return tx;
}

// `tree` is the hash of the storage key transaction, as storage_tree() gives it. `sig` is a
// parameter so that several values in one test can be signed differently.
inline chain::StorageU64Transaction storage_u64(const std::string& tree, const std::string& key, std::uint64_t value,
                                                std::uint8_t sig) {
  chain::StorageU64Transaction tx;
  tx.txtype = 105;
  tx.time = kT0 + 5;
  tx.storagekey = tree;
  tx.key = padded(key, chain::kStorageFieldKeySize);
  tx.value = value;
  tx.address = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(sig);
  return tx;
}

// Time and signature are fixed here, so two calls with the same arguments build identical
// transactions; vary the key or value to get distinct ones.
inline chain::StorageStringTransaction storage_string(const std::string& tree, const std::string& key,
                                                      const std::string& value) {
  chain::StorageStringTransaction tx;
  tx.txtype = 107;
  tx.time = kT0 + 6;
  tx.storagekey = tree;
  tx.key = padded(key, chain::kStorageFieldKeySize);
  tx.value = padded(value, chain::kStorageStringChunkSize);
  tx.address = kAlice;
  tx.previous = std::string(64, '0');
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x84);
  return tx;
}

inline chain::DeleteKeyTransaction delete_key(const std::string& tree, const std::string& key) {
  chain::DeleteKeyTransaction tx;
  tx.time = kT0 + 7;
  tx.storagekey = tree;
  tx.key = padded(key, chain::kStorageFieldKeySize);
  tx.address = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x85);
  return tx;
}

// `t` shifts both the time and the two signature bytes: t = 1 gives kT0 + 1, 0x91 and 0xA1. Keep t
// below 16, or the first signature's bytes run into the range of the second's (t = 16 gives 0xA0,
// the second's at t = 0).
inline chain::LoanContractTransaction loan_contract(std::uint32_t t) {
  chain::LoanContractTransaction tx;
  tx.timestamp = kT0 + t;
  tx.loan_coin = kToken;
  tx.loan_amount = 1'000;
  tx.lender = kAlice;
  tx.collateral = padded("VEKT", 21);
  tx.collateral_amount = 500'000'000;
  tx.borrower = kBob;
  tx.payment_period = "d";
  tx.payment_number = 3;
  tx.payment_amount = 400;
  tx.grace_period = 2;
  tx.max_late_value = 10;
  tx.txfee = 1'000'000;
  tx.txid = std::string(64, 'a');  // carried id: not the contract's hash
  tx.signature1 = signature_hex(static_cast<std::uint8_t>(0x90 + t));
  tx.signature2 = signature_hex(static_cast<std::uint8_t>(0xA0 + t));
  return tx;
}

inline chain::ProposalKeyTransaction proposal_key_tx() {
  chain::ProposalKeyTransaction tx;
  tx.time = kT0 + 8;
  tx.proposal_hash = std::string(64, 'b');
  tx.address = kAlice;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x86);
  return tx;
}

// Everything the undo must give back exactly: the save fixture's dump less
// the save sequence (a counter every save and undo raises) and the snapshot
// key, with trees that hold no entry left out (an absent tree reads as empty).
inline ChainSnapshot comparable(ChainSnapshot s) {
  // operator[] adds this tree if the dump has none; the sweep of empty trees below takes it out
  // again.
  auto& defaults = s.trees[""];
  std::erase_if(defaults, [](const store::Entry& e) {
    std::string key(e.key.begin(), e.key.end());
    return key == "save_sequence" || key == "snapshot";
  });
  // Runs after the two keys are dropped, so a default tree that held nothing else goes too.
  // `defaults` may dangle from here on.
  std::erase_if(s.trees, [](const auto& t) { return t.second.empty(); });
  // Names are raw bytes but the trees are keyed by lowercase hex, hence the conversion. This must
  // follow the sweep above, which decides which names are still held.
  std::erase_if(s.tree_names, [&](const Bytes& name) { return !s.trees.contains(base::hex_lower(name)); });
  return s;
}

// Call prepare() first, then save blocks built by next_block() and take them back with undo().
// `ctx` points at the sibling members, so they are declared before it and the object must stay
// where it was built.
struct UndoChain {
  Chain c;
  FakeNode node;
  RecordingMempool restored;
  RecordingFetch fetch;
  UndoContext ctx;
  Prepared prepared;

  UndoChain()
      : ctx{.db = c.db,
            .blocks = c.ctx.blocks,
            .balance_root = c.ctx.balance_root,
            .torrent_folder = c.ctx.torrent_folder,
            .rewards = &c.window,
            .save_lock = &c.save_lock,
            .node = &node,
            .mempool = &restored,
            .fetch = &fetch,
            .step_hook = {}} {}

  void register_wallet(const std::string& address, std::uint8_t seed) {
    auto tree = c.db.open_tree(std::string_view(chain::kWalletRegistryTree));
    ASSERT_TRUE(tree);
    // The address must parse, as the result is dereferenced unchecked. The stored value is 897
    // bytes, each equal to `seed`, so the wallets can be told apart.
    ASSERT_TRUE(tree->insert(*chain::parse_short_address(address), Bytes(897, seed)));
  }

  // Genesis, seeded balances, registered wallets, and block 1.
  void prepare() {
    // Genesis is saved in Starting mode and everything after it in Normal. A failed ASSERT leaves
    // only this function, so the calling test runs on unless it checks for fatal failures.
    c.peers.mode = store::NodeMode::Starting;
    ASSERT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    // Credited straight to the balance sheet, with no transaction behind it that undoing a block
    // could reverse.
    ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 100'000'000'000, kVekt, store::kAddition));
    ASSERT_TRUE(c.balances().update_balance_sheet(kBob, 50'000'000'000, kVekt, store::kAddition));
    register_wallet(kAlice, 0x31);
    register_wallet(kBob, 0x51);
    // Kept before the block is built, because storage_tree() hashes this very transaction to name
    // the tree that the "alpha" value goes into.
    prepared.storage_key = storage_key_tx();
    prepared.contract = loan_contract(1);
    prepared.proposal = proposal_key_tx();
    auto b1 = c.block({rewards(kReward, kT0 + 15), create_token(kAlice, 1'000'000, 100'000'000),
                       create_nft(kNftName, 1, 3), prepared.storage_key,
                       storage_u64(prepared.storage_tree(), "alpha", 7, 0x83), prepared.contract, prepared.proposal},
                      kT0 + 15);
    auto saved = c.save(b1, true);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Builds the block without saving it, with the rewards put in front of `txs`. With two headers
  // (genesis and block 1) the time is kT0 + 30; a nonzero `offset` gives a block at the same
  // position a different time.
  chain::BlockRecord next_block(std::vector<chain::BlockTransaction> txs, std::uint32_t offset = 0) {
    const std::uint32_t t = kT0 + 15 * static_cast<std::uint32_t>(c.headers.size()) + offset;
    txs.insert(txs.begin(), rewards(kReward, t));
    return c.block(std::move(txs), t);
  }

  Result<void> undo(std::uint32_t rollback_height, std::uint32_t replay_ceiling = 0) {
    auto r = undo_block(ctx, rollback_height, replay_ceiling);
    auto height = store::get_block_height(c.db);
    // Trims the fixture's headers to the stored height, even after a failed undo, so next_block()
    // builds on the real tip: height 1 with three headers leaves two. The min keeps resize from
    // adding blank headers.
    if (height) c.headers.resize(std::min<std::size_t>(c.headers.size(), *height + 1));
    return r;
  }
};

}  // namespace tarnwickfell::rollback::testing
