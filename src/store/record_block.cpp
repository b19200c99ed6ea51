// The per-kind recording of block transactions: record bytes and staged effects.
#include "store/record_block.hpp"

#include <set>

#include "chain/address.hpp"
#include "chain/storage_chain.hpp"
#include "store/asset_ids.hpp"
#include "store/chain_indexes.hpp"
#include "store/state_trees.hpp"
#include "store/storage_values.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::store {

namespace {

using chain::BlockTransaction;
// One whole item in units of 1e-8. Each minted item credits this amount to its creator and writes
// the same number as its supply, so the two agree from the start.
constexpr std::uint64_t kNftItemUnits = 100'000'000;
// The kind byte that opens a stored loan contract record. stored_loan_contract compares it before
// parsing and strips it from the bytes it hands to the parser.
constexpr std::uint8_t kLoanContractCode = 7;

// Returning the bare std::unexpected lets one helper serve functions of different Result types,
// since it converts to whichever one the caller returns.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The hash bytes of a hash text, or the prefix and the decoder's text.
Result<Bytes> decode(std::string_view hex, std::string_view prefix) {
  // Only the decoding is checked here, not the length; a caller that needs exactly 32 bytes has to
  // get that guarantee elsewhere.
  auto bytes = base::hex_decode(hex);
  if (!bytes) return fail(std::string(prefix) + bytes.error());
  return *bytes;
}

// Appends the framed record; an encoder failure is returned behind `prefix`.
Result<Bytes> append_record(const BlockTransaction& tx, Bytes& out, std::string_view prefix = {}) {
  // Encoding finishes before `out` is touched, so an encoder failure adds no bytes. The record is
  // also returned because the proposal and vote kinds stage those very bytes as a tree value.
  auto record = chain::encode_transaction(tx);
  if (!record) return fail(std::string(prefix) + record.error());
  out.insert(out.end(), record->begin(), record->end());
  return *record;
}

// Decimal text with no padding: height 120 and index 3 give "120:3". This is the value stored for
// every txid key staged here, so readers of that tree depend on its form.
std::string txid_location(std::uint32_t height, std::uint64_t index) {
  return std::to_string(height) + ":" + std::to_string(index);
}

// What every kind needs: the context, the index, the output and the list.
struct Recorder {
  // Holds references to the caller's context, output and list, so it must not outlive the
  // record_transaction call that builds it. Helpers append in call order, and that order is the
  // order of the effects list.
  const RecordContext& ctx;
  std::uint64_t index;
  Bytes& out;
  PendingEffects& effects;

  void credit(std::string_view address, std::string_view coin, std::uint64_t amount) {
    push_balance_effect(effects, address, coin, amount, BalanceOperand::Addition);
  }
  void debit(std::string_view address, std::string_view coin, std::uint64_t amount) {
    push_balance_effect(effects, address, coin, amount, BalanceOperand::Subtraction);
  }
  // The fee moves rather than being created: the miner gains exactly what the payer loses, in the
  // base coin whatever asset the transaction itself carries. A miner paying its own fee gets two
  // effects that cancel.
  void fee(std::string_view payer, std::uint64_t txfee) {
    credit(ctx.miner, base_coin_ticker(), txfee);
    debit(payer, base_coin_ticker(), txfee);
  }
  // The hash text decoded once more for the txid key, as each kind does.
  Result<void> txid_decoded(std::string_view hash_text, std::string_view failure) {
    // Stages the same entry as txid, but starts from hash text and puts the kind's own prefix
    // before any decoder error. Nothing is staged when decoding fails.
    auto key = decode(hash_text, failure);
    if (!key) return fail(key.error());
    txid(*key);
    return {};
  }
  void txid(ByteView hash) {
    // The location is a local string and the effect is handed a view of it; this works because an
    // effect owns its bytes, so the text may go away when the function returns.
    std::string location = txid_location(ctx.height, index);
    push_index_effect(effects, kTxidTree, hash, base::as_bytes(std::string_view(location)));
  }
  Result<void> history(const AddressTexts& addresses, ByteView hash) {
    // Every address is checked before any wallet entry is staged, so a bad second party does not
    // leave an entry for the first. Balance effects staged earlier by the same kind do remain in
    // the list.
    for (std::string_view a : addresses)
      if (!chain::parse_short_address(a)) return fail("Invalid wallet history address: " + std::string(a));
    return index_wallet_transaction_checked(effects, addresses, ctx.height, index, hash);
  }
  // The marketing and loan indexes take a 32-bit position, while the txid entry and wallet history
  // take the full index. The two agree only while the index stays below 2^32.
  std::uint32_t position() const { return static_cast<std::uint32_t>(index); }
  // Callers may pass any asset name, a plain ticker included: the append depends on the name being
  // in the NFT registry tree, so they need not find out first whether a coin is an NFT.
  void nft_history(std::string_view asset, ByteView hash) {
    push_paired_tree_effect(effects, kNftsTree, kNftHistoryTree, base::as_bytes(asset), hash);
  }
};

// Reads through the chain store for the storage-string chain walk.
class BlockStoreReader final : public chain::StoredTransactionReader {
 public:
  // Keeps a reference to the context, so it is meant for use within one call. It reads the
  // database and block storage, not the effects list, and therefore does not see changes that are
  // merely staged.
  explicit BlockStoreReader(const RecordContext& ctx) : ctx_(ctx) {}
  std::expected<Bytes, std::string> transaction_by_txid(const std::array<std::uint8_t, 32>& txid) const override {
    // The store:: qualifier is needed: an unqualified name would find this member function, which
    // hides the namespace function of the same name.
    auto r = store::transaction_by_txid(ctx_.db, ctx_.blocks, txid);
    if (!r) return fail(std::string(wire_text(r.error().failure)));
    return *r;
  }

 private:
  const RecordContext& ctx_;
};

// The stored loan contract named by a payment or claim.
Result<chain::LoanContractTransaction> stored_loan_contract(const RecordContext& ctx, ByteView contract_hash) {
  // A failed lookup hands back its error text in place of a record.
  auto found = transaction_by_txid(ctx.db, ctx.blocks, contract_hash);
  // The error text then goes through the same checks as a record. Unless it happened to begin with
  // byte 7, a failed lookup is thus reported as one of the "Invalid loan contract" errors below
  // and not in the lookup's own words.
  ByteView text = base::as_bytes(found ? std::string_view() : wire_text(found.error().failure));
  Bytes record = found ? std::move(*found) : Bytes(text.begin(), text.end());
  // Must come before record[0] is read, because indexing an empty byte string is undefined.
  if (record.empty()) return fail("Invalid loan contract: empty transaction bytes");
  if (record[0] != kLoanContractCode)
    return fail("Invalid loan contract: referenced transaction is not a loan contract");
  // The parser takes the body without its kind byte, hence the view from offset 1. The view
  // borrows from `record`, which stays alive until the function returns.
  auto contract = chain::loan_contract_from_bytes(ByteView(record).subspan(1));
  if (!contract) return fail(contract.error());
  return *contract;
}

// The primary template is declared but never defined, so a storage value type without an entry
// below stops the build in record_storage_value instead of producing an error with no type name.
template <class T>
struct StorageSerializeText;
// WORD must be a string literal, since the text is formed by joining adjacent literals: "u8" gives
// "Could not serialize storage u8 transaction: ".
#define TW_SERIALIZE_TEXT(T, WORD) \
  template <>                      \
  struct StorageSerializeText<T> { \
    static constexpr std::string_view text = "Could not serialize storage " WORD " transaction: "; \
  };
TW_SERIALIZE_TEXT(bool, "bool")
TW_SERIALIZE_TEXT(std::uint8_t, "u8")
TW_SERIALIZE_TEXT(std::uint16_t, "u16")
TW_SERIALIZE_TEXT(std::uint32_t, "u32")
TW_SERIALIZE_TEXT(std::uint64_t, "u64")
TW_SERIALIZE_TEXT(base::u128, "u128")
TW_SERIALIZE_TEXT(std::string, "string")
TW_SERIALIZE_TEXT(std::int8_t, "i8")
TW_SERIALIZE_TEXT(std::int16_t, "i16")
TW_SERIALIZE_TEXT(std::int32_t, "i32")
TW_SERIALIZE_TEXT(std::int64_t, "i64")
TW_SERIALIZE_TEXT(base::i128, "i128")
#undef TW_SERIALIZE_TEXT

Result<void> record_genesis(Recorder& r, const chain::GenesisTransaction& tx) {
  // The hash function takes the variant, so the typed transaction is wrapped in a temporary copy
  // first. The txid is staged before the record is encoded, the reverse of the rewards case below.
  auto hash = decode(chain::transaction_hash(BlockTransaction(tx)), "Error decoding genesis txid key: ");
  if (!hash) return fail(hash.error());
  r.txid(*hash);
  // Genesis has its own encoder and does not go through append_record. The kind stages no balance,
  // fee or wallet history, so its only effect is the txid entry.
  auto record = chain::genesis_record_bytes(tx);
  if (!record) return fail(record.error());
  r.out.insert(r.out.end(), record->begin(), record->end());
  return {};
}

// Writes the record and one txid entry and nothing more: no amount is credited to any balance at
// this point, and the weight of 1 in staged_effect_weight relies on that.
Result<void> record_rewards(Recorder& r, const BlockTransaction& tx) {
  std::string hash_text = chain::transaction_hash(tx);
  if (auto rec = append_record(tx, r.out); !rec) return fail(rec.error());
  auto hash = decode(hash_text, "Error decoding rewards txid key: ");
  if (!hash) return fail(hash.error());
  r.txid(*hash);
  return {};
}

Result<void> record_transfer(Recorder& r, const chain::TransferTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding transfer txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  // Coin and series together form one asset name, used for both balances and for the NFT history.
  // With a base-coin value of 500 and a fee of 10, the sender is debited 10 and then 500, the
  // receiver gains 500 and the miner 10.
  std::string asset = nft_item_id(tx.coin, tx.nft_series);
  r.fee(tx.sender, tx.txfee);
  r.credit(tx.receiver, asset, tx.value);
  r.debit(tx.sender, asset, tx.value);
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding transfer txid key: "); !k) return k;
  if (auto h = r.history({tx.sender, tx.receiver}, *hash); !h) return h;
  r.nft_history(asset, *hash);
  return {};
}

Result<void> record_create_token(Recorder& r, const chain::CreateTokenTransaction& tx, const BlockTransaction& any) {
  std::string hash_text = chain::transaction_hash(any);
  auto hash = decode(hash_text, "Error decoding token txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  r.fee(tx.creator, tx.txfee);
  r.credit(tx.creator, tx.ticker, tx.number);
  ByteView ticker = base::as_bytes(std::string_view(tx.ticker));
  // The initial supply equals the amount just credited to the creator. Later issues and burns
  // adjust this record, so it has to exist before either of them is applied to the ticker.
  push_index_effect(r.effects, kTokensTree, ticker, encode_u64(tx.number));
  // Braces give a single byte holding the limit value; parentheses would ask for that many zero
  // bytes.
  Bytes limit{tx.hard_limit};
  push_index_effect(r.effects, kTokenLimitsTree, ticker, limit);
  // The origin is stored as the hex text of the hash, whereas the history append just below and
  // the NFT origins tree hold raw hash bytes. A reader must not mix the two forms.
  push_index_effect(r.effects, kTokenOriginsTree, ticker, base::as_bytes(std::string_view(hash_text)));
  push_tree_append_effect(r.effects, kTokenHistoryTree, ticker, *hash);
  r.txid(*hash);
  return r.history({tx.creator}, *hash);
}

Result<void> record_create_nft(Recorder& r, const chain::CreateNftTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding nft txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  r.fee(tx.creator, tx.txfee);
  std::vector<std::string> items;
  if (tx.series == 1) {
    // A count of 3 yields the ids for series numbers 1, 2 and 3, and a count of 0 yields none. The
    // test against 0 ends the loop when the count is the largest 32-bit value: ++n then wraps to
    // 0, which would otherwise still be within the count and loop forever.
    for (std::uint32_t n = 1; n <= tx.count && n != 0; ++n) items.push_back(nft_item_id(tx.nft_name, n));
  } else {
    items.push_back(tx.nft_name);
  }
  Bytes ownership{tx.ownership_type};
  Bytes supply = encode_u64(kNftItemUnits);
  // Each item stages six effects: one credit, four index writes and one history append, so three
  // items stage 18. kNftItemWeight is charged per item in staged_effect_weight and has to be kept
  // in step with this loop.
  for (const std::string& item : items) {
    ByteView id = base::as_bytes(std::string_view(item));
    r.credit(tx.creator, item, kNftItemUnits);
    push_index_effect(r.effects, kNftsTree, id, ownership);
    push_index_effect(r.effects, kNftOwnershipTree, id, ownership);
    push_index_effect(r.effects, kNftSupplyTree, id, supply);
    push_index_effect(r.effects, kNftOriginsTree, id, *hash);
    push_tree_append_effect(r.effects, kNftHistoryTree, id, *hash);
  }
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding nft txid key: "); !k) return k;
  return r.history({tx.creator}, *hash);
}

Result<void> record_marketing(Recorder& r, const chain::MarketingTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding marketing txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  r.fee(tx.advertiser, tx.txfee);
  r.txid(*hash);
  if (auto h = r.history({tx.advertiser}, *hash); !h) return h;
  // The campaign index is staged last, after the wallet entry, and its result is returned
  // directly, so a failure there fails the whole transaction.
  return index_marketing_campaign(r.effects, tx.advertiser, tx.campaign, r.ctx.height, r.position(), *hash);
}

Result<void> record_swap(Recorder& r, const chain::SwapTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding swap txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  std::string asset1 = nft_item_id(tx.ticker1, tx.nft_series1);
  std::string asset2 = nft_item_id(tx.ticker2, tx.nft_series2);
  std::string_view base = base_coin_ticker();
  // Each side pays a fee in the base coin and a tip in the asset it gives away. With value1 = 100
  // and tip1 = 2, sender1 loses 102 of asset1, sender2 gains 100 and the miner 2; the other side
  // mirrors this. Each asset's credits and debits cancel out.
  r.credit(r.ctx.miner, base, tx.txfee1);
  r.credit(r.ctx.miner, base, tx.txfee2);
  r.credit(r.ctx.miner, asset1, tx.tip1);
  r.credit(r.ctx.miner, asset2, tx.tip2);
  r.debit(tx.sender1, base, tx.txfee1);
  r.debit(tx.sender2, base, tx.txfee2);
  r.debit(tx.sender1, asset1, tx.tip1);
  r.debit(tx.sender2, asset2, tx.tip2);
  r.debit(tx.sender1, asset1, tx.value1);
  r.debit(tx.sender2, asset2, tx.value2);
  r.credit(tx.sender1, asset2, tx.value2);
  r.credit(tx.sender2, asset1, tx.value1);
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding swap txid key: "); !k) return k;
  if (auto h = r.history({tx.sender1, tx.sender2}, *hash); !h) return h;
  r.nft_history(asset1, *hash);
  r.nft_history(asset2, *hash);
  return {};
}

Result<void> record_loan_contract(Recorder& r, const chain::LoanContractTransaction& tx, const BlockTransaction& any) {
  std::string hash_text = chain::transaction_hash(any);
  auto hash = decode(hash_text, "Error decoding hex: ");
  if (!hash) return fail(hash.error());
  // Resolved before any bytes are written, and the canonical name is then used for the debit, the
  // escrow credit and the history. The claim canonicalizes the stored contract's collateral in the
  // same way, so both touch the same escrow balance.
  auto collateral = canonical_coin(tx.collateral);
  if (!collateral) return fail("Invalid loan collateral asset.");
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  r.fee(tx.lender, tx.txfee);
  // The escrow account is named by the prefix and this contract's hash text.
  // record_collateral_claim rebuilds the name from the hash text in the claim, so the two texts
  // must match to the letter, upper and lower case included.
  std::string escrow = std::string(kCollateralAccountPrefix) + hash_text;
  // Two moves: the loan amount goes from lender to borrower, and the collateral from borrower to
  // escrow. Lending 1000 against 300 leaves the borrower up 1000 of the loan coin and down 300 of
  // the collateral.
  r.credit(tx.borrower, tx.loan_coin, tx.loan_amount);
  r.debit(tx.lender, tx.loan_coin, tx.loan_amount);
  r.debit(tx.borrower, *collateral, tx.collateral_amount);
  r.credit(escrow, *collateral, tx.collateral_amount);
  if (auto k = r.txid_decoded(hash_text, "Error decoding hex: "); !k) return k;
  if (auto h = r.history({tx.lender, tx.borrower}, *hash); !h) return h;
  if (auto i = index_loan_contract(r.effects, tx.lender, tx.borrower, r.ctx.height, r.position(), *hash); !i)
    return i;
  auto loan_key = decode(hash_text, "Error decoding hex: ");
  if (!loan_key) return fail(loan_key.error());
  // The value is the text "true", not a flag byte. A collateral claim writes "false" under the
  // same key, the raw hash of the contract.
  push_index_effect(r.effects, kLoanTree, *loan_key, base::as_bytes(std::string_view("true")));
  r.nft_history(*collateral, *hash);
  r.nft_history(tx.loan_coin, *hash);
  return {};
}

Result<void> record_loan_payment(Recorder& r, const chain::ContractPaymentTransaction& tx,
                                 const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding borrower txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  auto contract_key = decode(tx.contract_hash, "Error decoding borrower contract hash: ");
  if (!contract_key) return fail(contract_key.error());
  // Lender and loan coin come from the stored contract, not from the payment, which names only the
  // contract's hash. The lookup reads the store, so the contract must already be there; being
  // staged in the list is not enough.
  auto contract = stored_loan_contract(r.ctx, *contract_key);
  if (!contract) return fail(contract.error());
  r.fee(tx.address, tx.txfee);
  // Payback and tip are both paid in the loan coin. For a payback of 500 and a tip of 5 the payer
  // loses 505 of it, the lender gains 500 and the miner 5; the base-coin fee comes on top.
  r.credit(contract->lender, contract->loan_coin, tx.payback_amount);
  r.debit(tx.address, contract->loan_coin, tx.payback_amount);
  r.credit(r.ctx.miner, contract->loan_coin, tx.tip);
  r.debit(tx.address, contract->loan_coin, tx.tip);
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding borrower txid key: "); !k) return k;
  if (auto h = r.history({tx.address, contract->lender}, *hash); !h) return h;
  if (auto i = index_loan_activity(r.effects, tx.contract_hash, r.ctx.height, r.position(), *hash); !i) return i;
  r.nft_history(contract->loan_coin, *hash);
  auto payment_key = decode(tx.contract_hash, "Error decoding borrower payment contract hash: ");
  if (!payment_key) return fail(payment_key.error());
  // Only the payback counts towards the contract. The tip went to the miner, so in the example
  // above 500 is added, not 505.
  push_contract_payment_effect(r.effects, *payment_key, tx.payback_amount);
  return {};
}

Result<void> record_collateral_claim(Recorder& r, const chain::CollateralClaimTransaction& tx,
                                     const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding hex: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  auto contract_key = decode(tx.contract_hash, "Error decoding collateral contract hash: ");
  if (!contract_key) return fail(contract_key.error());
  auto contract = stored_loan_contract(r.ctx, *contract_key);
  if (!contract) return fail(contract.error());
  auto collateral = canonical_coin(contract->collateral);
  if (!collateral) return fail("Invalid loan collateral asset.");
  // Has to spell the same account that record_loan_contract credited. The amount and coin debited
  // from it come from the stored contract, so the claim moves the full collateral in one step.
  std::string escrow = std::string(kCollateralAccountPrefix) + tx.contract_hash;
  r.fee(tx.address, tx.txfee);
  r.credit(tx.address, *collateral, contract->collateral_amount);
  r.debit(escrow, *collateral, contract->collateral_amount);
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding hex: "); !k) return k;
  if (auto h = r.history({tx.address}, *hash); !h) return h;
  if (auto i = index_loan_activity(r.effects, tx.contract_hash, r.ctx.height, r.position(), *hash); !i) return i;
  r.nft_history(*collateral, *hash);
  auto loan_key = decode(tx.contract_hash, "Error decoding hex: ");
  if (!loan_key) return fail(loan_key.error());
  // Overwrites the "true" written when the contract was recorded; the entry stays in the tree with
  // a new value and is not removed.
  push_index_effect(r.effects, kLoanTree, *loan_key, base::as_bytes(std::string_view("false")));
  return {};
}

Result<void> record_burn(Recorder& r, const chain::BurnTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding burn txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  std::string asset = nft_item_id(tx.coin, tx.nft_series);
  r.fee(tx.address, tx.txfee);
  r.debit(tx.address, asset, tx.value);
  // Both names are needed: the one with the series identifies an NFT item, while the bare coin is
  // the ticker under which a token's supply is kept. The hash travels along as the history entry,
  // so this kind makes no separate history append.
  push_nft_supply_effect(r.effects, asset, tx.coin, *hash, tx.value);
  if (auto k = r.txid_decoded(base::hex_lower(*hash), "Error decoding burn txid key: "); !k) return k;
  return r.history({tx.address}, *hash);
}

Result<void> record_issue_token(Recorder& r, const chain::IssueTokenTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Error decoding issue-token txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  r.fee(tx.creator, tx.txfee);
  r.credit(tx.creator, tx.ticker, tx.number);
  // Adds to the supply record instead of replacing it, by the same number credited to the creator:
  // a supply of 1000 and an issue of 250 make 1250. The ticker's record must exist by the time the
  // effect is applied.
  push_token_effect(r.effects, tx.ticker, tx.number);
  push_tree_append_effect(r.effects, kTokenHistoryTree, base::as_bytes(std::string_view(tx.ticker)), *hash);
  r.txid(*hash);
  return r.history({tx.creator}, *hash);
}

Result<void> record_vanity(Recorder& r, const chain::VanityAddressTransaction& tx, const BlockTransaction& any) {
  std::string hash_text = chain::transaction_hash(any);
  if (auto rec = append_record(any, r.out); !rec) return fail(rec.error());
  // Takes the hash as hex text, the form the registration keeps, so it can be staged before the
  // text is decoded for the txid key.
  push_vanity_effect(r.effects, tx.address, tx.vanity_address, hash_text);
  r.fee(tx.address, tx.txfee);
  auto hash = decode(hash_text, "Could not decode vanity transaction hash: ");
  if (!hash) return fail(hash.error());
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

Result<void> record_storage_key(Recorder& r, const chain::StorageKeyTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Could not decode storage key txhash: ");
  if (!hash) return fail(hash.error());
  if (auto rec = append_record(any, r.out, "Could not serialize storage key transaction: "); !rec)
    return fail(rec.error());
  // The transaction's own hash becomes the name of the new storage tree. Storage-value and
  // delete-key transactions later name that tree by the hex text in their storagekey field.
  push_storage_key_effect(r.effects, *hash);
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

template <class V>
Result<void> record_storage_value(Recorder& r, const chain::StorageValueTransaction<V>& tx,
                                  const BlockTransaction& any) {
  // The tree, hash, entry key and value are all worked out before append_record runs, so a
  // transaction rejected by any of these steps adds neither bytes nor effects.
  auto with_hash = storage_value_with_hash(any);
  if (!with_hash) return fail(with_hash.error());
  const StorageValueKeys& keys = *with_hash;
  auto tree = decode(keys.storagekey, "Could not decode storage tree key: ");
  if (!tree) return fail(tree.error());
  auto hash = decode(keys.hash, "Could not decode storage txhash: ");
  if (!hash) return fail(hash.error());
  std::expected<Bytes, std::string> entry;
  // Strings take their entry key from a chain check that can look up earlier transactions through
  // the reader; the other value types derive it directly from address and key. Deciding this at
  // compile time keeps the string-only call from being compiled for other types.
  if constexpr (std::is_same_v<V, std::string>) {
    entry = chain::storage_string_chain_check(BlockStoreReader(r.ctx), tx);
  } else {
    entry = chain::storage_entry_key(keys.address, base::as_bytes(std::string_view(keys.key)));
  }
  if (!entry) return fail(entry.error());
  auto value = storage_value_effect_by_type(any);
  if (!value) return fail(value.error());
  if (auto rec = append_record(any, r.out, StorageSerializeText<V>::text); !rec) return fail(rec.error());
  // The transaction hash doubles as the rollback key. That is unique enough here because one
  // transaction writes exactly one entry; record_delete_key, which may remove several, has to
  // derive a separate key for each.
  push_storage_value_effect(r.effects, *tree, *entry, *value, *hash);
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

Result<void> record_delete_key(Recorder& r, const chain::DeleteKeyTransaction& tx, const BlockTransaction& any) {
  auto tree = decode(tx.storagekey, "Could not decode delete-key storage tree: ");
  if (!tree) return fail(tree.error());
  auto hash = decode(chain::transaction_hash(any), "Could not decode delete-key txhash: ");
  if (!hash) return fail(hash.error());
  // One key can stand for several stored entries, and each of them gets its own removal effect in
  // the loop below.
  auto targets = chain::delete_key_targets(tx.address, tx.key);
  if (!targets) return fail(targets.error());
  if (auto rec = append_record(any, r.out, "Could not serialize delete-key transaction: "); !rec)
    return fail(rec.error());
  for (std::size_t i = 0; i < targets->size(); ++i) {
    // All removals share one transaction hash, so the position is mixed in to give each its own
    // rollback key. A failure here can leave earlier removals of the same transaction in the list.
    auto rollback = chain::delete_key_rollback_target(*hash, i);
    if (!rollback) return fail(rollback.error());
    push_storage_value_removal_effect(r.effects, *tree, (*targets)[i], *rollback);
  }
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

Result<void> record_proposal_key(Recorder& r, const chain::ProposalKeyTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Could not decode proposal key txhash: ");
  if (!hash) return fail(hash.error());
  auto record = append_record(any, r.out, "Could not serialize proposal key transaction: ");
  if (!record) return fail(record.error());
  // The tree keeps the whole framed record under the raw transaction hash, exactly the bytes just
  // written to the block.
  push_index_effect(r.effects, kProposalKeysTree, *hash, *record);
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

Result<std::vector<Bytes>> voter_addresses(const std::vector<NetworkNodeEntry>& eligible) {
  // A single entry that cannot be parsed fails the whole list, so a vote is never staged with some
  // of its voters silently dropped.
  auto parsed = parse_eligible_governance_nodes(eligible);
  if (!parsed) return fail(parsed.error());
  std::vector<Bytes> out;
  out.reserve(parsed->size());
  for (const auto& a : *parsed) out.emplace_back(a.begin(), a.end());
  return out;
}

std::vector<NetworkNodeEntry> network_nodes(const RecordContext& ctx) {
  // A context without a node source counts as an empty network, not as an error.
  return ctx.nodes ? ctx.nodes->list_network_nodes() : std::vector<NetworkNodeEntry>{};
}

Result<void> record_proposal_vote(Recorder& r, const chain::ProposalVoteTransaction& tx, const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Could not decode proposal vote txhash: ");
  if (!hash) return fail(hash.error());
  auto proposal = decode(tx.proposal_key, "Could not decode proposal key: ");
  if (!proposal) return fail(proposal.error());
  // Builds the 54-byte key, 32 bytes of proposal and 22 of voter, before the record is written.
  // eligible_voters calls the same function to look for stored votes, so writer and reader agree
  // on the layout.
  auto vote_key = chain::parse_proposal_vote_fields(tx.proposal_key, tx.address);
  if (!vote_key) return fail(vote_key.error());
  auto record = append_record(any, r.out, "Could not serialize proposal vote transaction: ");
  if (!record) return fail(record.error());
  // Widened before multiplying, because seconds turned into milliseconds exceed 32 bits:
  // 1,700,000,000 becomes 1,700,000,000,000.
  std::uint64_t time_ms = std::uint64_t{r.ctx.block_time} * 1000;
  // The eligible voters are fixed at this block's time and height and carried inside the effect,
  // so applying it does not depend on the node list of a later moment.
  auto eligible = proposal_vote_node_check(r.ctx.db, network_nodes(r.ctx), tx.proposal_key, time_ms, r.ctx.height);
  if (!eligible) return fail(eligible.error());
  auto voters = voter_addresses(*eligible);
  if (!voters) return fail(voters.error());
  push_proposal_vote_effect(r.effects, *proposal, *vote_key, *record, std::move(*voters), r.ctx.height);
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

Result<void> record_activation_vote(Recorder& r, const chain::ActivationVoteTransaction& tx,
                                    const BlockTransaction& any) {
  auto hash = decode(chain::transaction_hash(any), "Could not decode activation vote txhash: ");
  if (!hash) return fail(hash.error());
  auto proposal = decode(tx.proposal_key, "Could not decode proposal key: ");
  if (!proposal) return fail(proposal.error());
  // The activation keys nest: proposal key plus development hash make 64 bytes, and adding the
  // voter makes the 86 bytes of vote_key. Votes on different developments of one proposal
  // therefore have different keys.
  auto document_key = chain::parse_proposal_key_hash(tx.proposal_key, tx.development_hash);
  if (!document_key) return fail(document_key.error());
  auto vote_key = chain::parse_activation_vote_fields(tx.proposal_key, tx.development_hash, tx.address);
  if (!vote_key) return fail(vote_key.error());
  auto record = append_record(any, r.out, "Could not serialize activation vote transaction: ");
  if (!record) return fail(record.error());
  std::uint64_t time_ms = std::uint64_t{r.ctx.block_time} * 1000;
  auto eligible = activation_vote_node_check(r.ctx.db, network_nodes(r.ctx), tx.proposal_key, tx.development_hash,
                                             time_ms, r.ctx.height);
  if (!eligible) return fail(eligible.error());
  auto voters = voter_addresses(*eligible);
  if (!voters) return fail(voters.error());
  push_activation_vote_effect(r.effects, *proposal, *document_key, *vote_key, *record, tx.development_hash,
                              tx.development_location, std::move(*voters), r.ctx.height);
  r.fee(tx.address, tx.txfee);
  r.txid(*hash);
  return r.history({tx.address}, *hash);
}

// The voters of `nodes` that count, given a vote-key builder and its tree.
template <class VoteKey>
Result<std::vector<NetworkNodeEntry>> eligible_voters(const Store& db, const std::vector<NetworkNodeEntry>& nodes,
                                                      std::string_view tree_name, std::string_view open_text,
                                                      std::string_view check_text, const VoteKey& vote_key,
                                                      std::uint64_t time_ms, std::uint32_t height) {
  // Reads votes already in the store; those staged in the current effects list are not counted.
  auto tree = db.tree_for_reading(base::as_bytes(tree_name));
  if (!tree) return fail(std::string(open_text) + tree.error());
  std::set<std::string> voted;
  for (const NetworkNodeEntry& node : nodes) {
    // The node's address is turned into the key its vote would have. An address that yields no key
    // stops the whole check with an error instead of being skipped.
    auto key = vote_key(node.address);
    if (!key) return fail(key.error());
    auto present = tree->contains(*key);
    if (!present) return fail(std::string(check_text) + present.error());
    if (*present) voted.insert(node.address);
  }
  // Eligibility is judged over the full node list together with the set of those who voted, then
  // the list is cut down to the entries that passed. Callers thus get complete node entries back,
  // not bare addresses.
  return retain_eligible_nodes(nodes, eligible_governance_nodes(nodes, voted, time_ms, height));
}

}  // namespace

Result<std::vector<NetworkNodeEntry>> proposal_vote_node_check(const Store& db,
                                                               const std::vector<NetworkNodeEntry>& nodes,
                                                               std::string_view proposal_key_hex,
                                                               std::uint64_t time_ms, std::uint32_t height) {
  // The builder captures the hex key by reference, which is fine because eligible_voters calls it
  // only while this function is running.
  return eligible_voters(
      db, nodes, kProposalVotesTree, "Could not open proposal votes: ", "Could not check existing proposal vote: ",
      [&](const std::string& address) { return chain::parse_proposal_vote_fields(proposal_key_hex, address); },
      time_ms, height);
}

Result<std::vector<NetworkNodeEntry>> activation_vote_node_check(const Store& db,
                                                                 const std::vector<NetworkNodeEntry>& nodes,
                                                                 std::string_view proposal_key_hex,
                                                                 std::string_view development_hash_hex,
                                                                 std::uint64_t time_ms, std::uint32_t height) {
  // Differs from the proposal check in its tree, its error texts and its key builder, which also
  // takes the development hash; the eligibility rule itself is shared.
  return eligible_voters(
      db, nodes, kActivationVotesTree, "Could not open activation votes: ",
      "Could not check existing activation vote: ",
      [&](const std::string& address) {
        return chain::parse_activation_vote_fields(proposal_key_hex, development_hash_hex, address);
      },
      time_ms, height);
}

// On failure `out` and `effects` may already hold part of this transaction, for example a record
// and a fee when a wallet address is then refused. Nothing is undone here, so the caller must
// discard both.
Result<void> record_transaction(const RecordContext& context, const BlockTransaction& tx, std::uint64_t index,
                                Bytes& out, PendingEffects& effects) {
  Recorder r{context, index, out, effects};
  return std::visit(
      [&](const auto& t) -> Result<void> {
        using T = std::decay_t<decltype(t)>;
        // Most recorders get the typed transaction for its fields and the variant for hashing and
        // encoding. The last branch takes every kind not named, but record_storage_value accepts
        // only StorageValueTransaction types, so a newly added kind without its own branch fails
        // to compile.
        if constexpr (std::is_same_v<T, chain::GenesisTransaction>) return record_genesis(r, t);
        else if constexpr (std::is_same_v<T, chain::RewardsTransaction>) return record_rewards(r, tx);
        else if constexpr (std::is_same_v<T, chain::TransferTransaction>) return record_transfer(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::CreateTokenTransaction>) return record_create_token(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::CreateNftTransaction>) return record_create_nft(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::MarketingTransaction>) return record_marketing(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::SwapTransaction>) return record_swap(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::LoanContractTransaction>) return record_loan_contract(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::ContractPaymentTransaction>) return record_loan_payment(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::CollateralClaimTransaction>)
          return record_collateral_claim(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::BurnTransaction>) return record_burn(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::IssueTokenTransaction>) return record_issue_token(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::VanityAddressTransaction>) return record_vanity(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::StorageKeyTransaction>) return record_storage_key(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::DeleteKeyTransaction>) return record_delete_key(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::ProposalKeyTransaction>) return record_proposal_key(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::ProposalVoteTransaction>) return record_proposal_vote(r, t, tx);
        else if constexpr (std::is_same_v<T, chain::ActivationVoteTransaction>)
          return record_activation_vote(r, t, tx);
        else return record_storage_value(r, t, tx);
      },
      tx);
}

namespace {

// A fee (two balance effects), the txid entry and one wallet-history entry
// per party: the common part of the kinds below.
constexpr std::uint64_t kCommonEffects = 4;

}  // namespace

// Estimates the effects from the transaction alone, without recording it or reading the store. A
// transfer weighs 4 + 4 = 8 and a swap 12 + 4 + 2 = 18. Amounts are ignored, so a zero tip still
// counts although it stages nothing. When a recorder stages more or fewer effects, its figure here
// has to change too.
std::uint64_t staged_effect_weight(const BlockTransaction& tx) {
  return std::visit(
      [](const auto& t) -> std::uint64_t {
        using T = std::decay_t<decltype(t)>;
        // These two pay no fee and have no wallet history, so only the txid entry counts. For an
        // NFT series the count is widened to 64 bits before it is multiplied by the item weight,
        // so a large count does not overflow in 32 bits.
        if constexpr (std::is_same_v<T, chain::GenesisTransaction> || std::is_same_v<T, chain::RewardsTransaction>)
          return 1;
        else if constexpr (std::is_same_v<T, chain::CreateNftTransaction>)
          return kCommonEffects + kNftItemWeight * (t.series == 1 ? std::uint64_t{t.count} : 1);
        else if constexpr (std::is_same_v<T, chain::SwapTransaction>)
          return 12 + kCommonEffects + 2;  // twelve balances, two senders, two NFT histories
        else if constexpr (std::is_same_v<T, chain::LoanContractTransaction>)
          return 4 + kCommonEffects + 1 + 2 + 1 + 2;
        else if constexpr (std::is_same_v<T, chain::ContractPaymentTransaction>)
          return 4 + kCommonEffects + 1 + 1 + 1 + 1;
        else if constexpr (std::is_same_v<T, chain::CollateralClaimTransaction>)
          return 2 + kCommonEffects + 1 + 1 + 1;
        else if constexpr (std::is_same_v<T, chain::CollateralClaimTransaction>)
          return 2 + kCommonEffects + 1 + 1 + 1;
        else if constexpr (std::is_same_v<T, chain::DeleteKeyTransaction>)
          return kCommonEffects + 1 + chain::kMaxStringChunks;
        else if constexpr (std::is_same_v<T, chain::CreateTokenTransaction>)
          return kCommonEffects + 1 + 4;
        else
          return kCommonEffects + 4;  // a transfer: two balances, a second party, an NFT history
      },
      tx);
}

// A plain sum, 0 for an empty span. It does not compare against the budget; that decision is left
// to the caller.
std::uint64_t block_effect_weight(std::span<const BlockTransaction> transactions) {
  std::uint64_t sum = 0;
  for (const BlockTransaction& tx : transactions) sum += staged_effect_weight(tx);
  return sum;
}

// Formats the message only and does not check that the weight really is over the budget.
std::string block_over_budget_text(std::uint64_t weight) {
  return "Block exceeds the effect budget: weight=" + std::to_string(weight) +
         " budget=" + std::to_string(kBlockEffectBudget);
}

// The bytes are taken by value, extended after whatever they already hold, and handed back. On an
// error they are lost, while `effects` keeps what was staged and the counter stays advanced, so
// the caller has to throw the list away.
Result<Bytes> record_block_transactions(Bytes block_bytes, const RecordContext& context,
                                        std::span<const chain::BlockTransaction> transactions,
                                        RecordCounter& counter, PendingEffects& effects) {
  for (const chain::BlockTransaction& tx : transactions) {
    // Held for the whole recording of one transaction, not just the increment, and released
    // between transactions. Others sharing the counter can therefore take numbers in between,
    // leaving gaps in this block's sequence.
    std::lock_guard lock(counter.mutex);
    // Incremented before use, so a counter at 0 numbers three transactions 1, 2 and 3. The counter
    // is not reset here; a block numbered from 1 needs one that starts at 0.
    std::uint64_t index = ++counter.value;
    if (auto r = record_transaction(context, tx, index, block_bytes, effects); !r) return std::unexpected(r.error());
  }
  return block_bytes;
}

}  // namespace tarnwickfell::store
