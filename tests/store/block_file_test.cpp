// Block files: names, the record-length table, the durable write, the next
// height to save, the header reader, and loading blocks into exact records.
#include "store/block_file.hpp"

#include <gtest/gtest.h>

#include "block_fixture.hpp"
#include "chain/block_transaction.hpp"
#include "store/block_loading.hpp"
#include "store/chain_state.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::store {
namespace {

namespace fs = std::filesystem;
using namespace test_blocks;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// SetUp creates the block folder because write_block_file does not create a missing one; without
// it the tests that write blocks would fail.
class BlockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder.dir); }
  test::TempDir dir;
  BlockFolder folder{dir.path() / "blocks" / "testnet", "vekt"};
  Store store = *Store::open(dir.path() / "chain");
};

// A record length includes the leading type code: rewards are 1 + 4 + 8 = 13 bytes and genesis is
// 1 + 48 = 49. Length 0 marks a code with no record type, so the table also probes the gaps and
// edges between the known codes, such as 13, 99, 114 and 203.
TEST_F(BlockFileTest, FileNamesAndRecordLengths) {
  EXPECT_EQ(folder.file_of(0), folder.dir / "0.vekt");
  EXPECT_EQ(folder.file_of(15), folder.dir / "15.vekt");
  struct Case {
    std::uint8_t code;
    std::uint64_t length;
  } cases[] = {{0, 49},    {1, 13},    {2, 750},   {6, 1471},  {7, 1492},  {12, 723}, {13, 0},
               {99, 0},    {100, 701}, {101, 784}, {107, 995}, {112, 799}, {113, 783}, {114, 0},
               {199, 0},   {200, 733}, {202, 866}, {203, 0},   {255, 0}};
  for (const auto& c : cases) EXPECT_EQ(tx_record_length(c.code), c.length) << int(c.code);
}

// After a successful write only the final name may exist, with no ".tmp" file beside it. A write
// into a folder that does not exist reports an error.
TEST_F(BlockFileTest, WriteLeavesOnlyTheFinalFile) {
  Bytes bytes = block({rewards_record(5)});
  ASSERT_TRUE(write_block_file(folder, 3, bytes).has_value());
  EXPECT_EQ(test::read_file(folder.file_of(3)), text(bytes));
  EXPECT_FALSE(fs::exists(folder.dir / "3.vekt.tmp"));
  EXPECT_TRUE(block_file_exists(folder, 3));
  ASSERT_TRUE(remove_block_file(folder, 3).has_value());
  EXPECT_FALSE(block_file_exists(folder, 3));
  BlockFolder missing{dir.path() / "nowhere", "vekt"};
  EXPECT_FALSE(write_block_file(missing, 1, bytes).has_value());
}

// The presence of block file 0 decides, not the stored height. With height 5 stored but no file 0,
// the next block is 0 and gets the genesis difficulty instead of the 77 passed in. Once file 0
// exists, the next height is the stored one plus 1, and 77 is used.
TEST_F(BlockFileTest, NextBlockIsGenesisUntilFileZeroExists) {
  ASSERT_TRUE(set_block_height(store, 5).has_value());
  auto next = next_block_path(store, folder, 77);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->height, 0u);
  EXPECT_EQ(next->difficulty, kGenesisDifficulty);
  EXPECT_EQ(next->path, folder.dir / "0.vekt");

  ASSERT_TRUE(write_block_file(folder, 0, block({genesis_record()})).has_value());
  ASSERT_TRUE(set_block_height(store, 0).has_value());
  next = next_block_path(store, folder, 77);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->height, 1u);
  EXPECT_EQ(next->difficulty, 77u);
  EXPECT_EQ(next->path, folder.dir / "1.vekt");

  // A height that cannot be read stops the save instead of overwriting block 1.
  ASSERT_TRUE(store.default_tree().insert(base::as_bytes(kHeightKey), Bytes(3, 0)).has_value());
  EXPECT_FALSE(next_block_path(store, folder, 77).has_value());
}

// Every header field is compared with the value the fixture wrote at its place.
TEST_F(BlockFileTest, UnpackHeader) {
  ASSERT_TRUE(write_block_file(folder, 4, block({}, 1234)).has_value());
  auto header = unpack_header(folder, 4);
  ASSERT_TRUE(header.has_value()) << header.error();
  EXPECT_EQ(header->unmined_block.timestamp, 1234u);
  EXPECT_EQ(header->unmined_block.miner, kMiner);
  EXPECT_EQ(header->unmined_block.previous_hash, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(header->unmined_block.next_block_difficulty, 123456789u);
  EXPECT_EQ(header->unmined_block.nonce, 7);
  // The cast comes before the shift because shifting a plain int by 64 bits is undefined. Distinct
  // values in the two halves, 42 above and 9 below, show a swap or a lost upper half.
  EXPECT_EQ(header->vrf, static_cast<base::u128>(42) << 64 | 9);

  EXPECT_EQ(unpack_header(folder, 9).error(), "Error opening block file for height 9: No such file or directory");
  // 50 bytes are fewer than the 83 a header takes, so the file opens and the parser reports the
  // error.
  test::write_file(folder.file_of(5), std::string(50, 'x'));
  EXPECT_EQ(unpack_header(folder, 5).error(), "Error parsing block: Invalid Byte Count for Block");
  // A folder under the block's name can be opened for reading on Linux but not read, which leads
  // to the "reading" text instead of the "opening" one.
  fs::create_directories(folder.file_of(6));
  EXPECT_EQ(unpack_header(folder, 6).error(), "Error reading block header for height 6: Is a directory");
}

// The loader must return each record's exact bytes, type code included and in file order, beside
// the decoded transactions. Three records of different lengths (13, 750 and 49 bytes) show that it
// steps to the right next offset each time.
TEST_F(BlockFileTest, LoadsHandBuiltBlockIntoExactRecords) {
  Bytes rewards = rewards_record(41666666666), transfer = transfer_record(250), genesis = genesis_record();
  Bytes bytes = block({rewards, transfer, genesis});
  ASSERT_TRUE(write_block_file(folder, 8, bytes).has_value());
  auto loaded = load_by_block_number(folder, 8);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->header, *chain::unpack_block_header(ByteView(bytes).first(83)));
  EXPECT_EQ(loaded->miner_proof, base::hex_lower(proof()));
  EXPECT_EQ(loaded->records, (std::vector<Bytes>{rewards, transfer, genesis}));
  ASSERT_EQ(loaded->transactions.size(), 3u);
  EXPECT_EQ(std::get<chain::RewardsTransaction>(loaded->transactions[0]).value, 41666666666u);
  const auto& t = std::get<chain::TransferTransaction>(loaded->transactions[1]);
  EXPECT_EQ(t.value, 250u);
  EXPECT_EQ(t.sender, kMiner);
  EXPECT_EQ(t.receiver, kReceiver);
  // The coin keeps its padding to 15 characters; decoding does not trim it.
  EXPECT_EQ(t.coin, "VEKT           ");
  EXPECT_EQ(std::get<chain::GenesisTransaction>(loaded->transactions[2]).message.substr(0, 15), "the first block");

  auto same = load_by_binary_data(bytes);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->records, loaded->records);

  // Header and proof alone, 83 + 666 = 749 bytes, form a valid block with no transactions.
  auto empty = load_by_binary_data(block({}));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->transactions.empty());
  EXPECT_TRUE(empty->records.empty());
}

// Offsets in the truncation texts point just after the type code. The first code sits at 749, so
// its body starts at 750; after one 13-byte rewards record the next code is at 762 and its body at
// 763.
TEST_F(BlockFileTest, MalformedBlocksGiveTheirTexts) {
  Bytes one = block({rewards_record(1)});
  Bytes short_block = block({});
  short_block.pop_back();
  Bytes bad_miner = block({});
  // Bytes 4 to 25 are the miner address, which follows the four-byte timestamp.
  std::fill(bad_miner.begin() + 4, bad_miner.begin() + 26, 0xee);
  Bytes bad_sender_body = transfer_record(1, "no address");
  // The decoder takes a record without its type code, so the first byte is cut off. Its own error
  // is then the expected text, which shows that the loader passes it on unchanged.
  Bytes bad_sender_tail(bad_sender_body.begin() + 1, bad_sender_body.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"748 bytes", short_block,
       "Unable to load block: binary data shorter than VrfBlock header"},
      {"bad miner", bad_miner, "Invalid short miner address"},
      {"code 50", block({Bytes{50}}), "Unknown transaction type: 50"},
      {"transfer of 100 body bytes", block({concat(Bytes{2}, Bytes(100, 0))}),
       "Truncated transaction body at offset 750"},
      {"trailing rewards code", concat(one, Bytes{1}), "Truncated transaction body at offset 763"},
      {"trailing unknown byte", concat(one, Bytes{255}), "Unknown transaction type: 255"},
      {"body that does not decode", block({bad_sender_body}), chain::transfer_from_bytes(bad_sender_tail).error()},
  };
  for (const auto& c : cases) {
    auto r = load_by_binary_data(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(load_by_block_number(folder, 9).error(), "Unable to read block 9: No such file or directory");
}

}  // namespace
}  // namespace tarnwickfell::store

namespace tarnwickfell::store {
namespace {

// Opening creates the database folder but not the block folder. A new database reads as height 0,
// the same value as a chain that holds only genesis, so the height alone cannot tell the two
// apart.
TEST(ChainStateTest, FoldersComeFromTheNetworkPaths) {
  test::TempDir dir;
  config::NetworkPaths paths;
  paths.address_suffix = "vekt";
  paths.block_dir = (dir.path() / "blocks" / "testnet").string();
  paths.db_dir = (dir.path() / "db" / "testnet").string();
  paths.balance_sheet_dir = (dir.path() / "balances" / "testnet").string();
  auto state = ChainState::open(paths);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->blocks.file_of(15), dir.path() / "blocks" / "testnet" / "15.vekt");
  EXPECT_EQ(state->balance_sheet().root(), dir.path() / "balances" / "testnet");
  EXPECT_EQ(get_block_height(state->db).value(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(paths.db_dir));
  EXPECT_FALSE(std::filesystem::exists(paths.block_dir));
}

}  // namespace
}  // namespace tarnwickfell::store
