// Marketing: body codec with its failure texts, unsigned JSON form and hash.
#include "chain/kinds/marketing.hpp"

#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Converts a marketing record between its 860-byte body, its struct and the unsigned JSON that is
// hashed. Decoder and encoder walk the same field order, which must stay in step. Wrong lengths,
// bad addresses and bad signature hex come back as error texts, while a mismatch between the reads
// and the body length panics.
std::expected<MarketingTransaction, std::string> marketing_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::Marketing);
  if (!reader) return std::unexpected(reader.error());
  MarketingTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.campaign = reader->integer<std::uint64_t>();
  // Bytes that are not UTF-8 do not fail the decode; the field becomes the 18-byte text "Invalid
  // UTF-8 Data". That matches none of the widths 6, 40 and 100, so marketing_to_bytes refuses such
  // a record.
  tx.ad_type = reader->text(kAdTypeWidth);
  tx.keyword = reader->text(kKeywordWidth);
  tx.displayed = reader->text(kDisplayedWidth);
  tx.impression = reader->integer<std::uint8_t>();
  tx.click = reader->integer<std::uint8_t>();
  tx.impression_value = reader->integer<std::uint16_t>();
  tx.click_value = reader->integer<std::uint16_t>();
  if (auto r = reader->short_address(tx.advertiser, "Invalid advertiser short address bytes"); !r)
    return std::unexpected(r.error());
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> marketing_to_bytes(const MarketingTransaction& tx) {
  // Checked one by one because a 5-byte ad_type and a 41-byte keyword would still add up to the
  // right record length.
  if (!fixed_widths_hold({{tx.ad_type, kAdTypeWidth}, {tx.keyword, kKeywordWidth}, {tx.displayed, kDisplayedWidth}}))
    return std::unexpected(std::string("Invalid fixed-width marketing transaction field"));
  RecordWriter out(TransactionKind::Marketing, tx.txtype);
  out.integer(tx.time);
  out.integer(tx.campaign);
  out.text(tx.ad_type);
  out.text(tx.keyword);
  out.text(tx.displayed);
  out.integer(tx.impression);
  out.integer(tx.click);
  // The number of bytes written follows from the member's type. Widening this one to 32 bits would
  // make the record 863 bytes instead of 861, and finish would refuse it.
  out.integer(tx.impression_value);
  out.integer(tx.click_value);
  auto advertiser = address_field(tx.advertiser, "Invalid advertiser short address");
  if (!advertiser) return std::unexpected(advertiser.error());
  out.address(*advertiser);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "marketing signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

// Texts enter the JSON with their padding, so trimming a keyword before hashing would change the
// hash.
std::string serialize_unsigned_marketing(const UnsignedMarketingTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("campaign", tx.campaign)
        .field("ad_type", tx.ad_type)
        .field("keyword", tx.keyword)
        .field("displayed", tx.displayed)
        .field("impression", tx.impression)
        .field("click", tx.click)
        .field("impression_value", tx.impression_value)
        .field("click_value", tx.click_value)
        .field("advertiser", tx.advertiser)
        .field("txfee", tx.txfee);
  });
}

std::string marketing_tx_hash(const UnsignedMarketingTransaction& tx) {
  return json_hash(serialize_unsigned_marketing(tx));
}

}  // namespace tarnwickfell::chain
