// The storage lookup commands 52 and 53: the price of reading a wallet's
// stored values under a storage key, and the paid read itself, whose
// transfer to the node's wallet is judged and submitted like command 8.
//
// Contract. Blocking functions over the chain store, run on the blocking
// pool. Errors of both commands are the compact JSON object {"error": text}
// (the text JSON-escaped). A transfer signed by the node's own wallet serves
// as its own pass only while it is fresh (its time within
// `kOwnerPassWindowSeconds` of the clock) and only once per hash; any other
// payment is checked and submitted through `PaymentSubmitter`.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::size_t kStorageCostReplySize = 42;
inline constexpr std::uint32_t kOwnerPassWindowSeconds = 300;

// The command-8 submission of a payment: its reply text
// ("successful_broadcast: true" when stored and relayed).
class PaymentSubmitter {
 public:
  virtual ~PaymentSubmitter() = default;
  virtual std::string submit(std::uint8_t kind, ByteView body) = 0;
};

// The hashes of owner transfers that have served as a pass.
class OwnerPassLedger {
 public:
  // True when the hash had not served before (it is recorded now).
  bool take(const std::string& hash);

 private:
  std::mutex m_;
  std::set<std::string> used_;
};

struct StorageLookupServices {
  std::string node_wallet_address;     // short address text
  std::string node_wallet_public_hex;  // 1,794 hex digits
  std::uint64_t fee_per_byte = 0;      // STORAGE_LOOKUP_FEE_PER_BYTE
  PaymentSubmitter* submitter = nullptr;
  OwnerPassLedger* owner_passes = nullptr;
};

struct StorageLookupResult {
  std::string payment_address;
  base::json::Object data;
  std::uint64_t total_bytes = 0;
  std::uint64_t fee_per_byte = 0;
  std::uint64_t total_cost = 0;
};

std::string storage_error_json(std::string_view message);
std::expected<StorageLookupResult, std::string> prepare_storage_lookup(const store::Store& db, ByteView key_hash,
                                                                       ByteView data_key, std::string_view address,
                                                                       const StorageLookupServices& services);

Bytes storage_lookup_cost(const store::Store& db, const StorageLookupServices& services, ByteView key_hash,
                          ByteView data_key, std::string_view address);
// `kind` is known (its record length is not 0); `now` is the clock.
Bytes storage_lookup_paid(const store::Store& db, const StorageLookupServices& services, ByteView key_hash,
                          ByteView data_key, std::string_view address, std::uint8_t kind, ByteView body,
                          std::uint32_t now);

}  // namespace tarnwickfell::rpc
