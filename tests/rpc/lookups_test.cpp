// The chain and mempool lookup commands through a real server and tool
// client, against a chain saved block by block with the store's save and a
// real PostgreSQL mempool: golden reply bytes.
#include <fstream>

#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "rpc/server_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using namespace store::save_test;
using base::Bytes;

// Fixed base for the block times, which go up in steps of 15 s: blocks 0 to 2 are at +0, +15 and
// +30, and the cache test adds a block at +45.
constexpr std::uint32_t kT0 = 1'700'000'000;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Genesis, a block with a rewards and a transfer, a block with a rewards of
// value 0 and a token creation.
struct FixtureChain {
  // The default initializers of pay and token run before this body, so both can go into blocks
  // here. Order matters: each save extends the chain by one block, and Alice is credited before
  // the blocks that carry her transactions. A failed step only records a test failure, and the
  // golden comparisons then fail as well.
  explicit FixtureChain(Chain& c) : c(c) {
    c.peers.mode = store::NodeMode::Starting;
    EXPECT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    EXPECT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    EXPECT_TRUE(c.save(c.block({rewards(41'666'666'666, kT0 + 15), pay}, kT0 + 15), false));
    EXPECT_TRUE(c.save(c.block({rewards(0, kT0 + 30), token}, kT0 + 30), false));
  }
  // Reads the stored file raw, so replies are compared with the bytes on disk; a file that cannot
  // be opened yields empty bytes.
  Bytes file(std::uint32_t h) const {
    std::ifstream in(c.ctx.blocks.file_of(h), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Bytes header(std::uint32_t h) const {
    Bytes f = file(h);
    // The header is the first 83 bytes of the file, and the file must hold at least that many.
    // Command 21 on three blocks therefore answers 3 * 83 = 249 bytes.
    return Bytes(f.begin(), f.begin() + 83);
  }
  Bytes block_hash(std::uint32_t h) const { return *base::hex_decode(chain::compute_block_hash(c.headers.at(h))); }
  // The txid key whose location names this block and record.
  Bytes txid_at(std::string_view location) const {
    // Stays empty when no entry matches. Locations are "block:record" with records counted from 1:
    // in block 1 the rewards is "1:1" and the transfer "1:2".
    Bytes found;
    auto tree = c.db.tree_for_reading(base::as_bytes(std::string_view("txid")));
    (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
      if (base::as_chars(v) == location) found.assign(k.begin(), k.end());
      return true;
    });
    return found;
  }
  std::uint32_t txid_entries() const {
    std::uint32_t n = 0;
    auto tree = c.db.tree_for_reading(base::as_bytes(std::string_view("txid")));
    (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView, base::ByteView) { return ++n, true; });
    return n;
  }

  Chain& c;
  chain::TransferTransaction pay = transfer(kAlice, kBob, 700'000'000, 1'000'000);
  chain::CreateTokenTransaction token = create_token(kAlice, 5'000, 100'000'000);
};

TEST(ChainLookups, GoldenRepliesOfTheChainCommands) {
  TestServer server;
  // Filled before the server starts, so each command is answered from a finished chain with its
  // tip at height 2.
  FixtureChain fx(server.chain);
  server.start();
  auto call = [&](std::uint8_t command, const Bytes& args = {}) { return tool_call(server, command, args); };
  const Bytes unknown_hash(32, 0xAB);

  Bytes counts;
  for (std::uint8_t kind = 1; kind <= 12; ++kind) {
    // The chain holds two rewards (kind 1) and one transfer (kind 2). The token's kind is read
    // from the first byte of its record rather than written out here.
    std::uint64_t total = kind == 1 ? 2 : (kind == 2 ? 1 : 0);
    if (kind == record_of(fx.token)[0]) total = 1;
    // One row is kind, total and non-zero count: 1 + 8 + 8 = 17 bytes, and 12 rows make 204. Kind
    // 1 has total 2 but non-zero 1, because the rewards of block 2 has value 0.
    counts = cat({counts, Bytes{kind}, le64(total), le64(kind == 1 ? 1 : 0)});
  }
  const std::pair<std::uint8_t, Bytes> none[] = {
      {2, le32(2)},
      {5, cat({le32(2), le64(5'000'000)})},
      {11, fx.file(2)},
      {18, counts},
      {21, cat({fx.header(0), fx.header(1), fx.header(2)})},
  };
  for (const auto& [command, golden] : none) EXPECT_EQ(call(command), golden) << int(command);
  EXPECT_EQ(counts.size(), 204u);

  const std::tuple<std::uint8_t, Bytes, Bytes> with_args[] = {
      {9, le32(1), fx.file(1)},
      {9, le32(7), text("error: Block 7 not found")},
      {10, fx.block_hash(1), fx.file(1)},
      {10, unknown_hash, text("error: Failed to retrieve the value from the database")},
      {19, le32(1), fx.header(1)},
      {19, le32(9), text("error: Block height not found")},
      {20, fx.block_hash(2), fx.header(2)},
      {20, unknown_hash, text("error: Block hash not found")},
      {17, fx.txid_at("1:2"), cat({le32(1), record_of(fx.pay)})},
      {17, unknown_hash, text("error: Key not found")},
  };
  for (const auto& [command, args, golden] : with_args)
    EXPECT_EQ(call(command, args), golden) << int(command) << " " << base::hex_lower(args);

  // 44 bytes: 1 + 7 for the prefix and "testnet", 4 for the clock, then 4 + 4 + 8 + 4 + 4 + 8 =
  // 32. The clock at offset 8 cannot be golden, so it is checked apart, within 2 s either way.
  const Bytes info = call(1);
  ASSERT_EQ(info.size(), 44u);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 8), cat({Bytes{1}, text("testnet")}));
  EXPECT_LE(std::abs(static_cast<std::int64_t>(base::load_le<std::uint32_t>(info.data() + 8)) - unix_now()), 2);
  EXPECT_EQ(Bytes(info.begin() + 12, info.end()),
            cat({text("vekt"), le32(2), le64(5'000'000), le32(fx.txid_entries()), le32(0), le64(0)}));

  const Bytes tokens = call(31);
  // One token gives one entry: a 15-byte name and the creating transaction's 32-byte txid as 64
  // hex characters, 79 in all.
  ASSERT_EQ(tokens.size(), 79u);
  EXPECT_EQ(std::string(tokens.begin(), tokens.begin() + 15), kToken);
  EXPECT_EQ(std::string(tokens.begin() + 15, tokens.end()), base::hex_lower(fx.txid_at("2:2")));

  const auto time = call(4);
  ASSERT_EQ(time.size(), 4u);
  EXPECT_LE(std::abs(static_cast<std::int64_t>(base::load_le<std::uint32_t>(time.data())) - unix_now()), 2);
}

TEST(ChainLookups, EmptyChainTexts) {
  TestServer server;
  server.start();
  // Compared byte for byte with what the server sends, spelling included, so a text changed on one
  // side only fails here.
  const std::pair<std::uint8_t, std::string> cases[] = {
      {1, "Error: Calcaulting Network Info"},
      {5, "Error loading block rewuest_difficulty"},
      {11, "error: Block 0 not found"},
  };
  for (const auto& [command, golden] : cases) {
    ToolClient tool(server.endpoint);
    EXPECT_EQ(as_text(tool.call(command).value_or(Bytes{})), golden) << int(command);
  }
  ToolClient tool(server.endpoint);
  // An empty chain still lists all 12 kinds, so the size stays 12 * 17 = 204.
  EXPECT_EQ(tool.call(18).value_or(Bytes{}).size(), 204u);
}

TEST(ChainLookups, CountsWalkTheIndexOncePerTip) {
  Chain c;
  FixtureChain fx(c);
  TxCountCache cache;
  const store::ChainState state{c.db, c.ctx.blocks, c.ctx.balance_root};
  const auto first = encode_tx_counts(cache.counts(state));
  EXPECT_EQ(encode_tx_counts(cache.counts(state)), first);
  EXPECT_EQ(cache.walks(), 1u);
  // The uncached count must agree with the cached one.
  EXPECT_EQ(encode_tx_counts(count_stored_transactions(state)), first);
  // Moves the tip, which must make the cache walk again although the same state object is passed.
  // Rewards go from 2 to 3 and non-zero ones from 1 to 2, since this one has value 5.
  ASSERT_TRUE(c.save(c.block({rewards(5, kT0 + 45)}, kT0 + 45), false));
  const auto second = cache.counts(state);
  EXPECT_EQ(cache.walks(), 2u);
  EXPECT_EQ(second.total[1], 3u);
  EXPECT_EQ(second.non_zero[1], 2u);
}

TEST(MempoolLookups, GoldenRepliesAgainstARealMempool) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  // Shares pm's slot, so what the test inserts through it is visible to the server. Being declared
  // after pm, the server is destroyed before it.
  TestServer server(&pm.slot);
  FixtureChain fx(server.chain);
  server.start();
  auto call = [&](std::uint8_t command, const Bytes& args = {}) { return tool_call(server, command, args); };
  auto address_arg = [](const std::string& text) {
    // The first 40 hex characters give 20 bytes; the two bytes appended make a 22-byte argument.
    Bytes b = *base::hex_decode(text.substr(0, 40));
    b.push_back(0x2E);
    b.push_back(0x02);
    return b;
  };
  // Empty mempool.
  EXPECT_EQ(call(13), le64(0));
  EXPECT_EQ(call(15), le32(0));
  EXPECT_EQ(call(16, address_arg(kBob)), Bytes{});

  const auto pending = transfer(kAlice, kBob, 5, 2'500'000, kVekt, 9);
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, pending));
  const Bytes original = record_of(pending);
  // The sum is of the 2'500'000 argument, not of the amount 5.
  EXPECT_EQ(call(13), le64(2'500'000));
  EXPECT_EQ(call(15), le32(1));
  EXPECT_EQ(call(14, *base::hex_decode(pending.signature)), original);
  // A lookup by signature or address that matches nothing answers with an empty payload, not an
  // error text.
  EXPECT_EQ(call(14, test::signature_bytes(0x01)), Bytes{});
  EXPECT_EQ(call(16, address_arg(kBob)), original);
  EXPECT_EQ(call(16, address_arg(kAlice)), Bytes{});  // a sender is not found by its transfers
  const std::string hash = *pm.sql("SELECT hash FROM transfer").text(0, 0);
  // The leading height is 0 for a transaction still in the mempool; the stored transfer in the
  // chain test answers 1, its block.
  EXPECT_EQ(call(17, *base::hex_decode(hash)), cat({le32(0), original}));
  // The mempool fields of command 1.
  const Bytes info = call(1);
  ASSERT_EQ(info.size(), 44u);
  EXPECT_EQ(Bytes(info.end() - 12, info.end()), cat({le32(1), le64(2'500'000)}));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
