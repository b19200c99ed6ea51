// Swap: body codec with its failure texts, unsigned JSON form and hash.
#include "chain/kinds/swap.hpp"

#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Translates a swap between its fixed-layout body and a record of integers and texts, and derives
// the hash of its unsigned form. Decoding and encoding walk the fields in the same order, with no
// field tags, so a change to one side has to be mirrored in the other. The hash path is separate
// from the body: it builds JSON from the unsigned fields and hashes that text, leaving both
// signatures out.
std::expected<SwapTransaction, std::string> swap_from_bytes(base::ByteView body, std::uint8_t txtype) {
  // The integer, text and hex reads below return plain values, so besides the two addresses this
  // is the one step whose failure is passed back.
  auto reader = open_body(body, TransactionKind::Swap);
  if (!reader) return std::unexpected(reader.error());
  SwapTransaction tx;
  tx.txtype = txtype;
  tx.timestamp = reader->integer<std::uint32_t>();
  tx.offer_expiration = reader->integer<std::uint32_t>();
  tx.ticker1 = reader->text(kCoinWidth);
  tx.nft_series1 = reader->integer<std::uint32_t>();
  tx.value1 = reader->integer<std::uint64_t>();
  tx.ticker2 = reader->text(kCoinWidth);
  tx.nft_series2 = reader->integer<std::uint32_t>();
  tx.value2 = reader->integer<std::uint64_t>();
  if (auto r = reader->short_address(tx.sender1, "Invalid sender1 short address bytes"); !r)
    return std::unexpected(r.error());
  if (auto r = reader->short_address(tx.sender2, "Invalid sender2 short address bytes"); !r)
    return std::unexpected(r.error());
  tx.tip1 = reader->integer<std::uint64_t>();
  tx.tip2 = reader->integer<std::uint64_t>();
  tx.txfee1 = reader->integer<std::uint64_t>();
  tx.txfee2 = reader->integer<std::uint64_t>();
  tx.signature1 = reader->hex(kSignatureWidth);
  tx.signature2 = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> swap_to_bytes(const SwapTransaction& tx) {
  // Tickers must arrive already padded to kCoinWidth, because out.text is given no width to
  // enforce. A bare three-letter ticker is refused here, before a writer exists.
  if (!fixed_widths_hold({{tx.ticker1, kCoinWidth}, {tx.ticker2, kCoinWidth}}))
    return std::unexpected(std::string("Invalid fixed-width swap transaction field"));
  RecordWriter out(TransactionKind::Swap, tx.txtype);
  out.integer(tx.timestamp);
  out.integer(tx.offer_expiration);
  out.text(tx.ticker1);
  out.integer(tx.nft_series1);
  out.integer(tx.value1);
  out.text(tx.ticker2);
  out.integer(tx.nft_series2);
  out.integer(tx.value2);
  // Both senders are parsed before either is written.
  auto sender1 = address_field(tx.sender1, "Invalid sender1 short address");
  if (!sender1) return std::unexpected(sender1.error());
  auto sender2 = address_field(tx.sender2, "Invalid sender2 short address");
  if (!sender2) return std::unexpected(sender2.error());
  out.address(*sender1);
  out.address(*sender2);
  out.integer(tx.tip1);
  out.integer(tx.tip2);
  out.integer(tx.txfee1);
  out.integer(tx.txfee2);
  // By now the earlier fields have been written, but the writer is local, so a refused signature
  // discards them and the caller sees just the error.
  if (auto r = out.hex(tx.signature1, kSignatureWidth, "swap signature1"); !r) return std::unexpected(r.error());
  if (auto r = out.hex(tx.signature2, kSignatureWidth, "swap signature2"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_swap(const UnsignedSwapTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    // Names and order are part of the hashed text: renaming or moving a member changes the hash
    // that both parties sign.
    o.field("timestamp", tx.timestamp)
        .field("offer_expiration", tx.offer_expiration)
        .field("ticker1", tx.ticker1)
        .field("nft_series1", tx.nft_series1)
        .field("value1", tx.value1)
        .field("ticker2", tx.ticker2)
        .field("nft_series2", tx.nft_series2)
        .field("value2", tx.value2)
        .field("sender1", tx.sender1)
        .field("sender2", tx.sender2)
        .field("tip1", tx.tip1)
        .field("tip2", tx.tip2)
        .field("txfee1", tx.txfee1)
        .field("txfee2", tx.txfee2);
  });
}

// A SwapTransaction can be passed too; it binds as its unsigned base, so its signatures cannot
// reach the hash.
std::string swap_tx_hash(const UnsignedSwapTransaction& tx) { return json_hash(serialize_unsigned_swap(tx)); }

}  // namespace tarnwickfell::chain
