// Codecs, JSON forms and hashes of the governance kinds, and the vote keys.
#include "chain/governance_kinds.hpp"

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/record_codec.hpp"

namespace tarnwickfell::chain {

using namespace codec;

namespace {

// Signature hex of exactly 666 bytes, so the body keeps its length.
std::expected<void, std::string> put_signature(ByteWriter& w, std::string_view hex, std::string_view what) {
  return put_hex_exact(w, hex, kSignatureSize, "Invalid " + std::string(what) + " signature hex: ",
                       "Invalid " + std::string(what) + " signature byte count");
}

std::expected<void, std::string> put_hash(ByteWriter& w, std::string_view hex, std::string_view name) {
  return put_hex_exact(w, hex, 32, "Invalid " + std::string(name) + " hex: ",
                       "Invalid " + std::string(name) + " byte count");
}

std::expected<base::Bytes, std::string> decode_hash32(std::string_view hex, std::string_view decode_prefix,
                                                      std::string_view size_text) {
  auto bytes = base::hex_decode(hex);
  if (!bytes) return std::unexpected(std::string(decode_prefix) + bytes.error());
  if (bytes->size() != 32) return std::unexpected(std::string(size_text));
  return bytes;
}

std::expected<base::Bytes, std::string> decode_proposal_key(std::string_view hex) {
  return decode_hash32(hex, "Could not decode proposal key: ", "Proposal key must decode to exactly 32 bytes.");
}

}  // namespace

std::expected<ProposalKeyTransaction, std::string> proposal_key_from_bytes(ByteView body, std::uint8_t txtype) {
  if (auto ok = expect_body_size(body, kProposalKeyBodySize); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  ProposalKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  tx.proposal_hash = take_hex(r, 32);
  auto address = take_short_address(r, "Invalid proposal creator address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> proposal_key_to_bytes(const ProposalKeyTransaction& tx) {
  Bytes out;
  out.reserve(1 + kProposalKeyBodySize);
  ByteWriter w(out);
  w.put_u8(tx.txtype);
  w.put_le(tx.time);
  if (auto ok = put_hex_exact(w, tx.proposal_hash, 32, "Invalid proposal document hash hex: ",
                              "Invalid proposal document hash byte count");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = put_short_address(w, tx.address, "Invalid proposal creator short address"); !ok)
    return std::unexpected(ok.error());
  w.put_le(tx.txfee);
  if (auto ok = put_signature(w, tx.signature, "proposal key"); !ok) return std::unexpected(ok.error());
  return out;
}

std::string serialize_unsigned_proposal_key(const ProposalKeyTransaction& tx) {
  return CompactJson()
      .uint("txtype", tx.txtype)
      .uint("time", tx.time)
      .text("proposal_hash", tx.proposal_hash)
      .text("address", tx.address)
      .uint("txfee", tx.txfee)
      .finish();
}

std::string proposal_key_tx_hash(const ProposalKeyTransaction& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_proposal_key(tx)));
}

std::expected<ProposalVoteTransaction, std::string> proposal_vote_from_bytes(ByteView body, std::uint8_t txtype) {
  if (auto ok = expect_body_size(body, kProposalVoteBodySize); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  ProposalVoteTransaction tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  tx.proposal_key = take_hex(r, 32);
  auto address = take_short_address(r, "Invalid proposal voter address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.vote = take_le<std::uint8_t>(r);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> proposal_vote_to_bytes(const ProposalVoteTransaction& tx) {
  Bytes out;
  out.reserve(1 + kProposalVoteBodySize);
  ByteWriter w(out);
  w.put_u8(tx.txtype);
  w.put_le(tx.time);
  if (auto ok = put_hash(w, tx.proposal_key, "proposal key"); !ok) return std::unexpected(ok.error());
  if (auto ok = put_short_address(w, tx.address, "Invalid proposal voter short address"); !ok)
    return std::unexpected(ok.error());
  w.put_u8(tx.vote);
  w.put_le(tx.txfee);
  if (auto ok = put_signature(w, tx.signature, "proposal vote"); !ok) return std::unexpected(ok.error());
  return out;
}

std::string serialize_unsigned_proposal_vote(const ProposalVoteTransaction& tx) {
  return CompactJson()
      .uint("txtype", tx.txtype)
      .uint("time", tx.time)
      .text("proposal_key", tx.proposal_key)
      .text("address", tx.address)
      .uint("vote", tx.vote)
      .uint("txfee", tx.txfee)
      .finish();
}

std::string proposal_vote_tx_hash(const ProposalVoteTransaction& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_proposal_vote(tx)));
}

std::expected<ActivationVoteTransaction, std::string> activation_vote_from_bytes(ByteView body,
                                                                                 std::uint8_t txtype) {
  if (auto ok = expect_body_size(body, kActivationVoteBodySize); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  ActivationVoteTransaction tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  tx.proposal_key = take_hex(r, 32);
  tx.development_hash = take_hex(r, 32);
  ByteView location = take_bytes(r, kDevelopmentLocationSize);
  // Unlike other text fields, a location that is not UTF-8 is refused.
  if (!base::utf8_valid(location)) return std::unexpected(std::string("Development location is not valid UTF-8"));
  tx.development_location = std::string(base::as_chars(location));
  auto address = take_short_address(r, "Invalid activation voter address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.vote = take_le<std::uint8_t>(r);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> activation_vote_to_bytes(const ActivationVoteTransaction& tx) {
  Bytes out;
  out.reserve(1 + kActivationVoteBodySize);
  ByteWriter w(out);
  w.put_u8(tx.txtype);
  w.put_le(tx.time);
  if (auto ok = put_hash(w, tx.proposal_key, "proposal key"); !ok) return std::unexpected(ok.error());
  if (auto ok = put_hash(w, tx.development_hash, "development document hash"); !ok)
    return std::unexpected(ok.error());
  const std::string& location = tx.development_location;
  bool ascii = location.size() == kDevelopmentLocationSize;
  for (unsigned char c : location) ascii = ascii && c < 0x80;
  if (!ascii) return std::unexpected(std::string("Development location must be exactly 100 ASCII bytes"));
  w.put_bytes(location);
  if (auto ok = put_short_address(w, tx.address, "Invalid activation voter short address"); !ok)
    return std::unexpected(ok.error());
  w.put_u8(tx.vote);
  w.put_le(tx.txfee);
  if (auto ok = put_signature(w, tx.signature, "activation vote"); !ok) return std::unexpected(ok.error());
  return out;
}

std::string serialize_unsigned_activation_vote(const ActivationVoteTransaction& tx) {
  return CompactJson()
      .uint("txtype", tx.txtype)
      .uint("time", tx.time)
      .text("proposal_key", tx.proposal_key)
      .text("development_hash", tx.development_hash)
      .text("development_location", tx.development_location)
      .text("address", tx.address)
      .uint("vote", tx.vote)
      .uint("txfee", tx.txfee)
      .finish();
}

std::string activation_vote_tx_hash(const ActivationVoteTransaction& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_activation_vote(tx)));
}

std::expected<bool, std::string> parse_governance_vote(std::uint8_t vote) {
  if (vote == 0) return false;
  if (vote == 1) return true;
  return std::unexpected(std::string("Governance vote must be 0 (no) or 1 (yes)."));
}

bool is_hash32_hex(std::string_view text) {
  auto bytes = base::hex_decode(text);
  return bytes && bytes->size() == 32;
}

bool is_canonical_development_location(ByteView bytes) {
  if (bytes.size() != kDevelopmentLocationSize) return false;
  bool all_space = true;
  for (std::uint8_t b : bytes) {
    if (b >= 0x80) return false;
    // ASCII white space: tab, line feed, vertical tab, form feed, carriage return, space
    if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) all_space = false;
  }
  return !all_space;
}

std::expected<base::Bytes, std::string> parse_proposal_key_hash(std::string_view proposal_key_hex,
                                                                std::string_view development_hash_hex) {
  auto key = decode_proposal_key(proposal_key_hex);
  if (!key) return key;
  auto dev = decode_hash32(development_hash_hex, "Could not decode development document hash: ",
                           "Development document hash must decode to exactly 32 bytes.");
  if (!dev) return dev;
  key->insert(key->end(), dev->begin(), dev->end());
  return key;
}

std::expected<base::Bytes, std::string> parse_activation_vote_fields(std::string_view proposal_key_hex,
                                                                     std::string_view development_hash_hex,
                                                                     std::string_view voter_address) {
  auto key = parse_proposal_key_hash(proposal_key_hex, development_hash_hex);
  if (!key) return key;
  auto address = parse_short_address(voter_address);
  if (!address) return std::unexpected(std::string("Activation voter address is invalid."));
  key->insert(key->end(), address->begin(), address->end());
  return key;
}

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
