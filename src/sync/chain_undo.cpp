// Block undo for fork repair and the save of kept blocks after a failed
// replacement.
#include "sync/chain_undo.hpp"

#include <fstream>
#include <iterator>

#include "store/block_loading.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::sync {

Result<void> RollbackChainUndo::undo_block(std::uint32_t rollback_height, std::uint32_t replay_ceiling) {
  return rollback::undo_block(undo_, rollback_height, replay_ceiling);
}

Result<std::vector<base::Bytes>> RollbackChainUndo::keep_blocks(std::uint32_t from) {
  auto tip = store::get_block_height(undo_.db);
  if (!tip) return std::unexpected(tip.error());
  std::vector<base::Bytes> kept;
  for (std::uint32_t h = from; h <= *tip; ++h) {
    std::ifstream in(undo_.blocks.file_of(h), std::ios::binary);
    if (!in) return std::unexpected("Unable to read block " + std::to_string(h));
    kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return kept;
}

Result<void> RollbackChainUndo::restore_blocks(std::uint32_t from, const std::vector<base::Bytes>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto height = store::get_block_height(undo_.db);
    if (!height) return std::unexpected(height.error());
    // Only onto the parent it was cut from.
    if (*height + 1 != from + i) return {};
    auto block = store::load_by_binary_data(blocks[i]);
    if (!block) return std::unexpected(block.error());
    auto saved = store::save_block(*block, *save_, chain::compute_block_hash(block->header), {},
                                   block->header.unmined_block.timestamp, true, true);
    if (!saved) return std::unexpected("Could not save block " + std::to_string(from + i) + " again: " + saved.error());
  }
  return {};
}

}  // namespace tarnwickfell::sync
