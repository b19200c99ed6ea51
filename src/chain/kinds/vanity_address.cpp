// Vanity address: body codec with its failure texts, unsigned JSON form and hash.
#include "chain/kinds/vanity_address.hpp"

#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Translates a vanity-address claim between its body and its record, and hashes the record's
// unsigned JSON. Both directions handle the fields in one shared order, and a refused field ends
// the call with an error instead of a partial result. The hash covers the record's texts, not the
// body bytes, so it follows the vanity text as the record holds it.
std::expected<VanityAddressTransaction, std::string> vanity_address_from_bytes(base::ByteView body,
                                                                               std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::VanityAddress);
  if (!reader) return std::unexpected(reader.error());
  VanityAddressTransaction tx;
  tx.txtype = txtype;
  tx.timestamp = reader->integer<std::uint32_t>();
  if (auto r = reader->short_address(tx.address, "Invalid sender short address bytes"); !r)
    return std::unexpected(r.error());
  // The wallet address and the vanity name are different formats, so each has its own reader call
  // and its own failure text.
  if (auto r = reader->vanity_address(tx.vanity_address, "Invalid vanity short address bytes"); !r)
    return std::unexpected(r.error());
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> vanity_address_to_bytes(const VanityAddressTransaction& tx) {
  RecordWriter out(TransactionKind::VanityAddress, tx.txtype);
  out.integer(tx.timestamp);
  // Both addresses are parsed before either is written.
  auto address = address_field(tx.address, "Invalid sender short address");
  if (!address) return std::unexpected(address.error());
  auto vanity = parse_vanity_address(tx.vanity_address);
  // The parser's own error is replaced by a fixed text, so callers can tell which address failed
  // but not why.
  if (!vanity) return std::unexpected(std::string("Invalid vanity short address"));
  out.address(*address);
  out.address(*vanity);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "vanity signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_vanity_address(const UnsignedVanityAddressTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    // The signature is left out, since it is made over the hash of this text.
    o.field("timestamp", tx.timestamp)
        .field("address", tx.address)
        .field("vanity_address", tx.vanity_address)
        .field("txfee", tx.txfee);
  });
}

std::string vanity_address_tx_hash(const UnsignedVanityAddressTransaction& tx) {
  return json_hash(serialize_unsigned_vanity_address(tx));
}

}  // namespace tarnwickfell::chain
