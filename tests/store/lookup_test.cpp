// Lookups through the chain database: transactions by hash through tree
// "txid" and the record walk, and the block header index.
#include <gtest/gtest.h>

#include "block_fixture.hpp"
#include "store/header_index.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::store {
namespace {

namespace fs = std::filesystem;
using namespace test_blocks;

// These tests write real block files and stores in a temporary folder, then read them back by two
// routes. A transaction lookup goes from hash to a "height:position" text in the txid tree, then
// walks the records of that block's file; the header lookups go from height to header bytes and
// from hash to height. Each fixture builds a fresh store, and the block file and location entries
// must exist before a lookup can succeed.
Bytes hash_of(std::uint8_t seed) { return Bytes(32, seed); }

class TxidLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.dir);
    // Block 5: rewards (13 bytes), transfer (750), transfer (750).
    ASSERT_TRUE(write_block_file(folder, 5, block({rewards, transfer_a, transfer_b})).has_value());
    // The default tree is only a starting value for the member; locate() needs this one, because
    // the lookups read their locations from it.
    txid = *store.open_tree(kTxidTree);
  }
  void locate(std::uint8_t seed, std::string_view location) {
    ASSERT_TRUE(txid.insert(hash_of(seed), base::as_bytes(location)).has_value());
  }
  // Declaration order matters: folder and store build their paths from dir, and reverse
  // destruction lets the store go before its directory.
  test::TempDir dir;
  BlockFolder folder{dir.path() / "blocks", "vekt"};
  Store store = *Store::open(dir.path() / "chain");
  Tree txid = store.default_tree();
  Bytes rewards = rewards_record(9), transfer_a = transfer_record(1), transfer_b = transfer_record(2);
};

TEST_F(TxidLookupTest, FindsRecordsByPosition) {
  struct Case {
    std::string location;
    Bytes expected;
  } cases[] = {
      {"5:1", rewards}, {"5:0", rewards}, {"5:2", transfer_a}, {"5:3", transfer_b}, {"5:3:ignored", transfer_b},
  };
  // A fresh seed per case gives each location its own hash, so no case can read the entry of
  // another.
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    locate(seed, c.location);
    auto record = transaction_by_txid(store, folder, hash_of(seed));
    ASSERT_TRUE(record.has_value()) << c.location << ": " << record.error().detail;
    EXPECT_EQ(*record, c.expected) << c.location;
    EXPECT_EQ(transaction_by_txid_reply(store, folder, hash_of(seed)), c.expected);
    ++seed;
  }
  // The third record starts at 749 + 13 + 750.
  EXPECT_EQ(read_block_record_at(folder.file_of(5), 3), transfer_b);
  auto whole = test::read_file(folder.file_of(5));
  EXPECT_EQ(whole.substr(1512), std::string(transfer_b.begin(), transfer_b.end()));
}

TEST_F(TxidLookupTest, FailuresAreErrorsWithTheirWireTexts) {
  // The walk starts at offset 749, so the zeros fill the header and the last byte is read as the
  // code of the first record.
  test::write_file(folder.file_of(6), std::string(749, '\0') + std::string(1, '\x32'));  // unknown code 50
  struct Case {
    std::string location;  // empty: no entry
    TxLookupFailure failure;
    std::string wire;
  } cases[] = {
      {"", TxLookupFailure::KeyNotFound, "error: Key not found"},
      {"5:4", TxLookupFailure::BlockUnreadable, "error: Error parsing block"},
      {"7:1", TxLookupFailure::BlockUnreadable, "error: Error parsing block"},
      {"6:1", TxLookupFailure::BlockUnreadable, "error: Error parsing block"},
      {"5:x", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
      {"x:1", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
      {"5", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
      {"5:", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
      {"5:4294967296", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
      {"\xff:1", TxLookupFailure::RetrievalFailed, "error: Errpr retrieving value"},
  };
  std::uint8_t seed = 100;
  for (const auto& c : cases) {
    // The empty case inserts nothing, so its hash has no entry in the tree.
    if (!c.location.empty()) locate(seed, c.location);
    auto record = transaction_by_txid(store, folder, hash_of(seed));
    ASSERT_FALSE(record.has_value()) << c.location;
    EXPECT_EQ(record.error().failure, c.failure) << c.location;
    Bytes reply = transaction_by_txid_reply(store, folder, hash_of(seed));
    // The reply carries a failure as plain text in the same byte string that otherwise holds the
    // record, so the texts are compared whole.
    EXPECT_EQ(std::string(reply.begin(), reply.end()), c.wire) << c.location;
    ++seed;
  }
  EXPECT_EQ(wire_text(TxLookupFailure::KeyNotFound).size(), 20u);
}

TEST(TxidLocationText, RoundTrip) {
  EXPECT_EQ(format_txid_location({120, 3}), "120:3");
  EXPECT_EQ(parse_txid_location(base::as_bytes("120:3")).value(), (TxidLocation{120, 3}));
  // These are the largest height and position the two fields hold; one more in the position,
  // 4294967296, is the case refused above.
  EXPECT_EQ(parse_txid_location(base::as_bytes("18446744073709551615:4294967295")).value(),
            (TxidLocation{UINT64_MAX, UINT32_MAX}));
}

// ---- header index ----

class HeaderIndexTest : public ::testing::Test {
 protected:
  // value() throws if the lookup itself failed, so an empty optional here means that no entry
  // exists.
  std::optional<Bytes> header_at(std::uint32_t h) { return block_header_at(store, h).value(); }
  std::optional<std::uint32_t> height_of(const std::string& hex) {
    return block_height_of_hash(store, *base::hex_decode(hex)).value();
  }
  test::TempDir dir;
  Store store = *Store::open(dir.path() / "chain");
  const std::string hash_a = std::string(64, 'a'), hash_b = std::string(64, 'b');
};

TEST_F(HeaderIndexTest, StoresBothEntries) {
  ASSERT_TRUE(store_block_header(store, 0, header(1), hash_a).has_value());
  // Heights are four-byte keys with the low byte first: height 1 below is 1, 0, 0, 0. The hash
  // tree stores the same four bytes as its value.
  EXPECT_EQ(store.open_tree(kBlockHeadersTree)->get(Bytes{0, 0, 0, 0}).value(), header(1));
  EXPECT_EQ(store.open_tree(kBlockHashesTree)->get(*base::hex_decode(hash_a)).value(), (Bytes{0, 0, 0, 0}));
  ASSERT_TRUE(store_block_header(store, 1, header(2), hash_b).has_value());
  EXPECT_EQ(store.open_tree(kBlockHeadersTree)->get(Bytes{1, 0, 0, 0}).value(), header(2));
  EXPECT_EQ(height_of(hash_b), 1u);
}

// The header entry is keyed by height and gets replaced, while the hash entries have different
// keys, so the older hash still resolves to height 4.
TEST_F(HeaderIndexTest, SavingAHeightAgainKeepsBothHashes) {
  ASSERT_TRUE(store_block_header(store, 4, header(1), hash_a).has_value());
  ASSERT_TRUE(store_block_header(store, 4, header(2), hash_b).has_value());
  EXPECT_EQ(header_at(4), header(2));
  EXPECT_EQ(height_of(hash_a), 4u);
  EXPECT_EQ(height_of(hash_b), 4u);
}

TEST_F(HeaderIndexTest, UndecodableHashWritesNothing) {
  // One text has an odd length; the other has the full 64 characters but starts with two that are
  // not hex digits.
  for (const std::string& bad : {std::string("abc"), "zz" + std::string(62, '0')}) {
    auto r = store_block_header(store, 3, header(1), bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Failed to decode header hash: " + base::hex_decode(bad).error());
    // The hash must be decoded before the header is written, or a failed call would leave a header
    // with no hash entry.
    EXPECT_EQ(header_at(3), std::nullopt);
  }
}

TEST_F(HeaderIndexTest, RemoveUndoesAsFarAsItCan) {
  ASSERT_TRUE(store_block_header(store, 3, header(1), hash_a).has_value());
  remove_block_header(store, 3, "not hex");  // only the header entry goes
  EXPECT_EQ(header_at(3), std::nullopt);
  // Without a decodable hash the second key is unknown, so hash_a still resolves to a height whose
  // header is gone.
  EXPECT_EQ(height_of(hash_a), 3u);
  ASSERT_TRUE(store_block_header(store, 3, header(1), hash_a).has_value());
  remove_block_header(store, 3, hash_a);
  EXPECT_EQ(header_at(3), std::nullopt);
  EXPECT_EQ(height_of(hash_a), std::nullopt);
}

}  // namespace
}  // namespace tarnwickfell::store
