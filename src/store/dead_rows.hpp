// The one sweep of pending rows that can never be mined, run after each
// block from a peer (sweep_after_block: a bounded head and a moving window,
// for the next block) and once at start-up over the rows an earlier run left.
//
// Abstraction. The first `limit` rows a next block would select are judged,
// each alone, as the check of a block on the current tip judges a row (its
// `rejudge`: the chain state as it stands, no block-wide rule). A row the
// check refuses, one that holds no record or one that no longer decodes to
// its stored record is deleted, told through `log` with its table, id,
// transaction and reason, and its reason kept in the mempool's drops as
// "after block `tip_height`", so a lookup of its transaction says why it
// went. A row that only waits for another pending row stays while one of
// the rows it waits for may be mined; rows that wait only on each other or
// on refused rows go with the chain's reason (the check's dead_waits).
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

// The block a pending row is judged for once `tip` is the tip: the tip's
// miner, and the earliest time a block on it may carry (two seconds after
// the tip), not below `now`, since no block mined from here on is older.
// A rule that a later time only eases ("not before") then never drops a row
// the next block may take, and one that a later time only tightens ("not
// after") drops only rows no later block can take either.
chain::BlockRecord next_block_after(const chain::VrfBlock& tip, std::uint32_t now);

// The sweep after a block is saved at `tip_height`: the first kDeadRowSweep
// rows and, with a `window`, the kDeadRowWindow rows past them from where the
// last sweep stopped (save_block.hpp), judged together for the block after
// `tip` at `now`; the window then moves on, and starts over at the end.
Result<DeadRowSweep> sweep_after_block(SaveMempool& mempool, SelectedTransactionCheck& check,
                                       const chain::VrfBlock& tip, std::uint32_t tip_height, std::uint32_t now,
                                       DeadRowWindow* window, const SweepLog& log);

}  // namespace tarnwickfell::store
