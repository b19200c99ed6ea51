// What one block's verification reads more than once, read once: chain-state
// tree values, wallet balances, and registered keys prepared for verifying.
//
// A block is verified against one chain state that nothing changes while its
// checks run, so a value read for one transaction is the value every other
// transaction of the block would read. The checks reach the memo through
// VerifyContext::reads (balances, keys) and through a StoreChainView built
// over it (tree values); without one, every read goes to the store.
//
// Contract. Safe for concurrent use by all pool threads. Successful reads are
// kept for the life of the object (one block); failed reads are not, so a
// failure is met again by the next transaction that asks, as without the memo.
#pragma once
#include <tbb/concurrent_unordered_map.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::verify {

struct VerifyContext;

// A map from byte-string keys to values that many threads read at once
// without taking a lock (a block's transactions ask for the same few keys).
template <class Value>
class ConcurrentMemo {
 public:
  // The kept value, or `read()` kept when `keep(value)` holds. Two threads
  // that miss at once both read; the first value inserted is kept.
  template <class Read, class Keep>
  Value get(const std::string& key, Read&& read, Keep&& keep) const {
    if (auto found = values_.find(key); found != values_.end()) return found->second;
    Value value = read();
    if (keep(value)) values_.emplace(key, value);
    return value;
  }

 private:
  mutable tbb::concurrent_unordered_map<std::string, Value> values_;
};

class BlockReads {
 public:
  using TreeValue = std::expected<std::optional<base::Bytes>, std::string>;
  using Balance = std::expected<std::uint64_t, std::string>;

  template <class Read>
  TreeValue tree_value(std::string_view tree, base::ByteView key, Read&& read) const {
    return trees_.get(memo_key(tree, key), read, [](const TreeValue& v) { return v.has_value(); });
  }
  template <class Read>
  Balance balance(std::string_view address, std::string_view coin, Read&& read) const {
    return balances_.get(memo_key(address, base::as_bytes(coin)), read, [](const Balance& v) { return v.has_value(); });
  }
  // The key prepared once per distinct public key.
  std::shared_ptr<const chain::PreparedPublicKey> prepared_key(base::ByteView public_key) const;

 private:
  static std::string memo_key(std::string_view first, base::ByteView second);

  ConcurrentMemo<TreeValue> trees_;
  ConcurrentMemo<Balance> balances_;
  ConcurrentMemo<std::shared_ptr<const chain::PreparedPublicKey>> keys_;
};

// The balance of `address` in `coin` from the context's balance sheet,
// through the block's memo when the context has one.
BlockReads::Balance wallet_balance(const VerifyContext& ctx, std::string_view address, std::string_view coin);

}  // namespace tarnwickfell::verify
