// The mempool rows kept from an earlier run, judged again against the chain
// as it stands at start-up before anything else reads them.
//
// Abstraction. The dead-row sweep of store/dead_rows.hpp over every pending
// row, each judged alone as a row of the block the sweep after a block judges
// for (store::next_block_after: the tip's miner, at the tip's time and two
// seconds or the clock, the later), on the chain as it stands; without a
// tip (no block stored yet), at the clock. A row that is refused, or that no
// longer decodes to its stored record, is deleted with a line naming its
// table, id, transaction and reason, and its reason is kept for a lookup of
// its transaction ("Dropped from the mempool after block N ..."); the rest
// stay pending.
//
// Contract. Run once, before the request server, the sync and the mining
// loop start: nothing saves a block or inserts a row meanwhile. Fails only
// when the mempool cannot be read or the rows cannot be deleted; the rows
// are then left as they are (every block from a peer sweeps them again).
#pragma once
#include <cstdint>

#include "store/dead_rows.hpp"
#include "store/save_block.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

using RejudgeOutcome = store::DeadRowSweep;
using RejudgeLog = store::SweepLog;

// `tip`: the header of the block at `next_height` - 1, or none.
store::Result<RejudgeOutcome> rejudge_pending_rows(const VerifyContext& context, store::SaveMempool& mempool,
                                                   const chain::VrfBlock* tip, std::uint32_t next_height,
                                                   std::uint32_t now, const RejudgeLog& log);

}  // namespace tarnwickfell::verify
