// The node lookup commands (accounts, history, tokens) through a real server
// and tool client, over a chain saved block by block with the store's save
// and a real PostgreSQL mempool: golden reply bytes.
#include <fstream>

#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "rpc/address_history.hpp"
#include "rpc/server_fixture.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using namespace store::save_test;
using base::Bytes;

constexpr std::uint32_t kT0 = 1'700'000'000;

Bytes le32(std::uint32_t v) {
  Bytes b(4);
  base::store_le(b.data(), v);
  return b;
}
Bytes le64(std::uint64_t v) {
  Bytes b(8);
  base::store_le(b.data(), v);
  return b;
}
Bytes le16(std::size_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes short_bytes(const std::string& address) {
  auto a = chain::parse_short_address(address);
  return a ? Bytes(a->begin(), a->end()) : Bytes{};
}
Bytes padded(std::string_view s, std::size_t n, char pad = ' ') {
  Bytes b = text(s);
  b.resize(n, static_cast<std::uint8_t>(pad));
  return b;
}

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
  explicit FixtureChain(Chain& c) : c(c) {
    c.peers.mode = store::NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    EXPECT_TRUE(c.save(c.block({rewards(41'666'666'666, kT0 + 15), pay, token}, kT0 + 15), false));
    EXPECT_TRUE(c.save(c.block({rewards(0, kT0 + 30), token_pay, token_burn}, kT0 + 30), false));
  }
  Bytes txid_at(std::string_view location) const {
    Bytes found;
    auto tree = c.db.tree_for_reading(base::as_bytes(std::string_view("txid")));
    (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
      if (base::as_chars(v) == location) found.assign(k.begin(), k.end());
      return true;
    });
    return found;
  }
  // A history entry: id, height, payload (stripped or whole), earnings.
  Bytes entry(std::string_view location, std::uint32_t height, const chain::BlockTransaction& tx, bool strip,
              const Bytes& earnings = le32(0)) const {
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

struct Served {
  explicit Served(mempool::MempoolClientSlot* slot = nullptr) : server(slot), fx(server.chain) { server.start(); }
  Bytes call(std::uint8_t command, const Bytes& args = {}) {
    ToolClient tool(server.endpoint);
    auto r = tool.call(command, args);
    EXPECT_TRUE(r) << int(command);
    return r.value_or(Bytes{});
  }
  TestServer server;
  FixtureChain fx;
};

// Registers the key's wallet in the registry tree (registration is no block
// effect) and gives its address text.
std::string register_wallet(const Chain& c, const chain::KeyPair& key) {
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
  auto page = [&](std::uint32_t skip, std::uint32_t limit) { return s.call(44, cat({alice, le32(skip), le32(limit)})); };
  const Bytes all = cat({le32(4), fx.entry("1:2", 1, fx.pay, true), fx.entry("1:3", 1, fx.token, true),
                         fx.entry("2:2", 2, fx.token_pay, true), fx.entry("2:3", 2, fx.token_burn, true)});
  EXPECT_EQ(page(0, 20'000), all);
  EXPECT_EQ(page(0, UINT32_MAX), all);
  EXPECT_EQ(page(1, 2), cat({le32(2), fx.entry("1:3", 1, fx.token, true), fx.entry("2:2", 2, fx.token_pay, true)}));
  EXPECT_EQ(page(4, 10), le32(0));
  EXPECT_EQ(page(0, 0), Bytes{});

  // The miner's rewards carry the fees of their block, in the base coin.
  const Bytes earnings1 = cat({le32(1), Bytes{0}, text(kVekt), le32(0), le64(101'000'000)});
  const Bytes earnings2 = cat({le32(1), Bytes{0}, text(kVekt), le32(0), le64(3'000'000)});
  // A rewards entry (rewards join an address's index once mature, so the
  // entries are built directly from their ids).
  const LookupContext& lc = s.server.ctx.lookups;
  EXPECT_EQ(build_history_reply(lc, {fx.txid_at("1:1"), fx.txid_at("2:1")}, true),
            cat({le32(2), fx.entry("1:1", 1, rewards(41'666'666'666, kT0 + 15), true, earnings1),
                 fx.entry("2:1", 2, rewards(0, kT0 + 30), true, earnings2)}));
  EXPECT_EQ(as_text(build_history_reply(lc, {Bytes(32, 0xAB)}, true)), "error: Key not found");
}

TEST(AddressHistory, LatestPutsPendingFirstAndListsEachOnce) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  Served s(&pm.slot);
  auto& fx = s.fx;
  const Bytes bob = short_bytes(kBob);
  auto latest = [&](std::uint32_t limit) { return s.call(46, cat({bob, le32(limit)})); };
  EXPECT_EQ(latest(0), le32(0));
  EXPECT_EQ(latest(10), cat({le32(2), fx.entry("2:2", 2, fx.token_pay, false), fx.entry("1:2", 1, fx.pay, false)}));

  // A new pending transfer and the indexed one again among the pending rows.
  const auto fresh = transfer(kBob, kAlice, 5, 2'500'000, kVekt, 9);
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, fx.pay));
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, fresh));
  const Bytes fresh_id = *base::hex_decode(chain::transfer_tx_hash(fresh));
  const Bytes fresh_record = record_of(fresh);
  const Bytes fresh_entry = cat({fresh_id, le32(0), le32(static_cast<std::uint32_t>(fresh_record.size())), fresh_record, le32(0)});
  EXPECT_EQ(latest(10), cat({le32(3), fresh_entry, fx.entry("1:2", 1, fx.pay, false), fx.entry("2:2", 2, fx.token_pay, false)}));
  EXPECT_EQ(latest(1), cat({le32(1), fresh_entry}));
}

TEST(AddressHistory, LatestWithoutAMempoolIsAnError) {
  Served s;
  const Bytes reply = s.call(46, cat({short_bytes(kBob), le32(10)}));
  EXPECT_EQ(as_text(reply), "error: Failed to read pending transactions: DB not initialized");
  EXPECT_EQ(s.call(46, cat({Bytes(22, 0x01), le32(10)})), text("error: Invalid wallet address bytes"));
}

TEST(AddressHistory, PrefixBounds) {
  EXPECT_EQ(index_prefix_bounds(Bytes{1, 2, 0xFF}).second, (Bytes{1, 3}));
  EXPECT_EQ(index_prefix_bounds(Bytes{0xFF, 0xFF}).second, std::nullopt);
  EXPECT_EQ(index_prefix_bounds(Bytes{7}).first, Bytes{7});
}

TEST(TokenLookups, OneTokenAndTheDetailedList) {
  Served s;
  auto& fx = s.fx;
  const Bytes origin = fx.txid_at("1:3");
  const Bytes burned = fx.txid_at("2:3");
  const Bytes golden = cat({text(kToken), origin, short_bytes(kAlice), le64(4'500), le32(2), Bytes{1}, le32(0),
                            le32(1), burned});
  EXPECT_EQ(s.call(35, text(kToken)), golden);
  EXPECT_EQ(s.call(35, padded(" t o K a", 15)), golden);
  EXPECT_EQ(s.call(35, Bytes(15, ' ')), text("error: Token name required"));
  EXPECT_EQ(s.call(35, padded("NOPE", 15)), text("error: Token not found"));

  const Bytes details = cat({le32(1), text(kToken), origin, short_bytes(kAlice), le32(fx.token.time), le64(5'000),
                             le64(4'500), le64(500), le32(2), Bytes{1}});
  EXPECT_EQ(s.call(48), details);
}

TEST(TokenLookups, EmptyChainAnswersTheCountZero) {
  TestServer server;
  server.start();
  ToolClient tool(server.endpoint);
  EXPECT_EQ(tool.call(48).value_or(Bytes{}), le32(0));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
