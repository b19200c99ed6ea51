// The node lookup commands (accounts, history, tokens) through a real server
// and tool client, over a chain saved block by block with the store's save
// and a real PostgreSQL mempool: golden reply bytes.
#include <fstream>

#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "rpc/address_history.hpp"
#include "chain/block_transaction.hpp"
#include "rpc/loan_lookups.hpp"
#include "rpc/storage_lookups.hpp"
#include "chain/storage_kinds.hpp"
#include "rpc/asset_chain.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using namespace store::save_test;
using base::Bytes;

// 2023-11-14 22:13:20 UTC. Block and transaction times are small offsets from it; those below 6400
// seconds stay on the same UTC day, which the loan report's 11-14-23 dates depend on.
constexpr std::uint32_t kT0 = 1'700'000'000;

// Low byte first, so the 10 of "hello node" becomes 0A 00. Bits above the sixteenth are dropped,
// which limits a message to 65535 bytes.
Bytes le16(std::size_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Text that does not parse gives no bytes, so a bad address shortens a request or a golden reply
// and shows up as a mismatch.
Bytes short_bytes(const std::string& address) {
  auto a = chain::parse_short_address(address);
  return a ? Bytes(a->begin(), a->end()) : Bytes{};
}
// Fills a fixed-width field: "ART" at width 15 is three letters and twelve spaces. Text longer
// than n is cut to n bytes, without an error.
Bytes padded(std::string_view s, std::size_t n, char pad = ' ') {
  Bytes b = text(s);
  b.resize(n, static_cast<std::uint8_t>(pad));
  return b;
}


// The signature is a filler pattern. The fee of 1'000'000 enters both Alice's expected balance and
// the miner's expected earnings for block 2, so changing it changes those goldens.
chain::BurnTransaction burn(const std::string& who, const std::string& coin, std::uint64_t value) {
  chain::BurnTransaction tx;
  tx.time = kT0 + 40;
  tx.address = who;
  tx.coin = coin;
  tx.value = value;
  tx.txfee = 1'000'000;
  tx.signature = signature_hex(0x33);
  return tx;
}

// Genesis; block 1: rewards, a VEKT transfer Alice to Bob, Alice's token;
// block 2: rewards, a token transfer Alice to Bob, a burn of Alice's token.
struct FixtureChain {
  // Genesis is saved in Starting mode and the later blocks in Normal mode. The transactions are
  // members with initialisers of their own, so they already exist when this body puts them into
  // blocks.
  explicit FixtureChain(Chain& c) : c(c) {
    c.peers.mode = store::NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    // Alice's opening balance goes straight onto the sheet, before block 1 spends from it. No
    // transaction stands behind it, so it adds no entry to her history.
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    EXPECT_TRUE(c.save(c.block({rewards(41'666'666'666, kT0 + 15), pay, token}, kT0 + 15), false));
    EXPECT_TRUE(c.save(c.block({rewards(0, kT0 + 30), token_pay, token_burn}, kT0 + 30), false));
  }
  // A location is "block:position" with positions counted from 1. The rewards come first in blocks
  // 1 and 2, so "1:2" is the transfer to Bob and "1:3" the token creation.
  Bytes txid_at(std::string_view location) const { return rpc::testing::txid_at(c, location); }
  // A history entry: id, height, payload (stripped or whole), earnings.
  Bytes entry(std::string_view location, std::uint32_t height, const chain::BlockTransaction& tx, bool strip,
              const Bytes& earnings = le32(0)) const {
    // The record's first byte is its kind, which tells how many signature bytes to cut from the
    // end. The length written below is taken after the cut, so a stripped entry states its
    // stripped size.
    Bytes record = record_of(tx);
    if (strip) record.resize(record.size() - signature_bytes_of_kind(record[0]));
    return cat({txid_at(location), le32(height), le32(static_cast<std::uint32_t>(record.size())), record, earnings});
  }

  Chain& c;
  chain::TransferTransaction pay = transfer(kAlice, kBob, 700'000'000, 1'000'000);
  chain::CreateTokenTransaction token = create_token(kAlice, 5'000, 100'000'000);
  chain::TransferTransaction token_pay = transfer(kAlice, kBob, 1'000, 2'000'000, kToken, 5);
  chain::BurnTransaction token_burn = burn(kAlice, kToken, 500);
};

// One server over the fixture chain. The chain is saved through the store before the server
// starts, so a request cannot meet a half-built chain. Without a slot the server has no mempool.
struct Served {
  explicit Served(mempool::MempoolClientSlot* slot = nullptr) : server(slot), fx(server.chain) { server.start(); }
  // Opens a new connection for every call. An empty payload is a valid answer to some commands, so
  // a reply that did not arrive is reported here before it too is turned into empty bytes.
  Bytes call(std::uint8_t command, const Bytes& args = {}) {
    ToolClient tool(server.endpoint);
    auto r = tool.call(command, args);
    EXPECT_TRUE(r) << int(command);
    return r.value_or(Bytes{});
  }
  // The server must stay declared before fx: members are initialised in this order, and fx saves
  // its blocks into the server's chain.
  TestServer server;
  FixtureChain fx;
};

// Registers the key's wallet in the registry tree (registration is no block
// effect) and gives its address text.
std::string register_wallet(const Chain& c, const chain::KeyPair& key) {
  // The registry entry is keyed by the raw address bytes, with the bare public key as its value.
  // Commands 24 and 25 answer "valid" only for an address that has such an entry.
  auto address = chain::short_address_from_public_key(key.public_key);
  auto tree = c.db.open_tree(std::string_view(chain::kWalletRegistryTree));
  EXPECT_TRUE(tree->insert(base::ByteView(address->data(), address->size()), key.public_key));
  return *chain::format_short_address(base::ByteView(address->data(), address->size()));
}

TEST(AccountLookups, BalancesSheetsAndValidity) {
  Served s;
  const std::string wallet = register_wallet(s.server.chain, node_key());
  const std::string stranger = test::address_text(0x77);
  // Alice: 100 VEKT, less 7 sent, less the fees of four transactions.
  const std::uint64_t alice_vekt = 10'000'000'000 - 700'000'000 - 1'000'000 - 100'000'000 - 2'000'000 - 1'000'000;
  // Alice is left with 9'196'000'000. For command 22, a coin not held, bytes that are not UTF-8
  // and a path-like name all give a balance of 0, not an error. Command 23 answers 27 bytes per
  // holding (name, series, value), and nothing at all for an address without holdings. Bob's
  // address is well formed but unregistered, hence "invalid" from command 24.
  const std::tuple<std::uint8_t, Bytes, Bytes> cases[] = {
      {22, cat({text(kVekt), short_bytes(kAlice)}), le64(alice_vekt)},
      {22, cat({text(kToken), short_bytes(kBob)}), le64(1'000)},
      {22, cat({padded("NEVERHELD", 15), short_bytes(kBob)}), le64(0)},
      {22, cat({Bytes(15, 0xFF), short_bytes(kBob)}), le64(0)},  // "Invalid UTF-8 Data"
      {22, cat({padded("../x", 15), short_bytes(kBob)}), le64(0)},
      {23, short_bytes(kBob), cat({padded("toka", 15), le32(0), le64(1'000), padded("vekt", 15), le32(0), le64(700'000'000)})},
      {23, short_bytes(stranger), Bytes{}},
      {24, short_bytes(wallet), text("valid")},
      {24, short_bytes(kBob), text("invalid")},
  };
  for (const auto& [command, args, golden] : cases)
    EXPECT_EQ(s.call(command, args), golden) << int(command) << " " << base::hex_lower(args);

  // The message travels with a two-byte length in front, then the signer's address and the raw
  // signature. Changing one letter of the message is enough to turn the answer to "invalid".
  const std::string message = "hello node";
  const std::string sig = chain::sign_with_wallet_key(message, base::hex_lower(base::ByteView(node_key().private_key)));
  auto validate = [&](const std::string& msg, const std::string& signer, const std::string& signature) {
    return as_text(s.call(25, cat({le16(msg.size()), text(msg), short_bytes(signer), *base::hex_decode(signature)})));
  };
  EXPECT_EQ(validate(message, wallet, sig), "valid");
  EXPECT_EQ(validate("hello nodf", wallet, sig), "invalid");
  EXPECT_EQ(validate(message, kBob, sig), "invalid");  // no registry record
}

TEST(AccountLookups, SheetListsSeriesFoldersInNameOrder) {
  Served s;
  // ZED_7 is written before ZED_5, so the order of the reply comes from sorting and not from
  // insertion. The suffix after the underscore becomes the series number, and the 17-letter name
  // is cut to the 15 bytes of its field.
  auto sheet = s.server.chain.balances();
  for (const char* coin : {"ZED_7", "ZED_5", "ABCDEFGHIJKLMNOPQ"})
    ASSERT_TRUE(sheet.update_balance_sheet(kBob, 3, coin, store::kAddition));
  const Bytes reply = s.call(23, short_bytes(kBob));
  const Bytes golden = cat({padded("abcdefghijklmno", 15), le32(0), le64(3), padded("toka", 15), le32(0), le64(1'000),
                            padded("vekt", 15), le32(0), le64(700'000'000), padded("zed", 15), le32(5), le64(3),
                            padded("zed", 15), le32(7), le64(3)});
  EXPECT_EQ(reply, golden);
}

TEST(AddressHistory, PagesOldestFirstWithoutSignatures) {
  Served s;
  auto& fx = s.fx;
  const Bytes alice = short_bytes(kAlice);
  // Skip and limit count entries, not bytes. Each call reads the index afresh, so pages can be
  // asked for in any order.
  auto page = [&](std::uint32_t skip, std::uint32_t limit) { return s.call(44, cat({alice, le32(skip), le32(limit)})); };
  // Alice's four transactions, in chain order. Rewards are absent, and the signatures are cut off.
  const Bytes all = cat({le32(4), fx.entry("1:2", 1, fx.pay, true), fx.entry("1:3", 1, fx.token, true),
                         fx.entry("2:2", 2, fx.token_pay, true), fx.entry("2:3", 2, fx.token_burn, true)});
  EXPECT_EQ(page(0, 20'000), all);
  // The largest possible limit gives the same answer as 20'000: a limit beyond the end is no
  // error.
  EXPECT_EQ(page(0, UINT32_MAX), all);
  EXPECT_EQ(page(1, 2), cat({le32(2), fx.entry("1:3", 1, fx.token, true), fx.entry("2:2", 2, fx.token_pay, true)}));
  // Skipping all four entries leaves a bare count of zero, while a limit of zero below gives an
  // empty payload without even a count.
  EXPECT_EQ(page(4, 10), le32(0));
  EXPECT_EQ(page(0, 0), Bytes{});

  // The miner's rewards carry the fees of their block, in the base coin.
  const Bytes earnings1 = cat({le32(1), Bytes{0}, text(kVekt), le32(0), le64(101'000'000)});
  // Block 1 above earns 1'000'000 for the transfer and 100'000'000 for the token creation. Block 2
  // earns 2'000'000 and 1'000'000; the fee of a token transfer is paid in the base coin too.
  const Bytes earnings2 = cat({le32(1), Bytes{0}, text(kVekt), le32(0), le64(3'000'000)});
  // A rewards entry (rewards join an address's index once mature, so the
  // entries are built directly from their ids).
  const LookupContext& lc = s.server.ctx.lookups;
  EXPECT_EQ(build_history_reply(lc, {fx.txid_at("1:1"), fx.txid_at("2:1")}, true),
            cat({le32(2), fx.entry("1:1", 1, rewards(41'666'666'666, kT0 + 15), true, earnings1),
                 fx.entry("2:1", 2, rewards(0, kT0 + 30), true, earnings2)}));
  // One unknown id turns the whole reply into an error text; it is not skipped.
  EXPECT_EQ(as_text(build_history_reply(lc, {Bytes(32, 0xAB)}, true)), "error: Key not found");
}

TEST(AddressHistory, LatestPutsPendingFirstAndListsEachOnce) {
  TW_REQUIRE_POSTGRES(pg);
  // Declared before the server, which keeps a pointer to the slot: locals are destroyed in reverse
  // order, so the server goes first.
  mempool::testing::PreparedMempool pm(pg);
  Served s(&pm.slot);
  auto& fx = s.fx;
  const Bytes bob = short_bytes(kBob);
  auto latest = [&](std::uint32_t limit) { return s.call(46, cat({bob, le32(limit)})); };
  EXPECT_EQ(latest(0), le32(0));
  // Newest first, the reverse of command 44, and with whole records: the entries are built without
  // stripping the signature.
  EXPECT_EQ(latest(10), cat({le32(2), fx.entry("2:2", 2, fx.token_pay, false), fx.entry("1:2", 1, fx.pay, false)}));

  // A new pending transfer and the indexed one again among the pending rows.
  const auto fresh = transfer(kBob, kAlice, 5, 2'500'000, kVekt, 9);
  // The first row repeats a transfer that block 1 already holds; the second is unknown to the
  // chain.
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, fx.pay));
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, fresh));
  const Bytes fresh_id = *base::hex_decode(chain::transfer_tx_hash(fresh));
  const Bytes fresh_record = record_of(fresh);
  // A pending entry has height 0, the whole record and no earnings. Its id is the transfer's own
  // hash, since there is no chain location to look it up by.
  const Bytes fresh_entry = cat({fresh_id, le32(0), le32(static_cast<std::uint32_t>(fresh_record.size())), fresh_record, le32(0)});
  // The repeated transfer takes its place among the pending rows, ahead of the newer block 2
  // entry, yet it shows its confirmed height of 1 and is not listed a second time. With limit 1
  // the pending row uses up the limit, so no indexed entry follows.
  EXPECT_EQ(latest(10), cat({le32(3), fresh_entry, fx.entry("1:2", 1, fx.pay, false), fx.entry("2:2", 2, fx.token_pay, false)}));
  EXPECT_EQ(latest(1), cat({le32(1), fresh_entry}));
}

TEST(AddressHistory, LatestWithoutAMempoolIsAnError) {
  Served s;
  const Bytes reply = s.call(46, cat({short_bytes(kBob), le32(10)}));
  EXPECT_EQ(as_text(reply), "error: Failed to read pending transactions: DB not initialized");
  // There is no mempool here either, so getting the address error shows that the address is
  // checked before the pending rows are read.
  EXPECT_EQ(s.call(46, cat({Bytes(22, 0x01), le32(10)})), text("error: Invalid wallet address bytes"));
}

TEST(AddressHistory, PrefixBounds) {
  // The second bound is the first key past all keys with the prefix. Trailing 0xFF bytes cannot be
  // raised, so they are dropped and the byte before them goes up: 01 02 FF gives 01 03. A prefix
  // of nothing but 0xFF has no such key, and the range stays open.
  EXPECT_EQ(index_prefix_bounds(Bytes{1, 2, 0xFF}).second, (Bytes{1, 3}));
  EXPECT_EQ(index_prefix_bounds(Bytes{0xFF, 0xFF}).second, std::nullopt);
  EXPECT_EQ(index_prefix_bounds(Bytes{7}).first, Bytes{7});
}

TEST(TokenLookups, OneTokenAndTheDetailedList) {
  Served s;
  auto& fx = s.fx;
  const Bytes origin = fx.txid_at("1:3");
  const Bytes burned = fx.txid_at("2:3");
  // The supply is what the burn left: 5'000 created less 500 gives 4'500. The reply ends with a
  // count of one and the id of the burn in block 2.
  const Bytes golden = cat({text(kToken), origin, short_bytes(kAlice), le64(4'500), le32(2), Bytes{1}, le32(0),
                            le32(1), burned});
  EXPECT_EQ(s.call(35, text(kToken)), golden);
  // Spaces inside the name are removed and its case is ignored, so this finds the same token. A
  // name of spaces alone is therefore empty and gets its own error.
  EXPECT_EQ(s.call(35, padded(" t o K a", 15)), golden);
  EXPECT_EQ(s.call(35, Bytes(15, ' ')), text("error: Token name required"));
  EXPECT_EQ(s.call(35, padded("NOPE", 15)), text("error: Token not found"));

  // The list starts with its count and gives each token the amounts created, left and burned:
  // 5'000, 4'500 and 500.
  const Bytes details = cat({le32(1), text(kToken), origin, short_bytes(kAlice), le32(fx.token.time), le64(5'000),
                             le64(4'500), le64(500), le32(2), Bytes{1}});
  EXPECT_EQ(s.call(48), details);
}

TEST(TokenLookups, EmptyChainAnswersTheCountZero) {
  // A bare server is used because Served would save the fixture's blocks. A lost reply would fail
  // as well, since a count of zero is four bytes and not an empty payload.
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  EXPECT_EQ(tool.call(48).value_or(Bytes{}), le32(0));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {


// An item history entry of fixed size: 109 bytes with a 32-byte id. A missing sender or receiver
// is written as 22 zero bytes, as for a creation, which has no sender, and a missing asset as 15
// spaces.
Bytes nft_entry(const Bytes& id, std::uint32_t height, std::uint8_t kind, std::uint8_t action, const Bytes& from,
                const Bytes& to, std::string_view asset = "", std::uint32_t series = 0, std::uint64_t value = 0) {
  return cat({id, le32(height), Bytes{kind, action}, from.empty() ? Bytes(22, 0) : from, to.empty() ? Bytes(22, 0) : to,
              padded(asset, 15), le32(series), le64(value)});
}

// As in Served, the server is declared before the chain that is built inside it, and it starts
// once that chain is complete. The caller's slot must outlive this object.
struct NftLoanServed {
  explicit NftLoanServed(mempool::MempoolClientSlot* slot) : server(slot), fx(server.chain) { server.start(); }
  Bytes call(std::uint8_t command, const Bytes& args = {}) {
    ToolClient tool(server.endpoint);
    auto r = tool.call(command, args);
    EXPECT_TRUE(r) << int(command);
    return r.value_or(Bytes{});
  }
  TestServer server;
  NftLoanChain fx;
};

TEST(NftLookups, ListAndItemsWithHoldersAndHistory) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  NftLoanServed s(&pm.slot);
  auto& fx = s.fx;
  const Bytes origin = fx.txid_at("1:2");
  const Bytes alice = short_bytes(kAlice), bob = short_bytes(kBob);
  const auto nft = art_series();

  const Bytes list = s.call(32);
  ASSERT_EQ(list.size(), 120u);
  // Records are 60 bytes: item 1 fills bytes 0 to 59, item 2 bytes 60 to 119. The first 51 are
  // origin (32), name (15) and item number (4). Byte 51 is not compared. The last eight hold the
  // amount, 100'000'000 atomic units for one whole item.
  for (std::uint32_t item = 1; item <= 2; ++item) {
    const Bytes rec(list.begin() + 60 * (item - 1), list.begin() + 60 * item);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 51), cat({origin, padded("ART", 15), le32(item)}));
    EXPECT_EQ(Bytes(rec.begin() + 52, rec.end()), le64(100'000'000));
  }

  // These fields do not change when the item moves: Alice stays the creator although Bob holds
  // item 1. The current holder and the counted history follow them.
  const Bytes fixed = cat({padded("ART", 15), le32(1), origin, alice, text(nft.item_ipfs)});
  const Bytes one = s.call(36, cat({padded(" a r t", 15), le32(1)}));
  EXPECT_EQ(one, cat({fixed, bob, le32(2), nft_entry(origin, 1, 4, 1, {}, alice),
                      nft_entry(fx.txid_at("2:2"), 2, 2, 2, alice, bob)}));

  // ART_2 lies in the loan's escrow account (no short address); the chain
  // keeps no history entry for the loan that locked it.
  const Bytes two = s.call(36, cat({padded("ART", 15), le32(2)}));
  EXPECT_EQ(two, cat({padded("ART", 15), le32(2), origin, alice, text(nft.item_ipfs), Bytes(22, 0), le32(1),
                      nft_entry(origin, 1, 4, 1, {}, alice)}));
  // The series has two items, so number 3 is an error even though the name exists.
  EXPECT_EQ(s.call(36, cat({padded("ART", 15), le32(3)})), text("error: NFT not found"));
}

TEST(LoanLookups, ReportsStatusAndCollateral) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  NftLoanServed s(&pm.slot);
  auto& fx = s.fx;
  // Requests carry the contract id as 32 raw bytes, while the report prints it in hex.
  const Bytes contract = *base::hex_decode(fx.contract_hex);
  const std::string report = as_text(s.call(33, contract));
  // Two payments of 6.00000000 make 12; one is paid, so 6.00000000 remains. Nothing is pending, so
  // the balance after pending payments is the same. Each amount appears both as a decimal text
  // with eight places and in atomic units. The whole report is kept in one string because command
  // 37 repeats it below.
  const std::string head = "contract=" + fx.contract_hex + "\nstatus=delinquent\ncreation_date=11-14-23\n"
                           "start_timestamp=" + std::to_string(kT0 + 25) + "\nlender=" + kBob + "\nborrower=" + kAlice +
                           "\ncoin_loaned=VEKT\nloaned_count=10.00000000\nloaned_count_atomic=1000000000\n"
                           "collateral=ART_2\ncollateral_count=1.00000000\ncollateral_count_atomic=100000000\n"
                           "payment_type=monthly\nnumber_of_payments=2\npayment_value=6.00000000\n"
                           "payment_value_atomic=600000000\nmax_late_payments=1\nmax_late_value=0.50000000\n"
                           "max_late_value_atomic=50000000\ntotal_payments_made=1\ntotal_value_paid=6.00000000\n"
                           "total_value_paid_atomic=600000000\npending_value=0.00000000\npending_value_atomic=0\n"
                           "remaining_balance=6.00000000\nremaining_balance_atomic=600000000\n"
                           "remaining_after_pending=6.00000000\nremaining_after_pending_atomic=600000000\n"
                           "collateral_claimed_by=\npayment_1_txid=" + fx.payment.txid + "\npayment_1_amount=6.00000000\n"
                           "payment_1_payee=" + kAlice + "\npayment_1_date=11-14-23\n";
  EXPECT_EQ(report, head);
  EXPECT_EQ(s.call(49, contract), Bytes{0});
  // Block 2's NFT transfer exists but is no loan, and gets a different error from an id that the
  // chain does not hold at all.
  EXPECT_EQ(as_text(s.call(33, fx.txid_at("2:2"))), "error: Requested hash is not a loan contract");
  EXPECT_EQ(as_text(s.call(33, Bytes(32, 0xAB))), "error: Contract not found");
  // The replace keeps one 'a' and puts the id's hex digits from the second onwards after it. As
  // that hex text starts with 'a', the result is the plain 64-digit id.
  EXPECT_EQ(as_text(s.call(49, Bytes(32, 0xAB))), "error: Contract not found: " + std::string(64, 'a').replace(1, 63, base::hex_lower(Bytes(32, 0xAB)).substr(1)));
  // The report is embedded unchanged, then closed by an empty line. An address without loans still
  // gets its header, with a count of zero.
  EXPECT_EQ(as_text(s.call(37, short_bytes(kAlice))), "address=" + kAlice + "\ncontracts=1\ncontract_1:\n" + head + "\n");
  EXPECT_EQ(as_text(s.call(37, short_bytes(test::address_text(0x77)))),
            "address=" + test::address_text(0x77) + "\ncontracts=0\n");
}

TEST(LoanLookups, AmountsAreExactAboveDoublePrecision) {
  EXPECT_EQ(amount_text(150'000'000), "1.50000000");
  EXPECT_EQ(amount_text(0), "0.00000000");
  EXPECT_EQ(amount_text(UINT64_MAX), "184467440737.09551615");
  // 2^53 + 1 is 9007199254740993, the first whole number a double cannot hold. Going through a
  // double would end the text in 2 instead of 3.
  EXPECT_EQ(amount_text((1ull << 53) + 1), "90071992.54740993");
  EXPECT_EQ(contract_date_text(kT0), "11-14-23");
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// Alice's storage key (block 1) with the values "level" (u8 7) and "big"
// (u128) in block 2.
struct StorageServed {
  // The server is started last, after the node parts are attached and both storage blocks are
  // saved. Alice's balance has to be on the sheet before those blocks, as in FixtureChain.
  StorageServed() : node(server) {
    auto& c = server.chain;
    c.peers.mode = store::NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    storage_key = save_storage_blocks(c, kT0 + 15);
    server.start();
  }
  Bytes call(std::uint8_t command, const Bytes& args) {
    ToolClient tool(server.endpoint);
    auto r = tool.call(command, args);
    EXPECT_TRUE(r) << int(command);
    return r.value_or(Bytes{});
  }
  // The request is the storage key, the data name padded to 50 bytes and the asking address.
  Bytes args(std::string_view data_key, const std::string& who = kAlice) const {
    return cat({storage_key, padded(data_key, 50), short_bytes(who)});
  }
  // Command 53 takes the same arguments as the cost query with the whole payment record, signature
  // included, behind them.
  Bytes paid(std::string_view data_key, const chain::TransferTransaction& pay) {
    return cat({args(data_key), record_of(pay)});
  }

  TestServer server;
  StorageNode node;
  Bytes storage_key;
  // These two refer into node, so node must stay declared before them.
  const std::string& wallet = node.wallet;
  RecordingSubmitter& submitter = node.submitter;
};
TEST(StorageLookups, CostAndPayloadAgree) {
  StorageServed s;
  const std::string all = R"({"big":"1267650600228229401496703205381","level":7})";
  const std::string one = R"({"level":7})";
  // The word "all" asks for every value, in either case. A name that is not stored gives "{}",
  // which is still charged for its two bytes. The u128 value is written as a quoted string, the u8
  // as a plain number.
  const std::pair<std::string_view, std::string> cases[] = {{"all", all}, {"ALL", all}, {"level", one}, {"none", "{}"}};
  for (const auto& [key, json] : cases) {
    const Bytes cost = s.call(52, s.args(key));
    ASSERT_EQ(cost.size(), 42u) << as_text(cost);
    // The 42 bytes are size (4), price per byte (8), total (8) and the node's wallet (22) that
    // must be paid. The single value is 11 bytes of JSON at 10 each, so 110; the full object is 51
    // bytes, so 510.
    EXPECT_EQ(cost, cat({le32(static_cast<std::uint32_t>(json.size())), le64(10), le64(10 * json.size()),
                         short_bytes(s.wallet)}))
        << key;
    // Paid with exactly the cost: the submitted payment answers the JSON.
    auto pay = transfer(kBob, s.wallet, 10 * json.size(), 1'000, kVekt, static_cast<std::uint32_t>(json.size()));
    EXPECT_EQ(as_text(s.call(53, s.paid(key, pay))), json) << key;
  }
  EXPECT_EQ(as_text(s.call(52, cat({Bytes(32, 0x01), padded("all", 50), short_bytes(kAlice)}))),
            R"({"error":"Storage key does not exist."})");
}

TEST(StorageLookups, PaymentTable) {
  StorageServed s;
  // The JSON has 11 characters, so the cost is 110 and the row "too little" pays 109.
  const std::uint64_t cost = 10 * std::string(R"({"level":7})").size();
  auto pay = [&](std::uint64_t value, const std::string& to, const std::string& coin = kVekt, std::uint32_t t = 3) {
    return transfer(kBob, to, value, 1'000, coin, t);
  };
  // Each refused row breaks one rule and keeps the others, so its error text names the rule that
  // stopped it. The coin is compared without regard to case.
  const std::tuple<std::string, chain::TransferTransaction, std::string> cases[] = {
      {"enough", pay(cost, s.wallet), R"({"level":7})"},
      {"base coin in lower case", pay(cost, s.wallet, "vekt           ", 4), R"({"level":7})"},
      {"too little", pay(cost - 1, s.wallet), R"({"error":"Storage lookup payment value is below the required cost."})"},
      {"wrong receiver", pay(cost, kAlice), R"({"error":"Storage lookup payment receiver must be this node wallet."})"},
      {"token", pay(cost, s.wallet, kToken), R"({"error":"Storage lookup payment must use the base coin."})"},
  };
  for (const auto& [name, tx, golden] : cases) EXPECT_EQ(as_text(s.call(53, s.paid("level", tx))), golden) << name;
  // Only the first two rows reached the submitter: value, receiver and coin are checked before a
  // payment is sent on. The submitted bytes are the record as the client sent it.
  EXPECT_EQ(s.submitter.submitted.size(), 2u);
  EXPECT_EQ(s.submitter.submitted[0], record_of(std::get<1>(cases[0])));

  // A payment used before is refused by the submission; its text is quoted.
  s.submitter.answer = "successful_broadcast: false already_in_mempool \"x\"";
  // The same payment passes those checks, but the submitter's answer now refuses it, so no data is
  // returned. Quotes inside that answer are escaped to keep the reply valid JSON.
  EXPECT_EQ(as_text(s.call(53, s.paid("level", std::get<1>(cases[0])))),
            R"({"error":"Storage lookup payment was not accepted: successful_broadcast: false already_in_mempool \"x\""})");

  // An unknown kind: the error object, then the connection ends.
  ToolClient tool(s.server.endpoint);
  // One connection is held open by hand to see what follows the error. 0xEE stands where a payment
  // record has its kind byte, and after the reply the stream ends without another byte.
  ASSERT_TRUE(tool.open());
  tool.send(protocol::encode_request_frame(53, {1, 2, 3}, cat({s.args("level"), Bytes{0xEE}})));
  auto reply = tool.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(as_text(reply->payload), R"({"error":"No such transaction type"})");
  EXPECT_EQ(tool.read_to_end(), Bytes{});
}

TEST(StorageLookups, OwnerPassOnlyFreshAndOnce) {
  StorageServed s;
  // A transfer of value 0 signed with the node's own key, which asks for the data without paying.
  // Its time comes from the real clock, not kT0, because its age is judged against now. Signing
  // comes last, as it covers the hash of the finished transfer.
  auto owner_pay = [&](std::int64_t age) {
    chain::TransferTransaction tx = transfer(s.wallet, kBob, 0, 1'000);
    tx.time = static_cast<std::uint32_t>(unix_now() - age);
    tx.signature = chain::sign_with_wallet_key(chain::transfer_tx_hash(tx),
                                               base::hex_lower(base::ByteView(node_key().private_key)));
    return tx;
  };
  // Ten seconds old is accepted and an hour old is not, so the age limit lies somewhere between
  // the two.
  const auto fresh = owner_pay(10);
  EXPECT_EQ(as_text(s.call(53, s.paid("level", fresh))), R"({"level":7})");
  // Again, or stale: judged as any payment (value 0 to Bob is refused).
  const std::string refused = R"({"error":"Storage lookup payment receiver must be this node wallet."})";
  // The bytes are the same as a moment ago, so the refusal comes from the first use being
  // remembered.
  EXPECT_EQ(as_text(s.call(53, s.paid("level", fresh))), refused);
  EXPECT_EQ(as_text(s.call(53, s.paid("level", owner_pay(3600)))), refused);
  // Five seconds old, so it is fresh and not a repeat of the first pass; only the signature is
  // wrong. That gives an error of its own instead of falling back to the payment rules.
  auto forged = owner_pay(5);
  forged.signature = signature_hex(0x01);
  EXPECT_EQ(as_text(s.call(53, s.paid("level", forged))), R"({"error":"Node wallet storage lookup signature is invalid."})");
  // The accepted pass was not submitted either: it buys a lookup without becoming a transaction.
  EXPECT_TRUE(s.submitter.submitted.empty());
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// The keyword is filled to 40 characters and the displayed text to 100, since entries carry them
// without a length in front. The sig byte selects the filler signature.
chain::MarketingTransaction ad(std::uint32_t time, std::uint64_t campaign, std::uint8_t impressions, std::uint8_t sig) {
  chain::MarketingTransaction tx;
  tx.time = time;
  tx.campaign = campaign;
  tx.ad_type = "banner";
  tx.keyword = std::string("shoes").append(35, ' ');
  tx.displayed = std::string(100, 'd');
  tx.impression = impressions;
  tx.click = 1;
  tx.impression_value = 3;
  tx.click_value = 50;
  tx.advertiser = kAlice;
  tx.txfee = 1'000;
  tx.signature = signature_hex(sig);
  return tx;
}

// Status 0 is pending and 1 is confirmed. The two values are written as two bytes with a zero high
// byte, so this helper holds for values up to 255; the ads here use 3 and 50.
Bytes campaign_entry(std::uint8_t status, const Bytes& id, std::uint32_t height, const chain::MarketingTransaction& tx) {
  return cat({Bytes{status}, id, le32(height), le32(tx.time), le64(tx.campaign), text(tx.ad_type), text(tx.keyword),
              text(tx.displayed), Bytes{tx.impression, tx.click}, Bytes{static_cast<std::uint8_t>(tx.impression_value), 0},
              Bytes{static_cast<std::uint8_t>(tx.click_value), 0}});
}

TEST(CampaignHistory, PendingAndConfirmedNewestFirstWithTotals) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  TestServer server(&pm.slot);
  auto& c = server.chain;
  c.peers.mode = store::NodeMode::Starting;
  ASSERT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
  c.peers.mode = store::NodeMode::Normal;
  ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
  // Three ads belong to campaign 7. The one for campaign 8 has 99 impressions, so a total that
  // wrongly included it would stand out.
  const auto old_ad = ad(kT0 + 5, 7, 10, 0x51), other = ad(kT0 + 6, 8, 99, 0x52), both = ad(kT0 + 7, 7, 20, 0x53);
  auto saved = c.save(c.block({rewards(0, kT0 + 15), old_ad, other, both}, kT0 + 15), false);
  ASSERT_TRUE(saved) << saved.error();
  const auto fresh = ad(kT0 + 50, 7, 30, 0x54);
  // This ad is in block 1 as well, so it is both pending and confirmed when the server is asked.
  ASSERT_TRUE(mempool::insert_marketing_mempool(pm.slot, both));
  ASSERT_TRUE(mempool::insert_marketing_mempool(pm.slot, fresh));
  server.start();
  auto call = [&](std::uint32_t skip, std::uint32_t limit) {
    ToolClient tool(server.endpoint);
    return tool.call(47, cat({short_bytes(kAlice), le64(7), le32(skip), le32(limit)})).value_or(Bytes{});
  };
  auto id = [](const chain::MarketingTransaction& tx) { return *base::hex_decode(chain::transaction_hash(tx)); };
  // Three ads with 10 + 20 + 30 = 60 impressions and 3 clicks; 60 at 3 each is 180, and 3 at 50
  // each is 150. The ad held in both places is counted once.
  const Bytes totals = cat({le64(3), le64(60), le64(3), le64(180), le64(150)});
  // The ad held in both places is listed as pending with height 0, unlike command 46, which gives
  // such a transfer its confirmed height.
  EXPECT_EQ(call(0, 10), cat({totals, le32(3), campaign_entry(0, id(fresh), 0, fresh), campaign_entry(0, id(both), 0, both),
                              campaign_entry(1, id(old_ad), 1, old_ad)}));
  // The totals cover the whole campaign whatever page is asked for. A limit of 0 or a skip past
  // the end still returns them, followed by a count of zero.
  EXPECT_EQ(call(0, 0), cat({totals, le32(0)}));
  EXPECT_EQ(call(2, 5), cat({totals, le32(1), campaign_entry(1, id(old_ad), 1, old_ad)}));
  EXPECT_EQ(call(3, 5), cat({totals, le32(0)}));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
