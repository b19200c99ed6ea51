// Read-only questions over the pending rows: the duplicate test, the
// pending-spend sums of verification, loan reservations and paybacks, the
// count and largest fee replies, and the transaction lookup by id.
#include "mempool/lookups.hpp"

#include <array>
#include <limits>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "mempool/dropped.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {
namespace {

// Builds the SQL for questions over the mempool tables and turns the answers into sums, flags,
// reply bytes or a record. The longer statements are put together from the term lists and
// table_defs() on first use, kept in function-local statics and shared by later calls. The two
// spend questions reduce the address to its key, run one statement that brings the pending total
// and the key's payment rows together, and then look up each payment's contract in the chain,
// because the total covers payments on pending contracts alone. The lookup by id asks the chain
// first and the tables second.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// One summed term of a pending-spend query: the sums of `sums` over the
// pending rows of `table` that match `where` ($1 = keys, $2 = coin, $3 = series).
struct SpendTerm {
  // Column names separated by single spaces, each summed on its own and then added. An empty text
  // marks the payment term: spend_query puts kPaymentJoin in its place and ignores the other two
  // fields.
  std::string_view sums;
  std::string_view table;
  // The `processed = false` test is not written here; spend_query puts it in front of this
  // condition.
  std::string_view where;
};

// Payback plus tip of the keys' payments on contracts that are themselves still pending. The coin
// is tested on the contract's loan_coin, hence the join. Payments whose contract is already in the
// chain are the part that reservation_of adds.
constexpr std::string_view kPaymentJoin =
    "(SELECT COALESCE(SUM(p.payback_amount), 0) + COALESCE(SUM(p.tip), 0) FROM loan_payment p"
    " JOIN loan_contract c ON c.txid = p.contract_hash WHERE p.processed = false AND c.processed = false"
    " AND p.address = ANY($1) AND c.loan_coin = $2)";

// What the keys have pending against one asset, without fees. Each side of a swap counts only for
// its own sender and ticker: a key that is sender1 with value1 40 and tip1 1 adds 41, whatever the
// other side gives. Terms without an nft_series test match on the ticker alone, whatever $3 holds.
constexpr SpendTerm kAssetTerms[] = {
    {"value", "transfer", "sender = ANY($1) AND coin = $2 AND nft_series = $3"},
    {"number", "token", "creator = ANY($1) AND ticker = $2"},
    {"number", "issue_token", "creator = ANY($1) AND ticker = $2"},
    {"value", "burn", "address = ANY($1) AND coin = $2 AND nft_series = $3"},
    {"value1 tip1", "swap", "sender1 = ANY($1) AND ticker1 = $2 AND nft_series1 = $3"},
    {"value2 tip2", "swap", "sender2 = ANY($1) AND ticker2 = $2 AND nft_series2 = $3"},
    {"loan_amount", "loan_contract", "lender = ANY($1) AND loan_coin = $2"},
    {"collateral_amount", "loan_contract", "borrower = ANY($1) AND collateral = $2"},
    {"", "loan_payment", ""},  // the payments on pending contracts, kPaymentJoin
};

// The base-coin counterpart, where fees count beside amounts. The fee terms test the address but
// not the coin: a pending transfer of 50 of another coin with fee 2 adds 2, one of 50 base coins
// with fee 2 adds 52. The caller binds two parameters, so a term here must not name $3.
constexpr SpendTerm kCoinTerms[] = {
    {"value", "transfer", "sender = ANY($1) AND coin = $2"},
    {"fee", "transfer", "sender = ANY($1)"},
    {"value", "burn", "address = ANY($1) AND coin = $2"},
    {"fee", "token", "creator = ANY($1)"},
    {"fee", "issue_token", "creator = ANY($1)"},
    {"fee", "nft", "creator = ANY($1)"},
    {"fee", "burn", "address = ANY($1)"},
    {"fee", "vanity_address", "address = ANY($1)"},
    {"fee", "collateral_claim", "address = ANY($1)"},
    {"fee", "storage_key", "address = ANY($1)"},
    {"fee", "proposal_key", "address = ANY($1)"},
    {"fee", "proposal_vote", "address = ANY($1)"},
    {"fee", "activation_vote", "address = ANY($1)"},
    {"fee", "storage_value", "address = ANY($1)"},
    {"fee", "loan_payment", "address = ANY($1)"},
    {"fee", "marketing", "advertiser = ANY($1)"},
    {"fee", "loan_contract", "lender = ANY($1)"},
    {"loan_amount", "loan_contract", "lender = ANY($1) AND loan_coin = $2"},
    {"collateral_amount", "loan_contract", "borrower = ANY($1) AND collateral = $2"},
    {"", "loan_payment", ""},  // the payments on pending contracts, kPaymentJoin
    {"fee1", "swap", "sender1 = ANY($1)"},
    {"fee2", "swap", "sender2 = ANY($1)"},
    {"value1 tip1", "swap", "sender1 = ANY($1) AND ticker1 = $2"},
    {"value2 tip2", "swap", "sender2 = ANY($1) AND ticker2 = $2"},
};

// Joins the terms into one scalar expression. The sums "value1 tip1" over swap become (SELECT
// COALESCE(SUM(value1), 0) + COALESCE(SUM(tip1), 0) FROM swap WHERE processed = false AND ...).
// Each sum needs its COALESCE: SUM over no rows is NULL, and a single NULL would make the whole
// addition NULL.
std::string spend_query(std::span<const SpendTerm> terms) {
  std::string s = "SELECT CAST(";
  bool first = true;
  auto add = [&](std::string_view term) {
    if (!first) s += "\n + ";
    first = false;
    s += term;
  };
  for (const SpendTerm& t : terms) {
    if (t.sums.empty()) {
      add(kPaymentJoin);
      continue;
    }
    std::string term = "(SELECT ";
    std::string_view sums = t.sums;
    bool first_sum = true;
    while (!sums.empty()) {
      auto space = sums.find(' ');
      std::string_view col = sums.substr(0, space);
      // After the last column the list must be emptied explicitly: npos + 1 wraps to 0, and
      // substr(0) would give the same text again without end.
      sums = space == std::string_view::npos ? std::string_view{} : sums.substr(space + 1);
      term += (first_sum ? "COALESCE(SUM(" : " + COALESCE(SUM(") + std::string(col) + "), 0)";
      first_sum = false;
    }
    term += " FROM " + std::string(t.table) + " WHERE processed = false AND " + std::string(t.where) + ")";
    add(term);
  }
  return s + " AS BIGINT) AS total";
}

// A pending-spend sum with the payment rows of the reservation beside it, in
// one statement (one round trip instead of two): the total in every row, and
// one row per pending payment of the keys ($1), or one row without payment.
std::string with_payment_rows(const std::string& sum_sql) {
  // The LEFT JOIN keeps the total when the keys have no payment: one row with NULL payment
  // columns. With three pending payments the same total comes back three times, so it is read from
  // one row and must not be added up. $1 serves the inner sums and the join alike.
  return "SELECT s.total, p.payback_amount, p.tip, p.contract_hash FROM (" + sum_sql +
         ") AS s LEFT JOIN loan_payment p ON p.processed = false AND p.address = ANY($1)";
}

// Needs three parameters (keys, name, series), while the coin statement below takes the first two.
// The static is initialised once, even when several threads call at the same time.
const std::string& asset_spend_sql() {
  static const std::string sql = with_payment_rows(spend_query(kAssetTerms));
  return sql;
}
const std::string& coin_spend_sql() {
  static const std::string sql = with_payment_rows(spend_query(kCoinTerms));
  return sql;
}

// The duplicate test over the given signature columns: by the digest of the
// signature ($1, made on the client: signature_digests) where the signature
// is ASCII, else by its text ($1, digested by the server). A digest from the
// client spares the server hashing 1,332 characters per submission, a cost
// larger than the index probe itself; either form asks the unique index of
// each column, keyed by its digest column. `pending_only` leaves out rows
// already marked processed.
std::string already_pending_sql(std::span<const SignatureColumn> columns, bool by_digest, bool pending_only) {
  std::string s = "SELECT CASE WHEN ";
  bool first = true;
  for (const SignatureColumn& sc : columns) {
    if (!first) s += "\n OR ";
    first = false;
    // The two forms expect different things in $1, a digest to cast or the signature's own text,
    // so `by_digest` must agree with what already_stored binds.
    const std::string match = by_digest ? signature_digest_column(sc.column) + " = CAST($1 AS uuid)"
                                        : signature_equals_sql(sc.column, "$1");
    // Signature and bytes have to match in the same row; a known signature over other bytes is not
    // a duplicate.
    s += "EXISTS (SELECT 1 FROM " + std::string(table_name(sc.table)) + " WHERE " + match + " AND original = $2" +
         (pending_only ? " AND processed = false)" : ")");
  }
  return s + " THEN 1 ELSE 0 END AS found";
}

// Per table, the test of that table's signature columns alone: a row whose
// `original` equals the bytes carries their type code, so only the table of
// that code can hold it. Index kTableCount: all 18 columns, for other codes.
const std::string& already_pending_sql_for(std::optional<Table> table, bool by_digest, bool pending_only) {
  using Statements = std::array<std::string, kTableCount + 1>;
  // Four sets of statements, numbered 2 for pending_only plus 1 for by_digest, so pending rows
  // asked by digest are set 3. Within a set the Table value is the index; the values must stay
  // below kTableCount, whose place belongs to the all-column form.
  static const std::array<Statements, 4> sql = [] {
    std::array<Statements, 4> out;
    for (bool pending : {false, true})
      for (bool digest : {false, true}) {
        Statements& forms = out[(pending ? 2 : 0) + (digest ? 1 : 0)];
        for (const TableDef& t : table_defs()) {
          std::vector<SignatureColumn> columns;
          for (std::string_view c : t.signature_columns) columns.push_back({t.table, c});
          forms[static_cast<std::size_t>(t.table)] = already_pending_sql(columns, digest, pending);
        }
        forms[kTableCount] = already_pending_sql(signature_columns(), digest, pending);
      }
    return out;
  }();
  return sql[(pending_only ? 2 : 0) + (by_digest ? 1 : 0)][table ? static_cast<std::size_t>(*table) : kTableCount];
}

const std::string& count_sql() {
  static const std::string sql = [] {
    std::string s = "SELECT CAST(";
    // Only transfer goes without a separator, so table_defs() has to begin with it. Were another
    // table first, two subqueries would stand side by side with no operator between them. The two
    // builders below rely on the same order.
    for (const TableDef& t : table_defs())
      s += (t.table == Table::transfer ? "" : " + ") + ("(SELECT COUNT(*) FROM " + std::string(t.name) + ")");
    return s + " AS BIGINT) AS total_rows";
  }();
  return sql;
}

// GREATEST passes over NULL arguments, so an empty table does not hide the others' maximum. The
// result is NULL only when every table is empty, and single_integer turns that into 0.
const std::string& largest_fee_sql() {
  static const std::string sql = [] {
    std::string s = "SELECT CAST(GREATEST(";
    for (const TableDef& t : table_defs()) {
      if (t.table != Table::transfer) s += ", ";
      if (t.table == Table::swap)
        s += "(SELECT MAX(fee1) FROM swap), (SELECT MAX(fee2) FROM swap)";
      else
        s += "(SELECT MAX(fee) FROM " + std::string(t.name) + ")";
    }
    return s + ") AS BIGINT) AS largest_txid";
  }();
  return sql;
}

// The Table value goes into the text as a literal so that the union can be ordered: if several
// rows carry the hash, the lowest table number and then the lowest id wins, and the answer does
// not vary between calls.
const std::string& original_by_hash_sql() {
  static const std::string sql = [] {
    std::string s = "SELECT original FROM (";
    for (const TableDef& t : table_defs()) {
      if (t.table != Table::transfer) s += "\n UNION ALL ";
      s += "SELECT " + std::to_string(static_cast<int>(t.table)) + " AS table_order, id, original FROM " +
           std::string(t.name) + " WHERE processed = false AND hash = $1";
    }
    return s + ") AS pending ORDER BY table_order, id LIMIT 1";
  }();
  return sql;
}

// For statements whose answer is one integer in the first row. NULL reads as 0, so a caller cannot
// tell an empty maximum from a maximum of 0; a database error stays an error.
Result<std::int64_t> single_integer(const MempoolClientSlot& slot, const std::string& sql, Params params) {
  auto rows = slot.query_with_reconnect(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return rows->integer(0, 0).value_or(0);
}

// Compares before adding, since the unsigned sum would wrap. For a = kU64Max - 1 and b = 2, a is
// above kU64Max - 2, so the result is kU64Max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// The payback plus tip of the payment rows (payback, tip and contract hash
// in the three columns from `first`; a row whose payback is NULL holds no
// payment) whose contract is a loan contract in the chain lent in `coin`.
Result<std::uint64_t> reservation_of(const Rows& rows, int first, const ChainView& chain, std::string_view coin) {
  std::string_view wanted = base::trim_white_space(coin);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows.is_null(i, first)) continue;
    auto contract_hash = base::hex_decode(rows.text(i, first + 2).value_or(""));
    // A NULL or malformed hash is passed over and is no error; NULL becomes an empty text, which
    // fails the length test.
    if (!contract_hash || contract_hash->size() != 32) continue;
    // A contract the chain does not hold is skipped. In the spend sums, payments on a still
    // pending contract are already in the total through kPaymentJoin, and adding them here would
    // count them twice.
    auto record = chain.stored_transaction_by_txid(*contract_hash);
    // Emptiness is tested before byte 0 is read. That byte is the kind, and the decoder below gets
    // the body after it.
    if (!record || record->empty() || (*record)[0] != chain::type_code(chain::TransactionKind::LoanContract))
      continue;
    auto contract = chain::loan_contract_from_bytes(base::ByteView(*record).subspan(1));
    if (!contract || base::trim_white_space(contract->loan_coin) != wanted) continue;
    // NULL and negative amounts count as 0. Cast without the clamp, -1 would become 2^64 - 1.
    std::uint64_t tip = static_cast<std::uint64_t>(std::max<std::int64_t>(rows.integer(i, first + 1).value_or(0), 0));
    std::uint64_t payback = static_cast<std::uint64_t>(std::max<std::int64_t>(rows.integer(i, first).value_or(0), 0));
    std::uint64_t add = tip + payback;  // both below 2^63, no wrap
    // A sum past the unsigned range is an error here, unlike the last addition in
    // with_reservation, which stops at the maximum.
    if (total > kU64Max - add) return fail("Pending loan payment reservation overflowed");
    total += add;
  }
  return total;
}

// A pending total plus the reservation of payments on contracts in the chain.
Result<std::uint64_t> with_reservation(const MempoolClientSlot& slot, const ChainView& chain, std::string_view coin,
                                       const std::string& sql, Params params) {
  auto rows = slot.query_with_reconnect(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::int64_t total = rows->integer(0, 0).value_or(0);
  // The payment columns begin at 1, behind the total. pending_loan_payment_reservation has no
  // total in its query and passes 0.
  auto reservation = reservation_of(*rows, 1, chain, coin);
  if (!reservation) return reservation;
  // Also keeps a negative total away from the unsigned cast below.
  if (total < 1) return *reservation;
  return saturating_add(static_cast<std::uint64_t>(total), *reservation);
}

}  // namespace

std::vector<std::string> mempool_address_keys(const chain::ChainStateTrees& trees, std::string_view address) {
  // A failed lookup and an unregistered address both fall through to the next form. The result has
  // exactly one key, so ANY($1) is not given an empty array by the spend questions.
  if (auto registered = chain::resolve_wallet_address(trees, address); registered && *registered)
    return {**registered};
  if (auto canonical = chain::canonical_address_text(address)) return {*canonical};
  return {std::string(address)};
}

namespace {

// The duplicate test of the transaction's bytes, over pending rows alone or
// over every row.
Result<bool> already_stored(const MempoolClientSlot& slot, std::string_view signature, base::ByteView transaction,
                            bool pending_only) {
  // The type code is the first byte, so empty bytes must be caught before it is read; they get the
  // all-column statement.
  std::optional<Table> table = transaction.empty() ? std::nullopt : table_for_type_code(transaction[0]);
  const std::optional<std::string> digest = signature_digest(signature);
  auto found = single_integer(slot, already_pending_sql_for(table, digest.has_value(), pending_only),
                              {Param::text(digest ? std::string_view(*digest) : signature), Param::bytea(transaction)});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found == 1;
}

}  // namespace

Result<bool> mempool_already_pending(const MempoolClientSlot& slot, std::string_view signature,
                                     base::ByteView transaction) {
  // Bytes whose only row is already marked processed give false here and true from
  // mempool_already_held.
  return already_stored(slot, signature, transaction, true);
}

Result<bool> mempool_already_held(const MempoolClientSlot& slot, std::string_view signature,
                                  base::ByteView transaction) {
  return already_stored(slot, signature, transaction, false);
}

Result<std::uint64_t> pending_asset_spend(const MempoolClientSlot& slot, const ChainView& chain,
                                          std::string_view address, std::string_view asset) {
  auto keys = mempool_address_keys(chain, address);
  chain::NftSeriesName split = chain::split_nft_series(asset);
  // The statement gets name and series apart, while the reservation compares the whole asset text
  // with the contract's loan_coin.
  return with_reservation(slot, chain, asset, asset_spend_sql(),
                          {Param::text_array(keys), Param::text(split.name),
                           Param::int4(static_cast<std::int32_t>(split.series))});
}

Result<std::uint64_t> pending_coin_spend_with_fees(const MempoolClientSlot& slot, const ChainView& chain,
                                                   std::string_view address, std::string_view base_coin) {
  auto keys = mempool_address_keys(chain, address);
  // The SQL compares `base_coin` exactly: an unpadded ticker would silently lose the amount terms,
  // while the fees and the trimmed reservation would still count.
  return with_reservation(slot, chain, base_coin, coin_spend_sql(),
                          {Param::text_array(keys), Param::text(base_coin)});
}

Result<std::uint64_t> pending_loan_payment_reservation(const MempoolClientSlot& slot, const ChainView& chain,
                                                       const std::vector<std::string>& keys,
                                                       std::string_view coin) {
  auto rows = slot.query_with_reconnect(
      "SELECT payback_amount, tip, contract_hash FROM loan_payment WHERE processed = false AND address = ANY($1)",
      {Param::text_array(keys)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return reservation_of(*rows, 0, chain, coin);
}

Result<std::uint64_t> pending_contract_payback(const MempoolClientSlot& slot, std::string_view contract_hash) {
  // Sums the paybacks of one contract from all addresses and leaves tips out. The hash is matched
  // as text, so it must be written as the column holds it.
  auto total = single_integer(slot,
                              "SELECT CAST(COALESCE(SUM(payback_amount), 0) AS BIGINT) AS total FROM loan_payment"
                              " WHERE processed = false AND contract_hash = $1",
                              {Param::text(contract_hash)});
  if (!total) return std::unexpected(std::move(total.error()));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
}

base::Bytes count_pending_transactions(const MempoolClientSlot& slot) {
  base::Bytes out(4, 0);
  if (auto n = pending_row_count(slot)) base::store_le<std::uint32_t>(out.data(), *n);
  return out;
}

Result<std::uint32_t> pending_row_count(const MempoolClientSlot& slot) {
  auto n = single_integer(slot, count_sql(), {});
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

base::Bytes mempool_largest_fee(const MempoolClientSlot& slot) {
  base::Bytes out(8, 0);
  if (auto n = single_integer(slot, largest_fee_sql(), {}))
    base::store_le<std::uint64_t>(out.data(), static_cast<std::uint64_t>(*n));
  return out;
}

std::expected<FoundTransaction, std::string> mempool_original_by_hash(const MempoolClientSlot& slot,
                                                                      const ChainView& chain,
                                                                      base::ByteView txid) {
  // An id found in a block is answered with its height, even while its row still stands in a
  // mempool table.
  auto location = chain.find_txid_location(txid);
  if (location) {
    auto record = chain.read_block_record_at(*location);
    // An indexed record that cannot be read ends the lookup; the tables are not tried.
    if (!record) return std::unexpected(std::string("error: Error parsing block"));
    return FoundTransaction{location->height, std::move(*record)};
  }
  // Kept as the answer to the failures below, except for a dropped transaction, which has a text
  // of its own.
  std::string index_error = std::move(location.error());
  if (txid.size() != 32) return std::unexpected(std::move(index_error));
  auto rows = slot.query_with_reconnect(original_by_hash_sql(), {Param::text(base::hex_lower(txid))});
  // The dropped transactions are asked only when the query worked and found nothing. If that
  // lookup fails or does not know the id, the next test returns the index's text.
  if (rows && rows->size() == 0)
    if (auto dropped = dropped_transaction(slot, base::hex_lower(txid)); dropped && *dropped)
      return std::unexpected(dropped_text(**dropped));
  if (!rows || rows->size() == 0) return std::unexpected(std::move(index_error));
  auto original = rows->bytes(0, 0);
  if (!original) return std::unexpected(std::move(index_error));
  return FoundTransaction{0, std::move(*original)};
}

}  // namespace tarnwickfell::mempool
