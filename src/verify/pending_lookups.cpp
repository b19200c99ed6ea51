// The mempool questions of verification, straight or through the block's
// view (pending rows read in bulk, pending sums read once per key).
#include "verify/pending_lookups.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "mempool/lookups.hpp"
#include "mempool/tables.hpp"
#include "verify/pending_claims.hpp"
#include "verify/pending_votes.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

namespace {

// The (signature, original) pairs of the pending rows whose signature
// columns hold one of the signatures asked of their table: one SELECT per
// signature column, joined, parameter k+1 holding the signatures for the
// table of order k (an empty array asks nothing of a table), so that a
// block's question is one round trip of one prepared statement.
const std::string& pending_rows_sql() {
  static const std::string sql = [] {
    std::string s;
    for (const mempool::SignatureColumn& sc : mempool::signature_columns()) {
      if (!s.empty()) s += " UNION ALL ";
      const std::string column(sc.column);
      s += "SELECT " + column + " AS signature, original FROM " + std::string(mempool::table_name(sc.table)) +
           " WHERE processed = false AND " + column + " = ANY($" +
           std::to_string(static_cast<std::size_t>(sc.table) + 1) + ")";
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
  std::array<std::vector<std::string>, mempool::kTableCount> by_table;
  for (PendingAsk& ask : asks) {
    if (auto table = ask.type_code ? mempool::table_for_type_code(*ask.type_code) : std::nullopt) {
      by_table[static_cast<std::size_t>(*table)].push_back(std::move(ask.signature));
    } else {
      for (auto& signatures : by_table) signatures.push_back(ask.signature);
    }
  }
  // In byte order and without repeats: the server sorts and deduplicates an
  // index's array keys, and an array already in its order (hex texts sort
  // alike in the usual collations) costs it one comparison per key, not a
  // sort of ten thousand long texts.
  mempool::Params params;
  params.reserve(by_table.size());
  for (auto& signatures : by_table) {
    std::sort(signatures.begin(), signatures.end());
    signatures.erase(std::unique(signatures.begin(), signatures.end()), signatures.end());
    params.push_back(mempool::Param::text_array(signatures));
  }
  auto rows = ctx.mempool.query_with_reconnect(pending_rows_sql(), params);
  if (!rows) return std::unexpected(std::move(rows.error().text));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto signature = rows->text(i, 0);
    auto original = rows->bytes(i, 1);
    if (signature && original) view->rows_.emplace(std::move(*signature), std::move(*original));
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
