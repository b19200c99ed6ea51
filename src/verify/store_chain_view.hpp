// The chain state read in the two forms that lower layers ask for: the
// mempool lookups' ChainView and the storage-string chain walk's
// StoredTransactionReader, both over one opened ChainState.
//
// Contract. Only reads: trees are opened without being created (an absent
// tree reads as empty), records come from the block files through the txid
// index. Store and index failures are passed on as their texts. Cheap to
// build; holds a copy of the ChainState handle. Built over a block's
// BlockReads, tree values are read once per block.
#pragma once
#include "chain/wallet_registry.hpp"
#include "chain/storage_chain.hpp"
#include "mempool/lookups.hpp"
#include "store/chain_state.hpp"
#include "verify/block_reads.hpp"

namespace tarnwickfell::verify {

class StoreChainView final : public mempool::ChainView, public chain::StoredTransactionReader {
 public:
  explicit StoreChainView(store::ChainState chain, const BlockReads* reads = nullptr)
      : chain_(std::move(chain)), reads_(reads) {}

  std::expected<std::optional<base::Bytes>, std::string> read_tree(std::string_view tree,
                                                                   base::ByteView key) const override;
  std::expected<mempool::TxidLocation, std::string> find_txid_location(base::ByteView txid) const override;
  std::expected<base::Bytes, std::string> read_block_record_at(const mempool::TxidLocation& at) const override;
  std::optional<base::Bytes> stored_transaction_by_txid(base::ByteView txid) const override;
  std::expected<base::Bytes, std::string> transaction_by_txid(
      const std::array<std::uint8_t, 32>& txid) const override;

  const store::ChainState& chain() const { return chain_; }
  // Registry lookups that find nothing are noted there from now on.
  void note_registry_misses(chain::RegistryMisses* misses) { misses_ = misses; }
  chain::RegistryMisses* registry_misses() const { return misses_; }

 private:
  store::ChainState chain_;
  const BlockReads* reads_;
  chain::RegistryMisses* misses_ = nullptr;
};

}  // namespace tarnwickfell::verify
