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

// The (signature, original, table order) triples of the pending rows whose
// signature columns hold one of the signatures asked of their table. A
// block's signatures are a thousand and more characters each: sent whole,
// ten thousand of them made a message of megabytes that the server copied
// several times over before its index answered. They are asked by their
// digests instead (mempool::signature_digests, 32 characters each), which is
// what each signature column's unique index is keyed by; a digest is only
// its own signature's, and load() still keeps only the rows of the texts
// asked. Parameters 2k+1 (digests) and 2k+2 (texts the server digests) ask
// of the table of order k (empty arrays ask nothing), so that a block's
// question is one round trip of one prepared statement.
const std::string& pending_rows_sql() {
  static const std::string sql = [] {
    std::string s;
    for (const mempool::SignatureColumn& sc : mempool::signature_columns()) {
      if (!s.empty()) s += " UNION ALL ";
      const std::string column(sc.column);
      const std::size_t k = static_cast<std::size_t>(sc.table);
      s += "SELECT " + column + " AS signature, original, CAST(" + std::to_string(k) + " AS INTEGER) AS asked_of FROM " +
           std::string(mempool::table_name(sc.table)) + " WHERE processed = false AND " +
           mempool::signature_in_sql(column, "$" + std::to_string(2 * k + 1), "$" + std::to_string(2 * k + 2));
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

std::expected<bool, std::string> pending_creation(const VerifyContext& ctx, std::string_view name,
                                                  CreatedKind kind) {
  if (ctx.pending) return ctx.pending->creation_pending(name, kind);
  auto found = pending_creation_of_name(ctx.mempool, name, kind);
  if (!found) return std::unexpected(std::move(found.error().text));
  return *found;
}

std::expected<std::unique_ptr<BlockPendingView>, std::string> BlockPendingView::load(
    const VerifyContext& ctx, std::vector<PendingAsk> asks) {
  std::unique_ptr<BlockPendingView> view(new BlockPendingView);
  if (asks.empty()) return view;
  // A row's original begins with its kind's type code, so a signature whose
  // bytes carry a known code can only match in that code's table; any other
  // is asked of every table.
  std::array<std::vector<const PendingAsk*>, mempool::kTableCount> by_table;
  for (const PendingAsk& ask : asks) {
    if (auto table = ask.type_code ? mempool::table_for_type_code(*ask.type_code) : std::nullopt) {
      by_table[static_cast<std::size_t>(*table)].push_back(&ask);
    } else {
      for (auto& asked : by_table) asked.push_back(&ask);
    }
  }
  const auto by_signature = [](const PendingAsk* a, const PendingAsk* b) { return a->signature < b->signature; };
  const auto same_signature = [](const PendingAsk* a, const PendingAsk* b) { return a->signature == b->signature; };
  // Sorted without repeats, for load()'s search of the rows; the digests the
  // caller brought are used as they are (mempool::signature_digest's).
  mempool::Params params;
  params.reserve(2 * by_table.size());
  for (auto& asked : by_table) {
    std::sort(asked.begin(), asked.end(), by_signature);
    asked.erase(std::unique(asked.begin(), asked.end(), same_signature), asked.end());
    std::vector<std::string> made;
    made.reserve(asked.size());
    std::vector<std::string_view> digests;
    digests.reserve(asked.size());
    std::vector<std::string_view> others;
    for (const PendingAsk* ask : asked) {
      if (!ask->digest.empty()) {
        digests.push_back(ask->digest);
      } else if (auto digest = mempool::signature_digest(ask->signature)) {
        digests.push_back(made.emplace_back(std::move(*digest)));
      } else {
        others.push_back(ask->signature);
      }
    }
    params.push_back(mempool::Param::text_array(std::span<const std::string_view>(digests)));
    params.push_back(mempool::Param::text_array(std::span<const std::string_view>(others)));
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
    // Only the texts asked of this table: the answer stays the one of asking by text.
    const auto& asked = by_table[static_cast<std::size_t>(*asked_of)];
    const std::string_view text(*signature);
    const auto at = std::lower_bound(asked.begin(), asked.end(), text,
                                     [](const PendingAsk* ask, std::string_view t) { return ask->signature < t; });
    if (at == asked.end() || (*at)->signature != text) continue;
    view->rows_.emplace(std::move(*signature), std::move(*original));
  }
  return view;
}

std::expected<bool, std::string> BlockPendingView::already_pending(std::string_view signature,
                                                                   base::ByteView original) const {
  return rows_.find(RowLess::Ask{signature, original}) != rows_.end();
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

// Two creations of one name inside the block are the block-wide rules' to refuse.
std::expected<bool, std::string> BlockPendingView::creation_pending(std::string_view, CreatedKind) const {
  return false;
}

}  // namespace tarnwickfell::verify
