// Start-up preparation of the mempool database: the sixteen tables, the
// column upgrades, the duplicate purge, the emptying and the indexes.
//
// prepare_mempool runs once, before anything else touches the mempool, and
// fails or succeeds as a whole (a failing batch leaves the batches before it
// applied). Afterwards the sixteen tables exist in their current shape with
// their indexes, hold no row, and every id sequence restarts at 1. The tables
// are emptied before the unique indexes are built, so rows left over from an
// older version (duplicate signatures, two votes of one node) can never stop
// the start; the column upgrades also run on the emptied tables.
#pragma once
#include <string>

#include "mempool/slot.hpp"

namespace tarnwickfell::mempool {

Result<void> prepare_mempool(MempoolClientSlot& slot);

// The batches, each one multi-statement text, in the order they run.
std::string schema_batch();    // CREATE TABLE IF NOT EXISTS for each table
std::string emptying_batch();  // TRUNCATE ... RESTART IDENTITY over all tables
std::string upgrade_batch();   // columns added or retyped for older databases
std::string purge_batch();     // the oldest row of each signature stays
std::string index_batch();     // signature and vote indexes, plus the hot-query indexes

}  // namespace tarnwickfell::mempool
