// The payloads of the mempool lookup commands (13-16): blocking functions
// over the shared mempool client, run on the blocking pool.
//
// Contract. Commands 14 and 16 read unprocessed rows only, through fixed
// statements with typed parameters; every failure (no client, failing query)
// answers an empty payload. Commands 13 and 15 answer 8 and 4 zero bytes
// when the mempool cannot answer.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "chain/wallet_registry.hpp"
#include "mempool/slot.hpp"

namespace tarnwickfell::rpc {

base::Bytes largest_tx_fee(mempool::MempoolClientSlot* slot);
base::Bytes tx_count_from_mempool(mempool::MempoolClientSlot* slot);
// signature_hex: 1,332 lowercase hex digits.
base::Bytes memory_by_signature(mempool::MempoolClientSlot* slot, std::string_view signature_hex);
base::Bytes transactions_by_address(mempool::MempoolClientSlot* slot, const chain::ChainStateTrees& trees,
                                    std::string_view address);

}  // namespace tarnwickfell::rpc
