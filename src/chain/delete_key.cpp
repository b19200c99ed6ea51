// Codec, hash, delete targets and rollback keys of the delete-key kind.
#include "chain/delete_key.hpp"

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/record_codec.hpp"
#include "chain/storage_chain.hpp"

namespace tarnwickfell::chain {

using namespace codec;

std::expected<DeleteKeyTransaction, std::string> delete_key_from_bytes(ByteView body, std::uint8_t txtype) {
  if (auto ok = expect_body_size(body, kDeleteKeyBodySize); !ok) return std::unexpected(ok.error());
  ByteReader r(body);
  DeleteKeyTransaction tx;
  tx.txtype = txtype;
  tx.time = take_le<std::uint32_t>(r);
  tx.storagekey = take_hex(r, 32);
  ByteView key = take_bytes(r, kStorageFieldKeySize);
  if (!base::utf8_valid(key)) return std::unexpected(std::string("Invalid delete key bytes"));
  tx.key = std::string(base::as_chars(key));
  auto address = take_short_address(r, "Invalid delete-key short address bytes");
  if (!address) return std::unexpected(address.error());
  tx.address = std::move(*address);
  tx.txfee = take_le<std::uint64_t>(r);
  tx.signature = take_hex(r, kSignatureSize);
  return tx;
}

std::expected<base::Bytes, std::string> delete_key_to_bytes(const DeleteKeyTransaction& tx) {
  if (tx.key.size() != kStorageFieldKeySize) return std::unexpected(std::string("Invalid delete key length"));
  Bytes out;
  out.reserve(1 + kDeleteKeyBodySize);
  ByteWriter w(out);
  w.put_u8(tx.txtype);
  w.put_le(tx.time);
  if (auto ok = put_hex_exact(w, tx.storagekey, 32, "Invalid storage key hash: ", "Invalid storage key byte length");
      !ok)
    return std::unexpected(ok.error());
  w.put_bytes(tx.key);
  if (auto ok = put_short_address(w, tx.address, "Invalid delete-key short address"); !ok)
    return std::unexpected(ok.error());
  w.put_le(tx.txfee);
  if (auto ok = put_hex_exact(w, tx.signature, kSignatureSize, "Invalid delete-key signature: ",
                              "Invalid delete-key signature byte count");
      !ok)
    return std::unexpected(ok.error());
  return out;
}

std::string serialize_unsigned_delete_key(const DeleteKeyTransaction& tx) {
  return CompactJson(256)
      .uint("txtype", tx.txtype)
      .uint("time", tx.time)
      .text("storagekey", tx.storagekey)
      .text("key", tx.key)
      .text("address", tx.address)
      .uint("txfee", tx.txfee)
      .finish();
}

std::string delete_key_tx_hash(const DeleteKeyTransaction& tx) {
  return crypto::skein_hex(std::string_view(serialize_unsigned_delete_key(tx)));
}

std::expected<std::vector<base::Bytes>, std::string> delete_key_targets(std::string_view address,
                                                                        std::string_view key) {
  const std::string trimmed = trim_field_padding(key);
  if (trimmed.empty()) return std::unexpected(std::string("Delete key cannot be empty."));
  std::vector<base::Bytes> targets;
  auto add = [&](std::string_view name) -> std::expected<void, std::string> {
    auto entry = storage_entry_key(address, name);
    if (!entry) return std::unexpected(entry.error());
    targets.push_back(std::move(*entry));
    return {};
  };
  if (auto underscore = trimmed.find('_'); underscore != std::string::npos) {
    std::string_view suffix = std::string_view(trimmed).substr(underscore + 1);
    auto number = base::parse_integer<std::uint8_t>(suffix);
    if (suffix.size() == 2 && number && *number < kMaxStringChunks) {
      if (auto ok = add(trimmed); !ok) return std::unexpected(ok.error());
      return targets;
    }
  }
  targets.reserve(1 + kMaxStringChunks);
  if (auto ok = add(key); !ok) return std::unexpected(ok.error());
  for (unsigned n = 0; n < kMaxStringChunks; ++n)
    if (auto ok = add(fmt::format("{}_{:02}", trimmed, n)); !ok) return std::unexpected(ok.error());
  return targets;
}

std::expected<base::Bytes, std::string> delete_key_rollback_target(ByteView bytes, std::size_t position) {
  if (position >= 256) return std::unexpected(std::string("Delete-key rollback target index overflowed."));
  Bytes out(bytes.begin(), bytes.end());
  out.push_back(static_cast<std::uint8_t>(position));
  return out;
}

}  // namespace tarnwickfell::chain
