// Block torrent records: both byte layouts round-trip, the parser's checks in
// order with their exact texts, the piece-length rule and the JSON form.
#include "chain/torrent.hpp"

#include <gtest/gtest.h>

#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;

// C++ has no 128-bit literals, so the value is joined from two halves. All 16 bytes differ, so a
// wrong byte order or swapped halves would be noticed.
constexpr base::u128 kVrf = (static_cast<base::u128>(0x0123456789ABCDEFULL) << 64) | 0xFEDCBA9876543210ULL;

// A block of `size` bytes with a recognisable nonce and vrf in its header.
base::Bytes block_of(std::size_t size) {
  base::Bytes block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The header ends at byte 83: the nonce is at 66 and the vrf takes 67 to 82. Shorter blocks skip
  // this step, because the store would write past their end.
  if (size >= 83) {
    block[66] = 9;
    base::store_le<base::u128>(block.data() + 67, kVrf);
  }
  return block;
}

Torrent record_of(std::size_t size, std::string previous) {
  auto t = build_torrent(block_of(size), address_text(0xC1), test::hash_hex(0xB0), previous, 4'000, 1'700'000'000);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failure here does not stop
  // the helper. Callers must ask for at least 83 bytes.
  EXPECT_TRUE(t) << t.error();
  return *t;
}

TEST(TorrentDigest, KeepsTheEvenBytesOfSkein256) {
  // Skein-256-256 known answers; the kept bytes are those at 0, 2, ..., 30.
  EXPECT_EQ(piece_digest({}), "c870dae087aa3f6e5359093ac4a1c2f7");
  const std::uint8_t fb = 0xFB;
  EXPECT_EQ(piece_digest(base::ByteView(&fb, 1)), "08b2c2cf17a6964a3751df1700d28abd");
}

TEST(TorrentPieceLength, FollowsTheDecadesAndDoublesWhileTooManyPieces) {
  struct Case {
    std::uint64_t length;
    std::uint32_t piece_length;
  };
  // Between 1,000 and 9,999,999 bytes the piece length is the largest power of ten that fits; from
  // 10,000,000 it starts at 2,000,000 and doubles while there would be more than 255 pieces. For
  // example, 600,000,000 bytes would give 300 pieces, so the length doubles once and gives 150.
  // For 10^12 bytes eleven doublings are needed: 2,048,000,000 still gives 489 pieces,
  // 4,096,000,000 gives 245.
  const Case cases[] = {
      {0, 2'000'000},
      {1, 500},
      {999, 500},
      {1'000, 1'000},
      {9'999, 1'000},
      {10'000, 10'000},
      {99'999, 10'000},
      {100'000, 100'000},
      {999'999, 100'000},
      {1'000'000, 1'000'000},
      {9'999'999, 1'000'000},
      {10'000'000, 2'000'000},
      {300'000'000, 2'000'000},
      {510'000'000, 2'000'000},  // exactly 255 pieces: no doubling
      {510'000'001, 4'000'000},
      {600'000'000, 4'000'000},
      {1'000'000'000'000ULL, 4'096'000'000U},
      // A doubling past the u32 maximum saturates there, and stops.
      {255ULL * 4'294'967'295ULL, 4'294'967'295U},
      {~0ULL, 4'294'967'295U},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_length_for(c.length), c.piece_length) << c.length;
  }
}

TEST(TorrentPieceLength, ABlockBeyondTheLastDoublingCannotGetARecord) {
  // Even the largest u32 piece length leaves 2^32 + 1 pieces here, far above 255.
  EXPECT_EQ(torrent_piece_count(~0ULL, piece_length_for(~0ULL)) > kTorrentMaxPieces, true);
  // Indexes start at 1 and are stored in one byte, so the list stops at 255 even when 300 are
  // asked for.
  EXPECT_EQ(piece_indexes(3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(piece_indexes(300).size(), kTorrentMaxPieces);
}

TEST(TorrentRecord, A999ByteBlockGivesTwoPiecesAndA177ByteCurrentRecord) {
  const base::Bytes block = block_of(999);
  const Torrent t = record_of(999, test::hash_hex(0xA0));
  EXPECT_EQ(t.info.length, 999u);
  EXPECT_EQ(t.info.piece_length, 500u);
  EXPECT_EQ(t.info.nonce, 9);
  EXPECT_EQ(t.info.vrf, kVrf);
  // The info hash is the digest of the whole block, not of the piece digests.
  EXPECT_EQ(t.info.info_hash, piece_digest(block));
  ASSERT_EQ(t.info.pieces.size(), 2u);
  // Each piece is a map with a single entry keyed by its index, so position 0 holds key 1. The
  // last piece is simply shorter: 500 + 499 = 999.
  EXPECT_EQ(t.info.pieces[0].at(1), piece_digest(base::ByteView(block).subspan(0, 500)));
  EXPECT_EQ(t.info.pieces[1].at(2), piece_digest(base::ByteView(block).subspan(500, 499)));

  const base::Bytes bytes = torrent_to_bytes(t);
  // The current layout has 121 fixed bytes, then 17 per piece, then the 22-byte miner address: 121
  // + 34 + 22 = 177.
  ASSERT_EQ(bytes.size(), 177u);
  EXPECT_EQ(base::load_le<std::uint64_t>(bytes.data() + 0), 999u);
  EXPECT_EQ(base::load_le<std::uint64_t>(bytes.data() + 8), 4'000u);
  EXPECT_EQ(base::load_le<std::uint32_t>(bytes.data() + 16), 1'700'000'000u);
  EXPECT_EQ(bytes[20], 9);
  EXPECT_EQ(base::load_le<base::u128>(bytes.data() + 21), kVrf);
  EXPECT_EQ(base::hex_lower(base::ByteView(bytes).subspan(37, 32)), test::hash_hex(0xB0));
  EXPECT_EQ(base::hex_lower(base::ByteView(bytes).subspan(69, 32)), test::hash_hex(0xA0));
  EXPECT_EQ(base::load_le<std::uint32_t>(bytes.data() + 101), 500u);
  EXPECT_EQ(base::hex_lower(base::ByteView(bytes).subspan(105, 16)), t.info.info_hash);
  // A piece entry is its index byte and 16 digest bytes, so the second starts at 121 + 17 = 138.
  EXPECT_EQ(bytes[121], 1);
  EXPECT_EQ(bytes[138], 2);
  EXPECT_EQ(base::Bytes(bytes.end() - 22, bytes.end()), address_bytes(0xC1));

  auto back = parse_torrent_metadata(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);
}

TEST(TorrentRecord, BothLayoutsRoundTripAtEveryPieceCount) {
  struct Case {
    std::size_t block_size;
    std::string previous;
  };
  // An empty previous hash selects the legacy layout, which leaves out those 32 bytes: 143 - 32 =
  // 111. The 2,500-byte block has piece length 1,000 and so three pieces, giving 111 + 51 = 162
  // bytes.
  const Case cases[] = {
      {83, test::hash_hex(0xA0)}, {83, ""}, {1'000, test::hash_hex(0xA0)}, {2'500, ""}, {127'500, test::hash_hex(0xA1)},
  };
  for (const Case& c : cases) {
    Torrent t = record_of(c.block_size, c.previous);
    const base::Bytes bytes = torrent_to_bytes(t);
    EXPECT_EQ(bytes.size(), (c.previous.empty() ? 111u : 143u) + 17 * t.info.pieces.size()) << c.block_size;
    auto back = parse_torrent_metadata(bytes);
    ASSERT_TRUE(back) << c.block_size << ": " << back.error();
    EXPECT_EQ(*back, t) << c.block_size;
    EXPECT_EQ(back->info.previous_hash, c.previous);
  }
}

TEST(TorrentRecord, TheFullPieceTableOf255PiecesRoundTripsInBothLayouts) {
  for (const std::string& previous : {test::hash_hex(0xA0), std::string()}) {
    // Filled in by hand, because build_torrent would pick a piece length of 10,000 for 10,200
    // bytes and give only two pieces.
    Torrent t;
    t.info.length = 255 * 40;
    t.info.piece_length = 40;
    t.info.block_hash = test::hash_hex(0xB0);
    t.info.previous_hash = previous;
    t.info.info_hash = std::string(32, 'e');
    // The counter is wider than a byte on purpose: a uint8_t is never above 255, so the loop would
    // not end.
    for (unsigned k = 1; k <= 255; ++k) {
      t.info.pieces.push_back({{static_cast<std::uint8_t>(k), base::hex_lower(base::Bytes(16, static_cast<std::uint8_t>(k)))}});
    }
    t.mined_by = address_text(0x44);
    const base::Bytes bytes = torrent_to_bytes(t);
    EXPECT_EQ(bytes.size(), (previous.empty() ? 111u : 143u) + 17 * 255);
    EXPECT_LE(bytes.size(), kTorrentMaxSize);
    auto back = parse_torrent_metadata(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, t);
  }
}

TEST(TorrentRecord, TheWriterDropsTextsThatAreNotHexAndTheParserRefusesTheResult) {
  Torrent t = record_of(999, test::hash_hex(0xA0));
  t.info.pieces[1] = {{2, "not hex"}};
  const base::Bytes bytes = torrent_to_bytes(t);
  // The writer has no error result, so bad text only shows as a shorter record. Here 161 bytes
  // remain; less 143 or 111 that leaves 18 or 50, neither a multiple of 17, so no layout fits.
  EXPECT_EQ(bytes.size(), 177u - 16);  // the index byte stays, the digest goes
  EXPECT_FALSE(parse_torrent_metadata(bytes));

  Torrent unparsable_miner = record_of(999, test::hash_hex(0xA0));
  unparsable_miner.mined_by = "nobody";
  EXPECT_EQ(torrent_to_bytes(unparsable_miner).size(), 177u - 22);
}

TEST(TorrentBuild, ABlockShorterThanItsHeaderGetsNoRecord) {
  // One byte short of the 83-byte header.
  auto t = build_torrent(block_of(82), address_text(1), test::hash_hex(1), "", 1, 1);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), kTorrentShortBlock);
}

// A legacy record (111 + 17n bytes) written field by field.
Body legacy_body(std::uint64_t length, std::uint32_t piece_length, std::size_t entries) {
  // Without the previous hash the piece length moves to offset 69 and the entries to 89. The
  // address fills the last 22 bytes, so its offset is counted from the end.
  Body b(111 + 17 * entries);
  b.u64(0, length).u32(69, piece_length);
  for (std::size_t k = 1; k <= entries; ++k) b.u8(89 + 17 * (k - 1), static_cast<std::uint8_t>(k));
  b.raw(b.bytes().size() - 22, address_bytes(0x21));
  return b;
}

// A current record (143 + 17n bytes) written field by field.
Body current_body(std::uint64_t length, std::uint32_t piece_length, std::size_t entries) {
  Body b(143 + 17 * entries);
  // The previous hash takes 69 to 100, the same place where a legacy record has its piece length.
  // The parser cases below depend on this overlap.
  b.u64(0, length).raw(69, test::hash_bytes(0xA0)).u32(101, piece_length);
  for (std::size_t k = 1; k <= entries; ++k) b.u8(121 + 17 * (k - 1), static_cast<std::uint8_t>(k));
  b.raw(b.bytes().size() - 22, address_bytes(0x21));
  return b;
}

TEST(TorrentParse, RefusesEachFaultWithItsOwnText) {
  struct Case {
    const char* name;
    base::Bytes bytes;
    std::string_view error;
  };
  std::vector<Case> cases;
  // The smallest record is a legacy one without pieces, 111 bytes.
  cases.push_back({"110 bytes", base::Bytes(110, 0), kTorrentByteCount});
  cases.push_back({"legacy piece length 0", legacy_body(0, 0, 0).bytes(), kTorrentPieceLength});
  {
    // A current record whose piece length is 0 reads as legacy; with zero
    // bytes at 69..72 it then has no piece length either.
    Body b = current_body(0, 0, 0);
    b.raw(69, base::Bytes(4, 0));
    cases.push_back({"current piece length 0, zero at 69", b.bytes(), kTorrentPieceLength});
    // Here the hash bytes stay at 69, so the legacy reading finds a nonzero piece length and fails
    // one check later: 143 - 111 = 32 is not a multiple of 17.
    cases.push_back({"current piece length 0", current_body(0, 0, 0).bytes(), kTorrentPieceSection});
  }
  {
    Body b = legacy_body(0, 1, 0);
    b.bytes().insert(b.bytes().begin() + 89, 5, 0);
    cases.push_back({"section not a multiple of 17", b.bytes(), kTorrentPieceSection});
  }
  // Rounded up, this would be 2^63 pieces, which gets the overflow text; 256 pieces below get the
  // limit text.
  cases.push_back({"count overflow", legacy_body(~0ULL, 2, 0).bytes(), kTorrentCountOverflow});
  // There are no entries either, so this also shows that the limit is tested before the entry
  // count.
  cases.push_back({"256 pieces", legacy_body(256, 1, 0).bytes(), kTorrentCountLimit});
  cases.push_back({"entries but no length", legacy_body(0, 10, 1).bytes(), kTorrentPieceCount});
  // A length of 30 in pieces of 10 needs three entries, and only two are present.
  cases.push_back({"fewer entries than pieces", legacy_body(30, 10, 2).bytes(), kTorrentPieceCount});
  {
    Body b = legacy_body(10, 10, 1);
    b.u8(89, 0);
    cases.push_back({"first index 0", b.bytes(), kTorrentIndexOrder});
  }
  {
    Body b = current_body(20, 10, 2);
    b.u8(121 + 17, 3);
    cases.push_back({"second index 3", b.bytes(), kTorrentIndexOrder});
  }
  {
    // An empty record is valid up to its address, so nothing else can be refused first.
    Body b = legacy_body(0, 1, 0);
    b.raw(b.bytes().size() - 22, test::broken_address_bytes());
    cases.push_back({"miner separator", b.bytes(), kTorrentMinerAddress});
  }
  {
    Body b = current_body(10, 10, 1);
    b.u8(b.bytes().size() - 1, 9);
    cases.push_back({"unknown network", b.bytes(), kTorrentMinerAddress});
  }
  for (const Case& c : cases) {
    auto parsed = parse_torrent_metadata(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

// The two base sizes differ by 32, which is not a multiple of 17. A record made of whole entries
// therefore has a size that fits only one of the layouts.
TEST(TorrentParse, TakesTheLayoutTheSizeAndPieceLengthAgreeOn) {
  // A 111-byte legacy record of an empty block with no pieces.
  auto empty = parse_torrent_metadata(legacy_body(0, 7, 0).bytes());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->info.pieces.empty());
  EXPECT_EQ(empty->info.previous_hash, "");
  EXPECT_EQ(empty->info.piece_length, 7u);
  EXPECT_EQ(empty->mined_by, address_text(0x21));

  // 143 bytes with length 0: current (count 0 fits 143 + 0).
  auto current = parse_torrent_metadata(current_body(0, 7, 0).bytes());
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(current->info.previous_hash, test::hash_hex(0xA0));
  EXPECT_EQ(current->info.piece_length, 7u);

  // A legacy record of two pieces is 145 bytes; its bytes 101..104 do not
  // describe a current record of that size, so it stays legacy.
  auto legacy = parse_torrent_metadata(legacy_body(20, 10, 2).bytes());
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(legacy->info.previous_hash, "");
  EXPECT_EQ(legacy->info.pieces.size(), 2u);
}

TEST(TorrentJson, PrintsTheMembersInOrderWithIntegersAndDigestTexts) {
  Torrent t;
  t.info.length = 20;
  // The largest 64-bit value, and the largest 128-bit one below, must print as exact integers; a
  // double would round them.
  t.info.this_block_difficulty = 18'446'744'073'709'551'615ULL;
  t.info.timestamp = 1'700'000'000;
  t.info.nonce = 255;
  t.info.vrf = ~static_cast<base::u128>(0);
  t.info.block_hash = "bb";
  t.info.previous_hash = "";
  t.info.piece_length = 10;
  t.info.info_hash = "ii";
  // The index becomes the member name in the JSON, so the number 1 is printed as "1".
  t.info.pieces = {{{1, "p1"}}, {{2, "p2"}}};
  t.mined_by = "m";
  EXPECT_EQ(base::json::to_compact(torrent_to_json(t)),
            R"({"info":{"length":20,"this_block_difficulty":18446744073709551615,"timestamp":1700000000,)"
            R"("nonce":255,"vrf":340282366920938463463374607431768211455,"block_hash":"bb","previous_hash":"",)"
            R"("piece_length":10,"info_hash":"ii","pieces":[{"1":"p1"},{"2":"p2"}]},"mined_by":"m"})");
}

}  // namespace
}  // namespace tarnwickfell::chain
