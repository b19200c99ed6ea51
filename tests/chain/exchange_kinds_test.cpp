// Marketing, swap and vanity-address records against bodies laid out at
// their fixed offsets, and their failure texts.
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"

#include <gtest/gtest.h>

#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;
using test::padded;

// Fields follow one another without gaps, so the signature starts at 194 and its 666 bytes end the
// body at 860. The impression value is written as raw bytes 7D 00 to show the byte order:
// little-endian 0x007D is 125.
Body marketing_body() {
  Body b(860);
  b.u32(0, 1'700'000'005)
      .u64(4, 42)
      .raw(12, "text  ")
      .raw(18, padded("shoes", 40))
      .raw(58, padded("https://example.org/ads?id=1", 100))
      .u8(158, 200)
      .u8(159, 17)
      .raw(160, base::Bytes{0x7D, 0x00})
      .u16(162, 65'535)
      .raw(164, address_bytes(0x41))
      .u64(186, 100'000'000)
      .raw(194, test::signature_bytes(6));
  return b;
}

// Mirrors marketing_body field by field, so a change to one needs the same change in the other.
// Text fields hold their padding, because encoding accepts them only at full width: 6, 40 and 100
// bytes.
MarketingTransaction marketing_record() {
  MarketingTransaction tx;
  tx.time = 1'700'000'005;
  tx.campaign = 42;
  tx.ad_type = "text  ";
  tx.keyword = padded("shoes", 40);
  tx.displayed = padded("https://example.org/ads?id=1", 100);
  tx.impression = 200;
  tx.click = 17;
  tx.impression_value = 125;
  // The largest value its two bytes can hold.
  tx.click_value = 65'535;
  tx.advertiser = address_text(0x41);
  tx.txfee = 100'000'000;
  tx.signature = test::signature_hex(6);
  return tx;
}

TEST(MarketingKind, GoldenRecord) {
  const std::string json = R"({"txtype":5,"time":1700000005,"campaign":42,"ad_type":"text  ","keyword":")" +
                           padded("shoes", 40) + R"(","displayed":")" + padded("https://example.org/ads?id=1", 100) +
                           R"(","impression":200,"click":17,"impression_value":125,"click_value":65535,)"
                           R"("advertiser":")" + address_text(0x41) + R"(","txfee":100000000})";
  test::expect_golden(marketing_body(), 5, marketing_record(), json, marketing_from_bytes, marketing_to_bytes,
                      serialize_unsigned_marketing, marketing_tx_hash);
}

TEST(MarketingKind, KeywordPaddingAndInvalidUtf8) {
  Body changed = marketing_body();
  // The keyword runs from 18 to 57, so this touches its last byte and leaves the next field alone.
  // The two records then differ in one padding position, and their hashes must differ as well.
  changed.raw(18 + 39, "x");  // the last padding space of the keyword
  auto a = marketing_from_bytes(marketing_body().bytes());
  auto b = marketing_from_bytes(changed.bytes());
  ASSERT_TRUE(a && b);
  EXPECT_NE(marketing_tx_hash(*a), marketing_tx_hash(*b));

  Body invalid = marketing_body();
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 can't continue one. The whole keyword is
  // replaced by the 18-byte substitute, which no longer fills 40 bytes, so the decoded record
  // can't be encoded again.
  invalid.raw(18, base::Bytes{0xC3, 0x28});
  auto tx = marketing_from_bytes(invalid.bytes());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->keyword, "Invalid UTF-8 Data");
  test::expect_error(marketing_to_bytes(*tx), "Invalid fixed-width marketing transaction field");
}

// The shared fields and both sides of the swap take 138 bytes, followed by two signatures of 666
// bytes each, at 138 and 804, which end the body at 1470.
Body swap_body() {
  Body b(1470);
  b.u32(0, 1'700'000'006)
      .u32(4, 1'700'003'600)
      .raw(8, padded("VEKT", 15))
      .u32(23, 0)
      .u64(27, 1'000)
      .raw(35, padded("ART", 15))
      .u32(50, 3)
      .u64(54, 1)
      .raw(62, address_bytes(0x51))
      .raw(84, address_bytes(0x52))
      .u64(106, 5)
      .u64(114, 6)
      .u64(122, 100'000'001)
      .u64(130, 100'000'002)
      .raw(138, test::signature_bytes(7))
      .raw(804, test::signature_bytes(8));
  return b;
}

// The paired fields hold different values on the two sides, such as tips 5 and 6 or fees ending in
// 1 and 2. Reading or writing one side in place of the other therefore shows up in the golden
// comparison.
SwapTransaction swap_record() {
  SwapTransaction tx;
  tx.timestamp = 1'700'000'006;
  tx.offer_expiration = 1'700'003'600;
  tx.ticker1 = padded("VEKT", 15);
  tx.nft_series1 = 0;
  tx.value1 = 1'000;
  tx.ticker2 = padded("ART", 15);
  tx.nft_series2 = 3;
  tx.value2 = 1;
  tx.sender1 = address_text(0x51);
  tx.sender2 = address_text(0x52);
  tx.tip1 = 5;
  tx.tip2 = 6;
  tx.txfee1 = 100'000'001;
  tx.txfee2 = 100'000'002;
  tx.signature1 = test::signature_hex(7);
  tx.signature2 = test::signature_hex(8);
  return tx;
}

TEST(SwapKind, GoldenRecord) {
  // The fields come in body order and both signatures are absent.
  const std::string json =
      R"({"txtype":6,"timestamp":1700000006,"offer_expiration":1700003600,"ticker1":"VEKT           ",)"
      R"("nft_series1":0,"value1":1000,"ticker2":"ART            ","nft_series2":3,"value2":1,"sender1":")" +
      address_text(0x51) + R"(","sender2":")" + address_text(0x52) +
      R"(","tip1":5,"tip2":6,"txfee1":100000001,"txfee2":100000002})";
  test::expect_golden(swap_body(), 6, swap_record(), json, swap_from_bytes, swap_to_bytes, serialize_unsigned_swap,
                      swap_tx_hash);
}

// Replacing the second signature must not alter the hash, so a party can sign without changing the
// transaction's identity.
TEST(SwapKind, SignaturesLieOutsideTheHash) {
  SwapTransaction a = swap_record();
  SwapTransaction b = a;
  b.signature2 = test::signature_hex(99);
  EXPECT_EQ(swap_tx_hash(a), swap_tx_hash(b));
}

// The name must be exactly 20 bytes. The separator 0x2E then lands at offset 46 and the network
// byte 0x02 at 47, which completes the 22-byte address form and brings the fee to 48. A name of
// another length would put both bytes in the wrong place.
Body vanity_body(std::string_view name) {
  Body b(722);
  base::Bytes vanity(name.begin(), name.end());
  vanity.push_back(0x2E);
  vanity.push_back(0x02);
  b.u32(0, 1'700'000'007)
      .raw(4, address_bytes(0x61))
      .raw(26, vanity)
      .u64(48, 500'000'000)
      .raw(56, test::signature_bytes(9));
  return b;
}

VanityAddressTransaction vanity_record() {
  VanityAddressTransaction tx;
  tx.timestamp = 1'700'000'007;
  tx.address = address_text(0x61);
  // Three leading spaces bring the 17 letters up to the 20-byte name. The text form writes the
  // separator and network byte as ".vekt".
  tx.vanity_address = "   tarnwickfellrocks.vekt";
  tx.txfee = 500'000'000;
  tx.signature = test::signature_hex(9);
  return tx;
}

TEST(VanityAddressKind, GoldenRecord) {
  const std::string json = R"({"txtype":12,"timestamp":1700000007,"address":")" + address_text(0x61) +
                           R"(","vanity_address":"   tarnwickfellrocks.vekt","txfee":500000000})";
  test::expect_golden(vanity_body("   tarnwickfellrocks"), 12, vanity_record(), json, vanity_address_from_bytes,
                      vanity_address_to_bytes, serialize_unsigned_vanity_address, vanity_address_tx_hash);
}

// Decoding lower-cases the name, so encoding the result gives the lower-case body and not the
// bytes that were read. Code that needs the original bytes can't rebuild them from the record.
TEST(VanityAddressKind, CapitalsComeBackLowerCased) {
  auto tx = vanity_address_from_bytes(vanity_body("   TarnwickfellRocks").bytes());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->vanity_address, "   tarnwickfellrocks.vekt");
  auto bytes = vanity_address_to_bytes(*tx);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, vanity_body("   tarnwickfellrocks").framed(12));
}

// Decoding failures of the three kinds.
TEST(ExchangeKinds, DecodeFailures) {
  Body advertiser = marketing_body();
  advertiser.raw(164, test::broken_address_bytes());
  Body senders = swap_body();
  // Both senders are broken, and the error must name sender1, the first one checked.
  senders.raw(62, test::broken_address_bytes()).raw(84, test::broken_address_bytes());
  Body sender2 = swap_body();
  sender2.raw(84, test::broken_address_bytes());
  Body vanity_separator = vanity_body("   tarnwickfellrocks");
  // Offset 20 within an address form is its separator, so this replaces the dot of the vanity
  // address only.
  vanity_separator.raw(26 + 20, "/");
  // Copied after the vanity separator was broken, so this body has two faults once its ordinary
  // address is damaged as well. The address is reported first, under the word "sender" although
  // the field is called address.
  Body both = vanity_separator;
  both.raw(4 + 20, "/");
  // The length is right at 20 bytes, but spaces between the letters are refused, while the leading
  // spaces of the other names are accepted.
  Body vanity_name = vanity_body("tarnwick fell rocksx");
  Body vanity_network = vanity_body("   tarnwickfellrocks");
  // The network byte sits at offset 47, right after the separator; 9 is refused where 2 is
  // accepted.
  vanity_network.u8(26 + 21, 9);
  test::expect_decode_failures({
      {"marketing short", 5, Body(859), "Invalid Byte Count"},
      {"marketing long", 5, Body(861), "Invalid Byte Count"},
      {"marketing advertiser", 5, advertiser, "Invalid advertiser short address bytes"},
      {"swap short", 6, Body(1469), "Invalid Byte Count"},
      {"swap long", 6, Body(1471), "Invalid Byte Count"},
      {"swap both senders", 6, senders, "Invalid sender1 short address bytes"},
      {"swap sender2", 6, sender2, "Invalid sender2 short address bytes"},
      {"vanity short", 12, Body(721), "Invalid Byte Count"},
      {"vanity long", 12, Body(723), "Invalid Byte Count"},
      {"vanity separator", 12, vanity_separator, "Invalid vanity short address bytes"},
      {"vanity and address", 12, both, "Invalid sender short address bytes"},
      {"vanity name rule", 12, vanity_name, "Invalid vanity short address bytes"},
      {"vanity network byte", 12, vanity_network, "Invalid vanity short address bytes"},
  });
}

// Every record starts valid and is then damaged in one place, or in two where the order of the
// checks matters. The texts differ from the decoding ones: an address fault here speaks of a short
// address, not of its bytes.
TEST(ExchangeKinds, EncodeFailures) {
  MarketingTransaction advertiser = marketing_record();
  advertiser.advertiser = "nobody";
  MarketingTransaction ad_type = marketing_record();
  // Four bytes where the field needs six; encoding does not add the missing padding itself.
  ad_type.ad_type = "text";
  SwapTransaction senders = swap_record();
  // One bad text in both senders shows that sender1 is checked before sender2.
  senders.sender1 = senders.sender2 = "x";
  SwapTransaction sender2 = swap_record();
  sender2.sender2 = "x";
  SwapTransaction ticker = swap_record();
  // The second ticker is three bytes instead of 15, and the error names the record kind but not
  // the field.
  ticker.ticker2 = "ART";
  SwapTransaction signature2 = swap_record();
  // One more digit makes the count odd, so the hex parser fails before the byte count is looked
  // at.
  signature2.signature2 += "0";
  VanityAddressTransaction both = vanity_record();
  // Both texts are invalid, and the ordinary address is reported before the vanity one, the same
  // order as in decoding.
  both.address = "x";
  both.vanity_address = "y";
  VanityAddressTransaction vanity = vanity_record();
  vanity.vanity_address = "tarnwickfell.vekt";  // a name of 12 bytes
  VanityAddressTransaction odd = vanity_record();
  odd.signature.pop_back();
  VanityAddressTransaction short_signature = vanity_record();
  // 666 bytes take 1,332 digits, so 1,330 is still valid hex but gives only 665 bytes.
  short_signature.signature.resize(1330);
  VanityAddressTransaction long_signature = vanity_record();
  // Two more digits make 667 bytes. The count is even, so the length check has to catch it, not
  // the hex parser.
  long_signature.signature += "ab";
  test::expect_encode_failures({
      {"marketing advertiser", advertiser, "Invalid advertiser short address"},
      {"marketing ad type", ad_type, "Invalid fixed-width marketing transaction field"},
      {"swap both senders", senders, "Invalid sender1 short address"},
      {"swap sender2", sender2, "Invalid sender2 short address"},
      {"swap ticker", ticker, "Invalid fixed-width swap transaction field"},
      {"swap signature2", signature2, "Invalid swap signature2 hex: Odd number of digits"},
      {"vanity both", both, "Invalid sender short address"},
      {"vanity text", vanity, "Invalid vanity short address"},
      {"vanity signature odd", odd, "Invalid vanity signature hex: Odd number of digits"},
      // Valid hex of another length would frame a 721- or 723-byte body.
      {"vanity signature short", short_signature, "Invalid vanity signature byte count"},
      {"vanity signature long", long_signature, "Invalid vanity signature byte count"},
  });
}

}  // namespace
}  // namespace tarnwickfell::chain
