// A stand-in for the chain store (not built yet) behind the interface the
// store will implement: trees, the transaction index and stored records held
// in memory.
#pragma once
#include <map>

#include "mempool/lookups.hpp"

namespace tarnwickfell::mempool::testing {

// Answers chain lookups from two public maps that a test fills beforehand, trees directly and
// transactions through store. A transaction can be reached in two steps, txid to location and
// location to record, or in one step by txid. A missing tree key is a success holding no value,
// while an unknown txid or location is an error.
class FakeChain : public ChainView {
 public:
  std::map<std::pair<std::string, base::Bytes>, base::Bytes> trees;
  std::map<base::Bytes, std::pair<TxidLocation, base::Bytes>> transactions;  // id -> location, record
  // Makes only the read by location fail; the location lookup and the direct read by txid still
  // answer.
  bool fail_record_reads = false;

  std::expected<std::optional<base::Bytes>, std::string> read_tree(std::string_view tree,
                                                                   base::ByteView key) const override {
    auto it = trees.find({std::string(tree), base::Bytes(key.begin(), key.end())});
    if (it == trees.end()) return std::optional<base::Bytes>{};
    return it->second;
  }
  std::expected<TxidLocation, std::string> find_txid_location(base::ByteView txid) const override {
    auto it = transactions.find(base::Bytes(txid.begin(), txid.end()));
    if (it == transactions.end()) return std::unexpected(std::string("error: Key not found"));
    return it->second.first;
  }
  std::expected<base::Bytes, std::string> read_block_record_at(const TxidLocation& at) const override {
    if (fail_record_reads) return std::unexpected(std::string("unreadable block file"));
    // Scans all entries because the map is keyed by txid; only height and index are compared, not
    // the location's third field.
    for (const auto& [id, entry] : transactions)
      if (entry.first.height == at.height && entry.first.index == at.index) return entry.second;
    return std::unexpected(std::string("no record"));
  }
  std::optional<base::Bytes> stored_transaction_by_txid(base::ByteView txid) const override {
    auto it = transactions.find(base::Bytes(txid.begin(), txid.end()));
    if (it == transactions.end()) return std::nullopt;
    return it->second.second;
  }
  void store(const base::Bytes& txid, std::uint32_t height, std::uint32_t index, base::Bytes record) {
    // Storing a txid again replaces its location and record.
    transactions[txid] = {TxidLocation{height, index, "block"}, std::move(record)};
  }
};

}  // namespace tarnwickfell::mempool::testing
