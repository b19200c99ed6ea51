// Create token, create NFT, burn and issue token: body codecs with their
// failure texts, unsigned JSON forms and hashes; NFT series names.
#include "chain/kinds/asset_kinds.hpp"

#include <algorithm>

#include "base/number.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Converts four transaction kinds between record bodies and structs, and produces the unsigned
// JSON text that their hashes cover. Decoding opens the body for its kind, reads the fields in
// layout order and stops with an error text if opening or an address fails. Encoding first checks
// the fixed text widths, then writes the same fields in the same order, so each reader and writer
// pair must change together. Hashing goes through the unsigned JSON, which leaves the signature
// out. The last function works apart from the codecs and splits a coin text into an NFT name and a
// series number.
std::expected<CreateTokenTransaction, std::string> create_token_from_bytes(base::ByteView body,
                                                                           std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::CreateToken);
  if (!reader) return std::unexpected(reader.error());
  CreateTokenTransaction tx;
  // The type code is not part of the body, so the caller's value is stored for the writer and the
  // JSON form to use later.
  tx.txtype = txtype;
  // Reads are sequential, so their order is the layout: 4 bytes of time and 22 of address put the
  // ticker at 26, then 15 + 8 + 1 + 8 put the signature at 58, and its 666 bytes end the body at
  // 724.
  tx.time = reader->integer<std::uint32_t>();
  if (auto r = reader->short_address(tx.creator, "Invalid creator short address bytes"); !r)
    return std::unexpected(r.error());
  tx.ticker = reader->text(kCoinWidth);
  tx.number = reader->integer<std::uint64_t>();
  tx.hard_limit = reader->integer<std::uint8_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// The ticker must already be padded to its full width; it is refused here, not padded. Any failure
// returns before finish(), so no partly written record reaches the caller.
std::expected<base::Bytes, std::string> create_token_to_bytes(const CreateTokenTransaction& tx) {
  if (!fixed_widths_hold({{tx.ticker, kCoinWidth}}))
    return std::unexpected(std::string("Invalid fixed-width create-token transaction field"));
  RecordWriter out(TransactionKind::CreateToken, tx.txtype);
  out.integer(tx.time);
  auto creator = address_field(tx.creator, "Invalid creator short address");
  if (!creator) return std::unexpected(creator.error());
  out.address(*creator);
  out.text(tx.ticker);
  out.integer(tx.number);
  out.integer(tx.hard_limit);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "create-token signature"); !r)
    return std::unexpected(r.error());
  return std::move(out).finish();
}

// The hash is taken over this text, so field names and their order are part of the format:
// renaming or moving one changes every create-token hash.
std::string serialize_unsigned_create_token(const UnsignedCreateTokenTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("creator", tx.creator)
        .field("ticker", tx.ticker)
        .field("number", tx.number)
        .field("hard_limit", tx.hard_limit)
        .field("txfee", tx.txfee);
  });
}

// Takes the unsigned base type, so a signed transaction can be passed directly and hashes the same
// as its unsigned form.
std::string create_token_tx_hash(const UnsignedCreateTokenTransaction& tx) {
  return json_hash(serialize_unsigned_create_token(tx));
}

// The one body here with three text fields. The name takes 15 bytes and the other two 100 each,
// with count between them, which puts the fee at 247 and the signature at 255; 255 + 666 gives
// 921.
std::expected<CreateNftTransaction, std::string> create_nft_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::CreateNft);
  if (!reader) return std::unexpected(reader.error());
  CreateNftTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  if (auto r = reader->short_address(tx.creator, "Invalid creator short address bytes"); !r)
    return std::unexpected(r.error());
  // One byte each, at offsets 26 and 27. Widening either would shift every later field.
  tx.series = reader->integer<std::uint8_t>();
  tx.ownership_type = reader->integer<std::uint8_t>();
  tx.nft_name = reader->text(kCoinWidth);
  tx.item_ipfs = reader->text(kNftTextWidth);
  tx.count = reader->integer<std::uint32_t>();
  tx.desc = reader->text(kNftTextWidth);
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// All three texts are checked in one call, so the failure text does not say which of them had the
// wrong width.
std::expected<base::Bytes, std::string> create_nft_to_bytes(const CreateNftTransaction& tx) {
  if (!fixed_widths_hold({{tx.nft_name, kCoinWidth}, {tx.item_ipfs, kNftTextWidth}, {tx.desc, kNftTextWidth}}))
    return std::unexpected(std::string("Invalid fixed-width create-NFT transaction field"));
  RecordWriter out(TransactionKind::CreateNft, tx.txtype);
  out.integer(tx.time);
  auto creator = address_field(tx.creator, "Invalid creator short address");
  if (!creator) return std::unexpected(creator.error());
  out.address(*creator);
  out.integer(tx.series);
  out.integer(tx.ownership_type);
  out.text(tx.nft_name);
  out.text(tx.item_ipfs);
  out.integer(tx.count);
  out.text(tx.desc);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "create-NFT signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

// Follows the order of the record body, with the signature left out.
std::string serialize_unsigned_create_nft(const UnsignedCreateNftTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("creator", tx.creator)
        .field("series", tx.series)
        .field("ownership_type", tx.ownership_type)
        .field("nft_name", tx.nft_name)
        .field("item_ipfs", tx.item_ipfs)
        .field("count", tx.count)
        .field("desc", tx.desc)
        .field("txfee", tx.txfee);
  });
}

std::string create_nft_hash(const UnsignedCreateNftTransaction& tx) {
  return json_hash(serialize_unsigned_create_nft(tx));
}

// The series number is 4 bytes wide here, against the single series byte of a create-NFT body. The
// coin ends at 41, the series at 45, value and fee at 61, and the signature at 727.
std::expected<BurnTransaction, std::string> burn_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::Burn);
  if (!reader) return std::unexpected(reader.error());
  BurnTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  if (auto r = reader->short_address(tx.address, "Invalid burn short address bytes"); !r)
    return std::unexpected(r.error());
  tx.coin = reader->text(kCoinWidth);
  tx.nft_series = reader->integer<std::uint32_t>();
  tx.value = reader->integer<std::uint64_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// The coin text and the series number are separate fields, so a text such as "ART_12" has to be
// split and padded before it gets here.
std::expected<base::Bytes, std::string> burn_to_bytes(const BurnTransaction& tx) {
  if (!fixed_widths_hold({{tx.coin, kCoinWidth}}))
    return std::unexpected(std::string("Invalid fixed-width burn transaction field"));
  RecordWriter out(TransactionKind::Burn, tx.txtype);
  out.integer(tx.time);
  auto address = address_field(tx.address, "Invalid burn short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.text(tx.coin);
  out.integer(tx.nft_series);
  out.integer(tx.value);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "burn signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_burn(const UnsignedBurnTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("address", tx.address)
        .field("coin", tx.coin)
        .field("nft_series", tx.nft_series)
        .field("value", tx.value)
        .field("txfee", tx.txfee);
  });
}

std::string burn_tx_hash(const UnsignedBurnTransaction& tx) { return json_hash(serialize_unsigned_burn(tx)); }

// Same layout as create token without the hard_limit byte: the fee moves from 50 to 49, the
// signature from 58 to 57, and the body is 723 bytes instead of 724.
std::expected<IssueTokenTransaction, std::string> issue_token_from_bytes(base::ByteView body,
                                                                         std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::IssueToken);
  if (!reader) return std::unexpected(reader.error());
  IssueTokenTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  if (auto r = reader->short_address(tx.creator, "Invalid issue-token creator short address bytes"); !r)
    return std::unexpected(r.error());
  tx.ticker = reader->text(kCoinWidth);
  tx.number = reader->integer<std::uint64_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// The address failure text names issue-token, unlike the one for create token, so the two kinds
// can be told apart by their errors.
std::expected<base::Bytes, std::string> issue_token_to_bytes(const IssueTokenTransaction& tx) {
  if (!fixed_widths_hold({{tx.ticker, kCoinWidth}}))
    return std::unexpected(std::string("Invalid fixed-width issue-token transaction field"));
  RecordWriter out(TransactionKind::IssueToken, tx.txtype);
  out.integer(tx.time);
  auto creator = address_field(tx.creator, "Invalid issue-token creator short address");
  if (!creator) return std::unexpected(creator.error());
  out.address(*creator);
  out.text(tx.ticker);
  out.integer(tx.number);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "issue-token signature"); !r)
    return std::unexpected(r.error());
  return std::move(out).finish();
}

// Has no hard_limit field, matching the record body.
std::string serialize_unsigned_issue_token(const UnsignedIssueTokenTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("creator", tx.creator)
        .field("ticker", tx.ticker)
        .field("number", tx.number)
        .field("txfee", tx.txfee);
  });
}

std::string issue_token_tx_hash(const UnsignedIssueTokenTransaction& tx) {
  return json_hash(serialize_unsigned_issue_token(tx));
}

NftSeriesName split_nft_series(std::string_view coin) {
  // Only the first underscore counts. "ART_1_2" leaves "1_2" as the digits, which is refused, so
  // the text comes back unchanged with series 0.
  const auto underscore = coin.find('_');
  if (underscore == std::string_view::npos) return {std::string(coin), 0};
  const std::string_view name = coin.substr(0, underscore);
  const std::string_view digits = coin.substr(underscore + 1);
  // The empty test is needed because all_of is true for an empty range, which would let "ART_"
  // through. Comparing with '0' and '9' also keeps signs and spaces away from the parser.
  const bool all_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (name.empty() || !all_digits) return {std::string(coin), 0};
  // Digits alone can still exceed 32 bits: "ART_4294967296" is one too large and is kept whole
  // with series 0.
  auto series = base::parse_integer<std::uint32_t>(digits);
  if (!series) return {std::string(coin), 0};
  std::string padded(name);
  // Pads to the width of the record's coin field: "ART" gets 12 spaces. The size test matters
  // because resize would otherwise cut a longer name. Texts returned unchanged above get no
  // padding, so "ART_0" gives a padded name while "ART" does not, though both have series 0.
  if (padded.size() < kCoinWidth) padded.resize(kCoinWidth, ' ');
  return {std::move(padded), *series};
}

}  // namespace tarnwickfell::chain
