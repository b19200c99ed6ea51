// The walk from a string chunk back to the first chunk of its field.
#include "chain/storage_chain.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {
namespace {

// Finds the entry key for a new string chunk by counting its predecessors. A chunk carries no
// index, so the check follows the previous hashes through the store until it meets a zero hash,
// and the number of links walked becomes the suffix of the entry name. Each predecessor must be a
// string record of the same storage, field and writer.
constexpr std::uint8_t kStorageStringCode = StorageValueKind<std::string>::code;

}  // namespace

// An empty view also counts as zero, since there is no byte to contradict it.
bool is_zero_hash(base::ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::expected<base::Bytes, std::string> storage_string_chain_check(const StoredTransactionReader& store,
                                                                   const StorageStringTransaction& chunk) {
  const std::string key = trim_field_padding(chunk.key);
  if (key.empty()) return std::unexpected(std::string("Storage String key cannot be empty."));
  auto previous = hash_field(chunk.previous, "Storage String previous hash is invalid: ",
                              "Storage String previous hash length is invalid.");
  if (!previous) return std::unexpected(previous.error());

  std::size_t number = 0;
  if (!is_zero_hash(*previous)) {
    std::size_t links = 0;
    std::array<std::uint8_t, 32> current = *previous;
    for (;;) {
      // Bounds the store reads, so a long or circular chain ends in an error after twenty.
      if (links >= kMaxStringChunks)
        return std::unexpected(std::string("Storage String chain exceeds maximum chunk count."));
      auto stored = store.transaction_by_txid(current);
      // Emptiness is tested before the first byte is read; that byte is the type code, which the
      // decoder below must not receive.
      if (!stored || stored->empty() || (*stored)[0] != kStorageStringCode)
        return std::unexpected(std::string("Storage String previous transaction is not a storage string."));
      auto prior = storage_string_from_bytes(base::ByteView(*stored).subspan(1), kStorageStringCode);
      if (!prior) return std::unexpected("Could not parse previous storage string: " + prior.error());
      // Field keys are compared after trimming, so chunks padded differently still belong to one
      // field.
      if (prior->storagekey != chunk.storagekey || trim_field_padding(prior->key) != key ||
          prior->address != chunk.address)
        return std::unexpected(std::string("Storage String previous transaction does not match this storage field."));
      ++links;
      auto next = hash_field(prior->previous, "Storage String previous chain hash is invalid: ",
                              "Storage String previous chain hash length is invalid.");
      if (!next) return std::unexpected(next.error());
      if (is_zero_hash(*next)) {
        // Nineteen predecessors give suffix _19, the last one allowed; twenty would give _20 and
        // are refused here.
        if (links >= kMaxStringChunks)
          return std::unexpected(std::string("Storage String chunk index exceeds key_19."));
        number = links;
        break;
      }
      current = *next;
    }
  }
  return storage_entry_key(chunk.address, fmt::format("{}_{:02}", key, number));
}

}  // namespace tarnwickfell::chain
