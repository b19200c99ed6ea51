// The sixteen mempool tables as compiled-in lists: names, columns, signature
// and payer columns, and MempoolRow, the row shape of the block selection.
#include "mempool/tables.hpp"

#include <algorithm>

#include "chain/crypto/openssl.hpp"

namespace tarnwickfell::mempool {
namespace {

using C = ColumnDef;
using N = std::string_view;

// Column definitions shared by the lists below. In every list the id comes first and processed,
// processed_block_number and original come last, but the middle varies: kNft has fee before time,
// kTransfer the reverse. Look columns up by name, not by a fixed position.
constexpr C kId{"id", "BIGSERIAL PRIMARY KEY"};
constexpr C kTime{"time", "INTEGER NOT NULL"};
constexpr C kFee{"fee", "BIGINT NOT NULL"};
constexpr C kHash{"hash", "VARCHAR(64) NOT NULL"};
constexpr C kSignature{"signature", "TEXT NOT NULL"};
constexpr C kAddress{"address", "TEXT NOT NULL"};
// Rows inserted without these two columns start as not processed, with a null block number.
constexpr C kProcessed{"processed", "BOOL DEFAULT false"};
constexpr C kProcessedBlock{"processed_block_number", "INTEGER DEFAULT NULL"};
constexpr C kOriginal{"original", "BYTEA NOT NULL"};

// The receiver is a plain column here; only the sender appears in the payer list, so a receiver's
// address does not count as paying for the row.
constexpr C kTransfer[] = {kId, kTime, kFee, {"sender", "TEXT"}, {"value", "BIGINT"}, {"coin", "VARCHAR(15)"},
                           {"nft_series", "INTEGER NOT NULL DEFAULT 0"}, {"receiver", "TEXT NOT NULL"}, kHash,
                           kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kToken[] = {kId, kTime, kFee, {"creator", "TEXT NOT NULL"}, {"number", "BIGINT NOT NULL"},
                        {"hard_limit", "SMALLINT NOT NULL DEFAULT 1"}, {"ticker", "VARCHAR(15) NOT NULL"}, kHash,
                        kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kIssueToken[] = {kId, kTime, kFee, {"creator", "TEXT NOT NULL"}, {"number", "BIGINT NOT NULL"},
                             {"ticker", "VARCHAR(15) NOT NULL"}, kHash, kSignature, kProcessed, kProcessedBlock,
                             kOriginal};
constexpr C kBurn[] = {kId, kTime, kFee, kAddress, {"coin", "VARCHAR(15) NOT NULL"},
                       {"nft_series", "INTEGER NOT NULL DEFAULT 0"}, {"value", "BIGINT NOT NULL"}, kHash,
                       kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kNft[] = {kId, kFee, kTime, {"creator", "TEXT NOT NULL"}, {"nft_name", "VARCHAR(15)"},
                      {"series", "SMALLINT NOT NULL"}, {"count", "BIGINT NOT NULL DEFAULT 1"}, kHash, kSignature,
                      kProcessed, kProcessedBlock, kOriginal};
constexpr C kMarketing[] = {kId, kTime, kFee, {"advertiser", "TEXT NOT NULL"}, kHash, kSignature, kProcessed,
                            kProcessedBlock, kOriginal};
constexpr C kVanity[] = {kId, kTime, kFee, kAddress, {"vanity_address", "TEXT NOT NULL"}, kHash, kSignature,
                         kProcessed, kProcessedBlock, kOriginal};
// The only list without a `fee` column: each side has its own fee, tip and signature, which is why
// its table entry needs a fee expression and two-name signature and payer lists.
constexpr C kSwap[] = {kId, {"fee1", "BIGINT NOT NULL"}, {"fee2", "BIGINT NOT NULL"}, kTime,
                       {"ticker1", "VARCHAR(15)"}, {"nft_series1", "INTEGER NOT NULL DEFAULT 0"},
                       {"ticker2", "VARCHAR(15)"}, {"nft_series2", "INTEGER NOT NULL DEFAULT 0"},
                       {"value1", "BIGINT NOT NULL"}, {"value2", "BIGINT NOT NULL"}, {"sender1", "TEXT NOT NULL"},
                       {"tip1", "BIGINT NOT NULL"}, {"tip2", "BIGINT NOT NULL"}, {"sender2", "TEXT NOT NULL"}, kHash,
                       {"signature1", "TEXT NOT NULL"}, {"signature2", "TEXT NOT NULL"}, kProcessed, kProcessedBlock,
                       kOriginal};
// Signed by two parties like a swap, but with a single `fee`, so it combines the two-signature
// list with the ordinary fee expression.
constexpr C kLoanContract[] = {kId, kFee, kTime, {"loan_coin", "VARCHAR(15)"}, {"loan_amount", "BIGINT NOT NULL"},
                               {"lender", "TEXT NOT NULL"}, {"collateral", "VARCHAR(21)"},
                               {"collateral_amount", "BIGINT NOT NULL"}, {"borrower", "TEXT NOT NULL"},
                               {"txid", "VARCHAR(64) NOT NULL"}, kHash, {"signature1", "TEXT NOT NULL"},
                               {"signature2", "TEXT NOT NULL"}, kProcessed, kProcessedBlock, kOriginal};
// Here txid may be null, while kLoanContract requires it.
constexpr C kLoanPayment[] = {kId, kFee, kTime, {"payback_amount", "BIGINT NOT NULL"},
                              {"contract_hash", "VARCHAR(64) NOT NULL"}, kAddress, {"tip", "BIGINT NOT NULL"},
                              {"txid", "VARCHAR(64)"}, kHash, kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kCollateralClaim[] = {kId, kTime, kFee, kAddress, {"contract_hash", "VARCHAR(64) NOT NULL"}, kHash,
                                  kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kStorageKey[] = {kId, kTime, kFee, kAddress, kHash, kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kProposalKey[] = {kId, kTime, kFee, {"proposal_hash", "VARCHAR(64) NOT NULL"}, kAddress, kHash,
                              kSignature, kProcessed, kProcessedBlock, kOriginal};
constexpr C kProposalVote[] = {kId, kTime, kFee, {"proposal_key", "VARCHAR(64) NOT NULL"}, kAddress,
                               {"vote", "SMALLINT NOT NULL"}, kHash, kSignature, kProcessed, kProcessedBlock,
                               kOriginal};
constexpr C kActivationVote[] = {kId, kTime, kFee, {"proposal_key", "VARCHAR(64) NOT NULL"},
                                 {"development_hash", "VARCHAR(64) NOT NULL"},
                                 {"development_location", "VARCHAR(100) NOT NULL"}, kAddress,
                                 {"vote", "SMALLINT NOT NULL"}, kHash, kSignature, kProcessed, kProcessedBlock,
                                 kOriginal};
// The only list with a txtype column: table_for_type_code sends thirteen different codes to this
// one table, so the table alone does not tell which code a row had.
constexpr C kStorageValue[] = {kId, {"txtype", "SMALLINT NOT NULL"}, kTime, kFee, kAddress, kHash, kSignature,
                               kProcessed, kProcessedBlock, kOriginal};

// Names in these signature and payer lists must match column names in the table lists above, as
// they are plain text that the compiler does not check against them.
constexpr N kSig[] = {"signature"};
constexpr N kSig12[] = {"signature1", "signature2"};
constexpr N kPaySender[] = {"sender"};
constexpr N kPayCreator[] = {"creator"};
constexpr N kPayAddress[] = {"address"};
constexpr N kPayAdvertiser[] = {"advertiser"};
constexpr N kPaySwap[] = {"sender1", "sender2"};
constexpr N kPayLoan[] = {"lender", "borrower"};

constexpr N kFeeExpr = "fee";
// Gives a swap one comparable fee out of its two columns: fee1 = 5 and fee2 = 9 rank it as 9.
constexpr N kSwapFeeExpr = "GREATEST(fee1, fee2)";

// Entries must stand in the order of the Table enumerators' values, because table_def indexes this
// array by the enumerator. A new table placed out of order would make table_def return another
// table's columns.
const TableDef kTables[kTableCount] = {
    {Table::transfer, "transfer", kTransfer, kSig, kPaySender, kFeeExpr},
    {Table::token, "token", kToken, kSig, kPayCreator, kFeeExpr},
    {Table::issue_token, "issue_token", kIssueToken, kSig, kPayCreator, kFeeExpr},
    {Table::burn, "burn", kBurn, kSig, kPayAddress, kFeeExpr},
    {Table::nft, "nft", kNft, kSig, kPayCreator, kFeeExpr},
    {Table::marketing, "marketing", kMarketing, kSig, kPayAdvertiser, kFeeExpr},
    {Table::vanity_address, "vanity_address", kVanity, kSig, kPayAddress, kFeeExpr},
    {Table::swap, "swap", kSwap, kSig12, kPaySwap, kSwapFeeExpr},
    {Table::loan_contract, "loan_contract", kLoanContract, kSig12, kPayLoan, kFeeExpr},
    {Table::loan_payment, "loan_payment", kLoanPayment, kSig, kPayAddress, kFeeExpr},
    {Table::collateral_claim, "collateral_claim", kCollateralClaim, kSig, kPayAddress, kFeeExpr},
    {Table::storage_key, "storage_key", kStorageKey, kSig, kPayAddress, kFeeExpr},
    {Table::proposal_key, "proposal_key", kProposalKey, kSig, kPayAddress, kFeeExpr},
    {Table::proposal_vote, "proposal_vote", kProposalVote, kSig, kPayAddress, kFeeExpr},
    {Table::activation_vote, "activation_vote", kActivationVote, kSig, kPayAddress, kFeeExpr},
    {Table::storage_value, "storage_value", kStorageValue, kSig, kPayAddress, kFeeExpr},
};

// Flattens the signature columns of all tables into pairs, in table order. The size is fixed by
// hand: fourteen tables with one column and two (swap and loan_contract) with two make 14 + 4 =
// 18. Adding a signature column means raising it, or the fill writes past the end. kTables has to
// stay defined above, since this initializer reads it.
const std::array<SignatureColumn, 18> kSignatureColumns = [] {
  std::array<SignatureColumn, 18> out{};
  std::size_t n = 0;
  for (const TableDef& t : kTables)
    for (std::string_view c : t.signature_columns) out[n++] = {t.table, c};
  return out;
}();

}  // namespace

std::span<const TableDef> table_defs() { return kTables; }

const TableDef& table_def(Table table) { return kTables[static_cast<std::size_t>(table)]; }

// Exact, case-sensitive match by a linear scan; an unknown name gives nullopt, not an error.
std::optional<Table> table_from_name(std::string_view name) {
  for (const TableDef& t : kTables)
    if (t.name == name) return t.table;
  return std::nullopt;
}

std::span<const SignatureColumn> signature_columns() { return kSignatureColumns; }

// Maps a transaction's type code to the table that holds it. The codes do not follow the table
// order (10 is burn, 4 is nft), so a code must never be cast to Table.
std::optional<Table> table_for_type_code(std::uint8_t code) {
  switch (code) {
    case 2: return Table::transfer;
    case 3: return Table::token;
    case 4: return Table::nft;
    case 5: return Table::marketing;
    case 6: return Table::swap;
    case 7: return Table::loan_contract;
    case 8: return Table::loan_payment;
    case 9: return Table::collateral_claim;
    case 10: return Table::burn;
    case 11: return Table::issue_token;
    case 12: return Table::vanity_address;
    case 100: return Table::storage_key;
    case 200: return Table::proposal_key;
    case 201: return Table::proposal_vote;
    case 202: return Table::activation_vote;
    default: break;
  }
  // Both ends are included: 101 and 113 give storage_value, while 100 was already taken by
  // storage_key in the switch and 114 falls through to nullopt.
  if (code >= 101 && code <= 113) return Table::storage_value;
  return std::nullopt;
}

// No function of the server takes a text's bytes as they are but
// decode(..., 'escape'), which keeps every byte except a backslash: doubled
// first, each backslash stands for itself.
std::string signature_digest_sql(std::string_view expr) {
  // Two layers of escaping apply: after C++ the server sees E'\\' and E'\\\\', which are one
  // backslash and two. The first 16 bytes of the hash become 32 hex digits, exactly what a uuid
  // holds. signature_digest has to compute the same value, or lookups by digest would miss stored
  // rows.
  return "CAST(encode(substring(sha256(decode(replace(" + std::string(expr) +
         ", E'\\\\', E'\\\\\\\\'), 'escape')) FROM 1 FOR 16), 'hex') AS uuid)";
}

// Builds the digest column's name by suffix, so signature1 becomes signature1_digest. These
// columns are not in the lists above.
std::string signature_digest_column(std::string_view column) { return std::string(column) + "_digest"; }

// The digest test lets the column's unique index find the row; the text test
// beside it keeps the answer the text's own where no index serves.
std::string signature_equals_sql(std::string_view column, std::string_view value) {
  // `value` is pasted in twice as SQL text, so it should be an expression such as a parameter
  // placeholder, not a raw signature.
  return "(" + std::string(column) + " = " + std::string(value) + " AND " + signature_digest_column(column) + " = " +
         signature_digest_sql(value) + ")";
}

// Both arguments are SQL expressions for arrays: ready digests, and texts whose digests the server
// computes itself. The two sets are joined into one, so an empty `others` adds nothing and two
// empty arrays match no row. Unlike signature_equals_sql, this compares digests alone, without the
// text beside them.
std::string signature_in_sql(std::string_view column, std::string_view digests, std::string_view others) {
  return signature_digest_column(column) + " = ANY(CAST(" + std::string(digests) + " AS uuid[]) || ARRAY(SELECT " +
         signature_digest_sql("o") + " FROM unnest(CAST(" + std::string(others) + " AS text[])) AS o))";
}

// The client-side twin of signature_digest_sql. It needs no backslash doubling, since that only
// cancels out the server's decode step. A text with any byte from 0x80 up gives nullopt and is
// left for the server to digest; an empty text passes the check and is hashed.
std::optional<std::string> signature_digest(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  auto digest =
      chain::crypto::sha256(base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Keeps 16 of the 32 hash bytes, giving 32 lowercase hex digits without hyphens, a form the
  // server accepts as a uuid.
  return base::hex_lower(base::ByteView(digest.data(), 16));
}

// Splits signatures into the two inputs that signature_in_sql takes. Each one lands in exactly one
// list, so of three texts with one non-ASCII, two go to digests and one to others. Positions in
// the input are lost and duplicates are kept.
template <class S>
SignatureDigests signature_digests(std::span<const S> signatures) {
  SignatureDigests out;
  out.digests.reserve(signatures.size());
  for (const S& s : signatures) {
    std::string_view text(s);
    if (auto digest = signature_digest(text)) {
      out.digests.push_back(std::move(*digest));
    } else {
      out.others.push_back(text);
    }
  }
  return out;
}

// The template body lives in this file, so other files can link only against these two
// instantiations; a further element type needs its own line here.
template SignatureDigests signature_digests(std::span<const std::string>);
template SignatureDigests signature_digests(std::span<const std::string_view>);

}  // namespace tarnwickfell::mempool
