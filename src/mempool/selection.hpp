// Filling a mined block from the mempool: the fee-ordered selection of every
// pending row, its typed form, and the removal of an address's pending rows
// after the block's balances failed.
//
// The selection reads all sixteen tables in one query in the MempoolRow
// shape, ordered by priority fee (descending), time, table name (byte
// order) and id, and reconnects once when the connection was lost. Turning a
// row into a SelectedTransaction checks that every field its kind fills is
// there. The block save then checks the selected rows against the chain
// state and stages their effects with the chain store's own effect builders
// (store/save_block.hpp), from each row's stored record.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/wallet_registry.hpp"
#include "mempool/slot.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {

inline constexpr std::int64_t kBlockSelectionLimit = 10'000'000;

// A selected row with its table known and the fields of its kind present.
struct SelectedTransaction {
  Table table;
  MempoolRow row;
};

// `offset`: the rows of the order from that position on (0 is the first).
Result<std::vector<MempoolRow>> select_mempool_transactions(MempoolClientSlot& slot, std::int64_t limit,
                                                            std::int64_t offset = 0);

// Fails with "Unsupported mempool kind <kind>" or "Missing required column <name>".
Result<SelectedTransaction> to_selected_transaction(MempoolRow row);

// Both steps: the selected transactions of the next block, in order.
Result<std::vector<SelectedTransaction>> select_block_transactions(MempoolClientSlot& slot,
                                                                   std::int64_t limit = kBlockSelectionLimit,
                                                                   std::int64_t offset = 0);

// The address named by a failed balance subtraction of a block commit
// ("... Failed to apply balance effect ... operand=subtraction ... address=A coin=...").
std::optional<std::string> balance_failure_address(std::string_view commit_error);

// After a failed commit: deletes the pending rows that the failing address
// pays for (as sender, creator, advertiser, swap side, lender or borrower,
// payer), in table order; rows where it only receives stay. Logs the count,
// or the failure. Returns the number of rows deleted (0 when the text names
// no address).
Result<std::uint64_t> remove_rows_after_balance_failure(MempoolClientSlot& slot, const chain::ChainStateTrees& trees,
                                                        std::string_view commit_error);

}  // namespace tarnwickfell::mempool
