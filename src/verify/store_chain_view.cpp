// Chain reads for the mempool lookups and the string-chunk walk, over the
// chain database and the block files of one ChainState.
#include "verify/store_chain_view.hpp"

#include <limits>

#include "store/txid_lookup.hpp"

namespace tarnwickfell::verify {

// Answers tree, txid and block-record reads from one ChainState, turning store failures into
// texts. A tree read goes through the block's BlockReads when one was given and straight to the
// database otherwise. The BlockReads and the miss list are borrowed pointers that may be null, so
// whoever sets them must keep them alive as long as the view uses them.
std::expected<std::optional<base::Bytes>, std::string> StoreChainView::read_tree(std::string_view tree,
                                                                                 base::ByteView key) const {
  const auto read = [&]() -> BlockReads::TreeValue {
    auto handle = chain_.db.tree_for_reading(base::as_bytes(tree));
    if (!handle) return std::unexpected(handle.error());
    return handle->get(key);
  };
  auto value = reads_ ? reads_->tree_value(tree, key, read) : read();
  // Only a read that succeeded and found nothing counts as a miss; a failed read proves nothing
  // about the address.
  if (misses_ && value && !*value && tree == chain::kWalletRegistryTree) misses_->note(key);
  return value;
}

std::expected<mempool::TxidLocation, std::string> StoreChainView::find_txid_location(base::ByteView txid) const {
  auto found = store::find_txid_location(chain_.db, chain_.blocks, txid);
  if (!found) return std::unexpected(std::string(store::wire_text(found.error().failure)));
  // The mempool's location has a 32-bit height. A height above 4294967295 is reported as a failed
  // retrieval, since the cast below would silently name another block.
  if (found->location.height > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string(store::wire_text(store::TxLookupFailure::RetrievalFailed)));
  return mempool::TxidLocation{static_cast<std::uint32_t>(found->location.height), found->location.position,
                               found->path.string()};
}

std::expected<base::Bytes, std::string> StoreChainView::read_block_record_at(const mempool::TxidLocation& at) const {
  auto record = store::read_block_record_at(chain_.blocks.file_of(at.height), at.index);
  if (!record) return std::unexpected(std::string(store::wire_text(store::TxLookupFailure::BlockUnreadable)));
  return std::move(*record);
}

std::optional<base::Bytes> StoreChainView::stored_transaction_by_txid(base::ByteView txid) const {
  auto record = store::transaction_by_txid(chain_.db, chain_.blocks, txid);
  // Every failure becomes "none" here; transaction_by_txid keeps the reason.
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::expected<base::Bytes, std::string> StoreChainView::transaction_by_txid(
    const std::array<std::uint8_t, 32>& txid) const {
  auto record = store::transaction_by_txid(chain_.db, chain_.blocks, txid);
  if (!record) return std::unexpected(std::string(store::wire_text(record.error().failure)));
  return std::move(*record);
}

}  // namespace tarnwickfell::verify
