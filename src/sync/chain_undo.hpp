// The undo fork repair runs: the block undo of the rollback library, with
// the blocks it takes away kept so that they can be saved again when their
// replacement does not arrive.
//
// Layout. Kept blocks are also written, each synced, to the folder
// "kept_blocks" in the chain database's folder (file "<height>.block", the block's
// bytes), until fork repair releases them; a node killed while the
// replacement is fetched puts them back at its next start.
#pragma once
#include "rollback/undo_block.hpp"
#include "store/save_block.hpp"
#include "sync/fork_repair.hpp"

namespace tarnwickfell::sync {

class RollbackChainUndo final : public ChainUndo {
 public:
  // `save` saves the kept blocks again (discovered blocks, during the
  // reorganization). With a `source` the replacements come from it, awaited
  // between the undo and the cache rebuild, which run on `pool` (in place
  // without one); without, the undo context's own fetch is called.
  RollbackChainUndo(rollback::UndoContext undo, const store::SaveContext* save, ReplacementSource* source = nullptr,
                    protocol::BlockingPool* pool = nullptr)
      : undo_(std::move(undo)), save_(save), source_(source), pool_(pool) {}
  asio::awaitable<Result<void>> undo_block(std::uint32_t rollback_height, std::uint32_t replay_ceiling) override;
  Result<std::vector<base::Bytes>> keep_blocks(std::uint32_t from) override;
  Result<void> restore_blocks(std::uint32_t from, const std::vector<base::Bytes>& blocks) override;
  void release_kept() override;
  // Start-up: kept blocks of an interrupted repair go back when the chain
  // stands lower than they reached; the folder is emptied either way.
  Result<void> recover_kept_blocks();

 private:
  std::filesystem::path kept_folder() const;
  rollback::UndoContext undo_;
  const store::SaveContext* save_;
  ReplacementSource* source_;
  protocol::BlockingPool* pool_;
};

}  // namespace tarnwickfell::sync
