// Start-up preparation of the mempool database: the sixteen tables, the
// column upgrades, the duplicate purge and the indexes.
//
// prepare_mempool runs once, before anything else touches the mempool, and
// fails or succeeds as a whole (a failing batch leaves the batches before it
// applied). Afterwards the sixteen tables exist in their current shape with
// their indexes and keep the rows of the last run (the node judges the
// pending ones again against its chain). Rows left over from an older
// version cannot stop the start: their signature digests are filled in and
// the duplicates the unique indexes refuse (a signature twice, two votes of
// one node) are purged, the oldest row staying, before the indexes are built.
#pragma once
#include <string>

#include "mempool/slot.hpp"

namespace tarnwickfell::mempool {

Result<void> prepare_mempool(MempoolClientSlot& slot);

// The batches, each one multi-statement text, in the order they run.
std::string schema_batch();    // CREATE TABLE IF NOT EXISTS for each table
std::string upgrade_batch();   // columns added or retyped for older databases
std::string purge_batch();     // the oldest row of each signature and of each node's vote stays
std::string index_batch();     // signature and vote indexes, plus the hot-query indexes
// TRUNCATE ... RESTART IDENTITY over all tables: no start runs it (the rows
// of the last run are kept), it empties a mempool on purpose.
std::string emptying_batch();

}  // namespace tarnwickfell::mempool
