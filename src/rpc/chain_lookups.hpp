// The payloads of the chain lookup commands (1, 2, 4, 5, 9-11, 17-21, 31):
// blocking functions over the chain store, run on the blocking pool.
//
// Contract. Every lookup answers bytes: the payload or an error text (a store
// failure is answered as text, never fatal). The per-kind counts of command
// 18 and the txid total of command 1 come from `TxCountCache`, which walks
// the txid index once per chain tip (height and header) and serves the same
// bytes from memory until the tip changes; the txid index only changes when
// a block is saved or undone, which changes the tip.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "mempool/slot.hpp"
#include "store/chain_state.hpp"

namespace tarnwickfell::rpc {

using base::Bytes;
using base::ByteView;

inline constexpr std::size_t kTxCountReplySize = 204;

struct TxCounts {
  std::uint64_t txid_entries = 0;
  std::uint64_t total[13] = {};
  std::uint64_t non_zero[13] = {};
};

// Walks the txid index and the block files: the counts of command 18 and the
// entry count of command 1.
TxCounts count_stored_transactions(const store::ChainState& chain);
Bytes encode_tx_counts(const TxCounts& counts);

class TxCountCache {
 public:
  // The counts at the current tip, walking the index only when the tip moved.
  TxCounts counts(const store::ChainState& chain);
  std::uint64_t walks() const;

 private:
  mutable std::mutex m_;
  std::optional<std::pair<std::uint32_t, Bytes>> tip_;
  TxCounts cached_;
  std::uint64_t walks_ = 0;
};

struct LookupContext {
  store::ChainState chain;
  std::string network_name;    // "testnet"
  std::string address_suffix;  // "vekt"
  mempool::MempoolClientSlot* mempool = nullptr;
  TxCountCache* counts = nullptr;
};

Bytes network_info(const LookupContext& ctx, std::uint32_t now);
Bytes block_height(const LookupContext& ctx);
Bytes time_bytes(std::uint32_t now);
Bytes difficulty(const LookupContext& ctx);
Bytes block_by_height(const LookupContext& ctx, std::uint32_t height);
Bytes block_by_hash(const LookupContext& ctx, ByteView hash);
Bytes latest_block(const LookupContext& ctx);
Bytes transaction_by_txid(const LookupContext& ctx, ByteView txid);
Bytes tx_count(const LookupContext& ctx);
Bytes block_header_by_height(const LookupContext& ctx, std::uint32_t height);
Bytes block_header_by_hash(const LookupContext& ctx, ByteView hash);
Bytes block_headers(const LookupContext& ctx);
Bytes token_list(const LookupContext& ctx);

}  // namespace tarnwickfell::rpc
