// The checks of the twelve storage-value kinds (one rule set, a name and a
// kind code each; the string kind adds its chunk rules) and of the delete
// key. Declared in kind_checks.hpp.
#include "chain/address.hpp"
#include "chain/delete_key.hpp"
#include "chain/storage_chain.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/storage_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Decides whether a storage write or a key deletion is acceptable, stopping at the first rule that
// fails. The entry points for values hand over to one template, which takes the kind's name and
// code from the value type and runs the form, key, address, signature and fee rules in turn. The
// string entry point puts its chunk and link rules ahead of that template. The deletion check
// follows the same sequence with its own texts and ends by looking for a record to delete.
// kStorageFee is the fee floor for values and deletions alike.
inline constexpr std::uint64_t kStorageFee = 100'000'000;
inline constexpr std::string_view kStorageKeyIndex = "storage_key_index";
// Counted in decoded bytes, so the hex text of a storage key has 64 digits. The previous hash of a
// string chunk is held to the same size.
inline constexpr std::size_t kStorageKeySize = 32;

// The name a value kind uses in its texts, by kind code (101 to 112).
std::string_view storage_kind_name(std::uint8_t code) {
  // The order must follow the kind codes, because the position is the code less that of
  // StorageBool: 101 gives entry 0, 107 gives entry 6 (Storage String) and 112 gives entry 11. A
  // code outside that range would index past the table, so callers pass a code taken from a value
  // kind and not from a transaction.
  static constexpr std::string_view kNames[] = {"Storage Bool", "Storage U8",     "Storage U16",  "Storage U32",
                                                "Storage U64",  "Storage U128",   "Storage String", "Storage I8",
                                                "Storage I16",  "Storage I32",    "Storage I64",  "Storage I128"};
  return kNames[code - chain::type_code(chain::TransactionKind::StorageBool)];
}

// Whether the storage key was bought (is in `storage_key_index`).
std::expected<bool, std::string> storage_key_known(const VerifyContext& ctx, base::ByteView key) {
  // The result has two layers: the error side means the index could not be opened or read, while a
  // plain false means the read worked and the key is unknown. Callers test them in that order and
  // give them different texts.
  auto index = ctx.db().tree_for_reading(base::as_bytes(kStorageKeyIndex));
  if (!index) return std::unexpected("Could not open storage key index: " + index.error());
  auto present = storage_tree_lookup(*index, key);
  if (!present) return std::unexpected("Could not check storage key index: " + present.error());
  return *present;
}

// The rules every value kind shares, with N its name and C its code.
template <class V>
CheckResult storage_value_rules(const chain::StorageValueTransaction<V>& tx, const VerifyContext& ctx) {
  // Comes from the value type at compile time, so the type byte in the transaction is compared
  // with it below and never chooses the rules or the name.
  constexpr std::uint8_t code = chain::StorageValueKind<V>::code;
  const std::string n(storage_kind_name(code));
  // One hash serves both the signature check and the duplicate check, so what was signed is also
  // what is looked up as already present.
  const std::string hash = chain::storage_value_with_hash(tx).hash;
  if (tx.txtype != code) return refuse(n + " transaction type is invalid.");
  auto key = base::hex_decode(tx.storagekey);
  if (!key) return refuse(n + " storage key hash is invalid: " + key.error());
  // The size can be judged only after decoding; the index lookup below then always gets exactly 32
  // bytes.
  if (key->size() != kStorageKeySize) return refuse(n + " storage key hash length is invalid.");
  if (tx.key.size() != chain::kStorageFieldKeySize) return refuse(n + " storage field key length is invalid.");
  auto known = storage_key_known(ctx, *key);
  if (!known) return refuse(known.error());
  if (!*known) return refuse(n + " storage key does not exist.");
  if (auto r = valid_address(tx.address, n + " wallet address is invalid."); !r) return refuse(r.error());
  // The form of the address is settled first, so the registry is asked only about an address that
  // passed valid_address.
  if (auto r = registered_address(ctx, tx.address, "Storage value wallet address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, n + " wallet address is not registered.",
                            "Invalid signature for the " + n + " Transaction.");
      !r)
    return refuse(r.error());
  // Fee, funds and duplicate come last, after the signature has tied the transaction to the
  // address that pays. The floor handed over is kStorageFee, and the text ends in "of " so that an
  // amount can follow it.
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kStorageFee,
                                       n + " transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this " + n + " Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

}  // namespace

// This and its siblings only fix the transaction type; the template argument V is deduced from it,
// which selects the name and the code. A new value kind needs a wrapper here and an entry in
// kNames at its code's position.
CheckResult verify_storage_bool(const chain::StorageBoolTransaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_u8(const chain::StorageU8Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_u16(const chain::StorageU16Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_u32(const chain::StorageU32Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_u64(const chain::StorageU64Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_u128(const chain::StorageU128Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_i8(const chain::StorageI8Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_i16(const chain::StorageI16Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_i32(const chain::StorageI32Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_i64(const chain::StorageI64Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}
CheckResult verify_storage_i128(const chain::StorageI128Transaction& tx, const VerifyContext& ctx) {
  return storage_value_rules(tx, ctx);
}

// Applies the string-only rules before the shared ones, so a chunk with both a bad length and a
// bad signature is refused for its length. The value must fill a whole chunk exactly; shorter text
// is refused too.
CheckResult verify_storage_string(const chain::StorageStringTransaction& tx, const VerifyContext& ctx) {
  if (tx.value.size() != chain::kStorageStringChunkSize) return refuse("Storage String value length is invalid.");
  auto previous = base::hex_decode(tx.previous);
  if (!previous) return refuse("Storage String previous hash is invalid: " + previous.error());
  if (previous->size() != kStorageKeySize) return refuse("Storage String previous hash length is invalid.");
  // An all-zero previous hash names no earlier chunk, so there is nothing to look up. Any other
  // hash must belong to a transaction in the txid tree.
  if (!chain::is_zero_hash(*previous)) {
    // Mind the sense of verify_db: true means the txid was not found, the opposite of
    // tree_has_key. The lookup takes the hex text, not the decoded bytes.
    auto absent = verify_db(ctx.db(), kTxidTree, tx.previous);
    if (!absent) return refuse(absent.error());
    if (*absent) return refuse("Storage String previous transaction does not exist.");
  }
  // Follows the chunk's links through the chain view. Only failure matters here; the entry it
  // yields on success is dropped.
  if (auto entry = chain::storage_string_chain_check(ctx.chain_view, tx); !entry) return refuse(entry.error());
  return storage_value_rules(tx, ctx);
}

// Runs the shared sequence with delete-key texts, then requires that there is something to delete.
// The record search comes after the signature and fee rules, so it is made only for a transaction
// that passed all of them.
CheckResult verify_delete_key(const chain::DeleteKeyTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::delete_key_tx_hash(tx);
  if (tx.txtype != chain::type_code(chain::TransactionKind::DeleteKey))
    return refuse("Delete-key transaction type is invalid.");
  auto key = base::hex_decode(tx.storagekey);
  if (!key) return refuse("Delete-key storage hash is invalid: " + key.error());
  if (key->size() != kStorageKeySize) return refuse("Delete-key storage hash length is invalid.");
  if (tx.key.size() != chain::kStorageFieldKeySize) return refuse("Delete-key field key length is invalid.");
  auto known = storage_key_known(ctx, *key);
  if (!known) return refuse(known.error());
  if (!*known) return refuse("Delete-key storage key does not exist.");
  if (auto r = valid_address(tx.address, "Delete-key wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Delete-key wallet address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Delete-key wallet address is not registered.",
                            "Invalid signature for the Delete Key Transaction.");
      !r)
    return refuse(r.error());
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kStorageFee,
                                       "Delete-key transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this Delete Key Transaction!", hash);
      !r)
    return refuse(r.error());
  // The decoded storage key is itself the name of the tree that holds the records, unlike the
  // index, which has a fixed name.
  auto storage = ctx.db().tree_for_reading(*key);
  if (!storage) return refuse("Could not open storage tree: " + storage.error());
  auto targets = chain::delete_key_targets(tx.address, tx.key);
  if (!targets) return refuse(targets.error());
  for (const auto& target : *targets) {
    auto present = registry_lookup_result(*storage, target);
    if (!present) return refuse("Could not inspect storage record: " + present.error());
    // One record found among the candidate targets is enough, and the rest are not read. A read
    // error before that ends the check with a refusal instead of moving on to the next target.
    if (*present) return std::string();
  }
  // Reached when no target was found, which includes an empty target list.
  return refuse("Delete-key target does not exist.");
}

}  // namespace tarnwickfell::verify
