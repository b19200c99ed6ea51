// A chain folder set (database, blocks, balances, torrents) with recording
// fakes of the peer network, torrents, rollback and mempool, and builders of
// blocks with real transactions, for the block-save tests.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain/block.hpp"
#include "store/save_block.hpp"
#include "support/chain_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store::save_test {

// Builds blocks from real transaction types and runs them through save_block against a real Store
// and real folders in a temporary directory, while the save's other partners are in-memory fakes.
// Chain owns all of them and wires their addresses into one SaveContext, so a test scripts a fake,
// saves, and then reads back what the fake recorded. Blocks link to the last header that
// Chain::save accepted, so a parent must be saved before its child is built. snapshot() captures
// the folders and store trees, so a test can compare the state before and after a save.
inline const std::string kMiner = test::address_text(0x10);
inline const std::string kAlice = test::address_text(0x30);
inline const std::string kBob = test::address_text(0x50);
// The trailing spaces belong to the text: four letters and eleven spaces make 15 characters, the
// same width series() gives to nft_name.
inline const std::string kVekt = "VEKT           ";
inline const std::string kToken = "TOKA           ";

// The text depends on `fill` alone and not on the transaction, so records built with the same fill
// share a signature. That matters wherever FakeMempool marks rows by signature text.
inline std::string signature_hex(std::uint8_t fill) { return base::hex_lower(test::signature_bytes(fill)); }
inline std::string proof_hex() { return base::hex_lower(Bytes(chain::kMinerProofSize, 0x42)); }

struct FakePeers final : SavePeerNetwork {
  NodeMode mode = NodeMode::Normal;
  bool mining = true;
  std::vector<NetworkNodeEntry> nodes;
  std::vector<std::uint32_t> cached_heights;
  std::vector<std::string> mined_counts;
  std::vector<std::uint32_t> pruned_status;
  NodeMode node_mode() override { return mode; }
  bool mining_running() override { return mining; }
  // Both lookups miss even after chain_state_store, which keeps just the height. cached_heights
  // therefore shows that a store call was made, not that a later lookup could find the record.
  std::optional<std::string> chain_state_cached_value(std::uint32_t) override { return std::nullopt; }
  std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t) override { return std::nullopt; }
  void chain_state_store(const chain::VrfBlock&, std::string_view, std::uint32_t h) override {
    cached_heights.push_back(h);
  }
  std::optional<DifficultyAnchor> block_time_averages() override { return std::nullopt; }
  void increment_mined_count(std::string_view miner) override { mined_counts.emplace_back(miner); }
  void prune_torrent_status(std::uint32_t h) override { pruned_status.push_back(h); }
  std::vector<NetworkNodeEntry> list_network_nodes() override { return nodes; }
};

// Writes "<height>.torrent" into the torrent folder like the real builder.
struct FakeTorrents final : SaveTorrents {
  // Chain's constructor sets this. Left empty, the files would land in the working directory.
  std::filesystem::path folder;
  std::vector<std::uint32_t> announced;
  std::optional<std::string> fail_with;
  Result<chain::Torrent> create_torrent_metadata(const std::filesystem::path&, std::string_view, std::string_view hash,
                                                 std::string_view, std::uint64_t, std::uint32_t height,
                                                 std::uint32_t) override {
    // A scripted failure returns before the file is opened, so it leaves no torrent behind.
    if (fail_with) return std::unexpected(*fail_with);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the call returns. Height 7 gives "7.torrent" holding the hash text, and a second call
    // for height 7 replaces it.
    std::ofstream(folder / (std::to_string(height) + ".torrent")) << hash;
    chain::Torrent t;
    t.info.block_hash = std::string(hash);
    return t;
  }
  void announce_torrent(const chain::Torrent&, std::uint32_t height) override { announced.push_back(height); }
  void prune_cached_torrents(std::uint32_t) override {}
  void prune_staged_torrents(std::uint32_t) override {}
};

struct FakeRollback final : SaveRollback {
  std::vector<std::uint32_t> snapshots;
  void snapshot_check(std::uint32_t h) override { snapshots.push_back(h); }
};

// Pending rows in memory; marks are kept per row id.
struct FakeMempool final : SaveMempool {
  // Marking a row leaves it in this list. Selection filters by `marked` instead, so unmarking is
  // enough to make a row selectable again.
  std::vector<SelectedRecord> pending;
  std::map<std::int64_t, std::uint32_t> marked;  // id -> height
  std::set<std::string> marked_signatures;  // of pending rows (empty texts name none)
  std::set<std::string> marked_txids;       // of pending rows, by their hash
  std::vector<std::string> balance_failures;
  std::optional<std::string> fail_mark;
  Result<std::vector<SelectedRecord>> select_mempool_transactions(std::int64_t limit) override {
    std::vector<SelectedRecord> out;
    // Rows come out in list order and marked ones do not count towards the limit: ids 1, 2, 3 with
    // 2 marked and a limit of 2 give 1 and 3. A limit of zero or less gives none.
    for (const auto& r : pending)
      if (!marked.contains(r.id) && std::ssize(out) < limit) out.push_back(r);
    return out;
  }
  Result<void> mark_rows_processed_by_id(const std::vector<SelectedRecord>& s, std::uint32_t h) override {
    // One script fails all three ways of marking, each before it changes anything. The unmark
    // calls ignore it, so undoing still works while marking is set to fail.
    if (fail_mark) return std::unexpected(*fail_mark);
    for (const auto& r : s) marked[r.id] = h;
    return {};
  }
  Result<void> unmark_rows_processed_by_id(const std::vector<SelectedRecord>& s) override {
    for (const auto& r : s) marked.erase(r.id);
    return {};
  }
  Result<void> mark_rows_processed_by_signature(std::uint32_t, std::span<const std::string> sigs) override {
    if (fail_mark) return std::unexpected(*fail_mark);
    for (const auto& sig : sigs)
      if (!sig.empty()) marked_signatures.insert(sig);
    return {};
  }
  Result<void> mark_pending_rows_processed_by_txid(std::uint32_t, std::span<const std::string> txids) override {
    if (fail_mark) return std::unexpected(*fail_mark);
    // The unmark calls do not take these back, so after an undone save the set still shows which
    // hashes were asked for.
    marked_txids.insert(txids.begin(), txids.end());
    return {};
  }
  Result<void> unmark_rows_processed_by_signature(std::span<const std::string> sigs) override {
    for (const auto& sig : sigs) marked_signatures.erase(sig);
    return {};
  }
  void remove_rows_after_balance_failure(std::string_view e) override { balance_failures.emplace_back(e); }
  std::vector<std::int64_t> removed;  // ids of rows removed as unstageable
  Result<void> remove_unstageable_rows(const std::vector<SelectedRecord>& rows) override {
    for (const auto& r : rows) {
      removed.push_back(r.id);
      // `rows` must not be `pending` itself, because erasing here would invalidate the loop over
      // it. The copy returned by select_mempool_transactions is fine.
      std::erase_if(pending, [&](const SelectedRecord& p) { return p.id == r.id; });
    }
    return {};
  }
  std::vector<std::pair<std::uint32_t, DroppedRow>> dropped;  // (height, row) of the reasons kept
  void record_dropped(std::uint32_t height, const std::vector<DroppedRow>& rows) override {
    for (const auto& r : rows) dropped.emplace_back(height, r);
  }
  void mempool_processing_task(std::uint32_t) override {}
};

// The store's side of the selected-row check: verdicts scripted per record
// (admitted unless told otherwise), every judged record kept. The check
// itself is verification's (verify/selected_check.hpp), judged against signed
// transactions of registered wallets in the save tests with the real mempool;
// the records built here carry neither.
struct ScriptedSelectedCheck final : SelectedTransactionCheck {
  // The key is the encoded transaction, as record_of() returns it. The decoded transaction passed
  // to judge() plays no part in the lookup.
  std::map<Bytes, SelectedRowVerdict> verdicts;
  std::map<Bytes, SelectedRowVerdict> rejudged;  // after a block from a peer (admitted unless told otherwise)
  std::vector<Bytes> judged;
  std::optional<std::string> fail_begin;
  struct Begun {
    std::uint32_t timestamp = 0;  // of the block the rows are judged for
    std::size_t rows = 0;         // how many it judges
  };
  std::vector<Begun> begun;
  struct Block final : SelectedBlockCheck {
    explicit Block(ScriptedSelectedCheck& owner) : owner(owner) {}
    // A reference, so the check must outlive each block check it hands out. Verdicts are looked up
    // at the time of the call, so one scripted after begin_block still counts.
    ScriptedSelectedCheck& owner;
    SelectedRowVerdict judge(const chain::BlockTransaction&, ByteView original) override {
      Bytes record(original.begin(), original.end());
      // Recorded before the verdict is looked up, so refused records appear too, in call order and
      // with repeats. rejudge() adds nothing here.
      owner.judged.push_back(record);
      auto it = owner.verdicts.find(record);
      return it == owner.verdicts.end() ? SelectedRowVerdict{} : it->second;
    }
    SelectedRowVerdict rejudge(const chain::BlockTransaction&, ByteView original) override {
      auto it = owner.rejudged.find(Bytes(original.begin(), original.end()));
      return it == owner.rejudged.end() ? SelectedRowVerdict{} : it->second;
    }
  };
  Result<std::unique_ptr<SelectedBlockCheck>> begin_block(const chain::BlockRecord& block, std::uint32_t,
                                                          const std::vector<SelectedRecord>& rows) override {
    // A scripted failure returns before `begun` grows, so `begun` counts just the checks that
    // really started.
    if (fail_begin) return std::unexpected(*fail_begin);
    begun.push_back({block.header.unmined_block.timestamp, rows.size()});
    return std::make_unique<Block>(*this);
  }
};

// A loan payment of `payer` on the contract named by `contract_hash`.
inline chain::ContractPaymentTransaction loan_payment(const std::string& payer, const std::string& contract_hash,
                                                      std::uint64_t payback, std::uint32_t time) {
  chain::ContractPaymentTransaction tx;
  tx.timestamp = time;
  tx.payback_amount = payback;
  tx.contract_hash = contract_hash;
  tx.address = payer;
  tx.txfee = 1'000'000;
  // The txid and the signature are constants, so two payments built here share both. A test that
  // needs to tell them apart must change them.
  tx.txid = std::string(64, 'd');
  tx.signature = signature_hex(9);
  return tx;
}

// `t` moves the time and, cut to one byte, picks the signature. With t = 1 the time is
// 1'700'000'001 and the fill 1; t = 257 gives another time but fill 1 again, hence the same
// signature.
inline chain::TransferTransaction transfer(const std::string& from, const std::string& to, std::uint64_t value,
                                           std::uint64_t fee, const std::string& coin = kVekt, std::uint32_t t = 1) {
  chain::TransferTransaction tx;
  tx.time = 1'700'000'000 + t;
  tx.value = value;
  tx.coin = coin;
  tx.sender = from;
  tx.receiver = to;
  tx.txfee = fee;
  tx.signature = signature_hex(static_cast<std::uint8_t>(t));
  return tx;
}

// An NFT series of `items` items named after `serial` (a fresh name per serial).
inline chain::CreateNftTransaction series(const std::string& creator, std::uint32_t serial, std::uint32_t items) {
  chain::CreateNftTransaction tx;
  tx.time = 1'700'000'000 + serial;
  tx.creator = creator;
  tx.series = 1;
  tx.nft_name = "ser" + std::to_string(serial);
  // This only pads: the largest 32-bit serial has 10 digits, so "ser" and the number take at most
  // 13 of the 15 characters and distinct serials keep distinct names.
  tx.nft_name.resize(15, ' ');
  tx.item_ipfs = std::string(100, ' ');
  tx.count = items;
  tx.desc = std::string(100, ' ');
  tx.txfee = 50'000'000;
  tx.signature = signature_hex(static_cast<std::uint8_t>(serial));
  return tx;
}

// Time, ticker and signature are fixed, so two calls with equal arguments give identical
// transactions.
inline chain::CreateTokenTransaction create_token(const std::string& creator, std::uint64_t number, std::uint64_t fee) {
  chain::CreateTokenTransaction tx;
  tx.time = 1'700'000'100;
  tx.creator = creator;
  tx.ticker = kToken;
  tx.number = number;
  tx.hard_limit = 1;
  tx.txfee = fee;
  tx.signature = signature_hex(0x61);
  return tx;
}

// Side 1 is kAlice with kToken and side 2 is kBob with kVekt. `fee` is set on each side, so a fee
// of 5 appears twice, 10 in total. The offer expires 99'800 seconds after the swap's own
// timestamp.
inline chain::SwapTransaction swap(std::uint64_t token_value, std::uint64_t coin_value, std::uint64_t fee) {
  chain::SwapTransaction tx;
  tx.timestamp = 1'700'000'200;
  tx.offer_expiration = 1'700'100'000;
  tx.ticker1 = kToken;
  tx.value1 = token_value;
  tx.ticker2 = kVekt;
  tx.value2 = coin_value;
  tx.sender1 = kAlice;
  tx.sender2 = kBob;
  tx.tip1 = 0;
  tx.tip2 = 0;
  tx.txfee1 = fee;
  tx.txfee2 = fee;
  tx.signature1 = signature_hex(0x71);
  tx.signature2 = signature_hex(0x72);
  return tx;
}

inline chain::RewardsTransaction rewards(std::uint64_t value, std::uint32_t t) {
  chain::RewardsTransaction tx;
  tx.timestamp = t;
  tx.value = value;
  return tx;
}

inline chain::GenesisTransaction genesis_tx() {
  chain::GenesisTransaction tx;
  // The text has 33 characters and 15 spaces fill it to 48. Rewording it means changing the 33 as
  // well.
  tx.message = std::string("the first block of the test chain").append(48 - 33, ' ');
  return tx;
}

// The transaction must be one that encodes, since the result is read without a check.
inline Bytes record_of(const chain::BlockTransaction& tx) { return *chain::encode_transaction(tx); }

// The chain folders and the save context over them.
struct Chain {
  // Declared first so that it is destroyed last, after the store inside it has closed. `ctx` holds
  // addresses of the sibling members, so a copied or moved Chain would still point at the fakes of
  // the old one.
  test::TempDir dir;
  Store db;
  FakePeers peers;
  FakeTorrents torrents;
  FakeRollback rollback;
  FakeMempool mempool;
  ScriptedSelectedCheck check;
  ImmatureRewardWindow window;
  store::SaveLock save_lock;
  SaveContext ctx;
  std::vector<chain::VrfBlock> headers;  // of every saved block, by height

  Chain() : db(*Store::open(dir / "db")), ctx{.db = db, .blocks = {}, .balance_root = {}, .torrent_folder = {}, .step_hook = {}} {
    // The folders must exist before use: snapshot() throws when it walks a missing one, and the
    // stream in FakeTorrents would fail to open without a word.
    std::filesystem::create_directories(dir / "blocks");
    std::filesystem::create_directories(dir / "balances");
    std::filesystem::create_directories(dir / "torrents");
    torrents.folder = dir / "torrents";
    ctx.blocks = BlockFolder{dir / "blocks", "vekt"};
    ctx.balance_root = dir / "balances";
    ctx.torrent_folder = dir / "torrents";
    ctx.peers = &peers;
    ctx.torrents = &torrents;
    ctx.rollback = &rollback;
    ctx.mempool = &mempool;
    ctx.selected_check = &check;
    ctx.rewards = &window;
    ctx.save_lock = &save_lock;
  }

  BalanceSheet balances() const { return BalanceSheet(ctx.balance_root, db); }
  std::uint64_t balance(const std::string& address, const std::string& coin = kVekt) const {
    return *balances().get_wallet_balance(address, coin);
  }

  chain::BlockRecord block(std::vector<chain::BlockTransaction> txs, std::uint32_t timestamp) const {
    chain::BlockRecord b;
    // The first block points at 64 zeros, later ones at the hash of the newest saved header. Two
    // blocks built with no save between them therefore get the same parent, which is how to make
    // rivals for one height.
    std::string previous = headers.empty() ? std::string(64, '0') : chain::compute_block_hash(headers.back());
    b.header = chain::new_vrf_block(chain::new_unmined_block(kMiner, previous, 5'000'000, timestamp, 3));
    b.miner_proof = proof_hex();
    b.transactions = std::move(txs);
    return b;
  }

  Result<void> save(const chain::BlockRecord& b, bool discovered, std::vector<std::string> signatures = {}) {
    auto r = save_block(b, ctx, chain::compute_block_hash(b.header), signatures, b.header.unmined_block.timestamp,
                        discovered, false);
    // A failed save leaves `headers` alone, so the next block() builds on the same parent as
    // before. A test that calls save_block directly has to add the header itself.
    if (r) headers.push_back(b.header);
    return r;
  }
};

// Everything the save writes, for before-and-after comparisons.
struct ChainSnapshot {
  std::map<std::string, std::string> files;  // relative path -> content, blocks/balances/torrents
  std::map<std::string, std::vector<Entry>> trees;
  std::vector<Bytes> tree_names;
  bool operator==(const ChainSnapshot&) const = default;
};

inline ChainSnapshot snapshot(const Chain& c) {
  ChainSnapshot s;
  // The db folder is not walked, because the store is compared by its entries further down rather
  // than by its files.
  for (const char* folder : {"blocks", "balances", "torrents"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(c.dir / folder)) {
      std::string rel = std::filesystem::relative(e.path(), c.dir.path()).string();
      // Directories are entered with a marker, so an empty one left behind by an undone save still
      // makes two snapshots differ.
      s.files[rel] = e.is_regular_file() ? test::read_file(e.path()) : std::string("<dir>");
    }
  }
  s.tree_names = *c.db.tree_names();
  // The default tree takes the empty key, which the hex of a non-empty tree name can never equal.
  s.trees[""] = *c.db.default_tree().entries();
  for (const Bytes& name : s.tree_names)
    s.trees[base::hex_lower(name)] = *c.db.open_tree(ByteView(name))->entries();
  return s;
}

}  // namespace tarnwickfell::store::save_test
