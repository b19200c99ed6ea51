// Writes, removals and reads of the two block header index trees.
#include "store/header_index.hpp"

#include <array>

#include "base/bytes.hpp"

namespace tarnwickfell::store {

namespace {
// Height 258 becomes 02 01 00 00. Little-endian keys do not sort by height: 256 (00 01 00 00)
// comes before 1 (01 00 00 00), so a range scan of this tree would not walk the chain in order.
std::array<std::uint8_t, 4> height_key(std::uint32_t height) {
  std::array<std::uint8_t, 4> key{};
  base::store_le<std::uint32_t>(key.data(), height);
  return key;
}
}  // namespace

Result<void> store_block_header(const Store& store, std::uint32_t height, ByteView header,
                                std::string_view block_hash_hex) {
  auto headers = store.open_tree(kBlockHeadersTree);
  if (!headers) return std::unexpected("Failed to open block_headers tree: " + headers.error());
  // Decoded before the batch is built, so a malformed hash leaves no header entry behind.
  auto hash = base::hex_decode(block_hash_hex);
  if (!hash) return std::unexpected("Failed to decode header hash: " + hash.error());
  auto hashes = store.open_tree(kBlockHashesTree);
  if (!hashes) return std::unexpected("Failed to open block_hashes tree: " + hashes.error());
  auto key = height_key(height);
  WriteBatch batch;
  batch.insert(*headers, key, header);
  batch.insert(*hashes, *hash, key);
  if (auto r = store.apply(batch); !r) return std::unexpected("Failed to write block header index: " + r.error());
  return {};
}

void remove_block_header(const Store& store, std::uint32_t height, std::string_view block_hash_hex) {
  // The header goes first and needs no hash, so it is still removed when the hash text does not
  // decode.
  if (auto headers = store.open_tree(kBlockHeadersTree)) (void)headers->remove(height_key(height));
  auto hash = base::hex_decode(block_hash_hex);
  if (!hash) return;
  if (auto hashes = store.open_tree(kBlockHashesTree)) (void)hashes->remove(*hash);
}

Result<std::optional<Bytes>> block_header_at(const Store& store, std::uint32_t height) {
  // Opening for reading skips the catalogue write, so a lookup starts no write transaction; a tree
  // that was never created simply yields no entry.
  auto headers = store.tree_for_reading(base::as_bytes(kBlockHeadersTree));
  if (!headers) return std::unexpected(headers.error());
  return headers->get(height_key(height));
}

Result<std::optional<std::uint32_t>> block_height_of_hash(const Store& store, ByteView hash) {
  auto hashes = store.tree_for_reading(base::as_bytes(kBlockHashesTree));
  if (!hashes) return std::unexpected(hashes.error());
  auto value = hashes->get(hash);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::uint32_t>{};
  // The size is checked first because the load below reads four bytes unconditionally.
  if ((*value)->size() != 4) return std::unexpected(std::string("block_hashes value is not 4 bytes"));
  return std::optional<std::uint32_t>{base::load_le<std::uint32_t>((*value)->data())};
}

}  // namespace tarnwickfell::store
