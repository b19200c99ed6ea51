// Codecs, JSON forms, hashes and summaries of the storage key and values.
#include "chain/storage_kinds.hpp"

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/record_codec.hpp"

namespace tarnwickfell::chain {

using namespace codec;

namespace {

constexpr std::size_t kHeadSize = 87;
constexpr std::size_t kTailSize = kShortAddressSize + 8 + kSignatureSize;

template <class V>
constexpr bool kIsString = std::is_same_v<V, std::string>;

template <class V>
void write_json_value(CompactJson& json, const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    json.boolean("value", value);
  } else if constexpr (kIsString<V>) {
    json.text("value", value);
  } else if constexpr (std::is_same_v<V, base::i128> || std::is_signed_v<V>) {
    json.sint("value", value);
  } else {
    json.uint("value", value);
  }
}

}  // namespace

template <class V>
std::expected<StorageValueTransaction<V>, std::string> storage_value_from_bytes(ByteView body,
                                                                               std::uint8_t txtype) {
  using Kind = StorageValueKind<V>;
  if (auto ok = expect_body_size(body, Kind::body_size); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  StorageValueTransaction<V> tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  tx.storagekey = take_hex(r, 32);
  tx.key = base::utf8_field_to_string(take_bytes(r, kStorageFieldKeySize));
  if constexpr (std::is_same_v<V, bool>) {
    std::uint8_t b = take_le<std::uint8_t>(r);
    if (b > 1) return std::unexpected(std::string("Invalid storage bool value"));
    tx.value = b == 1;
  } else if constexpr (kIsString<V>) {
    tx.value = base::utf8_field_to_string(take_bytes(r, kStorageStringChunkSize));
  } else {
    tx.value = take_le<V>(r);
  }
  auto address = take_short_address(r, "Invalid storage value short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  if constexpr (kIsString<V>) tx.previous = take_hex(r, 32);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> storage_value_head_bytes(std::uint8_t txtype, std::uint32_t time,
                                                                 std::string_view storagekey, std::string_view key) {
  if (key.size() != kStorageFieldKeySize) return std::unexpected(std::string("Invalid storage value key length"));
  Bytes out;
  out.reserve(kHeadSize);
  ByteWriter w(out);
  w.put_u8(txtype);
  w.put_le(time);
  if (auto ok = put_hex_exact(w, storagekey, 32, "Invalid storage key hash: ", "Invalid storage key byte length"); !ok)
    return std::unexpected(ok.error());
  w.put_bytes(key);
  return out;
}

// The signature must decode to exactly 666 bytes, so that no encoder emits a
// body shorter or longer than its kind's.
std::expected<base::Bytes, std::string> storage_value_tail_bytes(std::string_view address, std::uint64_t txfee,
                                                                 std::string_view signature) {
  Bytes out;
  out.reserve(kTailSize);
  ByteWriter w(out);
  if (auto ok = put_short_address(w, address, "Invalid storage value short address"); !ok)
    return std::unexpected(ok.error());
  w.put_le(txfee);
  if (auto ok = put_hex_exact(w, signature, kSignatureSize, "Invalid storage value signature hex: ",
                              "Invalid storage value signature byte count");
      !ok)
    return std::unexpected(ok.error());
  return out;
}

std::expected<std::array<std::uint8_t, 32>, std::string> previous_string_hash_bytes(std::string_view previous) {
  auto bytes = base::hex_decode(previous);
  if (!bytes) return std::unexpected("Invalid previous string hash: " + bytes.error());
  if (bytes->size() != 32) return std::unexpected(std::string("Invalid previous string hash length"));
  std::array<std::uint8_t, 32> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

template <class V>
std::expected<base::Bytes, std::string> storage_value_to_bytes(const StorageValueTransaction<V>& tx) {
  using Kind = StorageValueKind<V>;
  auto head = storage_value_head_bytes(tx.txtype, tx.time, tx.storagekey, tx.key);
  if (!head) return head;
  Bytes out = std::move(*head);
  out.reserve(1 + Kind::body_size);
  ByteWriter w(out);
  if constexpr (kIsString<V>) {
    if (tx.value.size() != kStorageStringChunkSize)
      return std::unexpected(std::string("Invalid storage string value length"));
    w.put_bytes(tx.value);
    if (auto ok = put_short_address(w, tx.address, "Invalid storage value short address"); !ok)
      return std::unexpected(ok.error());
    auto previous = previous_string_hash_bytes(tx.previous);
    if (!previous) return std::unexpected(previous.error());
    w.put_bytes(*previous);
    w.put_le(tx.txfee);
    if (auto ok = put_hex_exact(w, tx.signature, kSignatureSize, "Invalid storage value signature hex: ",
                                "Invalid storage value signature byte count");
        !ok)
      return std::unexpected(ok.error());
  } else {
    if constexpr (std::is_same_v<V, bool>) {
      w.put_u8(tx.value ? 1 : 0);
    } else {
      w.put_le(tx.value);
    }
    auto tail = storage_value_tail_bytes(tx.address, tx.txfee, tx.signature);
    if (!tail) return tail;
    w.put_bytes(*tail);
  }
  return out;
}

template <class V>
std::string serialize_unsigned_storage_value(const StorageValueTransaction<V>& tx) {
  CompactJson json(320);
  json.uint("txtype", tx.txtype).uint("time", tx.time).text("storagekey", tx.storagekey).text("key", tx.key);
  write_json_value(json, tx.value);
  json.text("address", tx.address);
  if constexpr (kIsString<V>) json.text("previous", tx.previous);
  json.uint("txfee", tx.txfee);
  return json.finish();
}

template <class V>
std::string storage_value_tx_hash(const StorageValueTransaction<V>& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_storage_value(tx)));
}

template <class V>
StorageValueWithHash storage_value_with_hash(const StorageValueTransaction<V>& tx) {
  return StorageValueWithHash{storage_value_tx_hash(tx), tx.storagekey, tx.key, tx.address, tx.signature,
                              tx.txfee, tx.time, tx.txtype};
}

#define TW_INSTANTIATE(T)                                                                                   \
  template std::expected<StorageValueTransaction<T>, std::string> storage_value_from_bytes<T>(ByteView,     \
                                                                                             std::uint8_t); \
  template std::expected<base::Bytes, std::string> storage_value_to_bytes<T>(const StorageValueTransaction<T>&); \
  template std::string serialize_unsigned_storage_value<T>(const StorageValueTransaction<T>&);             \
  template std::string storage_value_tx_hash<T>(const StorageValueTransaction<T>&);                        \
  template StorageValueWithHash storage_value_with_hash<T>(const StorageValueTransaction<T>&);
TW_INSTANTIATE(bool)
TW_INSTANTIATE(std::uint8_t)
TW_INSTANTIATE(std::uint16_t)
TW_INSTANTIATE(std::uint32_t)
TW_INSTANTIATE(std::uint64_t)
TW_INSTANTIATE(base::u128)
TW_INSTANTIATE(std::string)
TW_INSTANTIATE(std::int8_t)
TW_INSTANTIATE(std::int16_t)
TW_INSTANTIATE(std::int32_t)
TW_INSTANTIATE(std::int64_t)
TW_INSTANTIATE(base::i128)
#undef TW_INSTANTIATE

std::expected<StorageKeyTransaction, std::string> storage_key_from_bytes(ByteView body, std::uint8_t txtype) {
  if (auto ok = expect_body_size(body, kStorageKeyBodySize); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  StorageKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  auto address = take_short_address(r, "Invalid storage key short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> storage_key_to_bytes(const StorageKeyTransaction& tx) {
  Bytes out;
  out.reserve(1 + kStorageKeyBodySize);
  ByteWriter w(out);
  w.put_u8(tx.txtype);
  w.put_le(tx.time);
  if (auto ok = put_short_address(w, tx.address, "Invalid storage key short address"); !ok)
    return std::unexpected(ok.error());
  w.put_le(tx.txfee);
  if (auto ok = put_hex_exact(w, tx.signature, kSignatureSize, "Invalid storage key signature hex: ",
                              "Invalid storage key signature byte count");
      !ok)
    return std::unexpected(ok.error());
  return out;
}

std::string serialize_unsigned_storage_key(const StorageKeyTransaction& tx) {
  return CompactJson(160)
      .uint("txtype", tx.txtype)
      .uint("time", tx.time)
      .text("address", tx.address)
      .uint("txfee", tx.txfee)
      .finish();
}

std::string storage_key_tx_hash(const StorageKeyTransaction& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_storage_key(tx)));
}

std::expected<base::Bytes, std::string> storage_entry_key(std::string_view address, ByteView entry_name) {
  auto bytes = parse_short_address(address);
  if (!bytes) return std::unexpected(std::string("Could not encode storage value address."));
  Bytes out(bytes->begin(), bytes->end());
  out.insert(out.end(), entry_name.begin(), entry_name.end());
  return out;
}

std::string trim_field_padding(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == ' ')) --end;
  return std::string(text.substr(0, end));
}

}  // namespace tarnwickfell::chain
