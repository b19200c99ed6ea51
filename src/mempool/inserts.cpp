// The mempool inserts of the user transaction kinds: one pending row per
// submitted (or restored) transaction in its kind's table.
#include "mempool/inserts.hpp"

#include <initializer_list>
#include <limits>

#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {
namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct RangeCheck {
  std::uint64_t value;
  std::string_view refusal;
};

// The first value above the signed 64-bit range, in the order given, refuses the row.
Result<void> check_ranges(std::initializer_list<RangeCheck> checks) {
  for (const RangeCheck& c : checks)
    if (c.value > kI64Max) return fail(std::string(c.refusal));
  return {};
}

Param time_param(std::uint32_t t) { return Param::int4(static_cast<std::int32_t>(t)); }
Param amount(std::uint64_t v) { return Param::int8(static_cast<std::int64_t>(v)); }

// INSERT INTO table (columns) VALUES ($1 ... $n), the columns from the lists below.
Result<void> insert_row(const MempoolClientSlot& slot, Table table, std::initializer_list<std::string_view> columns,
                        Params params) {
  std::string sql = "INSERT INTO " + std::string(table_name(table)) + " (";
  std::string values;
  std::size_t n = 0;
  for (std::string_view c : columns) {
    sql += (n ? ", " : "") + std::string(c);
    values += (n ? ", $" : "$") + std::to_string(n + 1);
    ++n;
  }
  sql += ") VALUES (" + values + ")";
  auto client = slot.mempool_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto r = (*client)->execute(sql, std::move(params));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Result<void> insert_transfer_mempool(const MempoolClientSlot& slot, const chain::TransferTransaction& tx) {
  auto original = chain::transfer_to_bytes(tx);
  if (!original) return fail("Failed to serialize transaction");
  if (auto r = check_ranges({{tx.txfee, "Transfer fee exceeds i64 mempool limit"},
                             {tx.value, "Transfer value exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::transfer_tx_hash(tx);
  return insert_row(slot, Table::transfer,
                    {"time", "fee", "sender", "value", "coin", "nft_series", "receiver", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.sender), amount(tx.value),
                     Param::text(tx.coin), Param::int4(static_cast<std::int32_t>(tx.nft_series)),
                     Param::text(tx.receiver), Param::text(hash), Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_create_token_mempool(const MempoolClientSlot& slot, const chain::CreateTokenTransaction& tx) {
  auto original = chain::create_token_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Create-token fee exceeds i64 mempool limit"},
                             {tx.number, "Create-token amount exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::create_token_tx_hash(tx);
  return insert_row(slot, Table::token,
                    {"time", "fee", "creator", "number", "hard_limit", "ticker", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.creator), amount(tx.number),
                     Param::int2(tx.hard_limit), Param::text(tx.ticker), Param::text(hash),
                     Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_create_nft_mempool(const MempoolClientSlot& slot, const chain::CreateNftTransaction& tx) {
  auto original = chain::create_nft_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "NFT fee exceeds i64 mempool limit"}}); !r) return r;
  std::string hash = chain::create_nft_hash(tx);
  return insert_row(slot, Table::nft,
                    {"fee", "time", "creator", "nft_name", "series", "count", "hash", "signature", "original"},
                    {amount(tx.txfee), time_param(tx.time), Param::text(tx.creator), Param::text(tx.nft_name),
                     Param::int2(tx.series), Param::int8(tx.count), Param::text(hash), Param::text(tx.signature),
                     Param::bytea(*original)});
}

Result<void> insert_burn_mempool(const MempoolClientSlot& slot, const chain::BurnTransaction& tx) {
  auto original = chain::burn_to_bytes(tx);
  if (!original) return fail("Failed to serialize transaction");
  if (auto r = check_ranges({{tx.txfee, "Burn fee exceeds i64 mempool limit"},
                             {tx.value, "Burn value exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::burn_tx_hash(tx);
  return insert_row(slot, Table::burn,
                    {"time", "fee", "address", "coin", "nft_series", "value", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.address), Param::text(tx.coin),
                     Param::int4(static_cast<std::int32_t>(tx.nft_series)), amount(tx.value), Param::text(hash),
                     Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_issue_token_mempool(const MempoolClientSlot& slot, const chain::IssueTokenTransaction& tx) {
  auto original = chain::issue_token_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Issue-token fee exceeds i64 mempool limit"},
                             {tx.number, "Issue-token amount exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::issue_token_tx_hash(tx);
  return insert_row(slot, Table::issue_token,
                    {"time", "fee", "creator", "number", "ticker", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.creator), amount(tx.number),
                     Param::text(tx.ticker), Param::text(hash), Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_marketing_mempool(const MempoolClientSlot& slot, const chain::MarketingTransaction& tx) {
  auto original = chain::marketing_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Marketing fee exceeds i64 mempool limit"}}); !r) return r;
  std::string hash = chain::marketing_tx_hash(tx);
  return insert_row(slot, Table::marketing, {"time", "fee", "advertiser", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.advertiser), Param::text(hash),
                     Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_swap_mempool(const MempoolClientSlot& slot, const chain::SwapTransaction& tx) {
  auto original = chain::swap_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee1, "Swap fee1 exceeds i64 mempool limit"},
                             {tx.txfee2, "Swap fee2 exceeds i64 mempool limit"},
                             {tx.value1, "Swap value1 exceeds i64 mempool limit"},
                             {tx.value2, "Swap value2 exceeds i64 mempool limit"},
                             {tx.tip1, "Swap tip1 exceeds i64 mempool limit"},
                             {tx.tip2, "Swap tip2 exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::swap_tx_hash(tx);
  return insert_row(slot, Table::swap,
                    {"fee1", "fee2", "time", "ticker1", "nft_series1", "ticker2", "nft_series2", "value1", "value2",
                     "sender1", "tip1", "tip2", "sender2", "hash", "signature1", "signature2", "original"},
                    {amount(tx.txfee1), amount(tx.txfee2), time_param(tx.timestamp), Param::text(tx.ticker1),
                     Param::int4(static_cast<std::int32_t>(tx.nft_series1)), Param::text(tx.ticker2),
                     Param::int4(static_cast<std::int32_t>(tx.nft_series2)), amount(tx.value1), amount(tx.value2),
                     Param::text(tx.sender1), amount(tx.tip1), amount(tx.tip2), Param::text(tx.sender2),
                     Param::text(hash), Param::text(tx.signature1), Param::text(tx.signature2),
                     Param::bytea(*original)});
}

Result<void> insert_loan_contract_mempool(const MempoolClientSlot& slot, const chain::LoanContractTransaction& tx,
                                          const CanonicalCoin& canonical_coin) {
  auto original = chain::loan_contract_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Loan contract fee exceeds i64 mempool limit"},
                             {tx.loan_amount, "Loan amount exceeds i64 mempool limit"},
                             {tx.collateral_amount, "Collateral amount exceeds i64 mempool limit"}});
      !r)
    return r;
  std::optional<std::string> collateral = canonical_coin ? canonical_coin(tx.collateral) : std::nullopt;
  if (!collateral) return fail("Invalid loan collateral asset");
  std::string hash = chain::loan_contract_tx_hash(tx);
  return insert_row(slot, Table::loan_contract,
                    {"fee", "time", "loan_coin", "loan_amount", "lender", "collateral", "collateral_amount",
                     "borrower", "txid", "hash", "signature1", "signature2", "original"},
                    {amount(tx.txfee), time_param(tx.timestamp), Param::text(tx.loan_coin), amount(tx.loan_amount),
                     Param::text(tx.lender), Param::text(*collateral), amount(tx.collateral_amount),
                     Param::text(tx.borrower), Param::text(tx.txid), Param::text(hash), Param::text(tx.signature1),
                     Param::text(tx.signature2), Param::bytea(*original)});
}

Result<void> insert_loan_payment_mempool(const MempoolClientSlot& slot, const chain::ContractPaymentTransaction& tx) {
  auto original = chain::loan_payment_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Loan payment fee exceeds i64 mempool limit"},
                             {tx.payback_amount, "Loan payment amount exceeds i64 mempool limit"},
                             {tx.tip, "Loan payment tip exceeds i64 mempool limit"}});
      !r)
    return r;
  std::string hash = chain::contract_payment_tx_hash(tx);
  return insert_row(slot, Table::loan_payment,
                    {"fee", "time", "payback_amount", "contract_hash", "address", "tip", "txid", "hash", "signature",
                     "original"},
                    {amount(tx.txfee), time_param(tx.timestamp), amount(tx.payback_amount),
                     Param::text(tx.contract_hash), Param::text(tx.address), amount(tx.tip), Param::text(tx.txid),
                     Param::text(hash), Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_collateral_claim_mempool(const MempoolClientSlot& slot,
                                             const chain::CollateralClaimTransaction& tx) {
  auto original = chain::collateral_claim_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Collateral fee exceeds i64 mempool limit"}}); !r) return r;
  std::string hash = chain::collateral_claim_tx_hash(tx);
  return insert_row(slot, Table::collateral_claim,
                    {"time", "fee", "address", "contract_hash", "hash", "signature", "original"},
                    {time_param(tx.time), amount(tx.txfee), Param::text(tx.address), Param::text(tx.contract_hash),
                     Param::text(hash), Param::text(tx.signature), Param::bytea(*original)});
}

Result<void> insert_vanity_address_mempool(const MempoolClientSlot& slot,
                                           const chain::VanityAddressTransaction& tx) {
  auto original = chain::vanity_address_to_bytes(tx);
  if (!original) return fail(std::move(original.error()));
  if (auto r = check_ranges({{tx.txfee, "Vanity fee exceeds i64 mempool limit"}}); !r) return r;
  std::string hash = chain::vanity_address_tx_hash(tx);
  return insert_row(slot, Table::vanity_address,
                    {"time", "fee", "address", "vanity_address", "hash", "signature", "original"},
                    {time_param(tx.timestamp), amount(tx.txfee), Param::text(tx.address),
                     Param::text(tx.vanity_address), Param::text(hash), Param::text(tx.signature),
                     Param::bytea(*original)});
}

}  // namespace tarnwickfell::mempool
