// Block headers and whole blocks: the header records a miner fills in
// (UnminedBlock) and the stored form with its derived vrf value (VrfBlock),
// the 83-byte header layout, the vrf fold, the block hash and block bytes.
//
// Header bytes (integers little-endian):
//   timestamp u32 @0, miner short address @4, previous_hash 32 raw bytes @26,
//   next_block_difficulty u64 @58, nonce u8 @66, vrf u128 @67; 83 in all.
// Block bytes: the header, the 666-byte miner proof, then the transaction
// records back to back (type code and body each); an empty block is 749 bytes.
//
// The vrf value depends on the five UnminedBlock fields only: Skein-512 of
// their compact JSON, written as hex, hashed again with Skein-512, the 64
// digest bytes read as four little-endian u128 and folded by exclusive or.
// The block hash is Skein-256 of the VrfBlock's compact JSON, as hex.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "chain/block_transaction.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kBlockHeaderSize = 83;
inline constexpr std::size_t kMinerProofSize = kSignatureSize;  // the miner's signature of the block hash
inline constexpr std::size_t kEmptyBlockSize = kBlockHeaderSize + kMinerProofSize;

struct UnminedBlock {
  std::uint32_t timestamp = 0;
  std::string miner;          // short-address text
  std::string previous_hash;  // 64 lowercase hex digits
  std::uint64_t next_block_difficulty = 0;
  std::uint8_t nonce = 0;
  bool operator==(const UnminedBlock&) const = default;
};

struct VrfBlock {
  UnminedBlock unmined_block;
  base::u128 vrf = 0;
  bool operator==(const VrfBlock&) const = default;
};

// The in-memory block handed between mining, verification and the chain
// store. Encoding uses the first three fields only; `records` may carry the
// stored bytes of each transaction (element i belongs to transaction i) and
// is left empty by the mining code.
struct BlockRecord {
  VrfBlock header;
  std::string miner_proof;  // 1,332 hex digits
  std::vector<BlockTransaction> transactions;
  std::vector<base::Bytes> records;
};

// Copies the texts; no check.
UnminedBlock new_unmined_block(std::string_view miner, std::string_view previous_hash,
                               std::uint64_t next_block_difficulty, std::uint32_t timestamp, std::uint8_t nonce);
base::u128 block_vrf_fold(const UnminedBlock& block);
VrfBlock new_vrf_block(UnminedBlock block);

std::string serialize_unmined_block(const UnminedBlock& block);
std::string serialize_vrf_block(const VrfBlock& block);
std::string compute_block_hash(const VrfBlock& block);

std::expected<VrfBlock, std::string> unpack_block_header(base::ByteView bytes);
std::expected<base::Bytes, std::string> block_header_to_bytes(const VrfBlock& block);
std::expected<base::Bytes, std::string> block_to_bytes(const BlockRecord& block);

}  // namespace tarnwickfell::chain
