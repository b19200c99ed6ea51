// The delete-key kind (113): removes field entries of a storage. A field key
// names the field's scalar value and its twenty string chunks (21 targets); a
// chunk's entry name (KEY_NN, NN below 20) names that chunk alone.
//
// Body 782: time u32 | storagekey 32 | key 50 | address 22 | txfee u64 | signature 666
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kDeleteKeyBodySize = 782;

struct DeleteKeyTransaction {
  std::uint8_t txtype = 113;
  std::uint32_t time = 0;
  std::string storagekey;
  std::string key;  // the 50-byte field, padding included
  std::string address;
  std::uint64_t txfee = 0;
  std::string signature;
};

std::expected<DeleteKeyTransaction, std::string> delete_key_from_bytes(base::ByteView body, std::uint8_t txtype);
std::expected<base::Bytes, std::string> delete_key_to_bytes(const DeleteKeyTransaction& tx);
std::string serialize_unsigned_delete_key(const DeleteKeyTransaction& tx);
std::string delete_key_tx_hash(const DeleteKeyTransaction& tx);

// The storage-entry keys a delete key removes, in order.
std::expected<std::vector<base::Bytes>, std::string> delete_key_targets(std::string_view address,
                                                                        std::string_view key);
// `bytes` followed by the target's position as one byte.
std::expected<base::Bytes, std::string> delete_key_rollback_target(base::ByteView bytes, std::size_t position);

}  // namespace tarnwickfell::chain
