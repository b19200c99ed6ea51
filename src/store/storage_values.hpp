// The bytes a storage-value transaction stores in its storage tree, and the
// owned summary of its key fields.
//
// Value bytes: bool, u8, i8 one byte; u16/i16 2, u32/i32 4, u64/i64 8 and
// u128/i128 16 bytes, little-endian two's complement; a string chunk: its own
// transaction hash (32), the previous chunk's hash (32, zeros for the first)
// and the 180-byte value field without its trailing NUL and space characters.
#pragma once
#include <string>
#include <variant>

#include "chain/storage_kinds.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

using StorageValueRecord =
    std::variant<chain::StorageBoolTransaction, chain::StorageU8Transaction, chain::StorageU16Transaction,
                 chain::StorageU32Transaction, chain::StorageU64Transaction, chain::StorageU128Transaction,
                 chain::StorageStringTransaction, chain::StorageI8Transaction, chain::StorageI16Transaction,
                 chain::StorageI32Transaction, chain::StorageI64Transaction, chain::StorageI128Transaction>;

inline constexpr std::size_t kStringValueHashesSize = 64;

// Fails only for a string chunk whose hashes or value field are malformed.
Result<Bytes> storage_value_effect_by_type(const StorageValueRecord& tx);

// The transaction hash and the storage key, field key and address texts.
struct StorageValueKeys {
  std::string hash;
  std::string storagekey;
  std::string key;
  std::string address;
  bool operator==(const StorageValueKeys&) const = default;
};
StorageValueKeys storage_value_with_hash(const StorageValueRecord& tx);

}  // namespace tarnwickfell::store
