// The bytes a storage-value transaction stores in its storage tree, and the
// owned summary of its key fields.
//
// Value bytes: bool, u8, i8 one byte; u16/i16 2, u32/i32 4, u64/i64 8 and
// u128/i128 16 bytes, little-endian two's complement; a string chunk: its own
// transaction hash (32), the previous chunk's hash (32, zeros for the first)
// and the 180-byte value field without its trailing NUL and space characters.
#pragma once
#include <string>

#include "chain/block_transaction.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

// The recording path's encoder: another kind fails with
// "Unsupported storage value transaction.".
Result<Bytes> storage_value_effect_by_type(const chain::BlockTransaction& tx);
// The same bytes for the mempool's re-validation, whose refusal of another
// kind reads "Unsupported storage value transaction".
Result<Bytes> storage_value_effects(const chain::BlockTransaction& tx);

// The transaction hash and the storage key, field key and address texts.
struct StorageValueKeys {
  std::string hash;
  std::string storagekey;
  std::string key;
  std::string address;
  bool operator==(const StorageValueKeys&) const = default;
};
Result<StorageValueKeys> storage_value_with_hash(const chain::BlockTransaction& tx);

}  // namespace tarnwickfell::store
