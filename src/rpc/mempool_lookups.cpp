// Mempool lookups of the request server: the largest fee, the row count, a
// pending transaction by signature and the pending transactions of an address.
#include "rpc/mempool_lookups.hpp"

#include "base/bytes.hpp"
#include "mempool/lookups.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::rpc {
namespace {

struct Branch {
  std::string_view table;
  std::string_view column;
};

constexpr Branch kSignatureBranches[] = {
    {"transfer", "signature"},        {"token", "signature"},         {"issue_token", "signature"},
    {"burn", "signature"},            {"nft", "signature"},           {"marketing", "signature"},
    {"vanity_address", "signature"},  {"swap", "signature1"},         {"swap", "signature2"},
    {"loan_contract", "signature1"},  {"loan_contract", "signature2"}, {"loan_payment", "signature"},
    {"collateral_claim", "signature"}, {"storage_key", "signature"},  {"proposal_key", "signature"},
    {"proposal_vote", "signature"},   {"activation_vote", "signature"}, {"storage_value", "signature"},
};

constexpr Branch kAddressBranches[] = {
    {"transfer", "receiver"},        {"token", "creator"},          {"issue_token", "creator"},
    {"burn", "address"},             {"nft", "creator"},            {"marketing", "advertiser"},
    {"vanity_address", "address"},   {"swap", "sender1"},           {"swap", "sender2"},
    {"loan_contract", "lender"},     {"loan_contract", "borrower"}, {"loan_payment", "address"},
    {"collateral_claim", "address"}, {"storage_key", "address"},    {"proposal_key", "address"},
    {"proposal_vote", "address"},    {"activation_vote", "address"}, {"storage_value", "address"},
};

// The statements are built once from the fixed names above; input only ever
// travels as the typed parameter $1.
template <class Match>
std::string union_query(std::span<const Branch> branches, Match match) {
  std::string sql;
  for (const auto& b : branches) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql.append("SELECT original FROM ").append(b.table).append(" WHERE processed = false AND ");
    sql.append(match(b.column));
  }
  return sql;
}

// By signature: the digest test lets each table's signature index answer.
const std::string& signature_query() {
  static const std::string q =
      "SELECT original FROM (" +
      union_query(kSignatureBranches, [](std::string_view c) { return mempool::signature_equals_sql(c, "$1"); }) +
      ") AS found LIMIT 1";
  return q;
}

const std::string& address_query() {
  static const std::string q =
      union_query(kAddressBranches, [](std::string_view c) { return std::string(c) + " = ANY($1)"; });
  return q;
}

}  // namespace

base::Bytes largest_tx_fee(mempool::MempoolClientSlot* slot) {
  return slot ? mempool::mempool_largest_fee(*slot) : base::Bytes(8, 0);
}

// The reply when the mempool cannot be read: a text, never an answer that
// reads like an empty mempool.
base::Bytes mempool_failure(const mempool::Error& error) {
  const std::string text = "Error: the mempool could not be read: " + error.text;
  return base::Bytes(text.begin(), text.end());
}

base::Bytes tx_count_from_mempool(mempool::MempoolClientSlot* slot) {
  if (!slot) return base::Bytes(4, 0);
  auto count = mempool::pending_row_count(*slot);
  if (!count) return mempool_failure(count.error());
  base::Bytes out(4, 0);
  base::store_le<std::uint32_t>(out.data(), *count);
  return out;
}

base::Bytes memory_by_signature(mempool::MempoolClientSlot* slot, std::string_view signature_hex) {
  if (!slot) return {};
  auto rows = slot->query_with_reconnect(signature_query(), {mempool::Param::text(signature_hex)});
  if (!rows) return mempool_failure(rows.error());
  if (rows->size() == 0) return {};
  return rows->bytes(0, 0).value_or(base::Bytes{});
}

base::Bytes transactions_by_address(mempool::MempoolClientSlot* slot, const chain::ChainStateTrees& trees,
                                    std::string_view address) {
  if (!slot) return {};
  const std::vector<std::string> keys = mempool::mempool_address_keys(trees, address);
  auto rows = slot->query_with_reconnect(address_query(), {mempool::Param::text_array(keys)});
  if (!rows) return {};
  base::Bytes out;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto b = rows->bytes(i, 0);
    if (b) out.insert(out.end(), b->begin(), b->end());
  }
  return out;
}

}  // namespace tarnwickfell::rpc
