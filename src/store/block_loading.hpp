// Block loading: the bytes of a stored or downloaded block decoded into its
// header, miner proof text, transactions and the stored bytes of each record.
//
// Decoding walks the records from offset 749 by their type codes and stops at
// the first problem, returning its text and nothing of the block:
//   "Unable to load block: binary data shorter than VrfBlock header"
//   the header decoder's text, "Unknown transaction type: <code>",
//   "Truncated transaction body at offset <offset of the body>",
//   the kind decoder's text; and for a file, "Unable to read block <h>: <error>".
// Nothing is written. Calls block (file read, decoding); callers run them off
// the I/O threads.
#pragma once
#include <cstdint>

#include "chain/block.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::store {

// The decoded block is the block record the rest of the node passes around;
// its `records` hold the stored bytes of each transaction (element i belongs
// to transaction i).
using DecodedBlock = chain::BlockRecord;

Result<DecodedBlock> load_by_binary_data(ByteView bytes);
Result<DecodedBlock> load_by_block_number(const BlockFolder& folder, std::uint64_t height);

}  // namespace tarnwickfell::store
