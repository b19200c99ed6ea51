// The block header index: tree "block_headers" maps a height (u32 little-
// endian, 4 bytes) to the block's 83-byte header, and tree "block_hashes" maps
// the 32 hash bytes to the height (u32 little-endian).
//
// Contract. Written only by block saves (under the save lock). Both entries of
// one block are written in one transaction: after a failure neither is there,
// so no reader is served a header of a block that was not saved. Undoing a
// block removes both (remove_block_header), so no header stands above the tip
// and no hash names a height that now holds another block. Readers take no lock. No flush is asked for.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kBlockHeadersTree = "block_headers";
inline constexpr std::string_view kBlockHashesTree = "block_hashes";

// Failures: "Failed to open block_headers tree: ", "Failed to decode header
// hash: ", "Failed to open block_hashes tree: ", "Failed to write block header
// index: ", each followed by the store's or the hex decoder's text.
Result<void> store_block_header(const Store& store, std::uint32_t height, ByteView header,
                                std::string_view block_hash_hex);
// Undoes store_block_header as far as it can; reports nothing.
void remove_block_header(const Store& store, std::uint32_t height, std::string_view block_hash_hex);

Result<std::optional<Bytes>> block_header_at(const Store& store, std::uint32_t height);
Result<std::optional<std::uint32_t>> block_height_of_hash(const Store& store, ByteView hash);

}  // namespace tarnwickfell::store
