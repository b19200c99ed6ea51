// Codec, hash, delete targets and rollback keys of the delete-key kind.
#include "chain/delete_key.hpp"

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/kinds/record_codec.hpp"
#include "chain/storage_chain.hpp"

namespace tarnwickfell::chain {

// Converts delete-key transactions between their fixed-width body and a struct, hashes them, and
// works out which storage entries a delete key removes. The decoder and encoder handle the fields
// in the same order, with the key kept as its full padded field so that a decoded record can be
// encoded again. The hash is taken over JSON text built without the signature. The target
// functions stand apart from the codec: one expands a key into entry keys, the other tags given
// bytes with a target's position.
std::expected<DeleteKeyTransaction, std::string> delete_key_from_bytes(base::ByteView body, std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::DeleteKey);
  if (!reader) return std::unexpected(reader.error());
  DeleteKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.storagekey = reader->hex(kHashWidth);
  base::ByteView key = reader->bytes(kStorageFieldKeySize);
  // Unlike the storage values, a key field that is not UTF-8 is refused.
  if (!base::utf8_valid(key)) return std::unexpected(std::string("Invalid delete key bytes"));
  tx.key = std::string(base::as_chars(key));
  auto address = reader->short_address("Invalid delete-key short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> delete_key_to_bytes(const DeleteKeyTransaction& tx) {
  // The key must arrive already padded to the full field width; a shorter one is refused, since it
  // would shift each field after it.
  if (tx.key.size() != kStorageFieldKeySize) return std::unexpected(std::string("Invalid delete key length"));
  auto hash = storage_key_hash_bytes(tx.storagekey);
  if (!hash) return std::unexpected(hash.error());
  auto address = address_field(tx.address, "Invalid delete-key short address");
  if (!address) return std::unexpected(address.error());
  auto signature =
      hex_field(tx.signature, kSignatureWidth, "Invalid delete-key signature: ", "Invalid delete-key signature byte count");
  if (!signature) return std::unexpected(signature.error());
  // The writer is created once the hash, address and signature have been converted, so the writes
  // below need no error paths.
  RecordWriter out(TransactionKind::DeleteKey, tx.txtype);
  out.integer(tx.time);
  out.text(base::as_chars(*hash));
  out.text(tx.key);
  out.address(*address);
  out.integer(tx.txfee);
  out.text(base::as_chars(*signature));
  return std::move(out).finish();
}

std::string serialize_unsigned_delete_key(const DeleteKeyTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("storagekey", tx.storagekey)
        .field("key", tx.key)
        .field("address", tx.address)
        .field("txfee", tx.txfee);
  });
}

// The signature is not covered, so two transactions that differ in nothing else have the same
// hash.
std::string delete_key_tx_hash(const DeleteKeyTransaction& tx) {
  return json_hash(serialize_unsigned_delete_key(tx));
}

std::expected<std::vector<base::Bytes>, std::string> delete_key_targets(std::string_view address,
                                                                        std::string_view key) {
  // Must outlive the string_view taken from it below. A field made up of padding alone names
  // nothing and is refused.
  const std::string trimmed = trim_field_padding(key);
  if (trimmed.empty()) return std::unexpected(std::string("Delete key cannot be empty."));
  std::vector<base::Bytes> targets;
  // The first name that yields no entry key ends the whole call with an error; a partial list is
  // not returned.
  auto add = [&](std::string_view name) -> std::expected<void, std::string> {
    auto entry = storage_entry_key(address, name);
    if (!entry) return std::unexpected(entry.error());
    targets.push_back(std::move(*entry));
    return {};
  };
  // The suffix starts after the first underscore.
  if (auto underscore = trimmed.find('_'); underscore != std::string::npos) {
    std::string_view suffix = std::string_view(trimmed).substr(underscore + 1);
    auto number = base::parse_integer<std::uint8_t>(suffix);
    // Exactly two characters and a number below the chunk limit mark a chunk name. size_07 gives
    // one target, whereas size_7, size_20 and size_ab are treated as field keys and get the full
    // set.
    if (suffix.size() == 2 && number && *number < kMaxStringChunks) {
      if (auto ok = add(trimmed); !ok) return std::unexpected(ok.error());
      return targets;
    }
  }
  targets.reserve(1 + kMaxStringChunks);
  // The scalar entry comes first, then the chunks in rising order, so size gives size, size_00, up
  // to size_19. A target's position depends on this order.
  if (auto ok = add(key); !ok) return std::unexpected(ok.error());
  for (unsigned n = 0; n < kMaxStringChunks; ++n)
    if (auto ok = add(fmt::format("{}_{:02}", trimmed, n)); !ok) return std::unexpected(ok.error());
  return targets;
}

std::expected<base::Bytes, std::string> delete_key_rollback_target(base::ByteView bytes, std::size_t position) {
  // The position has to fit in one byte: 255 is accepted, 256 is refused and not wrapped to 0.
  // Lists from delete_key_targets end at position 20 at the latest.
  if (position >= 256) return std::unexpected(std::string("Delete-key rollback target index overflowed."));
  base::Bytes out(bytes.begin(), bytes.end());
  out.push_back(static_cast<std::uint8_t>(position));
  return out;
}

}  // namespace tarnwickfell::chain
