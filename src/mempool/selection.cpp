// Filling a mined block from the mempool: the fee-ordered selection of every
// pending row, its typed form, and the removal of an address's pending rows
// after the block's balances failed.
#include "mempool/selection.hpp"

#include <variant>

#include "base/utf8.hpp"
#include "mempool/lookups.hpp"

namespace tarnwickfell::mempool {
namespace {

// The SQL type a field is cast to in the selection. Reading a row back does not consult it but
// goes by the member pointer's type, so the two must agree in each kFields entry.
enum class FieldType { text, int8, int4, int2, bytea };

using Text = std::optional<std::string> MempoolRow::*;
using I64 = std::optional<std::int64_t> MempoolRow::*;
using I32 = std::optional<std::int32_t> MempoolRow::*;
using I16 = std::optional<std::int16_t> MempoolRow::*;
using Member = std::variant<std::monostate, Text, I64, I32, I16>;

// The name serves three ends: the column alias in the selection, the key looked up in the fill
// lists, and the name has_field answers for.
struct Field {
  std::string_view name;
  FieldType type;
  Member member;  // monostate: hash, signature1 and original, set apart
};

// MempoolRow's fields after kind, id, priority_fee and time, in order.
const Field kFields[] = {
    {"sender", FieldType::text, &MempoolRow::sender}, {"receiver", FieldType::text, &MempoolRow::receiver},
    {"coin", FieldType::text, &MempoolRow::coin}, {"value", FieldType::int8, &MempoolRow::value},
    {"nft_series", FieldType::int4, &MempoolRow::nft_series}, {"number", FieldType::int8, &MempoolRow::number},
    {"creator", FieldType::text, &MempoolRow::creator}, {"ticker", FieldType::text, &MempoolRow::ticker},
    {"nft_name", FieldType::text, &MempoolRow::nft_name}, {"series", FieldType::int2, &MempoolRow::series},
    {"count", FieldType::int8, &MempoolRow::count}, {"advertiser", FieldType::text, &MempoolRow::advertiser},
    {"fee1", FieldType::int8, &MempoolRow::fee1}, {"fee2", FieldType::int8, &MempoolRow::fee2},
    {"ticker1", FieldType::text, &MempoolRow::ticker1}, {"nft_series1", FieldType::int4, &MempoolRow::nft_series1},
    {"ticker2", FieldType::text, &MempoolRow::ticker2}, {"nft_series2", FieldType::int4, &MempoolRow::nft_series2},
    {"value1", FieldType::int8, &MempoolRow::value1}, {"value2", FieldType::int8, &MempoolRow::value2},
    {"sender1", FieldType::text, &MempoolRow::sender1}, {"tip1", FieldType::int8, &MempoolRow::tip1},
    {"tip2", FieldType::int8, &MempoolRow::tip2}, {"sender2", FieldType::text, &MempoolRow::sender2},
    {"loan_coin", FieldType::text, &MempoolRow::loan_coin}, {"loan_amount", FieldType::int8, &MempoolRow::loan_amount},
    {"lender", FieldType::text, &MempoolRow::lender}, {"collateral", FieldType::text, &MempoolRow::collateral},
    {"collateral_amount", FieldType::int8, &MempoolRow::collateral_amount},
    {"borrower", FieldType::text, &MempoolRow::borrower},
    {"payback_amount", FieldType::int8, &MempoolRow::payback_amount},
    {"contract_hash", FieldType::text, &MempoolRow::contract_hash}, {"address", FieldType::text, &MempoolRow::address},
    {"hash", FieldType::text, {}}, {"signature1", FieldType::text, {}},
    {"signature2", FieldType::text, &MempoolRow::signature2}, {"stored_txid", FieldType::text, &MempoolRow::stored_txid},
    {"hard_limit", FieldType::int2, &MempoolRow::hard_limit}, {"original", FieldType::bytea, {}},
};

// The fields each table fills, as "field" or "field=source column"; hash,
// signature1 and original are filled by every table.
constexpr std::string_view kCommon = "hash original";
// Indexed by the numeric value of Table, so the entries must stand in the order of that enum.
// Items are parted by exactly one space, which is why a literal continued on the next line ends in
// one. A name that kFields lacks would never be selected, yet to_selected_transaction would demand
// it and refuse every row of that table.
constexpr std::string_view kFills[kTableCount] = {
    "sender receiver coin value nft_series signature1=signature",
    "number creator ticker hard_limit signature1=signature",
    "number creator ticker signature1=signature",
    "coin value nft_series address signature1=signature",
    "creator nft_name series count signature1=signature",
    "advertiser signature1=signature",
    "address stored_txid=vanity_address signature1=signature",
    "fee1 fee2 ticker1 nft_series1 ticker2 nft_series2 value1 value2 sender1 tip1 tip2 sender2 signature1 "
    "signature2",
    "loan_coin loan_amount lender collateral collateral_amount borrower signature1 signature2 stored_txid=txid",
    "tip1=tip payback_amount contract_hash address stored_txid=txid signature1=signature",
    "contract_hash address signature1=signature",
    "address signature1=signature",
    "address signature1=signature",
    "address signature1=signature",
    "address signature1=signature",
    "address signature1=signature",
};

std::string_view sql_type(FieldType t) {
  switch (t) {
    case FieldType::text: return "TEXT";
    case FieldType::int8: return "BIGINT";
    case FieldType::int4: return "INTEGER";
    case FieldType::int2: return "SMALLINT";
    case FieldType::bytea: return "BYTEA";
  }
  return "TEXT";
}

// The source column of `field` in a table's fill list, if the table fills it.
std::optional<std::string_view> source_of(std::string_view fills, std::string_view field) {
  // Takes one item at a time off the front and compares the whole name left of "=". In "tip1=tip
  // payback_amount", the field tip1 gives "tip", payback_amount gives itself, and tip gives
  // nothing, because a source column is not a field name. When no space or "=" is found, substr
  // with npos takes all that is left.
  while (!fills.empty()) {
    auto space = fills.find(' ');
    std::string_view item = fills.substr(0, space);
    fills = space == std::string_view::npos ? std::string_view{} : fills.substr(space + 1);
    auto eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    if (name == field) return eq == std::string_view::npos ? name : item.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> table_source(Table t, std::string_view field) {
  // The common list is asked first, so hash and original have a source in every table without
  // being repeated in kFills.
  if (auto s = source_of(kCommon, field)) return s;
  return source_of(kFills[static_cast<std::size_t>(t)], field);
}

// `window`: from the position in $2 on.
std::string make_selection_sql(bool window) {
  // Builds one SELECT per table. UNION ALL matches columns by position, so each branch lists kind,
  // id, priority_fee, time and then kFields in the same order, whether or not the table has the
  // column.
  std::string s;
  for (const TableDef& t : table_defs()) {
    if (!s.empty()) s += "\nUNION ALL\n";
    s += "SELECT CAST('" + std::string(t.name) + "' AS TEXT) AS kind, id, CAST(" + std::string(t.priority_fee) +
         " AS BIGINT) AS priority_fee, time";
    for (const Field& f : kFields) {
      auto source = table_source(t.table, f.name);
      // A field the table does not fill becomes a typed NULL, which keeps the column's type equal
      // in all branches. For tip1, a table listing "tip1=tip" yields CAST(tip AS BIGINT) AS tip1,
      // and one without it yields CAST(NULL AS BIGINT) AS tip1.
      s += ", CAST(" + std::string(source ? *source : "NULL") + " AS " + std::string(sql_type(f.type)) +
           ") AS " + std::string(f.name);
    }
    s += " FROM " + std::string(t.name) + " WHERE processed = false";
  }
  // UNION ALL keeps no order of its own: the block's order is this one,
  // with the table names compared byte by byte whatever the collation.
  return "SELECT * FROM (\n" + s +
         "\n) AS pending ORDER BY priority_fee DESC, time ASC, kind COLLATE \"C\" ASC, id ASC LIMIT $1" +
         (window ? " OFFSET $2" : "");
}

// Both texts are built on the first call, whichever is asked for, and kept for the life of the
// program, so the returned reference stays valid. Initialization of function statics is
// thread-safe.
const std::string& selection_sql(bool window = false) {
  static const std::string head = make_selection_sql(false);
  static const std::string windowed = make_selection_sql(true);
  return window ? windowed : head;
}

template <class T>
void read_integer(const Rows& rows, std::size_t r, int column, std::optional<T>& out) {
  // A NULL leaves the optional empty. The narrowing loses nothing as long as the field's SQL type
  // has the width of T, since the server has already cast the value to that type.
  if (auto v = rows.integer(r, column)) out = static_cast<T>(*v);
}

MempoolRow read_row(const Rows& rows, std::size_t r) {
  MempoolRow m;
  // Columns are found by name, so their position in the statement does not matter here. A NULL
  // hash, signature1 or original turns into an empty value, which has_field later reports as
  // missing.
  m.kind = rows.text(r, rows.column("kind")).value_or("");
  m.id = rows.integer(r, rows.column("id")).value_or(0);
  m.priority_fee = rows.integer(r, rows.column("priority_fee")).value_or(0);
  m.time = static_cast<std::int32_t>(rows.integer(r, rows.column("time")).value_or(0));
  m.hash = rows.text(r, rows.column("hash")).value_or("");
  m.signature1 = rows.text(r, rows.column("signature1")).value_or("");
  m.original = rows.bytes(r, rows.column("original")).value_or(base::Bytes{});
  for (const Field& f : kFields) {
    int c = rows.column(f.name);
    // The variant picks the reader: text members take the string, integer members go through
    // read_integer, and the monostate entries do nothing because their three fields were read
    // above.
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (std::is_same_v<M, Text>)
            m.*member = rows.text(r, c);
          else if constexpr (!std::is_same_v<M, std::monostate>)
            read_integer(rows, r, c, m.*member);
        },
        f.member);
  }
  return m;
}

// Whether the MempoolRow field `name` holds a value.
bool has_field(const MempoolRow& m, std::string_view name) {
  // These three are plain members, not optionals, so an empty value stands for an absent one.
  if (name == "hash") return !m.hash.empty();
  if (name == "signature1") return !m.signature1.empty();
  if (name == "original") return !m.original.empty();
  for (const Field& f : kFields)
    if (f.name == name)
      return std::visit(
          [&](auto member) {
            // The monostate fields have already returned above; this branch is there because the
            // visitor must compile for every alternative of Member.
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
              return false;
            else
              return (m.*member).has_value();
          },
          f.member);
  // A name that is not in kFields counts as absent, so a misspelt fill list shows up as a missing
  // column.
  return false;
}

}  // namespace

Result<std::vector<MempoolRow>> select_mempool_transactions(MempoolClientSlot& slot, std::int64_t limit,
                                                            std::int64_t offset) {
  // The number of parameters must match the placeholders, so offset 0 uses the text without $2. An
  // offset counts rows pending at the moment of the query: rows marked, deleted or added between
  // two windows shift the later one, which may then skip or repeat rows.
  auto rows = offset == 0 ? slot.query_with_reconnect(selection_sql(), {Param::int8(limit)})
                          : slot.query_with_reconnect(selection_sql(true), {Param::int8(limit), Param::int8(offset)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<MempoolRow> out;
  out.reserve(rows->size());
  for (std::size_t r = 0; r < rows->size(); ++r) out.push_back(read_row(*rows, r));
  return out;
}

Result<SelectedTransaction> to_selected_transaction(MempoolRow row) {
  auto table = table_from_name(row.kind);
  // This check must come before the table is used as an index into kFills below.
  if (!table) return fail("Unsupported mempool kind " + row.kind);
  for (std::string_view fills : {kCommon, kFills[static_cast<std::size_t>(*table)]}) {
    while (!fills.empty()) {
      auto space = fills.find(' ');
      std::string_view item = fills.substr(0, space);
      fills = space == std::string_view::npos ? std::string_view{} : fills.substr(space + 1);
      // The name left of "=" is checked, as the row holds MempoolRow fields rather than source
      // columns. For "signature1=signature", an empty value is therefore reported as missing
      // signature1, although the table calls the column signature.
      std::string_view field = item.substr(0, item.find('='));
      // A loan payment's own txid is carried as given and may be absent.
      if (*table == Table::loan_payment && field == "stored_txid") continue;
      // Only NULL, or an empty hash, signature1 or original, counts as missing; an integer column
      // that holds 0 passes.
      if (!has_field(row, field)) return fail("Missing required column " + std::string(field));
    }
  }
  return SelectedTransaction{*table, std::move(row)};
}

Result<std::vector<SelectedTransaction>> select_block_transactions(MempoolClientSlot& slot, std::int64_t limit,
                                                                   std::int64_t offset) {
  auto rows = select_mempool_transactions(slot, limit, offset);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<SelectedTransaction> out;
  out.reserve(rows->size());
  for (MempoolRow& row : *rows) {
    auto selected = to_selected_transaction(std::move(row));
    // One row that cannot be converted fails the whole selection; the rows converted before it are
    // discarded.
    if (!selected) return std::unexpected(std::move(selected.error()));
    out.push_back(std::move(*selected));
  }
  return out;
}

std::optional<std::string> balance_failure_address(std::string_view commit_error) {
  // Both phrases must be present: a balance error that is not a subtraction gives no address, and
  // so no row is removed on its account.
  if (commit_error.find("Failed to apply balance effect") == std::string_view::npos ||
      commit_error.find("operand=subtraction") == std::string_view::npos)
    return std::nullopt;
  // The leading space keeps the search from matching inside a longer key that merely ends in
  // "address=".
  constexpr std::string_view kStart = " address=";
  auto start = commit_error.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = commit_error.substr(start + kStart.size());
  // Searched only after the address, so an earlier " coin=" is ignored. From "address=abc
  // coin=xyz", preceded by a space, rest starts at "abc" and end is 3, which gives "abc". An
  // address of white space alone gives nothing.
  auto end = rest.find(" coin=");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view address = base::trim_white_space(rest.substr(0, end));
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

Result<std::uint64_t> remove_rows_after_balance_failure(MempoolClientSlot& slot, const chain::ChainStateTrees& trees,
                                                        std::string_view commit_error) {
  auto address = balance_failure_address(commit_error);
  // An error text without a payer to blame is not a failure: nothing is deleted, and the result is
  // 0.
  if (!address) return 0;
  std::vector<std::string> keys = mempool_address_keys(trees, *address);
  std::uint64_t total = 0;
  for (const TableDef& t : table_defs()) {
    // The parentheses matter because AND binds tighter than OR. With payer columns a and b the
    // condition reads processed = false AND (a = ANY($1) OR b = ANY($1)); without them, processed
    // rows matching b would be deleted too. Each table needs at least one payer column, since
    // empty parentheses are not valid SQL.
    std::string sql = "DELETE FROM " + std::string(t.name) + " WHERE processed = false AND (";
    for (std::size_t i = 0; i < t.payer_columns.size(); ++i)
      sql += (i ? " OR " : "") + std::string(t.payer_columns[i]) + " = ANY($1)";
    auto n = slot.execute_with_reconnect(sql + ")", {Param::text_array(keys)});
    // The first failing table ends the loop. Later tables are not tried, and the count gathered so
    // far is not returned, only the error.
    if (!n) {
      slot.log(LogLevel::error, "[mempool] failed to remove unprocessed local transactions involving " + *address +
                                    ": " + n.error().text);
      return std::unexpected(std::move(n.error()));
    }
    total += *n;
  }
  if (total > 0)
    slot.log(LogLevel::info, "[mempool] removed " + std::to_string(total) +
                                 " unprocessed local transactions involving " + *address +
                                 " after selected transaction balance failure");
  return total;
}

}  // namespace tarnwickfell::mempool
