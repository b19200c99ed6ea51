// The storage kinds: the storage key (100) that creates a storage, and the
// twelve storage values (101-112) that write one typed value under a 50-byte
// field key of a storage. One definition serves the twelve value kinds; each
// keeps its type code, body length and JSON record.
//
// Bodies (little-endian; W the value width; 128-bit values low half first):
//   storage key  700: time u32 | address 22 | txfee u64 | signature 666
//   scalar value 782+W: time u32 | storagekey 32 | key 50 | value W |
//                       address 22 | txfee u64 | signature 666
//   string value 994: time u32 | storagekey 32 | key 50 | value 180 |
//                     address 22 | previous 32 | txfee u64 | signature 666
//
// A storage-entry key (the chain state's key of one field entry) is the
// writer's 22-byte short address followed by the entry name, no separator.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/bytes.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kStorageKeyBodySize = 700;
inline constexpr std::size_t kStorageFieldKeySize = 50;
inline constexpr std::size_t kStorageStringChunkSize = 180;

struct StorageKeyTransaction {
  std::uint8_t txtype = 100;
  std::uint32_t time = 0;
  std::string address;
  std::uint64_t txfee = 0;
  std::string signature;
};

// V is bool, an integer of 8 to 128 bits, or std::string (the string kind).
template <class V>
struct StorageValueTransaction {
  std::uint8_t txtype = 0;
  std::uint32_t time = 0;
  std::string storagekey;  // 64 hex digits
  std::string key;         // the 50-byte field, padding included
  V value{};
  std::string address;
  std::string previous;  // string kind only: 64 hex digits, zeros for a first chunk
  std::uint64_t txfee = 0;
  std::string signature;
};

using StorageBoolTransaction = StorageValueTransaction<bool>;
using StorageU8Transaction = StorageValueTransaction<std::uint8_t>;
using StorageU16Transaction = StorageValueTransaction<std::uint16_t>;
using StorageU32Transaction = StorageValueTransaction<std::uint32_t>;
using StorageU64Transaction = StorageValueTransaction<std::uint64_t>;
using StorageU128Transaction = StorageValueTransaction<base::u128>;
using StorageStringTransaction = StorageValueTransaction<std::string>;
using StorageI8Transaction = StorageValueTransaction<std::int8_t>;
using StorageI16Transaction = StorageValueTransaction<std::int16_t>;
using StorageI32Transaction = StorageValueTransaction<std::int32_t>;
using StorageI64Transaction = StorageValueTransaction<std::int64_t>;
using StorageI128Transaction = StorageValueTransaction<base::i128>;

// Type code and value width of each value kind.
template <class V>
struct StorageValueKind;
#define TW_STORAGE_KIND(T, KIND)                                   \
  template <>                                                      \
  struct StorageValueKind<T> {                                     \
    static constexpr TransactionKind kind = TransactionKind::KIND; \
    static constexpr std::uint8_t code = type_code(kind);          \
  };
TW_STORAGE_KIND(bool, StorageBool)
TW_STORAGE_KIND(std::uint8_t, StorageU8)
TW_STORAGE_KIND(std::uint16_t, StorageU16)
TW_STORAGE_KIND(std::uint32_t, StorageU32)
TW_STORAGE_KIND(std::uint64_t, StorageU64)
TW_STORAGE_KIND(base::u128, StorageU128)
TW_STORAGE_KIND(std::string, StorageString)
TW_STORAGE_KIND(std::int8_t, StorageI8)
TW_STORAGE_KIND(std::int16_t, StorageI16)
TW_STORAGE_KIND(std::int32_t, StorageI32)
TW_STORAGE_KIND(std::int64_t, StorageI64)
TW_STORAGE_KIND(base::i128, StorageI128)
#undef TW_STORAGE_KIND

// The value-type-independent summary of a storage value; it borrows from the
// record and must not outlive it.
struct StorageValueWithHash {
  std::string hash;
  std::string_view storagekey;
  std::string_view key;
  std::string_view address;
  std::string_view signature;
  std::uint64_t txfee = 0;
  std::uint32_t time = 0;
  std::uint8_t txtype = 0;
};

template <class V>
std::expected<StorageValueTransaction<V>, std::string> storage_value_from_bytes(base::ByteView body,
                                                                               std::uint8_t txtype);
template <class V>
std::expected<base::Bytes, std::string> storage_value_to_bytes(const StorageValueTransaction<V>& tx);
template <class V>
std::string serialize_unsigned_storage_value(const StorageValueTransaction<V>& tx);
template <class V>
std::string storage_value_tx_hash(const StorageValueTransaction<V>& tx);
template <class V>
StorageValueWithHash storage_value_with_hash(const StorageValueTransaction<V>& tx);

// The named operations of each member (storage_i16_from_bytes and so on).
#define TW_STORAGE_OPS(NAME, T)                                                                       \
  inline std::expected<StorageValueTransaction<T>, std::string> storage_##NAME##_from_bytes(          \
      base::ByteView body, std::uint8_t txtype) {                                                     \
    return storage_value_from_bytes<T>(body, txtype);                                                 \
  }                                                                                                   \
  inline std::expected<base::Bytes, std::string> storage_##NAME##_to_bytes(                           \
      const StorageValueTransaction<T>& tx) {                                                         \
    return storage_value_to_bytes(tx);                                                                \
  }                                                                                                   \
  inline std::string storage_##NAME##_tx_hash(const StorageValueTransaction<T>& tx) {                 \
    return storage_value_tx_hash(tx);                                                                 \
  }                                                                                                   \
  inline StorageValueWithHash storage_##NAME##_with_hash(const StorageValueTransaction<T>& tx) {      \
    return storage_value_with_hash(tx);                                                               \
  }
TW_STORAGE_OPS(bool, bool)
TW_STORAGE_OPS(u8, std::uint8_t)
TW_STORAGE_OPS(u16, std::uint16_t)
TW_STORAGE_OPS(u32, std::uint32_t)
TW_STORAGE_OPS(u64, std::uint64_t)
TW_STORAGE_OPS(u128, base::u128)
TW_STORAGE_OPS(string, std::string)
TW_STORAGE_OPS(i8, std::int8_t)
TW_STORAGE_OPS(i16, std::int16_t)
TW_STORAGE_OPS(i32, std::int32_t)
TW_STORAGE_OPS(i64, std::int64_t)
TW_STORAGE_OPS(i128, base::i128)
#undef TW_STORAGE_OPS

std::expected<StorageKeyTransaction, std::string> storage_key_from_bytes(base::ByteView body, std::uint8_t txtype);
std::expected<base::Bytes, std::string> storage_key_to_bytes(const StorageKeyTransaction& tx);
std::string serialize_unsigned_storage_key(const StorageKeyTransaction& tx);
std::string storage_key_tx_hash(const StorageKeyTransaction& tx);

// The first 87 bytes of a framed storage value: type code, time, storage key, field key.
std::expected<base::Bytes, std::string> storage_value_head_bytes(std::uint8_t txtype, std::uint32_t time,
                                                                 std::string_view storagekey, std::string_view key);
// The last 696 bytes: address, fee, signature.
std::expected<base::Bytes, std::string> storage_value_tail_bytes(std::string_view address, std::uint64_t txfee,
                                                                 std::string_view signature);
std::expected<std::array<std::uint8_t, 32>, std::string> previous_string_hash_bytes(std::string_view previous);
// The 32 bytes of a `storagekey` text ("Invalid storage key hash: ..." or
// "Invalid storage key byte length" otherwise); shared with the delete key.
std::expected<std::array<std::uint8_t, 32>, std::string> storage_key_hash_bytes(std::string_view storagekey);
std::expected<base::Bytes, std::string> storage_entry_key(std::string_view address, base::ByteView entry_name);
inline std::expected<base::Bytes, std::string> storage_entry_key(std::string_view address,
                                                                 std::string_view entry_name) {
  return storage_entry_key(address, base::as_bytes(entry_name));
}
// Removes trailing NUL and space characters.
std::string trim_field_padding(std::string_view text);

}  // namespace tarnwickfell::chain
