// The mempool inserts of the user transaction kinds: one pending row per
// submitted (or restored) transaction in its kind's table.
#include "mempool/inserts.hpp"

#include <initializer_list>
#include <limits>

#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {
namespace {

// Turns a transaction struct into a single INSERT. The public functions encode the transaction,
// pair its 64-bit amounts with refusal texts, compute its hash and hand their own columns and
// values to insert_signed, which appends the hash, signatures, digests and encoded bytes and sends
// the statement through the slot. Storage values and delete keys reach it through
// insert_storage_value_row. Nothing is kept between calls, and a failed encoding or range check
// returns before a statement is sent. The constant is the highest amount accepted, because
// PostgreSQL's int8 is signed.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Pairs an amount with the complete error text to return when it is too large. The text is a view,
// so it has to outlive the check; the callers here pass string literals.
struct RangeCheck {
  std::uint64_t value;
  std::string_view refusal;
};

using Columns = std::initializer_list<std::string_view>;

// The first value above the signed 64-bit range, in the order given, refuses the row.
Result<void> check_ranges(std::initializer_list<RangeCheck> checks) {
  // The limit itself passes: 9223372036854775807 is accepted and 9223372036854775808 is refused.
  // An empty list accepts the row, which callers use when they have already checked their amounts.
  for (const RangeCheck& c : checks)
    if (c.value > kI64Max) return fail(std::string(c.refusal));
  return {};
}

// The 32 bits are kept and reread as signed, so a time from 2147483648 up is stored as a negative
// int4: 2147483648 becomes -2147483648. A reader has to cast back to uint32 to get the time.
Param time_param(std::uint32_t t) { return Param::int4(static_cast<std::int32_t>(t)); }
// The cast keeps the value only up to kI64Max. Callers build these parameters before insert_signed
// runs its checks, so an oversized amount does wrap here, but the row is then refused and the
// parameter discarded. A new amount column therefore needs its own RangeCheck entry.
Param amount(std::uint64_t v) { return Param::int8(static_cast<std::int64_t>(v)); }
// For values that use the full unsigned range. Nothing is refused: 4000000000 is stored as
// -294967296, and casting that back to uint32 gives 4000000000 again.
Param u32_bits(std::uint32_t v) { return Param::int4(static_cast<std::int32_t>(v)); }

// The digest of a signature as its digest column keeps it (tables.hpp):
// made here for an ASCII text, NULL for any other, which the table's trigger
// digests.
Param digest_param(std::string_view signature) {
  const std::optional<std::string> digest = signature_digest(signature);
  Param p = Param::text(digest ? std::string_view(*digest) : std::string_view{});
  // Only the flag marks the NULL; the parameter is built by Param::text in both cases. The
  // statement text and parameter types thus stay the same with or without a digest, so one
  // prepared statement serves both.
  p.is_null = !digest;
  return p;
}

// The steps every insert shares once its record is encoded: the range checks,
// then one INSERT of the kind's own columns followed by `hash`, the table's
// signature column(s), their digest column(s) and `original` (columns only
// from the lists here).
Result<void> insert_signed(const MempoolClientSlot& slot, Table table, const base::Bytes& original,
                           std::initializer_list<RangeCheck> checks, const std::string& hash,
                           std::initializer_list<std::string_view> signatures, Columns columns, Params params) {
  // An oversized amount ends the insert here, before any SQL is built or sent.
  if (auto r = check_ranges(checks); !r) return r;
  std::string sql = "INSERT INTO " + std::string(table_name(table)) + " (";
  std::string values;
  // Counts the columns written so far and also supplies the placeholder numbers. The lambda tests
  // it before the increment, so the first column gets no separator, and uses it after, so
  // numbering starts at $1 as PostgreSQL requires.
  std::size_t n = 0;
  // Extends the column list and the VALUES list together, which keeps the two aligned. Digests are
  // sent as text parameters, so their placeholder carries a cast to uuid.
  auto column = [&](std::string_view c, bool digest = false) {
    const std::string sep = n++ ? ", " : "";
    sql += sep + std::string(c);
    const std::string placeholder = "$" + std::to_string(n);
    values += sep + (digest ? "CAST(" + placeholder + " AS uuid)" : placeholder);
  };
  // The order of these calls fixes the placeholder numbers, and the values pushed below must
  // follow it exactly. For a storage key with its three own columns and one signature: time $1,
  // fee $2, address $3, hash $4, signature $5, its digest CAST($6 AS uuid), original $7.
  for (std::string_view c : columns) column(c);
  column("hash");
  // The table definition names the columns while the caller supplies the texts, so `signatures`
  // must have as many entries as this list and in the same order. A differing count would leave
  // placeholders and parameters out of step.
  const auto signature_columns = table_def(table).signature_columns;
  for (std::string_view c : signature_columns) column(c);
  for (std::string_view c : signature_columns) column(signature_digest_column(c), true);
  column("original");
  sql += ") VALUES (" + values + ")";
  // `params` arrives holding the kind's own values, one for each entry of `columns`; the shared
  // values go behind them. All signatures come before all digests, as in the column list, not
  // signature and digest in turn.
  params.push_back(Param::text(hash));
  for (std::string_view s : signatures) params.push_back(Param::text(s));
  for (std::string_view s : signatures) params.push_back(digest_param(s));
  params.push_back(Param::bytea(original));
  // The affected-row count is dropped and only a failure is passed on. The INSERT has no ON
  // CONFLICT clause, so a row that violates a constraint comes back as an error and does not
  // replace the stored one.
  auto r = slot.execute_with_reconnect(sql, params);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The encoder's own failure text, or (transfer and burn) a fixed one.
Result<base::Bytes> encoded(std::expected<base::Bytes, std::string> bytes, std::string_view replacement = {}) {
  // An empty `replacement` means that the encoder's text is kept, so a caller that passes none
  // reports the encoder's reason.
  if (!bytes) return fail(replacement.empty() ? std::move(bytes.error()) : std::string(replacement));
  return std::move(*bytes);
}

// Shared by the storage values of every type and by delete keys, which all land in the
// storage_value table; the txtype column records which kind a row holds. It is sent as int2
// because PostgreSQL has no one-byte integer type, and int2 covers the whole range 0 to 255.
Result<void> insert_storage_value_row(const MempoolClientSlot& slot, const base::Bytes& original,
                                      std::initializer_list<RangeCheck> checks, std::uint8_t txtype,
                                      std::uint32_t time, std::uint64_t fee, std::string_view address,
                                      const std::string& hash, std::string_view signature) {
  return insert_signed(slot, Table::storage_value, original, checks, hash, {signature},
                       {"txtype", "time", "fee", "address"},
                       {Param::int2(txtype), time_param(time), amount(fee), Param::text(address)});
}

}  // namespace

// The encoding runs before the range checks, so a transaction that fails both reports the
// serialization text. Among the amounts the fee is checked first: if fee and value are both too
// large, the fee's text is returned.
Result<void> insert_transfer_mempool(const MempoolClientSlot& slot, const chain::TransferTransaction& tx) {
  auto original = encoded(chain::transfer_to_bytes(tx), "Failed to serialize transaction");
  if (!original) return std::unexpected(std::move(original.error()));
  // The braced lists and the views in them borrow from `tx` and from temporaries that live until
  // the end of this call expression. insert_signed finishes its work within the call and must not
  // keep them for later.
  return insert_signed(slot, Table::transfer, *original,
                       {{tx.txfee, "Transfer fee exceeds i64 mempool limit"},
                        {tx.value, "Transfer value exceeds i64 mempool limit"}},
                       chain::transfer_tx_hash(tx), {tx.signature},
                       {"time", "fee", "sender", "value", "coin", "nft_series", "receiver"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.sender), amount(tx.value),
                        Param::text(tx.coin), u32_bits(tx.nft_series), Param::text(tx.receiver)});
}

Result<void> insert_create_token_mempool(const MempoolClientSlot& slot, const chain::CreateTokenTransaction& tx) {
  auto original = encoded(chain::create_token_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::token, *original,
                       {{tx.txfee, "Create-token fee exceeds i64 mempool limit"},
                        {tx.number, "Create-token amount exceeds i64 mempool limit"}},
                       chain::create_token_tx_hash(tx), {tx.signature},
                       {"time", "fee", "creator", "number", "hard_limit", "ticker"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.creator), amount(tx.number),
                        Param::int2(tx.hard_limit), Param::text(tx.ticker)});
}

Result<void> insert_create_nft_mempool(const MempoolClientSlot& slot, const chain::CreateNftTransaction& tx) {
  auto original = encoded(chain::create_nft_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // Column names and values pair up by position alone. Here fee comes before time, unlike in the
  // token and transfer inserts, so both lists have to be changed together when a column is added
  // or moved.
  return insert_signed(slot, Table::nft, *original, {{tx.txfee, "NFT fee exceeds i64 mempool limit"}},
                       chain::create_nft_hash(tx), {tx.signature},
                       {"fee", "time", "creator", "nft_name", "series", "count"},
                       {amount(tx.txfee), time_param(tx.time), Param::text(tx.creator), Param::text(tx.nft_name),
                        Param::int2(tx.series), Param::int8(tx.count)});
}

Result<void> insert_burn_mempool(const MempoolClientSlot& slot, const chain::BurnTransaction& tx) {
  auto original = encoded(chain::burn_to_bytes(tx), "Failed to serialize transaction");
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::burn, *original,
                       {{tx.txfee, "Burn fee exceeds i64 mempool limit"},
                        {tx.value, "Burn value exceeds i64 mempool limit"}},
                       chain::burn_tx_hash(tx), {tx.signature},
                       {"time", "fee", "address", "coin", "nft_series", "value"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.address), Param::text(tx.coin),
                        u32_bits(tx.nft_series), amount(tx.value)});
}

Result<void> insert_issue_token_mempool(const MempoolClientSlot& slot, const chain::IssueTokenTransaction& tx) {
  auto original = encoded(chain::issue_token_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // As with the other kinds, the hash comes from the chain function for this kind and not from the
  // encoded bytes, so the row carries both, made separately from the same `tx`.
  return insert_signed(slot, Table::issue_token, *original,
                       {{tx.txfee, "Issue-token fee exceeds i64 mempool limit"},
                        {tx.number, "Issue-token amount exceeds i64 mempool limit"}},
                       chain::issue_token_tx_hash(tx), {tx.signature},
                       {"time", "fee", "creator", "number", "ticker"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.creator), amount(tx.number),
                        Param::text(tx.ticker)});
}

Result<void> insert_marketing_mempool(const MempoolClientSlot& slot, const chain::MarketingTransaction& tx) {
  auto original = encoded(chain::marketing_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::marketing, *original, {{tx.txfee, "Marketing fee exceeds i64 mempool limit"}},
                       chain::marketing_tx_hash(tx), {tx.signature}, {"time", "fee", "advertiser"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.advertiser)});
}

Result<void> insert_swap_mempool(const MempoolClientSlot& slot, const chain::SwapTransaction& tx) {
  auto original = encoded(chain::swap_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // The two signatures must stand in the order of the swap table's signature columns. With 13
  // columns of its own, the row continues with hash as $14, the signatures as $15 and $16, their
  // digests as $17 and $18, and original as $19.
  return insert_signed(slot, Table::swap, *original,
                       {{tx.txfee1, "Swap fee1 exceeds i64 mempool limit"},
                        {tx.txfee2, "Swap fee2 exceeds i64 mempool limit"},
                        {tx.value1, "Swap value1 exceeds i64 mempool limit"},
                        {tx.value2, "Swap value2 exceeds i64 mempool limit"},
                        {tx.tip1, "Swap tip1 exceeds i64 mempool limit"},
                        {tx.tip2, "Swap tip2 exceeds i64 mempool limit"}},
                       chain::swap_tx_hash(tx), {tx.signature1, tx.signature2},
                       {"fee1", "fee2", "time", "ticker1", "nft_series1", "ticker2", "nft_series2", "value1",
                        "value2", "sender1", "tip1", "tip2", "sender2"},
                       {amount(tx.txfee1), amount(tx.txfee2), time_param(tx.timestamp), Param::text(tx.ticker1),
                        u32_bits(tx.nft_series1), Param::text(tx.ticker2), u32_bits(tx.nft_series2),
                        amount(tx.value1), amount(tx.value2), Param::text(tx.sender1), amount(tx.tip1),
                        amount(tx.tip2), Param::text(tx.sender2)});
}

Result<void> insert_loan_contract_mempool(const MempoolClientSlot& slot, const chain::LoanContractTransaction& tx,
                                          const CanonicalCoin& canonical_coin) {
  auto original = encoded(chain::loan_contract_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // Checked here and not in insert_signed so that an oversized amount is reported before the
  // collateral is looked up. The later call passes an empty list because nothing is left to check.
  if (auto r = check_ranges({{tx.txfee, "Loan contract fee exceeds i64 mempool limit"},
                             {tx.loan_amount, "Loan amount exceeds i64 mempool limit"},
                             {tx.collateral_amount, "Collateral amount exceeds i64 mempool limit"}});
      !r)
    return r;
  // An unset `canonical_coin` counts as a failed lookup, so the contract is refused instead of
  // being stored with an unresolved name. Only the collateral column takes the canonical form; the
  // hash and the original bytes are still made from `tx` as it was given.
  std::optional<std::string> collateral = canonical_coin ? canonical_coin(tx.collateral) : std::nullopt;
  if (!collateral) return fail("Invalid loan collateral asset");
  return insert_signed(slot, Table::loan_contract, *original, {}, chain::loan_contract_tx_hash(tx),
                       {tx.signature1, tx.signature2},
                       {"fee", "time", "loan_coin", "loan_amount", "lender", "collateral", "collateral_amount",
                        "borrower", "txid"},
                       {amount(tx.txfee), time_param(tx.timestamp), Param::text(tx.loan_coin),
                        amount(tx.loan_amount), Param::text(tx.lender), Param::text(*collateral),
                        amount(tx.collateral_amount), Param::text(tx.borrower), Param::text(tx.txid)});
}

Result<void> insert_loan_payment_mempool(const MempoolClientSlot& slot, const chain::ContractPaymentTransaction& tx) {
  auto original = encoded(chain::loan_payment_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // The fee, the payback amount and the tip all go through amount(), so each has its own entry in
  // the checks. They are tested in that order, and the first one too large decides the error text.
  return insert_signed(slot, Table::loan_payment, *original,
                       {{tx.txfee, "Loan payment fee exceeds i64 mempool limit"},
                        {tx.payback_amount, "Loan payment amount exceeds i64 mempool limit"},
                        {tx.tip, "Loan payment tip exceeds i64 mempool limit"}},
                       chain::contract_payment_tx_hash(tx), {tx.signature},
                       {"fee", "time", "payback_amount", "contract_hash", "address", "tip", "txid"},
                       {amount(tx.txfee), time_param(tx.timestamp), amount(tx.payback_amount),
                        Param::text(tx.contract_hash), Param::text(tx.address), amount(tx.tip), Param::text(tx.txid)});
}

Result<void> insert_collateral_claim_mempool(const MempoolClientSlot& slot,
                                             const chain::CollateralClaimTransaction& tx) {
  auto original = encoded(chain::collateral_claim_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::collateral_claim, *original,
                       {{tx.txfee, "Collateral fee exceeds i64 mempool limit"}}, chain::collateral_claim_tx_hash(tx),
                       {tx.signature}, {"time", "fee", "address", "contract_hash"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.address), Param::text(tx.contract_hash)});
}

Result<void> insert_vanity_address_mempool(const MempoolClientSlot& slot,
                                           const chain::VanityAddressTransaction& tx) {
  auto original = encoded(chain::vanity_address_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::vanity_address, *original, {{tx.txfee, "Vanity fee exceeds i64 mempool limit"}},
                       chain::vanity_address_tx_hash(tx), {tx.signature}, {"time", "fee", "address", "vanity_address"},
                       {time_param(tx.timestamp), amount(tx.txfee), Param::text(tx.address),
                        Param::text(tx.vanity_address)});
}

Result<void> insert_storage_key_mempool(const MempoolClientSlot& slot, const chain::StorageKeyTransaction& tx) {
  auto original = encoded(chain::storage_key_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::storage_key, *original, {{tx.txfee, "Storage-key fee exceeds i64 mempool limit"}},
                       chain::storage_key_tx_hash(tx), {tx.signature}, {"time", "fee", "address"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.address)});
}

// The value type matters only to the encoder and to storage_value_with_hash. The latter reduces
// the transaction to plain fields that are the same for every V, so the row insert behind it needs
// no template.
template <class V>
Result<void> insert_storage_value_mempool(const MempoolClientSlot& slot, const chain::StorageValueTransaction<V>& tx) {
  auto original = encoded(chain::storage_value_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  chain::StorageValueWithHash summary = chain::storage_value_with_hash(tx);
  return insert_storage_value_row(slot, *original, {{tx.txfee, "Storage value fee exceeds i64 mempool limit"}},
                                  summary.txtype, summary.time, summary.txfee, summary.address, summary.hash,
                                  summary.signature);
}

// The template body is visible only in this source file, so other files can link only against the
// types instantiated here. A new storage value type needs its own line in this list, or its
// callers fail at link time.
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageBoolTransaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageU8Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageU16Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageU32Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageU64Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageU128Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageStringTransaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageI8Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageI16Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageI32Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageI64Transaction&);
template Result<void> insert_storage_value_mempool(const MempoolClientSlot&, const chain::StorageI128Transaction&);

Result<void> insert_delete_key_mempool(const MempoolClientSlot& slot, const chain::DeleteKeyTransaction& tx) {
  // For this kind the fee is checked first, before the hash and the encoding.
  if (auto r = check_ranges({{tx.txfee, "Delete-key fee exceeds i64 mempool limit"}}); !r) return r;
  std::string hash = chain::delete_key_tx_hash(tx);
  auto original = encoded(chain::delete_key_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // The empty list is right because the fee was checked at the top. The row goes to the same table
  // as the storage values, with the transaction's own txtype.
  return insert_storage_value_row(slot, *original, {}, tx.txtype, tx.time, tx.txfee, tx.address, hash, tx.signature);
}

Result<void> insert_proposal_key_mempool(const MempoolClientSlot& slot, const chain::ProposalKeyTransaction& tx) {
  auto original = encoded(chain::proposal_key_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // The first text column is proposal_hash, whereas the two vote kinds store a proposal_key in
  // that place; the texts are bound as given, without a check here.
  return insert_signed(slot, Table::proposal_key, *original,
                       {{tx.txfee, "Proposal-key fee exceeds i64 mempool limit"}}, chain::proposal_key_tx_hash(tx),
                       {tx.signature}, {"time", "fee", "proposal_hash", "address"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.proposal_hash), Param::text(tx.address)});
}

Result<void> insert_proposal_vote_mempool(const MempoolClientSlot& slot, const chain::ProposalVoteTransaction& tx) {
  auto original = encoded(chain::proposal_vote_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  return insert_signed(slot, Table::proposal_vote, *original,
                       {{tx.txfee, "Proposal-vote fee exceeds i64 mempool limit"}}, chain::proposal_vote_tx_hash(tx),
                       {tx.signature}, {"time", "fee", "proposal_key", "address", "vote"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.proposal_key), Param::text(tx.address),
                        Param::int2(tx.vote)});
}

Result<void> insert_activation_vote_mempool(const MempoolClientSlot& slot,
                                            const chain::ActivationVoteTransaction& tx) {
  auto original = encoded(chain::activation_vote_to_bytes(tx));
  if (!original) return std::unexpected(std::move(original.error()));
  // Seven columns of its own and one signature give hash $8, signature $9, its digest $10 and
  // original $11. The vote is bound as int2, as for the proposal vote.
  return insert_signed(slot, Table::activation_vote, *original,
                       {{tx.txfee, "Activation-vote fee exceeds i64 mempool limit"}},
                       chain::activation_vote_tx_hash(tx), {tx.signature},
                       {"time", "fee", "proposal_key", "development_hash", "development_location", "address", "vote"},
                       {time_param(tx.time), amount(tx.txfee), Param::text(tx.proposal_key),
                        Param::text(tx.development_hash), Param::text(tx.development_location),
                        Param::text(tx.address), Param::int2(tx.vote)});
}

}  // namespace tarnwickfell::mempool
