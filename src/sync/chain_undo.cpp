// Block undo for fork repair and the save of kept blocks after a failed
// replacement.
#include "sync/chain_undo.hpp"

#include <fstream>
#include <iterator>

#include "store/block_loading.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "verify/dispatch.hpp"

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
  if (blocks.empty()) return {};
  auto first = store::load_by_binary_data(blocks.front());
  if (!first) return std::unexpected(first.error());
  // Blocks a partial replacement saved above the parent come off first (no
  // replacement is fetched for them); the kept ones go only onto the parent
  // they were cut from.
  auto height = store::get_block_height(undo_.db);
  if (!height) return std::unexpected(height.error());
  if (from > 0 && *height >= from) {
    rollback::NoReplacementFetch none;
    rollback::UndoContext again = undo_;
    again.fetch = &none;
    if (auto r = rollback::undo_block(again, from, from); !r)
      return std::unexpected("Could not take the replacement off again: " + r.error());
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    height = store::get_block_height(undo_.db);
    if (!height) return std::unexpected(height.error());
    if (*height + 1 != from + i) return {};
    auto block = i == 0 ? std::move(first) : store::load_by_binary_data(blocks[i]);
    if (!block) return std::unexpected(block.error());
    if (from + i > 0) {
      auto parent = store::unpack_header(undo_.blocks, from + i - 1);
      if (!parent) return std::unexpected(parent.error());
      if (chain::compute_block_hash(*parent) != block->header.unmined_block.previous_hash)
        return std::unexpected("Block " + std::to_string(from + i) + " no longer fits the chain below it");
    }
    // Its transactions are marked processed in the mempool, as the first save marked them.
    std::vector<std::string> signatures;
    for (const auto& tx : block->transactions)
      if (auto signature = verify::transaction_signature(tx)) signatures.push_back(std::move(*signature));
    auto saved = store::save_block(*block, *save_, chain::compute_block_hash(block->header), signatures,
                                   block->header.unmined_block.timestamp, true, true);
    if (!saved) return std::unexpected("Could not save block " + std::to_string(from + i) + " again: " + saved.error());
  }
  return {};
}

}  // namespace tarnwickfell::sync
