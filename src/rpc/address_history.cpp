// Address history: index walks over `wallet_tx_index`, the pending hashes of
// an address from the mempool, and the history entries with miner earnings.
#include "rpc/address_history.hpp"

#include "rpc/lookup_parts.hpp"

#include <map>
#include <set>
#include <tuple>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "chain/block_transaction.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "mempool/lookups.hpp"
#include "store/asset_ids.hpp"
#include "store/block_loading.hpp"
#include "store/state_trees.hpp"
#include "store/txid_lookup.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

// The tables and address columns a pending transaction of an address is
// found by; fixed names only, the address travels as parameter $1.
struct Branch {
  std::string_view table;
  std::string_view column;
};
// Two-party tables appear twice, once per address column, so either side finds its pending row.
// Table and column names are spliced straight into the SQL text, so entries must stay compile-time
// constants. A table left out here never contributes to the pending part of the latest
// transactions.
constexpr Branch kPendingBranches[] = {
    {"transfer", "sender"},           {"transfer", "receiver"},       {"token", "creator"},
    {"issue_token", "creator"},       {"nft", "creator"},             {"marketing", "advertiser"},
    {"swap", "sender1"},              {"swap", "sender2"},            {"loan_contract", "lender"},
    {"loan_contract", "borrower"},    {"burn", "address"},            {"vanity_address", "address"},
    {"loan_payment", "address"},      {"collateral_claim", "address"}, {"storage_key", "address"},
    {"proposal_key", "address"},      {"proposal_vote", "address"},   {"activation_vote", "address"},
    {"storage_value", "address"},
};

// The text is built once, on first use, and shared by later calls; initialising a static local is
// thread-safe in C++. One SELECT per branch is joined by UNION ALL, which keeps duplicates for the
// outer query to remove.
const std::string& pending_hashes_query() {
  static const std::string q = [] {
    std::string rows;
    for (const auto& b : kPendingBranches) {
      if (!rows.empty()) rows += " UNION ALL ";
      rows.append("SELECT hash, time, id FROM ").append(b.table);
      rows.append(" WHERE processed = false AND ").append(b.column).append(" = ANY($1)");
    }
    // One row can match two branches, for example a transfer whose sender and receiver are both in
    // $1. DISTINCT ON keeps the newest row per hash, but it forces the sort to begin with hash, so
    // the outer query sorts again by time before LIMIT cuts the list.
    return "SELECT hash FROM (SELECT DISTINCT ON (hash) hash, time, id FROM (" + rows +
           ") AS matched ORDER BY hash, time DESC, id DESC) AS latest ORDER BY time DESC, id DESC LIMIT $2";
  }();
  return q;
}

using EarningKey = std::tuple<std::uint8_t, std::string, std::uint32_t>;

// Adds an amount to the slot of its class, asset and series; a new slot starts at zero. The order
// of the map's keys later becomes the order of the records in the reply.
std::expected<void, std::string> add_miner_earning(std::map<EarningKey, std::uint64_t>& map, std::uint8_t cls,
                                                   std::string_view asset, std::uint32_t series,
                                                   std::uint64_t amount) {
  // Zero amounts leave before the asset check, so an unused tip neither creates a record nor fails
  // on its ticker.
  if (amount == 0) return {};
  // The asset goes into the record without a length field, so any other size would shift the
  // fields that follow it.
  if (asset.size() != 15) {
    std::string shown;
    for (unsigned char c : asset) {
      // Printable ASCII is shown as it is; quotes, backslashes and other bytes become hex escapes,
      // so a zero byte reads as \x00 and the quoted text stays unambiguous.
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') shown.push_back(static_cast<char>(c));
      else shown += "\\x" + base::hex_lower(ByteView(&c, 1));
    }
    return std::unexpected("Miner earning asset must be exactly 15 bytes: \"" + shown + "\"");
  }
  auto& slot = map[EarningKey{cls, std::string(asset), series}];
  // Compared before adding, because unsigned addition would wrap silently. With a slot at the
  // maximum minus 5, an amount of 5 still fits and 6 is refused.
  if (slot > UINT64_MAX - amount) return std::unexpected(std::string("Miner earnings amount overflowed u64."));
  slot += amount;
  return {};
}

// Returns the ids of the newest pending transactions, at most `cap`. Rows whose hash is null, not
// hex or not 32 bytes are dropped without a replacement, so the list can be shorter than the
// number of matching rows.
std::expected<std::vector<Bytes>, std::string> pending_ids(const LookupContext& ctx,
                                                           const chain::ChainStateTrees& trees,
                                                           std::string_view address, std::uint32_t cap) {
  if (!ctx.mempool) return std::unexpected(std::string("DB not initialized"));
  const auto keys = mempool::mempool_address_keys(trees, address);
  auto rows = ctx.mempool->query_with_reconnect(pending_hashes_query(),
                               {mempool::Param::text_array(keys), mempool::Param::int8(static_cast<std::int64_t>(cap))});
  if (!rows) return std::unexpected(rows.error().text);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < rows->size() && out.size() < cap; ++i) {
    auto hash = rows->text(i, 0);
    if (!hash) continue;
    auto id = base::hex_decode(*hash);
    if (id && id->size() == 32) out.push_back(std::move(*id));
  }
  return out;
}

}  // namespace

// Raising the last byte that is not 0xFF gives the smallest key above all keys with the prefix. 12
// 34 gives 12 35, and 12 FF FF is first cut to 12 and then gives 13. An empty prefix has no upper
// bound either and so covers the whole tree.
std::pair<Bytes, std::optional<Bytes>> index_prefix_bounds(ByteView prefix) {
  Bytes lower(prefix.begin(), prefix.end());
  Bytes upper = lower;
  while (!upper.empty() && upper.back() == 0xFF) upper.pop_back();
  if (upper.empty()) return {lower, std::nullopt};
  ++upper.back();
  return {lower, upper};
}

// Kinds 6 and 7 end with two signatures of 666 bytes, hence 1332. Kinds outside the listed ranges,
// among them the rewards kind 1, return 0, so stripping leaves their records whole.
std::size_t signature_bytes_of_kind(std::uint8_t kind) {
  if (kind == 6 || kind == 7) return 1332;
  if ((kind >= 2 && kind <= 5) || (kind >= 8 && kind <= 12) || (kind >= 100 && kind <= 113)) return 666;
  return 0;
}

// Without a mempool the txid index gives block and position, and the record is read from the block
// file. With one, the mempool lookup receives a view of the chain as well and answers for both
// places.
std::expected<mempool::FoundTransaction, std::string> find_transaction(const LookupContext& ctx, ByteView txid) {
  if (!ctx.mempool) {
    auto at = store::find_txid_location(ctx.chain.db, ctx.chain.blocks, txid);
    if (!at) return std::unexpected(std::string(store::wire_text(at.error().failure)));
    auto record = store::read_block_record_at(at->path, at->location.position);
    if (!record) return std::unexpected(std::string(store::wire_text(store::TxLookupFailure::BlockUnreadable)));
    return mempool::FoundTransaction{static_cast<std::uint32_t>(at->location.height), std::move(*record)};
  }
  verify::StoreChainView view(ctx.chain);
  return mempool::mempool_original_by_hash(*ctx.mempool, view, txid);
}

// Walks the block's transactions and sums what the miner received: class 0 for fees in the base
// coin, class 1 for tips in the asset they were paid in. The first failing transaction ends the
// whole calculation, so a partial sum is never returned.
std::expected<Bytes, std::string> miner_earnings(const LookupContext& ctx, std::uint32_t height) {
  auto block = store::load_by_block_number(ctx.chain.blocks, height);
  if (!block) return std::unexpected(block.error());
  std::map<EarningKey, std::uint64_t> map;
  const std::string base(store::base_coin_ticker());
  for (const auto& tx : block->transactions) {
    auto r = std::visit(
        [&](const auto& t) -> std::expected<void, std::string> {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, chain::SwapTransaction>) {
            // Both sides of a swap pay their own fee in the base coin, and each tip is booked
            // under that side's ticker and series.
            if (auto a = add_miner_earning(map, 0, base, 0, t.txfee1); !a) return a;
            if (auto a = add_miner_earning(map, 0, base, 0, t.txfee2); !a) return a;
            if (auto a = add_miner_earning(map, 1, t.ticker1, t.nft_series1, t.tip1); !a) return a;
            return add_miner_earning(map, 1, t.ticker2, t.nft_series2, t.tip2);
          } else if constexpr (std::is_same_v<T, chain::ContractPaymentTransaction>) {
            // This type has a `txfee` too and would also satisfy the generic branch below, so it
            // has to be matched first or its tip would be lost.
            if (auto a = add_miner_earning(map, 0, base, 0, t.txfee); !a) return a;
            // Without a tip the contract is not needed, so the lookup and its possible failures
            // are avoided.
            if (t.tip == 0) return {};
            // The payment carries only the hash of its contract. The coin of the tip is the
            // contract's loan coin, so the contract record has to be fetched from the chain.
            auto hash = base::hex_decode(t.contract_hash);
            if (!hash) return std::unexpected("Failed to decode loan contract hash for miner tip: Invalid hex");
            auto record = store::transaction_by_txid(ctx.chain.db, ctx.chain.blocks, *hash);
            // The first byte of a record is its kind and 7 is the loan contract; the decoder below
            // takes the bytes after it.
            if (!record || record->empty() || (*record)[0] != 7)
              return std::unexpected(std::string("Loan payment miner tip references an invalid loan contract."));
            auto contract = chain::loan_contract_from_bytes(ByteView(*record).subspan(1));
            if (!contract) return std::unexpected("Failed to decode loan contract for miner tip: " + contract.error());
            return add_miner_earning(map, 1, contract->loan_coin, 0, t.tip);
          } else if constexpr (requires { t.txfee; }) {
            // Chosen at compile time for the remaining types that have a `txfee` member; types
            // without one add nothing.
            return add_miner_earning(map, 0, base, 0, t.txfee);
          } else {
            return {};
          }
        },
        tx);
    if (!r) return std::unexpected(r.error());
  }
  if (map.size() > UINT32_MAX) return std::unexpected(std::string("Miner earnings entry count overflowed u32."));
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, amount] : map) {
    // A record is 1 class byte, 15 asset bytes, 4 of series and 8 of amount, 28 in all. Two fees
    // of 10 and 20 and one tip of 5 give two records, 30 in class 0 and 5 in class 1, so 4 + 56 =
    // 60 bytes.
    out.push_back(std::get<0>(key));
    out.insert(out.end(), std::get<1>(key).begin(), std::get<1>(key).end());
    append_le32(out, std::get<2>(key));
    append_le64(out, amount);
  }
  return out;
}

// Looks up each id again and writes id, height, record length, record and earnings block. An id
// that cannot be resolved turns the whole reply into its error text, because the count written
// first would no longer match.
Bytes build_history_reply(const LookupContext& ctx, const std::vector<Bytes>& ids, bool strip) {
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(ids.size()));
  for (const auto& id : ids) {
    auto found = find_transaction(ctx, id);
    if (!found) return text(found.error());
    const Bytes& record = found->record;
    // Four zero bytes are an earnings count of 0. Entries other than rewards carry them too, so a
    // reader can parse the same layout for every entry.
    Bytes earnings(4, 0);
    if (!record.empty() && record[0] == 1) {
      auto e = miner_earnings(ctx, found->height);
      if (!e) return text("error: " + e.error());
      earnings = std::move(*e);
    }
    std::size_t length = record.size();
    if (strip) {
      if (record.empty()) return text("error: Transaction payload was empty");
      const std::size_t sig = signature_bytes_of_kind(record[0]);
      // Checked before the subtraction, which would wrap to a huge length otherwise. A kind 2
      // record of 700 bytes keeps 700 - 666 = 34.
      if (record.size() < sig) return text("error: Transaction payload was shorter than its signature bytes");
      length -= sig;
    }
    if (length > UINT32_MAX) return text("error: Transaction payload too large");
    out.insert(out.end(), id.begin(), id.end());
    append_le32(out, found->height);
    append_le32(out, static_cast<std::uint32_t>(length));
    // The signatures sit at the end of the record, so copying the first `length` bytes is enough
    // to leave them out.
    out.insert(out.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
    out.insert(out.end(), earnings.begin(), earnings.end());
  }
  return out;
}

// Walks the address's index keys upwards, passes over `skip` entries, collects up to `cap` ids and
// builds the reply without signatures. Pending transactions are not consulted for the list.
Bytes address_history_page(const LookupContext& ctx, ByteView address, std::uint32_t skip, std::uint32_t limit) {
  const std::uint32_t cap = std::min(limit, kHistoryPageCap);
  // A zero limit gives an empty reply without even a count, unlike the latest-transactions command
  // below.
  if (cap == 0) return {};
  auto tree = ctx.chain.db.tree_for_reading(base::as_bytes(store::kWalletTxIndexTree));
  if (!tree) return text("error: Failed to open wallet transaction index: " + tree.error());
  const auto [lower, upper] = index_prefix_bounds(address);
  std::vector<Bytes> ids;
  ids.reserve(cap);
  std::uint64_t passed = 0;
  auto walked = tree->visit_range(lower, upper ? std::optional<ByteView>(*upper) : std::nullopt,
                                  store::Direction::Forward, [&](ByteView, ByteView value) {
                                    // Values that are not a 32-byte id are passed over before the
                                    // skip counter, so they do not shift the pages. With skip 2
                                    // and limit 3 the third to fifth valid entries are returned.
                                    if (value.size() != 32) return true;
                                    if (passed < skip) return ++passed, true;
                                    ids.emplace_back(value.begin(), value.end());
                                    // Returning false ends the walk as soon as the page is full.
                                    return ids.size() < cap;
                                  });
  if (!walked) return text("error: Failed to read wallet transaction index: " + walked.error());
  return build_history_reply(ctx, ids, true);
}

// Fills the list with pending ids first, then with index entries from the highest key downwards
// until `cap` is reached. The records keep their signatures here.
Bytes latest_address_transactions(const LookupContext& ctx, const chain::ChainStateTrees& trees, ByteView address,
                                  std::uint32_t limit) {
  const std::uint32_t cap = std::min(limit, kHistoryPageCap);
  // A zero limit answers the empty history (its count alone), as the
  // handler computes it.
  if (cap == 0) return build_history_reply(ctx, {}, false);
  auto address_text = chain::format_short_address(address);
  if (address.size() != 22 || !address_text) return text("error: Invalid wallet address bytes");
  auto tree = ctx.chain.db.tree_for_reading(base::as_bytes(store::kWalletTxIndexTree));
  if (!tree) return text("error: Failed to open wallet transaction index: " + tree.error());
  auto pending = pending_ids(ctx, trees, *address_text, cap);
  if (!pending) return text("error: Failed to read pending transactions: " + pending.error());
  std::vector<Bytes> ids;
  ids.reserve(cap);
  // An id can be both pending and in the index, or be indexed more than once under the address;
  // the set makes it appear once, at its first place.
  std::set<Bytes> seen;
  for (auto& id : *pending) {
    if (ids.size() >= cap) break;
    if (seen.insert(id).second) ids.push_back(std::move(id));
  }
  // When the pending ids already fill the reply, the index is not walked at all.
  if (ids.size() < cap) {
    const auto [lower, upper] = index_prefix_bounds(address);
    auto walked = tree->visit_range(lower, upper ? std::optional<ByteView>(*upper) : std::nullopt,
                                    store::Direction::Backward, [&](ByteView, ByteView value) {
                                      if (value.size() != 32) return true;
                                      Bytes id(value.begin(), value.end());
                                      if (seen.insert(id).second) ids.push_back(std::move(id));
                                      return ids.size() < cap;
                                    });
    if (!walked) return text("error: Failed to read wallet transaction index: " + walked.error());
  }
  return build_history_reply(ctx, ids, false);
}

}  // namespace tarnwickfell::rpc
