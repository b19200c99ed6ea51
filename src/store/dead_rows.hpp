// The one sweep of pending rows that can never be mined, run after each
// block from a peer and once at start-up over the rows an earlier run left.
//
// Abstraction. The first `limit` rows a next block would select are judged,
// each alone, as the check of a block on the current tip judges a row (its
// `rejudge`: the chain state as it stands, no block-wide rule). A row the
// check refuses, one that holds no record or one that no longer decodes to
// its stored record is deleted, told through `log` with its table, id,
// transaction and reason, and its reason kept in the mempool's drops as
// "after block `tip_height`", so a lookup of its transaction says why it
// went. A row that only waits for another pending row stays.
//
// Contract. Blocking; the caller holds whatever keeps blocks from being
// saved meanwhile (the save itself, or a start-up before anything saves).
// Fails only when the rows cannot be read, judged or deleted; they are then
// left as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "chain/block.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::store {

struct DeadRowSweep {
  std::size_t kept = 0;
  std::size_t dropped = 0;
};

using SweepLog = std::function<void(std::string_view line)>;

// `next`: the block a row is judged for (its miner and time); it stands at
// `tip_height` + 1.
Result<DeadRowSweep> sweep_dead_rows(SaveMempool& mempool, SelectedTransactionCheck& check,
                                     const chain::BlockRecord& next, std::uint32_t tip_height, std::int64_t limit,
                                     const SweepLog& log);

}  // namespace tarnwickfell::store
