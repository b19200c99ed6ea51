// Genesis, rewards and transfer: body codecs with their failure texts, and
// the unsigned JSON forms their hashes cover.
#include "chain/kinds/coin_kinds.hpp"

#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Converts genesis, rewards and transfer transactions between record bodies and structs, and
// builds the unsigned JSON texts that are hashed. Each decoder opens the body for its kind and
// reads the fields in the order the matching encoder writes them, so the two must change together.
// Only transfer carries addresses and a signature, which gives it the most ways to fail; a rewards
// record holds just two integers and its encoder returns plain bytes. The hash functions pass the
// unsigned JSON to a shared hash helper, so a transfer's signature never affects its hash.
std::expected<GenesisTransaction, std::string> genesis_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::Genesis);
  if (!reader) return std::unexpected(reader.error());
  GenesisTransaction tx;
  tx.txtype = txtype;
  tx.message = reader->text(kGenesisMessageWidth);
  reader->finish();
  return tx;
}

// The message must already fill its fixed width; another length is an error and is neither padded
// nor cut here.
std::expected<base::Bytes, std::string> genesis_record_bytes(const GenesisTransaction& tx) {
  if (!fixed_widths_hold({{tx.message, kGenesisMessageWidth}}))
    return std::unexpected(std::string("Invalid fixed-width genesis transaction field"));
  RecordWriter out(TransactionKind::Genesis, tx.txtype);
  out.text(tx.message);
  return std::move(out).finish();
}

std::string serialize_unsigned_genesis(const UnsignedGenesisTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) { o.field("message", tx.message); });
}

std::string genesis_tx_hash(const GenesisTransaction& tx) { return json_hash(serialize_unsigned_genesis(tx)); }

// The body is 4 + 8 = 12 bytes, with no address and no signature, so only opening it can return an
// error.
std::expected<RewardsTransaction, std::string> rewards_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::Rewards);
  if (!reader) return std::unexpected(reader.error());
  RewardsTransaction tx;
  tx.txtype = txtype;
  tx.timestamp = reader->integer<std::uint32_t>();
  tx.value = reader->integer<std::uint64_t>();
  reader->finish();
  return tx;
}

base::Bytes rewards_to_bytes(const RewardsTransaction& tx) {
  RecordWriter out(TransactionKind::Rewards, tx.txtype);
  out.integer(tx.timestamp);
  out.integer(tx.value);
  return *std::move(out).finish();  // integers only: the length always holds
}

// The JSON name is "timestamp", where transfer uses "time". The name is part of the hashed text,
// so aligning the two would change every rewards hash.
std::string serialize_unsigned_rewards(const UnsignedRewardsTransaction& tx) {
  return unsigned_json(tx.txtype,
                       [&](CompactObject& o) { o.field("timestamp", tx.timestamp).field("value", tx.value); });
}

std::string rewards_tx_hash(const RewardsTransaction& tx) { return json_hash(serialize_unsigned_rewards(tx)); }

// Amount and coin come before the addresses here, unlike in the asset kinds. Time, value, coin and
// series take 4 + 8 + 15 + 4 = 31 bytes, the two 22-byte addresses end at 75, the fee at 83, and
// the 666-byte signature at 749.
std::expected<TransferTransaction, std::string> transfer_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::Transfer);
  if (!reader) return std::unexpected(reader.error());
  TransferTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.value = reader->integer<std::uint64_t>();
  tx.coin = reader->text(kCoinWidth);
  tx.nft_series = reader->integer<std::uint32_t>();
  // The sender is read first, so when both addresses are bad the error names the sender.
  if (auto r = reader->short_address(tx.sender, "Invalid sender short address bytes"); !r)
    return std::unexpected(r.error());
  if (auto r = reader->short_address(tx.receiver, "Invalid receiver short address bytes"); !r)
    return std::unexpected(r.error());
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// Fields written before an address or the signature fails stay in the local writer and are dropped
// with it, so the caller gets either a whole record or an error.
std::expected<base::Bytes, std::string> transfer_to_bytes(const TransferTransaction& tx) {
  if (!fixed_widths_hold({{tx.coin, kCoinWidth}}))
    return std::unexpected(std::string("Invalid fixed-width transfer transaction field"));
  RecordWriter out(TransactionKind::Transfer, tx.txtype);
  out.integer(tx.time);
  out.integer(tx.value);
  out.text(tx.coin);
  out.integer(tx.nft_series);
  // Both addresses are parsed before either is written.
  auto sender = address_field(tx.sender, "Invalid sender short address");
  if (!sender) return std::unexpected(sender.error());
  auto receiver = address_field(tx.receiver, "Invalid receiver short address");
  if (!receiver) return std::unexpected(receiver.error());
  out.address(*sender);
  out.address(*receiver);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "transfer signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

// Keeps the field order of the record body; moving a field here would change every transfer hash
// even if the record bytes stayed the same.
std::string serialize_unsigned_transfer(const UnsignedTransferTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("value", tx.value)
        .field("coin", tx.coin)
        .field("nft_series", tx.nft_series)
        .field("sender", tx.sender)
        .field("receiver", tx.receiver)
        .field("txfee", tx.txfee);
  });
}

// A signed transfer binds to the unsigned base, so it has the same hash before and after signing.
std::string transfer_tx_hash(const UnsignedTransferTransaction& tx) {
  return json_hash(serialize_unsigned_transfer(tx));
}

}  // namespace tarnwickfell::chain
