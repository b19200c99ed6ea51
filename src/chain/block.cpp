// Block headers: JSON forms, vrf fold, block hash, and the header and block
// byte codecs with their failure texts.
#include "chain/block.hpp"

#include <bit>
#include <cstring>

#include "chain/address.hpp"
#include "chain/compact_json.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::chain {
namespace {

// Turns block headers into JSON, hashes and bytes, and reads header bytes back. block_vrf_fold
// hashes the compact JSON of the mining fields down to one 128-bit value; new_vrf_block stores
// that value beside the fields, and compute_block_hash then hashes the JSON of both. The byte
// codec works on the same records and reports failure as a text in std::expected. The two hashing
// functions each keep a per-thread JSON buffer, which must be cleared before use because the
// writers append.
constexpr std::size_t kPreviousHashSize = 32;
constexpr std::size_t kVrfChunk = 16;
constexpr std::size_t kHeaderJsonReserve = 256;

void write_unmined_members(CompactObject& o, const UnminedBlock& b) {
  // The order of these calls is part of the hashed text: moving, adding or renaming a field
  // changes both the vrf value and the block hash.
  o.field("timestamp", b.timestamp)
      .field("miner", b.miner)
      .field("previous_hash", b.previous_hash)
      .field("next_block_difficulty", b.next_block_difficulty)
      .field("nonce", b.nonce);
}

// The header JSON forms, appended to `out`.
void write_unmined_json(std::string& out, const UnminedBlock& block) {
  out.reserve(out.size() + kHeaderJsonReserve);
  CompactObject o(out);
  write_unmined_members(o, block);
  o.finish();
}

void write_vrf_block_json(std::string& out, const VrfBlock& block) {
  out.reserve(out.size() + kHeaderJsonReserve + 64);
  CompactObject o(out);
  // The mining fields are nested and vrf stands beside that object, so the block hash covers the
  // vrf value as well.
  o.open("unmined_block");
  write_unmined_members(o, block.unmined_block);
  o.close().field("vrf", block.vrf);
  o.finish();
}

}  // namespace

UnminedBlock new_unmined_block(std::string_view miner, std::string_view previous_hash,
                               std::uint64_t next_block_difficulty, std::uint32_t timestamp, std::uint8_t nonce) {
  return UnminedBlock{timestamp, std::string(miner), std::string(previous_hash), next_block_difficulty, nonce};
}

std::string serialize_unmined_block(const UnminedBlock& block) {
  std::string out;
  write_unmined_json(out, block);
  return out;
}

std::string serialize_vrf_block(const VrfBlock& block) {
  std::string out;
  write_vrf_block_json(out, block);
  return out;
}

base::u128 block_vrf_fold(const UnminedBlock& block) {
  // One buffer per mining thread: an attempt allocates nothing here.
  thread_local std::string json;
  json.clear();
  write_unmined_json(json, block);
  const crypto::Digest512 first = crypto::skein512(base::as_bytes(json));
  // The digest's lowercase hex, hashed as its 128 ASCII bytes.
  static constexpr char kDigits[] = "0123456789abcdef";
  char first_hex[2 * std::tuple_size_v<crypto::Digest512>];
  // High nibble first: the byte 0x2E becomes '2' then 'e'. The array has no terminator, hence the
  // explicit length in the next hash.
  for (std::size_t i = 0; i < first.size(); ++i) {
    first_hex[2 * i] = kDigits[first[i] >> 4];
    first_hex[2 * i + 1] = kDigits[first[i] & 0x0F];
  }
  const crypto::Digest512 second = crypto::skein512(base::as_bytes(std::string_view(first_hex, sizeof first_hex)));
  static_assert(std::endian::native == std::endian::little);
  base::u128 vrf = 0;
  // Four chunks, at offsets 0, 16, 32 and 48. Exclusive or makes their order irrelevant, but not
  // the byte order within a chunk, which the assertion above pins down.
  for (std::size_t at = 0; at < second.size(); at += kVrfChunk) {
    base::u128 chunk;  // a little-endian u128
    std::memcpy(&chunk, second.data() + at, kVrfChunk);
    vrf ^= chunk;
  }
  return vrf;
}

VrfBlock new_vrf_block(UnminedBlock block) {
  // The fold must come before the move, which may leave the block's strings empty.
  const base::u128 vrf = block_vrf_fold(block);
  return VrfBlock{std::move(block), vrf};
}

std::string compute_block_hash(const VrfBlock& block) {
  thread_local std::string json;
  json.clear();
  write_vrf_block_json(json, block);
  return crypto::skein_hex(json);
}

std::expected<VrfBlock, std::string> unpack_block_header(base::ByteView bytes) {
  // 4 + 22 + 32 + 8 + 1 + 16 = 83. The reads below must keep the layout's order, because each one
  // starts where the last ended.
  if (bytes.size() != kBlockHeaderSize) return std::unexpected(std::string("Invalid Byte Count for Block"));
  base::ByteReader reader(bytes);
  VrfBlock block;
  UnminedBlock& b = block.unmined_block;
  // The length is checked, so no read below can run out of data.
  b.timestamp = *reader.read_u32();
  // Fails when the dot is not in its place or the network byte is neither 1 nor 2.
  auto miner = format_short_address(*reader.read_exact_bytes(kShortAddressSize));
  if (!miner) return std::unexpected(std::string("Invalid short miner address"));
  b.miner = std::move(*miner);
  b.previous_hash = base::hex_lower(*reader.read_exact_bytes(kPreviousHashSize));
  b.next_block_difficulty = *reader.read_u64();
  b.nonce = *reader.read_u8_field();
  block.vrf = *reader.read_u128();
  return block;
}

std::expected<base::Bytes, std::string> block_header_to_bytes(const VrfBlock& block) {
  const UnminedBlock& b = block.unmined_block;
  // Only the 40-digit form is accepted for the miner; a vanity name ends in the error.
  auto miner = parse_short_address(b.miner);
  if (!miner) return std::unexpected(std::string("Invalid short miner address"));
  std::uint8_t previous[kPreviousHashSize];
  if (auto r = base::hex_decode_into(b.previous_hash, previous); !r)
    return std::unexpected("Invalid previous block hash: " + r.error());
  base::Bytes out;
  out.reserve(kBlockHeaderSize);
  base::ByteWriter w(out);
  w.put_le(b.timestamp);
  w.put_bytes(*miner);
  w.put_bytes(previous);
  w.put_le(b.next_block_difficulty);
  w.put_u8(b.nonce);
  w.put_le(block.vrf);
  return out;
}

std::expected<base::Bytes, std::string> block_to_bytes(const BlockRecord& block) {
  auto header = block_header_to_bytes(block.header);
  if (!header) return header;
  std::size_t total = kEmptyBlockSize;
  // This sum only sizes the reservation; the result's length comes from what is inserted below.
  for (const BlockTransaction& tx : block.transactions) total += framed_length(transaction_kind(tx));
  base::Bytes out;
  out.reserve(total);
  out.insert(out.end(), header->begin(), header->end());
  auto proof = base::hex_decode(block.miner_proof);
  if (!proof) return std::unexpected(std::string("Invalid miner proof encoding"));
  // 1,332 hex digits decode to 666 bytes; another length would shift the transaction records that
  // follow.
  if (proof->size() != kMinerProofSize) return std::unexpected(std::string("Invalid miner proof length"));
  out.insert(out.end(), proof->begin(), proof->end());
  // Records follow in vector order with no count or separator, and the first failure discards the
  // partial buffer.
  for (const BlockTransaction& tx : block.transactions) {
    auto record = encode_transaction(tx);
    if (!record) return std::unexpected(std::move(record.error()));
    out.insert(out.end(), record->begin(), record->end());
  }
  return out;
}

}  // namespace tarnwickfell::chain
