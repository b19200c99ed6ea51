// Codecs, JSON forms, hashes and summaries of the storage key and values.
#include "chain/storage_kinds.hpp"

#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

using base::Bytes;
using base::ByteView;

namespace {

// Encodes, decodes, serializes and hashes the storage key and the typed storage values, with one
// set of templates serving all value types. The value type selects the kind and, at compile time,
// how the value is read, written and shown in JSON. A scalar body is a shared head, the value and
// a shared tail, while the string kind lays out its own ending because it also carries a previous
// hash. Hashes are taken over the unsigned JSON, and the entry-key and trimming helpers serve the
// chunk chain check.
constexpr std::size_t kHeadSize = 87;
// The head is 1 type code + 4 time + 32 storage key + 50 field key = 87 bytes; the tail is 22
// address + 8 fee + 666 signature = 696.
constexpr std::size_t kTailSize = kAddressWidth + 8 + kSignatureWidth;

template <class V>
constexpr bool kIsString = std::is_same_v<V, std::string>;

// The order of the tests matters: bool is not a signed type and would otherwise fall into the last
// branch. The 128-bit signed type is named explicitly because std::is_signed_v may be false for
// it, depending on the compiler mode.
template <class V>
void write_json_value(CompactObject& json, const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    json.bool_field("value", value);
  } else if constexpr (kIsString<V>) {
    json.field("value", std::string_view(value));
  } else if constexpr (std::is_same_v<V, base::i128> || std::is_signed_v<V>) {
    json.signed_field("value", value);
  } else {
    json.field("value", value);
  }
}

// The signature must decode to exactly 666 bytes, so that no encoder emits a
// body shorter or longer than its kind's.
std::expected<Bytes, std::string> value_signature(std::string_view hex) {
  return hex_field(hex, kSignatureWidth, "Invalid storage value signature hex: ",
                   "Invalid storage value signature byte count");
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, std::string> storage_key_hash_bytes(std::string_view storagekey) {
  return hash_field(storagekey, "Invalid storage key hash: ", "Invalid storage key byte length");
}

// The kind handed to open_body comes from V, while txtype is stored as the caller gave it and
// later goes into the JSON and the encoded type code.
template <class V>
std::expected<StorageValueTransaction<V>, std::string> storage_value_from_bytes(ByteView body,
                                                                               std::uint8_t txtype) {
  auto reader = open_body(body, StorageValueKind<V>::kind);
  if (!reader) return std::unexpected(reader.error());
  StorageValueTransaction<V> tx;
  tx.txtype = txtype;
  tx.time = reader->template integer<std::uint32_t>();
  tx.storagekey = reader->hex(kHashWidth);
  tx.key = reader->text(kStorageFieldKeySize);
  if constexpr (std::is_same_v<V, bool>) {
    std::uint8_t b = reader->template integer<std::uint8_t>();
    // Only 0 and 1 are accepted, so a decoded bool encodes back to the same byte; a 2 would
    // otherwise be lost as true or false.
    if (b > 1) return std::unexpected(std::string("Invalid storage bool value"));
    tx.value = b == 1;
  } else if constexpr (kIsString<V>) {
    tx.value = reader->text(kStorageStringChunkSize);
  } else {
    tx.value = reader->template integer<V>();
  }
  auto address = reader->short_address("Invalid storage value short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  // For the other kinds previous stays empty, and neither the encoder nor the JSON uses it.
  if constexpr (kIsString<V>) tx.previous = reader->hex(kHashWidth);
  tx.txfee = reader->template integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> storage_value_head_bytes(std::uint8_t txtype, std::uint32_t time,
                                                                 std::string_view storagekey, std::string_view key) {
  // The key is copied as it stands, so it must already be padded to 50 bytes; a shorter one would
  // shift the value and everything after it.
  if (key.size() != kStorageFieldKeySize) return std::unexpected(std::string("Invalid storage value key length"));
  auto hash = storage_key_hash_bytes(storagekey);
  if (!hash) return std::unexpected(hash.error());
  Bytes out;
  out.reserve(kHeadSize);
  base::ByteWriter w(out);
  w.put_u8(txtype);
  w.put_le(time);
  w.put_bytes(*hash);
  w.put_bytes(key);
  return out;
}

// The address is checked before the signature, so when both are bad the address error is the one
// reported.
std::expected<base::Bytes, std::string> storage_value_tail_bytes(std::string_view address, std::uint64_t txfee,
                                                                 std::string_view signature) {
  auto address_bytes = address_field(address, "Invalid storage value short address");
  if (!address_bytes) return std::unexpected(address_bytes.error());
  auto sig = value_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  Bytes out;
  out.reserve(kTailSize);
  base::ByteWriter w(out);
  w.put_bytes(*address_bytes);
  w.put_le(txfee);
  w.put_bytes(*sig);
  return out;
}

// A first chunk passes 64 zeros here; zeros are an ordinary hash to the codec and gain their
// meaning in the chain check.
std::expected<std::array<std::uint8_t, 32>, std::string> previous_string_hash_bytes(std::string_view previous) {
  return hash_field(previous, "Invalid previous string hash: ", "Invalid previous string hash length");
}

template <class V>
std::expected<base::Bytes, std::string> storage_value_to_bytes(const StorageValueTransaction<V>& tx) {
  auto head = storage_value_head_bytes(tx.txtype, tx.time, tx.storagekey, tx.key);
  if (!head) return head;
  Bytes out = std::move(*head);
  // Makes room for the whole framed record at once, as the head was reserved for 87 bytes only.
  out.reserve(framed_length(StorageValueKind<V>::kind));
  base::ByteWriter w(out);
  // The shared tail cannot serve strings, whose previous hash sits between address and fee. Every
  // field of this branch is validated before the first is written, in the order value length,
  // address, previous hash, signature.
  if constexpr (kIsString<V>) {
    if (tx.value.size() != kStorageStringChunkSize)
      return std::unexpected(std::string("Invalid storage string value length"));
    auto address = address_field(tx.address, "Invalid storage value short address");
    if (!address) return std::unexpected(address.error());
    auto previous = previous_string_hash_bytes(tx.previous);
    if (!previous) return std::unexpected(previous.error());
    auto sig = value_signature(tx.signature);
    if (!sig) return std::unexpected(sig.error());
    w.put_bytes(tx.value);
    w.put_bytes(*address);
    w.put_bytes(*previous);
    w.put_le(tx.txfee);
    w.put_bytes(*sig);
  } else {
    if constexpr (std::is_same_v<V, bool>) {
      w.put_u8(tx.value ? 1 : 0);
    } else {
      w.put_le(tx.value);
    }
    // The value is already in the buffer when the tail is checked, but on failure the local buffer
    // is dropped and only the error is returned.
    auto tail = storage_value_tail_bytes(tx.address, tx.txfee, tx.signature);
    if (!tail) return tail;
    w.put_bytes(*tail);
  }
  return out;
}

// Member order is fixed by the hash: previous appears only for strings, between address and txfee,
// and the signature never does. The field key is passed with its padding, so two paddings of one
// name give different hashes.
template <class V>
std::string serialize_unsigned_storage_value(const StorageValueTransaction<V>& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time).field("storagekey", tx.storagekey).field("key", tx.key);
    write_json_value(o, tx.value);
    o.field("address", tx.address);
    if constexpr (kIsString<V>) o.field("previous", tx.previous);
    o.field("txfee", tx.txfee);
  });
}

template <class V>
std::string storage_value_tx_hash(const StorageValueTransaction<V>& tx) {
  return json_hash(serialize_unsigned_storage_value(tx));
}

template <class V>
StorageValueWithHash storage_value_with_hash(const StorageValueTransaction<V>& tx) {
  // Members are filled by position. Four neighbours are all string views, so a swapped pair would
  // compile silently; keep this list in step with the struct. The hash alone is owned, so passing
  // a temporary record leaves the views dangling.
  return StorageValueWithHash{storage_value_tx_hash(tx), tx.storagekey, tx.key, tx.address, tx.signature,
                              tx.txfee, tx.time, tx.txtype};
}

// The template bodies live in this file, so other units can link only against the types listed
// below. A new value type needs a line here as well as its StorageValueKind specialization.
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
  // A storage key has no storagekey, field key or value, so it shares neither the head nor the
  // tail helper with the value kinds.
  auto reader = open_body(body, TransactionKind::StorageKey);
  if (!reader) return std::unexpected(reader.error());
  StorageKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->template integer<std::uint32_t>();
  auto address = reader->short_address("Invalid storage key short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = reader->template integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> storage_key_to_bytes(const StorageKeyTransaction& tx) {
  RecordWriter out(TransactionKind::StorageKey, tx.txtype);
  out.integer(tx.time);
  // Parsed ahead of its write, so a bad address returns its own text and the half-filled writer is
  // discarded.
  auto address = address_field(tx.address, "Invalid storage key short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "storage key signature"); !r) return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_storage_key(const StorageKeyTransaction& tx) {
  return unsigned_json(tx.txtype,
                       [&](CompactObject& o) { o.field("time", tx.time).field("address", tx.address).field("txfee", tx.txfee); });
}

std::string storage_key_tx_hash(const StorageKeyTransaction& tx) {
  return json_hash(serialize_unsigned_storage_key(tx));
}

// The address part has a fixed 22 bytes, so the name can be split off without a separator: an
// entry name such as balance_03 gives a key of 22 + 10 = 32 bytes. The name is not checked, and an
// empty one yields the address bytes alone.
std::expected<base::Bytes, std::string> storage_entry_key(std::string_view address, ByteView entry_name) {
  auto bytes = parse_short_address(address);
  if (!bytes) return std::unexpected(std::string("Could not encode storage value address."));
  Bytes out(bytes->begin(), bytes->end());
  out.insert(out.end(), entry_name.begin(), entry_name.end());
  return out;
}

// Strips NULs and spaces in any mix from the end only; inner ones stay, so "a b" followed by a
// space and two NULs becomes "a b". A text of padding alone becomes empty, which the chain check
// refuses as a key. The result is a copy and does not borrow from the argument.
std::string trim_field_padding(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == ' ')) --end;
  return std::string(text.substr(0, end));
}

}  // namespace tarnwickfell::chain
