// Create token, create NFT, burn and issue token records against bodies laid
// out field by field at their fixed offsets; their failure texts; NFT series names.
#include "chain/kinds/asset_kinds.hpp"

#include <gtest/gtest.h>

#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;
using test::padded;

// Text form of the address that the bodies below store as address_bytes(0x21); the seed must stay
// the same in both.
const std::string kCreator = address_text(0x21);

// The fields fill the 724 bytes without gaps: time at 0, creator at 4, ticker at 26, number at 41,
// hard limit at 49, fee at 50, and a 666-byte signature from 58. The kind number is not in the
// body, so the test passes it separately.
Body create_token_body() {
  Body b(724);
  b.u32(0, 1'700'000'001)
      .raw(4, address_bytes(0x21))
      .raw(26, padded("GOLD", 15))
      .u64(41, 2'100'000'000'000'000)
      .u8(49, 1)
      .u64(50, 50'000'000'000)
      .raw(58, test::signature_bytes(1));
  return b;
}

// The decoded twin of create_token_body. Both must be edited together, because the golden test
// expects each to convert into the other. The ticker keeps its padding to 15 characters.
CreateTokenTransaction create_token_record() {
  CreateTokenTransaction tx;
  tx.time = 1'700'000'001;
  tx.creator = kCreator;
  tx.ticker = padded("GOLD", 15);
  tx.number = 2'100'000'000'000'000;
  tx.hard_limit = 1;
  tx.txfee = 50'000'000'000;
  tx.signature = test::signature_hex(1);
  return tx;
}

TEST(CreateTokenKind, GoldenRecord) {
  // The unsigned JSON starts with the kind number, keeps the padding spaces inside the ticker and
  // leaves the signature out. It is written by hand so that a change in key order or spacing shows
  // up.
  const std::string json = R"({"txtype":3,"time":1700000001,"creator":")" + kCreator +
                           R"(","ticker":"GOLD           ","number":2100000000000000,"hard_limit":1,)"
                           R"("txfee":50000000000})";
  test::expect_golden(create_token_body(), 3, create_token_record(), json, create_token_from_bytes,
                      create_token_to_bytes, serialize_unsigned_create_token, create_token_tx_hash);
}

// Adjacent fields again fill the body: three padded texts of 15, 100 and 100 bytes start at 28, 43
// and 147, and the signature runs from 255 to the end at 921. The count of 4,000,000,000 is above
// the signed 32-bit maximum of 2,147,483,647, so reading it as signed would fail the test.
Body create_nft_body() {
  Body b(921);
  b.u32(0, 1'700'000'002)
      .raw(4, address_bytes(0x21))
      .u8(26, 1)
      .u8(27, 0)
      .raw(28, padded("ART", 15))
      .raw(43, padded("bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", 100))
      .u32(143, 4'000'000'000u)
      .raw(147, padded("Series of \"tiles\"", 100))
      .u64(247, 50'000'000)
      .raw(255, test::signature_bytes(2));
  return b;
}

CreateNftTransaction create_nft_record() {
  CreateNftTransaction tx;
  tx.time = 1'700'000'002;
  tx.creator = kCreator;
  tx.series = 1;
  tx.ownership_type = 0;
  tx.nft_name = padded("ART", 15);
  tx.item_ipfs = padded("bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", 100);
  tx.count = 4'000'000'000u;
  tx.desc = padded("Series of \"tiles\"", 100);
  tx.txfee = 50'000'000;
  tx.signature = test::signature_hex(2);
  return tx;
}

TEST(CreateNftKind, GoldenRecord) {
  // The description holds 17 characters and 83 spaces, 100 in all. The backslashes before its
  // quotes exist only in the JSON and do not count toward the stored width.
  const std::string json =
      R"({"txtype":4,"time":1700000002,"creator":")" + kCreator +
      R"(","series":1,"ownership_type":0,"nft_name":"ART            ","item_ipfs":")" +
      padded("bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", 100) +
      R"(","count":4000000000,"desc":"Series of \"tiles\")" + std::string(83, ' ') + R"(","txfee":50000000})";
  test::expect_golden(create_nft_body(), 4, create_nft_record(), json, create_nft_from_bytes, create_nft_to_bytes,
                      serialize_unsigned_create_nft, create_nft_hash);
}

// Decoding replaces a broken text with an 18-character message instead of failing. That message
// fits neither the 15-byte nor the 100-byte width, so encoding the record must fail, and the
// substitute text can never be written back as if it were the original field.
TEST(CreateNftKind, InvalidUtf8TextsDecodeButDoNotEncode) {
  for (std::size_t offset : {28u, 43u, 147u}) {
    Body body = create_nft_body();
    // 0xC3 announces a two-byte character, but 0x28 is no continuation byte, so the field is
    // invalid from its first byte. The rest of the body stays good.
    body.raw(offset, base::Bytes{0xC3, 0x28});
    auto tx = create_nft_from_bytes(body.bytes());
    ASSERT_TRUE(tx) << offset;
    const std::string& field = offset == 28 ? tx->nft_name : offset == 43 ? tx->item_ipfs : tx->desc;
    EXPECT_EQ(field, "Invalid UTF-8 Data") << offset;
    test::expect_error(create_nft_to_bytes(*tx), "Invalid fixed-width create-NFT transaction field",
                       std::to_string(offset));
  }
}

// Here the NFT series is a number of its own at 41, after the 15-byte name, rather than a suffix
// in the name. The value follows at 45, the fee at 53 and the signature at 61, ending at 727.
Body burn_body() {
  Body b(727);
  b.u32(0, 1'700'000'003)
      .raw(4, address_bytes(0x31))
      .raw(26, padded("ART", 15))
      .u32(41, 12)
      .u64(45, 1)
      .u64(53, 10'000)
      .raw(61, test::signature_bytes(3));
  return b;
}

BurnTransaction burn_record() {
  BurnTransaction tx;
  tx.time = 1'700'000'003;
  tx.address = address_text(0x31);
  tx.coin = padded("ART", 15);
  tx.nft_series = 12;
  tx.value = 1;
  tx.txfee = 10'000;
  tx.signature = test::signature_hex(3);
  return tx;
}

TEST(BurnKind, GoldenRecord) {
  const std::string json = R"({"txtype":10,"time":1700000003,"address":")" + address_text(0x31) +
                           R"(","coin":"ART            ","nft_series":12,"value":1,"txfee":10000})";
  test::expect_golden(burn_body(), 10, burn_record(), json, burn_from_bytes, burn_to_bytes, serialize_unsigned_burn,
                      burn_tx_hash);
}

// The same fields as a create-token body without the one-byte hard limit, so the fee starts at 49,
// the signature at 57, and the whole is one byte shorter, 723.
Body issue_token_body() {
  Body b(723);
  b.u32(0, 1'700'000'004)
      .raw(4, address_bytes(0x21))
      .raw(26, padded("GOLD", 15))
      .u64(41, 500)
      .u64(49, 10'000'000'000)
      .raw(57, test::signature_bytes(4));
  return b;
}

IssueTokenTransaction issue_token_record() {
  IssueTokenTransaction tx;
  tx.time = 1'700'000'004;
  tx.creator = kCreator;
  tx.ticker = padded("GOLD", 15);
  tx.number = 500;
  tx.txfee = 10'000'000'000;
  tx.signature = test::signature_hex(4);
  return tx;
}

TEST(IssueTokenKind, GoldenRecord) {
  const std::string json = R"({"txtype":11,"time":1700000004,"creator":")" + kCreator +
                           R"(","ticker":"GOLD           ","number":500,"txfee":10000000000})";
  test::expect_golden(issue_token_body(), 11, issue_token_record(), json, issue_token_from_bytes,
                      issue_token_to_bytes, serialize_unsigned_issue_token, issue_token_tx_hash);
}

// Decoding failures of the four kinds: lengths one short and one long, and
// the address field with a wrong separator byte.
TEST(AssetKinds, DecodeFailures) {
  // Takes the body by value, so the caller's copy stays intact. All four kinds keep their address
  // at offset 4, and the length stays right, so decoding gets past the length check and fails on
  // the address.
  auto broken = [](Body b) {
    b.raw(4, test::broken_address_bytes());
    return b;
  };
  // Lengths are judged per kind: 723 bytes is one short for a create token but exact for an issue
  // token, and 724 is the reverse. Accepting any known length would let one kind be read as
  // another.
  test::expect_decode_failures({
      {"create token short", 3, Body(723), "Invalid Byte Count"},
      {"create token long", 3, Body(725), "Invalid Byte Count"},
      {"create token creator", 3, broken(create_token_body()), "Invalid creator short address bytes"},
      {"create NFT short", 4, Body(920), "Invalid Byte Count"},
      {"create NFT long", 4, Body(922), "Invalid Byte Count"},
      {"create NFT creator", 4, broken(create_nft_body()), "Invalid creator short address bytes"},
      {"burn short", 10, Body(726), "Invalid Byte Count"},
      {"burn long", 10, Body(728), "Invalid Byte Count"},
      {"burn address", 10, broken(burn_body()), "Invalid burn short address bytes"},
      {"issue token short", 11, Body(722), "Invalid Byte Count"},
      {"issue token long", 11, Body(724), "Invalid Byte Count"},
      {"issue token creator", 11, broken(issue_token_body()), "Invalid issue-token creator short address bytes"},
  });
}

TEST(AssetKinds, EncodeFailures) {
  // Each record is a good one with a single field damaged, so the error text can only come from
  // that field.
  CreateTokenTransaction token = create_token_record();
  token.creator = "x";
  CreateTokenTransaction token_ticker = create_token_record();
  // Four characters instead of 15: the encoder refuses a short text and does not pad it, so
  // padding is the caller's duty.
  token_ticker.ticker = "GOLD";
  CreateNftTransaction nft = create_nft_record();
  nft.creator = kCreator + " ";
  CreateNftTransaction nft_desc = create_nft_record();
  nft_desc.desc.pop_back();
  BurnTransaction burn = burn_record();
  burn.address = "x";
  BurnTransaction burn_signature = burn_record();
  burn_signature.signature = "abc";
  IssueTokenTransaction issue = issue_token_record();
  issue.creator = "x";
  IssueTokenTransaction issue_signature = issue_token_record();
  // 1,330 digits are an even count and decode to 665 bytes, one short of 666. This reaches the
  // byte-count error, while "abc" above stops earlier, at the hex decoding.
  issue_signature.signature.resize(1330);
  test::expect_encode_failures({
      {"create token creator", token, "Invalid creator short address"},
      {"create token ticker", token_ticker, "Invalid fixed-width create-token transaction field"},
      {"create NFT creator", nft, "Invalid creator short address"},
      {"create NFT desc", nft_desc, "Invalid fixed-width create-NFT transaction field"},
      {"burn address", burn, "Invalid burn short address"},
      {"burn signature", burn_signature, "Invalid burn signature hex: Odd number of digits"},
      {"issue token creator", issue, "Invalid issue-token creator short address"},
      {"issue token signature", issue_signature, "Invalid issue-token signature byte count"},
  });
}

TEST(SplitNftSeries, Table) {
  struct Case {
    std::string coin;
    std::string name;
    std::uint32_t series;
  };
  // A successful split pads the name to 15 characters; otherwise the text comes back unchanged
  // with series 0, so "ART" stays three characters long. A second underscore, an empty name or an
  // empty number prevents the split. The number must fit 32 bits: 4294967295 passes and 4294967296
  // does not. A plus sign is refused here, although parse_integer accepts one, and leading zeros
  // are lost, so "ART_007" gives 7.
  const Case cases[] = {
      {"ART_12", "ART            ", 12},
      {"ART", "ART", 0},
      {"ART_", "ART_", 0},
      {"_12", "_12", 0},
      {"A_B_3", "A_B_3", 0},
      {"ART_4294967296", "ART_4294967296", 0},
      {"ART_4294967295", "ART            ", 4294967295u},
      {"ART_+5", "ART_+5", 0},
      {"ART_007", "ART            ", 7},
      {"ABCDEFGHIJKLMNOPQ_3", "ABCDEFGHIJKLMNOPQ", 3},  // longer than 15: kept whole
      {"ART_1 ", "ART_1 ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_nft_series(c.coin), (NftSeriesName{c.name, c.series})) << c.coin;
  }
}

}  // namespace
}  // namespace tarnwickfell::chain
