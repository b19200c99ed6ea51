// The fields of a block torrent record that sync and fork repair read, with
// the record's bytes as they travel and are staged.
#pragma once
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "sync/failure_classes.hpp"

namespace tarnwickfell::sync {

struct RecordFields {
  std::uint64_t length = 0;
  std::uint64_t this_block_difficulty = 0;  // the threshold the block's hash met
  std::uint32_t timestamp = 0;
  std::uint8_t nonce = 0;
  base::u128 vrf = 0;
  std::string block_hash;     // 64 lowercase hex digits
  std::string previous_hash;  // 64 lowercase hex digits; empty in a legacy record
  std::string info_hash;      // 32 lowercase hex digits: digest of the whole block
  std::string mined_by;       // the miner's short-address text
  bool operator==(const RecordFields&) const = default;

  BlockOrderKey order_key() const { return {timestamp, nonce, vrf}; }
};

// A record as received or staged: its bytes and what they say.
struct Record {
  base::Bytes bytes;
  RecordFields fields;
};

}  // namespace tarnwickfell::sync
