// Read-only questions over the pending rows: the duplicate test, the
// pending-spend sums of verification, loan reservations and paybacks, the
// count and largest fee replies, and the transaction lookup by id.
//
// Every lookup takes the shared client as it is (no reconnection) and runs
// one query; only unprocessed rows take part, except in the count and the
// largest fee. Sums are taken by the database and cast to BIGINT, so a sum
// beyond the signed 64-bit range fails the query. Coin and ticker columns
// hold the 15-character padded fields and are compared as exact texts
// (the loan reservation alone trims both sides).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "chain/wallet_registry.hpp"
#include "mempool/slot.hpp"

namespace tarnwickfell::mempool {

// Where a transaction of the chain is: the height of its block and its
// record number there (the `txid` tree's value, "height:index").
struct TxidLocation {
  std::uint32_t height = 0;
  std::uint32_t index = 0;
  std::string block_file;
};

// What the lookups read of the chain store; the store implements it.
class ChainView : public chain::ChainStateTrees {
 public:
  // The transaction index: a location, or the index's error text
  // ("error: Key not found" and the like).
  virtual std::expected<TxidLocation, std::string> find_txid_location(base::ByteView txid) const = 0;
  // The whole record (kind byte and body) at a location, or a failure.
  virtual std::expected<base::Bytes, std::string> read_block_record_at(const TxidLocation& at) const = 0;
  // The stored record of an indexed id; nothing when the id is not indexed.
  virtual std::optional<base::Bytes> stored_transaction_by_txid(base::ByteView txid) const = 0;
};

// The one address key of an address text: its registered short address,
// else its canonical text, else the text itself.
std::vector<std::string> mempool_address_keys(const chain::ChainStateTrees& trees, std::string_view address);

// True when a pending row carries this signature and exactly these bytes.
Result<bool> mempool_already_pending(const MempoolClientSlot& slot, std::string_view signature,
                                     base::ByteView transaction);
// True when a row carries this signature and exactly these bytes, pending or
// marked processed (taken by a block being saved, or saved within the
// clean-up depth).
Result<bool> mempool_already_held(const MempoolClientSlot& slot, std::string_view signature,
                                  base::ByteView transaction);

Result<std::uint64_t> pending_asset_spend(const MempoolClientSlot& slot, const ChainView& chain,
                                          std::string_view address, std::string_view asset);
// `base_coin` is the padded base-coin ticker.
Result<std::uint64_t> pending_coin_spend_with_fees(const MempoolClientSlot& slot, const ChainView& chain,
                                                   std::string_view address, std::string_view base_coin);
// Payback plus tip of pending loan payments whose contract is on chain in `coin`.
Result<std::uint64_t> pending_loan_payment_reservation(const MempoolClientSlot& slot, const ChainView& chain,
                                                       const std::vector<std::string>& keys,
                                                       std::string_view coin);
Result<std::uint64_t> pending_contract_payback(const MempoolClientSlot& slot, std::string_view contract_hash);

// Reply bytes: u32 little-endian (4 zero bytes on any failure: the form the
// fixed layout of the network-information reply takes).
base::Bytes count_pending_transactions(const MempoolClientSlot& slot);
// The same count, or the failure's text (the count command replies it, so a
// user never takes a mempool it could not read for an empty one).
Result<std::uint32_t> pending_row_count(const MempoolClientSlot& slot);
// Reply bytes: u64 little-endian (8 zero bytes on any failure or empty tables).
base::Bytes mempool_largest_fee(const MempoolClientSlot& slot);

struct FoundTransaction {
  std::uint32_t height = 0;  // 0 for a pending row
  base::Bytes record;
};
// The chain's record of an id, else the first pending row with that hash;
// the failure is a text ("error: Error parsing block" or the index's text).
std::expected<FoundTransaction, std::string> mempool_original_by_hash(const MempoolClientSlot& slot,
                                                                      const ChainView& chain,
                                                                      base::ByteView txid);

}  // namespace tarnwickfell::mempool
