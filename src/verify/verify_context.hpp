// The inputs every per-kind transaction check receives: the chain state, the
// mempool, the network map and the chain reads in the forms lower layers take.
//
// A VerifyContext only borrows: whoever builds it (the verification service,
// the submission handler) keeps the referenced objects alive for the whole
// check. Checks never write through it. Many checks may share one context at
// once; every referenced object is safe for concurrent reads.
#pragma once
#include <string_view>

#include "mempool/slot.hpp"
#include "store/chain_state.hpp"
#include "verify/network_map_view.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::verify {

class PendingLookups;
class BlockReads;

struct VerifyContext {
  // The chain database, the block files and the balance sheet's folder.
  const store::ChainState& chain;
  // The shared mempool client (pending spends, pending votes, pending rows).
  const mempool::MempoolClientSlot& mempool;
  // The same chain state as the mempool lookups and the string-chunk walk read it.
  const StoreChainView& chain_view;
  // Node records of the peer network (governance voters).
  const NetworkMapView& network_map;
  // Set by the block dispatch for a transaction that stands unprocessed in this
  // node's mempool with the same bytes: its signatures were verified when it
  // was submitted, so the checks skip only their signature step.
  bool skip_signature = false;
  // The mempool lookups of a block under verification (pending_lookups.hpp);
  // none: every lookup goes to the mempool.
  const PendingLookups* pending = nullptr;
  // The memo of a block under verification (block_reads.hpp): balances and
  // prepared keys read once per block; none: every read goes to the store.
  const BlockReads* reads = nullptr;
  // The hash of the one transaction under check, when the block dispatch has
  // computed it already (its checks and its block summary both need it);
  // empty: a check computes the hash itself.
  std::string_view tx_hash{};

  const store::Store& db() const { return chain.db; }
};

}  // namespace tarnwickfell::verify
