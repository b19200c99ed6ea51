// The mempool questions of verification, straight or through the block's
// view (pending rows read in bulk, pending sums read once per key).
#include "verify/pending_lookups.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string_view>

#include "mempool/lookups.hpp"
#include "mempool/tables.hpp"
#include "verify/pending_claims.hpp"
#include "verify/pending_votes.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

namespace {

// A block's signatures are a thousand and more characters each: sent whole,
// ten thousand of them make a message of megabytes that the server copies
// several times over before its index answers. A signature is asked by its
// first kPrefixChars characters instead, as the index range of the texts
// that begin with them; the rows of that range are a superset that load()
// narrows to the signatures asked, so the answer is the one of asking by the
// whole signatures. The leading characters of a signature hold its random
// nonce, so a range seldom holds more than the one row.
constexpr std::size_t kPrefixChars = 96;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Asked by its prefix: a longer signature whose prefix is lower-case hex.
// Other signatures are asked whole.
bool asked_by_prefix(std::string_view signature) {
  return signature.size() > kPrefixChars &&
         std::all_of(signature.begin(), signature.begin() + kPrefixChars, is_lower_hex);
}

// The end of the range of texts that begin with `prefix` (lower-case hex):
// the prefix with its last character raised to the next hex digit ('9' to
// 'a', 'f' to 'g'). Every text that begins with the prefix sorts below it in
// byte order and in the collations that put digits before letters, so the
// range holds every row the whole signature would find.
std::string range_end(std::string_view prefix) {
  std::string end(prefix);
  char& last = end.back();
  last = last == '9' ? 'a' : static_cast<char>(last + 1);
  return end;
}

// The (signature, original, table order) triples of the pending rows whose
// signature columns hold one of the signatures asked of their table: per
// signature column, the rows of the whole signatures and the rows of the
// prefix ranges, joined; parameters 3k+1 (whole signatures), 3k+2 and 3k+3
// (range starts and ends) ask of the table of order k (empty arrays ask
// nothing), so that a block's question is one round trip of one prepared
// statement.
const std::string& pending_rows_sql() {
  static const std::string sql = [] {
    std::string s;
    for (const mempool::SignatureColumn& sc : mempool::signature_columns()) {
      if (!s.empty()) s += " UNION ALL ";
      const std::string column(sc.column);
      const std::string table(mempool::table_name(sc.table));
      const std::size_t k = static_cast<std::size_t>(sc.table);
      const std::string order = "CAST(" + std::to_string(k) + " AS INTEGER)";
      s += "SELECT " + column + " AS signature, original, " + order + " AS asked_of FROM " + table +
           " WHERE processed = false AND " + column + " = ANY($" + std::to_string(3 * k + 1) + ")";
      // One index range per prefix: OFFSET 0 keeps the subquery apart, so
      // that the (generic) plan cannot turn it into a scan of the whole
      // table per prefix.
      s += " UNION ALL SELECT r.signature, r.original, " + order + " FROM unnest($" + std::to_string(3 * k + 2) +
           "::text[], $" + std::to_string(3 * k + 3) + "::text[]) AS p(low, high) CROSS JOIN LATERAL (SELECT " +
           column + " AS signature, original FROM " + table + " WHERE processed = false AND " + column +
           " >= p.low AND " + column + " < p.high OFFSET 0) AS r";
    }
    return s;
  }();
  return sql;
}

}  // namespace

std::expected<bool, std::string> mempool_already_pending(const VerifyContext& ctx, std::string_view signature,
                                                         base::ByteView original) {
  if (ctx.pending) return ctx.pending->already_pending(signature, original);
  auto found = mempool::mempool_already_pending(ctx.mempool, signature, original);
  if (!found) return std::unexpected(std::move(found.error().text));
  return *found;
}

Lookup pending_coin_spend_with_fees(const VerifyContext& ctx, std::string_view address) {
  if (ctx.pending) return ctx.pending->coin_spend_with_fees(address);
  auto sum = mempool::pending_coin_spend_with_fees(ctx.mempool, ctx.chain_view, address, base_coin_ticker());
  if (!sum) return std::unexpected(std::move(sum.error().text));
  return *sum;
}

Lookup pending_asset_spend(const VerifyContext& ctx, std::string_view address, std::string_view asset) {
  if (ctx.pending) return ctx.pending->asset_spend(address, asset);
  auto sum = mempool::pending_asset_spend(ctx.mempool, ctx.chain_view, address, asset);
  if (!sum) return std::unexpected(std::move(sum.error().text));
  return *sum;
}

std::expected<bool, std::string> pending_proposal_vote(const VerifyContext& ctx, std::string_view proposal_key,
                                                       std::string_view address) {
  if (ctx.pending) return ctx.pending->proposal_vote_pending(proposal_key, address);
  auto found = pending_proposal_vote_exists(ctx.mempool, proposal_key, address);
  if (!found) return std::unexpected(std::move(found.error().text));
  return *found;
}

std::expected<bool, std::string> pending_activation_vote(const VerifyContext& ctx, std::string_view proposal_key,
                                                         std::string_view development_hash,
                                                         std::string_view address) {
  if (ctx.pending) return ctx.pending->activation_vote_pending(proposal_key, development_hash, address);
  auto found = pending_activation_vote_exists(ctx.mempool, proposal_key, development_hash, address);
  if (!found) return std::unexpected(std::move(found.error().text));
  return *found;
}

std::expected<bool, std::string> pending_vanity_claim(const VerifyContext& ctx, std::string_view vanity_address,
                                                      std::string_view address) {
  if (ctx.pending) return ctx.pending->vanity_claim_pending(vanity_address, address);
  auto found = pending_vanity_claim_of_another(ctx.mempool, vanity_address, address);
  if (!found) return std::unexpected(std::move(found.error().text));
  return *found;
}

Lookup pending_issue_units(const VerifyContext& ctx, std::string_view ticker) {
  if (ctx.pending) return ctx.pending->issue_units_pending(ticker);
  auto units = pending_issue_units(ctx.mempool, ticker);
  if (!units) return std::unexpected(std::move(units.error().text));
  return *units;
}

std::expected<std::unique_ptr<BlockPendingView>, std::string> BlockPendingView::load(
    const VerifyContext& ctx, std::vector<PendingAsk> asks) {
  std::unique_ptr<BlockPendingView> view(new BlockPendingView);
  if (asks.empty()) return view;
  // A row's original begins with its kind's type code, so a signature whose
  // bytes carry a known code can only match in that code's table; any other
  // is asked of every table.
  std::array<std::vector<std::string_view>, mempool::kTableCount> by_table;
  for (const PendingAsk& ask : asks) {
    if (auto table = ask.type_code ? mempool::table_for_type_code(*ask.type_code) : std::nullopt) {
      by_table[static_cast<std::size_t>(*table)].push_back(ask.signature);
    } else {
      for (auto& signatures : by_table) signatures.push_back(ask.signature);
    }
  }
  // In byte order and without repeats: the server sorts and deduplicates an
  // index's array keys, and an array already in its order (hex texts sort
  // alike in the usual collations) costs it one comparison per key, not a
  // sort of ten thousand long texts.
  mempool::Params params;
  params.reserve(3 * by_table.size());
  for (auto& signatures : by_table) {
    std::sort(signatures.begin(), signatures.end());
    signatures.erase(std::unique(signatures.begin(), signatures.end()), signatures.end());
    std::vector<std::string_view> whole;
    std::vector<std::string_view> starts;
    for (std::string_view signature : signatures) {
      if (!asked_by_prefix(signature)) whole.push_back(signature);
      else if (std::string_view start = signature.substr(0, kPrefixChars); starts.empty() || starts.back() != start)
        starts.push_back(start);  // the signatures are sorted: repeated prefixes stand together
    }
    std::vector<std::string> ends;
    ends.reserve(starts.size());
    for (std::string_view start : starts) ends.push_back(range_end(start));
    params.push_back(mempool::Param::text_array(std::span<const std::string_view>(whole)));
    params.push_back(mempool::Param::text_array(std::span<const std::string_view>(starts)));
    params.push_back(mempool::Param::text_array(std::span<const std::string>(ends)));
  }
  auto rows = ctx.mempool.query_with_reconnect(pending_rows_sql(), params);
  if (!rows) return std::unexpected(std::move(rows.error().text));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto signature = rows->text(i, 0);
    auto original = rows->bytes(i, 1);
    auto asked_of = rows->integer(i, 2);
    if (!signature || !original || !asked_of || *asked_of < 0 ||
        static_cast<std::size_t>(*asked_of) >= by_table.size())
      continue;
    // A range's other rows: signatures nobody asked of this table.
    const auto& asked = by_table[static_cast<std::size_t>(*asked_of)];
    if (!std::binary_search(asked.begin(), asked.end(), std::string_view(*signature))) continue;
    view->rows_.emplace(std::move(*signature), std::move(*original));
  }
  return view;
}

std::expected<bool, std::string> BlockPendingView::already_pending(std::string_view signature,
                                                                   base::ByteView original) const {
  const auto found = rows_.find(std::make_pair(std::string(signature), base::Bytes(original.begin(), original.end())));
  return found != rows_.end();
}

// A block's validity must not depend on this node's mempool: the spends that
// other pending rows would make are no part of the chain state a block is
// checked against (block-local spends are the batch reservation's business),
// and a mined block's own transactions are themselves still pending here.
Lookup BlockPendingView::coin_spend_with_fees(std::string_view) const { return 0; }

Lookup BlockPendingView::asset_spend(std::string_view, std::string_view) const { return 0; }

// The same holds for votes: a vote pending here is most often the block's
// own (votes are relayed to every node). One vote per voter and proposal is
// kept by the recorded votes of the chain state and, inside the block, by
// its duplicate rules and the commit.
std::expected<bool, std::string> BlockPendingView::proposal_vote_pending(std::string_view, std::string_view) const {
  return false;
}

std::expected<bool, std::string> BlockPendingView::activation_vote_pending(std::string_view, std::string_view,
                                                                           std::string_view) const {
  return false;
}

// Vanity claims and token issues alike: the one owner of a name and the
// supply limit are kept by the chain state and, inside the block, by its
// block-wide rules.
std::expected<bool, std::string> BlockPendingView::vanity_claim_pending(std::string_view, std::string_view) const {
  return false;
}

Lookup BlockPendingView::issue_units_pending(std::string_view) const { return 0; }

}  // namespace tarnwickfell::verify
