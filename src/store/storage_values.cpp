// Encoding of storage values as the storage trees hold them.
#include "store/storage_values.hpp"

#include "base/bytes.hpp"

namespace tarnwickfell::store {

namespace {

// Turns a storage-value transaction into the bytes its storage tree holds, or into a summary of
// its key fields. A visitor looks at the alternative the block record holds: a transaction of
// another kind is refused at once, and otherwise the type of its value field picks the encoding.
// The two public encoders share one path and differ in nothing but the refusal text, so a change
// to the byte layout reaches both.
constexpr std::string_view kUnsupported = "Unsupported storage value transaction";

template <class T>
struct IsStorageValue : std::false_type {};
template <class V>
struct IsStorageValue<chain::StorageValueTransaction<V>> : std::true_type {};

// The decoded hash becomes the output buffer, so it is already in front when the writer adds the
// previous hash and the trimmed text. A field holding "abc" and padding gives 32 + 32 + 3 = 67
// bytes.
Result<Bytes> string_chunk_bytes(const chain::StorageStringTransaction& tx) {
  auto own = base::hex_decode(chain::storage_string_tx_hash(tx));
  if (!own) return std::unexpected("Invalid storage string hash: " + own.error());
  if (own->size() != 32) return std::unexpected(std::string("Invalid storage string hash length"));
  auto previous = chain::previous_string_hash_bytes(tx.previous);
  if (!previous) return std::unexpected(previous.error());
  // The length is checked on the padded field, before trimming: a short value is refused here, not
  // taken for one with its padding gone.
  if (tx.value.size() != chain::kStorageStringChunkSize)
    return std::unexpected(std::string("Invalid storage string value length"));
  Bytes out = std::move(*own);
  base::ByteWriter w(out);
  w.put_bytes(*previous);
  w.put_bytes(chain::trim_field_padding(tx.value));
  return out;
}

Result<Bytes> value_bytes(const chain::BlockTransaction& record, std::string_view unsupported) {
  return std::visit(
      [&](const auto& tx) -> Result<Bytes> {
        using T = std::decay_t<decltype(tx)>;
        if constexpr (!IsStorageValue<T>::value) {
          return std::unexpected(std::string(unsupported));
        } else {
          using V = std::decay_t<decltype(tx.value)>;
          if constexpr (std::is_same_v<V, std::string>) {
            return string_chunk_bytes(tx);
          } else if constexpr (std::is_same_v<V, bool>) {
            return Bytes{static_cast<std::uint8_t>(tx.value ? 1 : 0)};
          } else {
            // The value's type alone sets the width, so a small number keeps its leading zero
            // bytes: a 16-bit 258 is stored as 02 01, a 32-bit 258 as 02 01 00 00.
            Bytes out(sizeof(V));
            base::store_le<V>(out.data(), tx.value);
            return out;
          }
        }
      },
      record);
}

}  // namespace

Result<Bytes> storage_value_effect_by_type(const chain::BlockTransaction& tx) {
  return value_bytes(tx, std::string(kUnsupported) + ".");
}

Result<Bytes> storage_value_effects(const chain::BlockTransaction& tx) { return value_bytes(tx, kUnsupported); }

Result<StorageValueKeys> storage_value_with_hash(const chain::BlockTransaction& record) {
  return std::visit(
      [](const auto& tx) -> Result<StorageValueKeys> {
        using T = std::decay_t<decltype(tx)>;
        if constexpr (!IsStorageValue<T>::value) {
          return std::unexpected(std::string(kUnsupported));
        } else {
          return StorageValueKeys{chain::storage_value_tx_hash(tx), tx.storagekey, tx.key, tx.address};
        }
      },
      record);
}

}  // namespace tarnwickfell::store
