// Loan contract reports: the contract, its payments and claim from the
// activity index, the pending paybacks and the payment schedule.
#include "rpc/loan_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "mempool/lookups.hpp"
#include "store/chain_indexes.hpp"
#include "store/state_trees.hpp"
#include "store/txid_lookup.hpp"
#include "verify/loan_schedule.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_white_space(s)); }

struct Activity {
  std::vector<chain::ContractPaymentTransaction> payments;
  std::optional<chain::CollateralClaimTransaction> claim;
};

std::expected<std::vector<Bytes>, std::string> list_loan_activity(const LookupContext& ctx, std::string_view hash_hex) {
  auto hash = base::hex_decode(hash_hex);
  if (!hash) return std::unexpected(std::string("error: Invalid contract hash: Invalid hex"));
  auto r = store::list_loan_contract_index(ctx.chain.db, store::kLoanActivityIndexTree, *hash);
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

Activity collect_contract_activity(const LookupContext& ctx, const std::vector<Bytes>& list, std::string_view hash_hex) {
  Activity a;
  for (const auto& id : list) {
    auto record = stored_record(ctx, id);
    if (!record || record->empty()) continue;
    const ByteView body = ByteView(*record).subspan(1);
    if ((*record)[0] == 8) {
      auto p = chain::loan_payment_from_bytes(body);
      if (p && p->contract_hash == hash_hex) a.payments.push_back(std::move(*p));
    } else if ((*record)[0] == 9) {
      auto c = chain::collateral_claim_from_bytes(body);
      if (c && c->contract_hash == hash_hex && (!a.claim || c->time > a.claim->time)) a.claim = std::move(*c);
    }
  }
  std::stable_sort(a.payments.begin(), a.payments.end(),
                   [](const auto& x, const auto& y) { return x.timestamp < y.timestamp; });
  return a;
}

std::string payment_type(std::string_view period) {
  const std::string p = trimmed(period);
  if (p == "d") return "daily";
  if (p == "w") return "weekly";
  if (p == "m") return "monthly";
  return "unknown";
}

std::expected<std::string, std::string> format_contract_report(const LookupContext& ctx, std::string_view hash_hex,
                                                               const chain::LoanContractTransaction& c,
                                                               const Activity& activity, std::uint32_t now) {
  auto loan = ctx.chain.db.tree_for_reading(base::as_bytes(store::kLoanTree));
  if (!loan) return std::unexpected("error: Failed to open loan tree: " + loan.error());
  auto hash = base::hex_decode(hash_hex);
  if (!hash) return std::unexpected(std::string("error: Invalid contract hash: Invalid hex"));
  bool closed = activity.claim.has_value();
  if (auto v = loan->get(*hash); v && *v) closed = base::as_chars(**v) == "false";

  std::uint64_t paid = 0;
  for (const auto& p : activity.payments) paid = sat_add(paid, p.payback_amount);
  const std::uint64_t total_due = sat_mul(c.payment_number, c.payment_amount);
  const std::uint64_t remaining = total_due > paid ? total_due - paid : 0;
  if (!ctx.mempool) return std::unexpected(std::string("error: Failed to read pending loan payments: DB not initialized"));
  auto pending = mempool::pending_contract_payback(*ctx.mempool, hash_hex);
  if (!pending) return std::unexpected("error: Failed to read pending loan payments: " + pending.error().text);
  const std::uint64_t remaining_after = remaining > *pending ? remaining - *pending : 0;
  auto due = verify::loan_payment_schedule(c.timestamp, c.payment_period, c.payment_number, now);
  if (!due) return std::unexpected("error: Failed to calculate loan schedule: " + due.error());
  const char* status = closed ? "inactive" : (sat_mul(*due, c.payment_amount) > paid ? "delinquent" : "active");

  std::string r;
  auto line = [&](std::string_view key, std::string_view value) { r.append(key).append("=").append(value).append("\n"); };
  auto amount_lines = [&](std::string_view key, std::uint64_t v) {
    line(key, amount_text(v));
    line(std::string(key) + "_atomic", std::to_string(v));
  };
  line("contract", hash_hex);
  line("status", status);
  line("creation_date", contract_date_text(c.timestamp));
  line("start_timestamp", std::to_string(c.timestamp));
  line("lender", trimmed(c.lender));
  line("borrower", trimmed(c.borrower));
  line("coin_loaned", trimmed(c.loan_coin));
  amount_lines("loaned_count", c.loan_amount);
  line("collateral", trimmed(c.collateral));
  amount_lines("collateral_count", c.collateral_amount);
  line("payment_type", payment_type(c.payment_period));
  line("number_of_payments", std::to_string(c.payment_number));
  amount_lines("payment_value", c.payment_amount);
  line("max_late_payments", std::to_string(c.grace_period));
  amount_lines("max_late_value", c.max_late_value);
  line("total_payments_made", std::to_string(activity.payments.size()));
  amount_lines("total_value_paid", paid);
  amount_lines("pending_value", *pending);
  amount_lines("remaining_balance", remaining);
  amount_lines("remaining_after_pending", remaining_after);
  line("collateral_claimed_by", activity.claim ? activity.claim->address : std::string());
  std::size_t i = 0;
  for (const auto& p : activity.payments) {
    const std::string k = "payment_" + std::to_string(++i);
    line(k + "_txid", p.txid);
    line(k + "_amount", amount_text(p.payback_amount));
    line(k + "_payee", p.address);
    line(k + "_date", contract_date_text(p.timestamp));
  }
  return r;
}

std::expected<std::string, std::string> report_of(const LookupContext& ctx, std::string_view hash_hex,
                                                  const chain::LoanContractTransaction& c, std::uint32_t now) {
  auto list = list_loan_activity(ctx, hash_hex);
  if (!list) return std::unexpected(list.error());
  return format_contract_report(ctx, hash_hex, c, collect_contract_activity(ctx, *list, hash_hex), now);
}

}  // namespace

std::string amount_text(std::uint64_t units) {
  std::string frac = std::to_string(units % 100'000'000);
  return std::to_string(units / 100'000'000) + "." + std::string(8 - frac.size(), '0') + frac;
}

std::string contract_date_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds(seconds(unix_seconds)));
  const year_month_day ymd(day);
  if (!ymd.ok()) return "invalid date";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02d", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                ((static_cast<int>(ymd.year()) % 100) + 100) % 100);
  return buf;
}

Bytes contract_by_hash(const LookupContext& ctx, ByteView hash, std::uint32_t now) {
  const std::string hash_hex = base::hex_lower(hash);
  auto record = stored_record(ctx, hash);
  if (!record || record->empty()) return text("error: Contract not found");
  if ((*record)[0] != 7) return text("error: Requested hash is not a loan contract");
  auto c = chain::loan_contract_from_bytes(ByteView(*record).subspan(1));
  if (!c) return text("error: Failed to parse loan contract: " + c.error());
  auto report = report_of(ctx, hash_hex, *c, now);
  return text(report ? *report : report.error());
}

Bytes contracts_of_address(const LookupContext& ctx, std::string_view address, std::uint32_t now) {
  auto canonical = chain::canonical_address_text(address);
  std::optional<chain::ShortAddress> bytes;
  if (canonical) bytes = chain::parse_short_address(*canonical);
  if (!bytes) return text("error: Invalid wallet address");
  auto ids = store::list_loan_contract_index(ctx.chain.db, store::kLoanContractIndexTree,
                                             ByteView(bytes->data(), bytes->size()));
  if (!ids) return text(ids.error());
  std::map<std::string, chain::LoanContractTransaction> contracts;
  for (const auto& id : *ids) {
    auto record = stored_record(ctx, id);
    if (!record || record->empty() || (*record)[0] != 7) continue;
    auto c = chain::loan_contract_from_bytes(ByteView(*record).subspan(1));
    if (!c || (c->lender != *canonical && c->borrower != *canonical)) continue;
    contracts.insert_or_assign(base::hex_lower(id), std::move(*c));
  }
  std::string out = "address=" + *canonical + "\ncontracts=" + std::to_string(contracts.size()) + "\n";
  std::size_t i = 0;
  for (const auto& [hash_hex, c] : contracts) {
    auto report = report_of(ctx, hash_hex, c, now);
    if (!report) return text(report.error());
    out += "contract_" + std::to_string(++i) + ":\n" + *report + "\n";
  }
  return text(out);
}

Bytes collateral_status(const LookupContext& ctx, ByteView hash) {
  if (hash.size() != 32) return text("error: Invalid contract hash length");
  auto loan = ctx.chain.db.tree_for_reading(base::as_bytes(store::kLoanTree));
  if (!loan) return text("error: Failed to open loan tree: " + loan.error());
  auto v = loan->get(hash);
  if (!v) return text("error: Failed to read collateral status: " + v.error());
  if (!*v) return text("error: Contract not found: " + base::hex_lower(hash));
  return Bytes{static_cast<std::uint8_t>(base::as_chars(**v) == "false" ? 1 : 0)};
}

}  // namespace tarnwickfell::rpc
