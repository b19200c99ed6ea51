// The chain of a stored string: chunks of 180 bytes, each naming its
// predecessor's transaction hash in `previous` (zeros for the first), at most
// twenty per field (entry names KEY_00 .. KEY_19). The check walks a new
// chunk's chain back to its first chunk through the stored transactions.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/storage_kinds.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kMaxStringChunks = 20;

// Reads stored transactions by their 32-byte id; implemented by the chain store.
class StoredTransactionReader {
 public:
  virtual ~StoredTransactionReader() = default;
  // The framed record (type code and body), or an error when it is not stored
  // or cannot be read.
  virtual std::expected<base::Bytes, std::string> transaction_by_txid(
      const std::array<std::uint8_t, 32>& txid) const = 0;
};

bool is_zero_hash(base::ByteView bytes);

// The storage-entry key under which the chunk is kept, or the failure text.
// Reads at most twenty predecessors, whatever the store holds.
std::expected<base::Bytes, std::string> storage_string_chain_check(const StoredTransactionReader& store,
                                                                   const StorageStringTransaction& chunk);

}  // namespace tarnwickfell::chain
