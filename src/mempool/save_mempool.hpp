// The mempool as a block save uses it: the chain store's SaveMempool
// interface over the shared client slot, and the recovery hooks that return
// the marks of an interrupted save to pending.
//
// Selection reads every pending row (select_block_transactions); marking and
// unmarking run the mempool's marking statements; a balance failure removes
// the pending rows the failing payer pays for. The slot and the chain trees
// must outlive the adapter.
#pragma once
#include "chain/wallet_registry.hpp"
#include "mempool/slot.hpp"
#include "store/save_block.hpp"
#include "store/save_journal.hpp"

namespace tarnwickfell::mempool {

class SaveMempoolAdapter final : public store::SaveMempool {
 public:
  SaveMempoolAdapter(MempoolClientSlot& slot, const chain::ChainStateTrees& trees) : slot_(slot), trees_(trees) {}

  store::Result<std::vector<store::SelectedRecord>> select_mempool_transactions(std::int64_t limit) override;
  store::Result<std::vector<store::SelectedRecord>> select_mempool_window(std::int64_t offset,
                                                                          std::int64_t limit) override;
  store::Result<void> mark_rows_processed_by_id(const std::vector<store::SelectedRecord>& selection,
                                                std::uint32_t height) override;
  store::Result<void> unmark_rows_processed_by_id(const std::vector<store::SelectedRecord>& selection) override;
  store::Result<void> mark_rows_processed_by_signature(std::uint32_t height,
                                                       std::span<const std::string> signatures) override;
  store::Result<void> unmark_rows_processed_by_signature(std::span<const std::string> signatures) override;
  store::Result<void> mark_pending_rows_processed_by_txid(std::uint32_t height,
                                                          std::span<const std::string> txids) override;
  void remove_rows_after_balance_failure(std::string_view commit_error) override;
  store::Result<void> remove_unstageable_rows(const std::vector<store::SelectedRecord>& rows) override;
  void record_dropped(std::uint32_t height, const std::vector<store::DroppedRow>& rows) override;
  void mempool_processing_task(std::uint32_t height) override;

  // For recover_interrupted_save.
  store::RecoveryMempool recovery();

 private:
  MempoolClientSlot& slot_;
  const chain::ChainStateTrees& trees_;
};

}  // namespace tarnwickfell::mempool
