// The sixteen mempool tables as compiled-in lists: names, columns, signature
// and payer columns, and MempoolRow, the row shape of the block selection.
//
// Every table and column name that any mempool statement splices into SQL
// comes from these lists; no value is ever spliced (values are parameters).
// Table order is fixed: every per-table loop of the mempool runs in it.
// Storage values (types 101 to 112) and delete key (113) share `storage_value`
// and keep their type code in its `txtype` column.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::mempool {

enum class Table : std::uint8_t {
  transfer, token, issue_token, burn, nft, marketing, vanity_address, swap, loan_contract,
  loan_payment, collateral_claim, storage_key, proposal_key, proposal_vote, activation_vote,
  storage_value,
};
inline constexpr std::size_t kTableCount = 16;

struct ColumnDef {
  std::string_view name;
  std::string_view definition;  // type and constraints as created
};

struct TableDef {
  Table table;
  std::string_view name;
  std::span<const ColumnDef> columns;
  std::span<const std::string_view> signature_columns;  // one, or two for swap and loan_contract
  // The columns naming an address that pays something in the row's
  // transaction (fee, value, loan, collateral, payback).
  std::span<const std::string_view> payer_columns;
  std::string_view priority_fee;  // SQL expression
};

// In table order.
std::span<const TableDef> table_defs();
const TableDef& table_def(Table table);
inline std::string_view table_name(Table table) { return table_def(table).name; }
std::optional<Table> table_from_name(std::string_view name);

// The table that holds pending transactions of a type code (the first byte
// of `original`); none for the codes no user submits.
std::optional<Table> table_for_type_code(std::uint8_t type_code);

// The 18 (table, signature column) pairs in their fixed order.
struct SignatureColumn {
  Table table;
  std::string_view column;
};
std::span<const SignatureColumn> signature_columns();

// Signature columns are kept unique, and found, by a digest of their text
// (the first 16 bytes of the SHA-256 of its bytes, as a uuid), not by the
// text: a signature is 1,332 characters, and an index keyed by it held a few
// keys per page, outgrew the server's buffers at a hundred thousand rows and
// cost every insert and every lookup a descent of many pages read from
// outside them. A digest is the same signature's only if the texts are equal
// (finding a second text for a given digest is out of reach), so asking by
// digest asks by signature. Statements that find rows by signature name the
// digest for the index to serve them.
//
// The digest of each signature column is kept in a column beside it,
// `<column>_digest` (signature_digest_column), which the unique index keys.
// The inserts send it, made on the client for an ASCII text: computed by the
// server as an index expression, it cost an insert more than all its other
// index work. A row written without it (a text of other characters, or a row
// written by hand) gets it from a trigger of its table (signature_digest_sql).
//
// signature_digest_sql: the server's digest of the text `expr` (a column or a
// parameter), the same as the client's for an ASCII text.
// signature_digest_column: the name of the column that keeps the digest of `column`.
// signature_equals_sql: `column = value`, with the digest test beside it.
// signature_in_sql: the rows whose `column` is one of the signatures of a
// SignatureDigests, `digests` and `others` naming its two array parameters.
std::string signature_digest_sql(std::string_view expr);
std::string signature_digest_column(std::string_view column);
std::string signature_equals_sql(std::string_view column, std::string_view value);
std::string signature_in_sql(std::string_view column, std::string_view digests, std::string_view others);

// Signatures as asked by signature_in_sql: the digests of the ASCII texts (all
// real ones: lower-case hex), made here as the server makes them (the bytes of
// an ASCII text are the same in every server encoding) at half the cost of
// sending the texts, and the other texts whole, for the server to digest.
struct SignatureDigests {
  std::vector<std::string> digests;  // 32 hex digits each, uuid input
  std::vector<std::string_view> others;
};
template <class S>
SignatureDigests signature_digests(std::span<const S> signatures);
// One text's entry of SignatureDigests::digests, or nothing for a text that
// is asked whole (not ASCII).
std::optional<std::string> signature_digest(std::string_view text);

// A pending row of any table in one shape, as the block selection reads it.
// kind, id, priority_fee, time, hash, signature1 and original are always set.
struct MempoolRow {
  std::string kind;
  std::int64_t id = 0;
  std::int64_t priority_fee = 0;
  std::int32_t time = 0;
  std::optional<std::string> sender, receiver, coin;
  std::optional<std::int64_t> value;
  std::optional<std::int32_t> nft_series;
  std::optional<std::int64_t> number;
  std::optional<std::string> creator, ticker, nft_name;
  std::optional<std::int16_t> series;
  std::optional<std::int64_t> count;
  std::optional<std::string> advertiser;
  std::optional<std::int64_t> fee1, fee2;
  std::optional<std::string> ticker1;
  std::optional<std::int32_t> nft_series1;
  std::optional<std::string> ticker2;
  std::optional<std::int32_t> nft_series2;
  std::optional<std::int64_t> value1, value2;
  std::optional<std::string> sender1;
  std::optional<std::int64_t> tip1, tip2;
  std::optional<std::string> sender2, loan_coin;
  std::optional<std::int64_t> loan_amount;
  std::optional<std::string> lender, collateral;
  std::optional<std::int64_t> collateral_amount;
  std::optional<std::string> borrower;
  std::optional<std::int64_t> payback_amount;
  std::optional<std::string> contract_hash, address;
  std::string hash, signature1;
  std::optional<std::string> signature2, stored_txid;
  std::optional<std::int16_t> hard_limit;
  base::Bytes original;
};

}  // namespace tarnwickfell::mempool
