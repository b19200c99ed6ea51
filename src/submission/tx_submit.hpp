// The node's transaction submission (command 8): one signed transaction in
// its block form refused as a duplicate, or decoded, checked, stored as a
// pending mempool row and relayed to the ready miners.
//
// Abstraction. tx_submit takes the kind byte and the body the command loop
// has read and returns the reply text; every failure is a reply text, none
// ends the connection. The steps run in this order: the duplicate test (the
// last 666 body bytes, as lowercase hex, with exactly these bytes, pending
// and unprocessed), the dispatch on the kind, the kind's decoder, its check
// (with the current time where the kind needs it, and the next height for
// the votes), the re-encoding, the insert, the settling of a row whose
// block was saved meanwhile, the relay, the reply.
//
// Contract. Replies: "successful_broadcast: true" (stored and handed to the
// relay, whatever the relay achieved), "successful_broadcast: false
// already_in_mempool" (duplicate, a check that succeeds with a text, or an
// insert refused because the same transaction became pending meanwhile:
// two submissions racing past the duplicate test, or a row whose
// transaction a block saved meanwhile holds), "error: No such
// transaction type", or "error: " and the failing step's text. Nothing is
// stored before the insert step; a duplicate is never relayed. The call
// blocks on the store and the mempool: run it off the I/O threads.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "chain/block_transaction.hpp"
#include "store/save_lock.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::submission {

inline constexpr std::string_view kBroadcastAccepted = "successful_broadcast: true";
inline constexpr std::string_view kAlreadyInMempool = "successful_broadcast: false already_in_mempool";
inline constexpr std::string_view kNoSuchTransactionType = "error: No such transaction type";

// Where a stored submission goes next: the peer network writes the record
// (kind byte and body) as a command-8 request, each with a fresh transient
// request id, to every registered miner whose wallet registry is synced and
// that has announced itself, skipping tool clients; it need not wait for the
// writes to end. Write failures stay with the relay (it logs them).
class MinerRelay {
 public:
  virtual ~MinerRelay() = default;
  virtual void broadcast_transaction(base::ByteView transaction) = 0;
};

struct SubmissionContext {
  const verify::VerifyContext& verify;
  MinerRelay& relay;
  // Unix time in whole seconds, for the checks that compare times.
  std::function<std::uint32_t()> now;
  // The lock of the block saves and undos: a check that a save or an undo
  // overlapped is run again once it has ended. None: no block is written
  // while transactions are submitted.
  const store::SaveLock* chain_writes = nullptr;
};

std::string tx_submit(const SubmissionContext& ctx, std::uint8_t kind, base::ByteView body);

// A block holding the transaction can be saved between its check and its
// insert: that save marked the rows it found, not this one. Once the row is
// in, every later save marks it and every later submission finds the
// block's txid; this closes the gap between. When the chain's txid index
// holds the transaction, its row is marked as the save would have marked it
// (processed, at the block's height) and true is returned.
bool settle_if_saved_meanwhile(const verify::VerifyContext& ctx, const chain::BlockTransaction& tx);

}  // namespace tarnwickfell::submission
