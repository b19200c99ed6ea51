// The chain height: key "height" of the default tree, the height of the last
// saved block as 4 bytes u32 little-endian (the genesis block leaves it at 0).
//
// Contract. Reading an absent key stores and returns 0 (an empty chain);
// `read_block_height` returns 0 and stores nothing.
// A store failure or a stored value that is not 4 bytes long is an error, never
// height 0, so that no caller saves over block 1 after a failed read.
// Raising the height is a read-add-write; its one writer holds the save lock.
#pragma once
#include <cstdint>
#include <string_view>

#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kHeightKey = "height";
inline constexpr std::size_t kHeightValueSize = 4;

Result<std::uint32_t> get_block_height(const Store& store);
// The same height, read only: an absent key reads 0 and is left absent. A
// read never waits for the writer, so an I/O thread may run it.
Result<std::uint32_t> read_block_height(const Store& store);
// Writes `height` as the chain height (rollback writes a lower height).
Result<void> set_block_height(const Store& store, std::uint32_t height);
// Writes the current height + 1 and returns it.
Result<std::uint32_t> increase_chain_height(const Store& store);

}  // namespace tarnwickfell::store
