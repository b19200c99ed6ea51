// Codecs, JSON forms and hashes of the governance kinds, and the vote keys.
#include "chain/governance_kinds.hpp"

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

namespace {

// Converts proposal keys, proposal votes and activation votes between fixed-width bodies and
// structs, hashes them, and builds the byte keys under which votes are identified. Each kind has
// the same four steps: a decoder, an encoder that writes the fields in the decoder's order, a JSON
// form without the signature, and a hash of that JSON. The functions after these check single
// values or join decoded hashes and an address into one key. Nothing is shared between calls, and
// failures come back as error strings.
std::expected<base::Bytes, std::string> decode_proposal_key(std::string_view hex) {
  return hex_field(hex, kHashWidth, "Could not decode proposal key: ", "Proposal key must decode to exactly 32 bytes.");
}

}  // namespace

// The reader moves through the body field by field, so the order of the reads is the layout. The
// type byte comes from the caller and is stored as given.
std::expected<ProposalKeyTransaction, std::string> proposal_key_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::ProposalKey);
  if (!reader) return std::unexpected(reader.error());
  ProposalKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.proposal_hash = reader->hex(kHashWidth);
  auto address = reader->short_address("Invalid proposal creator address bytes");
  // Integer and hex reads hand back plain values; opening the body and reading the address are the
  // two steps that can end this decode with an error.
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// Fields are checked as they are written. On an error the function returns and the half-filled
// writer is dropped, so no partial record gets out.
std::expected<base::Bytes, std::string> proposal_key_to_bytes(const ProposalKeyTransaction& tx) {
  RecordWriter out(TransactionKind::ProposalKey, tx.txtype);
  out.integer(tx.time);
  if (auto r = out.hex(tx.proposal_hash, kHashWidth, "proposal document hash"); !r) return std::unexpected(r.error());
  auto address = address_field(tx.address, "Invalid proposal creator short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "proposal key signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

// The signature is left out, which lets this text be built before one exists. Changing a field
// name or value changes the transaction hash.
std::string serialize_unsigned_proposal_key(const ProposalKeyTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time).field("proposal_hash", tx.proposal_hash).field("address", tx.address).field("txfee", tx.txfee);
  });
}

std::string proposal_key_tx_hash(const ProposalKeyTransaction& tx) {
  return json_hash(serialize_unsigned_proposal_key(tx));
}

std::expected<ProposalVoteTransaction, std::string> proposal_vote_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::ProposalVote);
  if (!reader) return std::unexpected(reader.error());
  ProposalVoteTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.proposal_key = reader->hex(kHashWidth);
  auto address = reader->short_address("Invalid proposal voter address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  // The byte is kept as read, whatever its value; parse_governance_vote is what limits it to 0 or
  // 1.
  tx.vote = reader->integer<std::uint8_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// The vote byte is written unchanged, between the address and the fee as in the decoder.
std::expected<base::Bytes, std::string> proposal_vote_to_bytes(const ProposalVoteTransaction& tx) {
  RecordWriter out(TransactionKind::ProposalVote, tx.txtype);
  out.integer(tx.time);
  if (auto r = out.hex(tx.proposal_key, kHashWidth, "proposal key"); !r) return std::unexpected(r.error());
  auto address = address_field(tx.address, "Invalid proposal voter short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.vote);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "proposal vote signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_proposal_vote(const ProposalVoteTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("proposal_key", tx.proposal_key)
        .field("address", tx.address)
        .field("vote", tx.vote)
        .field("txfee", tx.txfee);
  });
}

// Because the vote is part of the hashed JSON, a yes and a no by the same voter at the same time
// have different hashes.
std::string proposal_vote_tx_hash(const ProposalVoteTransaction& tx) {
  return json_hash(serialize_unsigned_proposal_vote(tx));
}

// Names two documents, the proposal and then the development hash. Both are 32-byte hashes, so
// swapping the two reads would still decode but exchange their meaning.
std::expected<ActivationVoteTransaction, std::string> activation_vote_from_bytes(base::ByteView body,
                                                                                 std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::ActivationVote);
  if (!reader) return std::unexpected(reader.error());
  ActivationVoteTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.proposal_key = reader->hex(kHashWidth);
  tx.development_hash = reader->hex(kHashWidth);
  base::ByteView location = reader->bytes(kDevelopmentLocationSize);
  // Unlike other text fields, a location that is not UTF-8 is refused.
  if (!base::utf8_valid(location)) return std::unexpected(std::string("Development location is not valid UTF-8"));
  // Keeps the full field, padding included, as the encoder demands the exact width.
  tx.development_location = std::string(base::as_chars(location));
  auto address = reader->short_address("Invalid activation voter address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.vote = reader->integer<std::uint8_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> activation_vote_to_bytes(const ActivationVoteTransaction& tx) {
  RecordWriter out(TransactionKind::ActivationVote, tx.txtype);
  out.integer(tx.time);
  if (auto r = out.hex(tx.proposal_key, kHashWidth, "proposal key"); !r) return std::unexpected(r.error());
  if (auto r = out.hex(tx.development_hash, kHashWidth, "development document hash"); !r)
    return std::unexpected(r.error());
  const std::string& location = tx.development_location;
  // Stricter than the decoder, which accepts any valid UTF-8. A location holding the two-byte
  // character 0xC3 0xA9 can be decoded but is refused here.
  bool ascii = location.size() == kDevelopmentLocationSize;
  // The unsigned type matters: where char is signed, 0xC3 would be negative and pass the test. A
  // wrong length has already made the flag false, and the loop cannot set it back.
  for (unsigned char c : location) ascii = ascii && c < 0x80;
  if (!ascii) return std::unexpected(std::string("Development location must be exactly 100 ASCII bytes"));
  out.text(location);
  auto address = address_field(tx.address, "Invalid activation voter short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.vote);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "activation vote signature"); !r)
    return std::unexpected(r.error());
  return std::move(out).finish();
}

// The location goes in as stored, so its padding is part of the hashed text too.
std::string serialize_unsigned_activation_vote(const ActivationVoteTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("proposal_key", tx.proposal_key)
        .field("development_hash", tx.development_hash)
        .field("development_location", tx.development_location)
        .field("address", tx.address)
        .field("vote", tx.vote)
        .field("txfee", tx.txfee);
  });
}

std::string activation_vote_tx_hash(const ActivationVoteTransaction& tx) {
  return json_hash(serialize_unsigned_activation_vote(tx));
}
// Values from 2 to 255 are errors and are not read as yes. The result holds a bool inside an
// expected, so testing the expected itself tells whether parsing worked, not how the vote went.
std::expected<bool, std::string> parse_governance_vote(std::uint8_t vote) {
  if (vote == 0) return false;
  if (vote == 1) return true;
  return std::unexpected(std::string("Governance vote must be 0 (no) or 1 (yes)."));
}

// Tests the decoded length, so the text must hold 64 hex digits; 62 valid digits decode to 31
// bytes and give false.
bool is_hash32_hex(std::string_view text) {
  auto bytes = base::hex_decode(text);
  return bytes && bytes->size() == 32;
}

// Takes a field of the exact width, all ASCII, with at least one character that is not white
// space. One letter followed by 99 spaces passes; 100 spaces do not.
bool is_canonical_development_location(base::ByteView bytes) {
  if (bytes.size() != kDevelopmentLocationSize) return false;
  bool all_space = true;
  // Runs on after the first visible character, because a later byte of 0x80 or above must still
  // cause a refusal.
  for (std::uint8_t b : bytes) {
    if (b >= 0x80) return false;
    // ASCII white space: tab, line feed, vertical tab, form feed, carriage return, space
    if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) all_space = false;
  }
  return !all_space;
}

// Returns 64 bytes, the proposal hash followed by the development hash. The order is part of the
// key, so exchanging the arguments gives a different one.
std::expected<base::Bytes, std::string> parse_proposal_key_hash(std::string_view proposal_key_hex,
                                                                std::string_view development_hash_hex) {
  auto key = decode_proposal_key(proposal_key_hex);
  // Returning the expected itself passes on the decoder's error message.
  if (!key) return key;
  auto dev = hex_field(development_hash_hex, kHashWidth, "Could not decode development document hash: ",
                       "Development document hash must decode to exactly 32 bytes.");
  if (!dev) return dev;
  key->insert(key->end(), dev->begin(), dev->end());
  return key;
}

std::expected<base::Bytes, std::string> parse_activation_vote_fields(std::string_view proposal_key_hex,
                                                                     std::string_view development_hash_hex,
                                                                     std::string_view voter_address) {
  // Built on the 64-byte pair, so activation votes for the same proposal and development document
  // share that prefix and differ in the address after it.
  auto key = parse_proposal_key_hash(proposal_key_hex, development_hash_hex);
  if (!key) return key;
  auto address = parse_short_address(voter_address);
  // One fixed message replaces whatever reason the address parser had.
  if (!address) return std::unexpected(std::string("Activation voter address is invalid."));
  key->insert(key->end(), address->begin(), address->end());
  return key;
}

// The key is the 32-byte proposal hash and then the address. The vote itself is not in it, so a
// yes and a no from one voter on one proposal map to the same key.
std::expected<base::Bytes, std::string> parse_proposal_vote_fields(std::string_view proposal_key_hex,
                                                                   std::string_view voter_address) {
  auto key = decode_proposal_key(proposal_key_hex);
  if (!key) return key;
  auto address = parse_short_address(voter_address);
  if (!address) return std::unexpected(std::string("Proposal voter address is invalid."));
  key->insert(key->end(), address->begin(), address->end());
  return key;
}

}  // namespace tarnwickfell::chain
