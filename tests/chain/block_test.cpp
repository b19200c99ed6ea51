// Block headers: the 83-byte layout, the vrf fold of the double Skein-512
// digest, the block hash over the compact JSON, and block bytes.
#include "chain/block.hpp"

#include <gtest/gtest.h>

#include "chain/crypto/skein.hpp"
#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;

// The two halves differ, so swapping them would be noticed, and the value needs more than 64 bits,
// so truncation would be too.
constexpr base::u128 kVrf = (static_cast<base::u128>(0x0123456789ABCDEFULL) << 64) | 0xFEDCBA9876543210ULL;

// Timestamp at 0, miner address at 4, previous hash at 26, difficulty at 58, nonce at 66, and the
// 16-byte vrf from 67 to the end at 83.
Body header_body() {
  Body b(83);
  b.u32(0, 1'700'000'100)
      .raw(4, address_bytes(0xC1))
      .raw(26, test::hash_bytes(0xD0))
      .u64(58, 2'000'000'000'000'000)
      .u8(66, 9)
      .le(67, kVrf, 16);
  return b;
}

// The arguments do not follow the byte layout: the timestamp comes fourth here but first in the
// header. The values must match header_body and kUnminedJson.
UnminedBlock unmined() {
  return new_unmined_block(address_text(0xC1), test::hash_hex(0xD0), 2'000'000'000'000'000, 1'700'000'100, 9);
}

// Key order and the lack of spaces matter beyond looks, because this exact text is what the vrf
// and block hash tests feed to the digest.
const std::string kUnminedJson = R"({"timestamp":1700000100,"miner":")" + address_text(0xC1) +
                                 R"(","previous_hash":")" + test::hash_hex(0xD0) +
                                 R"(","next_block_difficulty":2000000000000000,"nonce":9})";

TEST(BlockHeader, DecodesFromItsLayoutAndEncodesBack) {
  auto header = unpack_block_header(header_body().bytes());
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->unmined_block, unmined());
  EXPECT_TRUE(header->vrf == kVrf);
  auto bytes = block_header_to_bytes(*header);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, header_body().bytes());
}

TEST(BlockHeader, Failures) {
  Body separator = header_body();
  // Offset 24 is the address's separator byte, 20 bytes after the address starts at 4; the length
  // stays 83, so only the address check can fail.
  separator.raw(4 + 20, "/");
  for (const auto& [bytes, want] : {std::pair{Body(82).bytes(), "Invalid Byte Count for Block"},
                                    std::pair{Body(84).bytes(), "Invalid Byte Count for Block"},
                                    std::pair{separator.bytes(), "Invalid short miner address"}}) {
    auto r = unpack_block_header(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }
  VrfBlock bad_miner{unmined(), 1};
  bad_miner.unmined_block.miner = "x";
  test::expect_error(block_header_to_bytes(bad_miner), "Invalid short miner address");
  // A previous hash that is not 64 hex digits would misplace every later header field.
  VrfBlock bad_previous{unmined(), 1};
  // One digit removed leaves 63, an odd count. The next edit builds on this one: three more digits
  // make 66, which is even but decodes to 33 bytes instead of 32, and so gives the other error.
  bad_previous.unmined_block.previous_hash.pop_back();
  test::expect_error(block_header_to_bytes(bad_previous), "Invalid previous block hash: Odd number of digits");
  bad_previous.unmined_block.previous_hash += "000";
  test::expect_error(block_header_to_bytes(bad_previous), "Invalid previous block hash: Invalid string length");
}

TEST(BlockHeader, JsonForms) {
  EXPECT_EQ(serialize_unmined_block(unmined()), kUnminedJson);
  // The vrf is written as a bare 37-digit number, not as a string, so a reader that stores JSON
  // numbers as doubles would lose digits.
  EXPECT_EQ(serialize_vrf_block(VrfBlock{unmined(), kVrf}),
            R"({"unmined_block":)" + kUnminedJson + R"(,"vrf":1512366075204170947332355369683137040})");
  EXPECT_EQ(serialize_vrf_block(VrfBlock{unmined(), 0}), R"({"unmined_block":)" + kUnminedJson + R"(,"vrf":0})");
}

TEST(BlockHeader, VrfIsTheFoldOfTheDoubleSkein512Digest) {
  const auto first = crypto::skein512(base::as_bytes(kUnminedJson));
  // The second digest runs over the 128 lowercase hex characters of the first, not over its 64 raw
  // bytes; hashing the raw bytes would give another vrf.
  const auto second = crypto::skein512(base::as_bytes(base::hex_lower(first)));
  base::u128 want = 0;
  // Splits the 64 digest bytes into four 16-byte numbers, lowest byte first, and XORs them. Bytes
  // 0, 16, 32 and 48 therefore meet in the lowest eight bits, and bytes 15, 31, 47 and 63 in the
  // highest.
  for (int chunk = 0; chunk < 4; ++chunk)
    for (int i = 15; i >= 0; --i) want ^= static_cast<base::u128>(second[16 * chunk + i]) << (8 * i);
  EXPECT_TRUE(block_vrf_fold(unmined()) == want);
  const VrfBlock block = new_vrf_block(unmined());
  EXPECT_EQ(block.unmined_block, unmined());
  EXPECT_TRUE(block.vrf == want);
}

TEST(BlockHeader, HashIsSkein256OfTheCompactJson) {
  const VrfBlock block{unmined(), kVrf};
  // The hash covers the vrf as well as the unmined fields, so the vrf must be set before hashing.
  // Its 64 hex digits fit the previous_hash field of a following header.
  EXPECT_EQ(compute_block_hash(block), crypto::skein_hex(serialize_vrf_block(block)));
  EXPECT_EQ(compute_block_hash(block).size(), 64u);
}

TEST(BlockHeader, NonceChangesVrfAndHash) {
  UnminedBlock other = unmined();
  // Only the nonce differs, 10 instead of 9. It is part of the unmined JSON, so the change reaches
  // the vrf and, through both, the block hash.
  other.nonce = 10;
  const VrfBlock a = new_vrf_block(unmined());
  const VrfBlock b = new_vrf_block(other);
  EXPECT_FALSE(a.vrf == b.vrf);
  EXPECT_NE(compute_block_hash(a), compute_block_hash(b));
}

BlockRecord empty_block() {
  BlockRecord block;
  // The result is dereferenced without a check, so header_body must stay decodable.
  block.header = *unpack_block_header(header_body().bytes());
  block.miner_proof = test::signature_hex(3);
  return block;
}

TEST(BlockBytes, EmptyBlockIs749Bytes) {
  auto bytes = block_to_bytes(empty_block());
  ASSERT_TRUE(bytes) << bytes.error();
  // The 83 header bytes plus a 666-byte proof; nothing is written for the absent transactions, not
  // even a count.
  ASSERT_EQ(bytes->size(), 749u);
  EXPECT_EQ(base::Bytes(bytes->begin(), bytes->begin() + 83), header_body().bytes());
  EXPECT_EQ(base::Bytes(bytes->begin() + 83, bytes->end()), test::signature_bytes(3));
}

TEST(BlockBytes, TransactionsFollowInBlockOrder) {
  BlockRecord block = empty_block();
  block.transactions.push_back(RewardsTransaction{1, 1, 100'000'000});
  GenesisTransaction genesis;
  genesis.message = std::string(48, ' ');
  block.transactions.push_back(genesis);
  auto bytes = block_to_bytes(block);
  ASSERT_TRUE(bytes) << bytes.error();
  // The rewards record takes 13 bytes: a one, a four-byte 1 and the eight-byte value, 100,000,000
  // or 0x05F5E100, lowest byte first. Genesis takes 49, a zero byte and its 48-character message,
  // so it starts at 749 + 13 = 762.
  ASSERT_EQ(bytes->size(), 749u + 13 + 49);
  const base::Bytes rewards = {1, 1, 0, 0, 0, 0x00, 0xE1, 0xF5, 0x05, 0, 0, 0, 0};
  EXPECT_EQ(base::Bytes(bytes->begin() + 749, bytes->begin() + 762), rewards);
  EXPECT_EQ((*bytes)[762], 0);
}

TEST(BlockBytes, Failures) {
  struct Case {
    std::string name;
    void (*edit)(BlockRecord&);
    std::string want;
  };
  // A good proof has 1,332 hex digits for 666 bytes. Even counts around it give the length error,
  // while an odd count or a non-hex character gives the encoding error. The "header first" case
  // breaks both header and proof, and the header's text must win.
  const Case cases[] = {
      {"proof of 1,330 digits", [](BlockRecord& b) { b.miner_proof.resize(1330); }, "Invalid miner proof length"},
      {"proof of 1,334 digits", [](BlockRecord& b) { b.miner_proof += "00"; }, "Invalid miner proof length"},
      {"proof of 1,331 digits", [](BlockRecord& b) { b.miner_proof.pop_back(); }, "Invalid miner proof encoding"},
      {"proof with a non-hex character", [](BlockRecord& b) { b.miner_proof[7] = 'x'; },
       "Invalid miner proof encoding"},
      {"header first", [](BlockRecord& b) { b.header.unmined_block.miner = "x"; b.miner_proof.clear(); },
       "Invalid short miner address"},
      {"a transaction's own text",
       [](BlockRecord& b) {
         // The coin text is not padded to its fixed width. The transaction encoder's own message
         // must come through block_to_bytes unchanged.
         TransferTransaction t;
         t.coin = "VEKT";
         b.transactions.push_back(t);
       },
       "Invalid fixed-width transfer transaction field"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh block, so one edit cannot carry over into the next.
    BlockRecord block = empty_block();
    c.edit(block);
    test::expect_error(block_to_bytes(block), c.want, c.name);
  }
}

}  // namespace
}  // namespace tarnwickfell::chain
