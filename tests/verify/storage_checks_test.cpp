// Storage-value (all twelve kinds) and delete-key checks: accept/refuse
// tables with their texts; string chunks chained through real block files.
#include <functional>

#include "chain/delete_key.hpp"
#include "fixture.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::DeleteKeyTransaction;
using chain::StorageStringTransaction;
using chain::StorageU8Transaction;

// Builds storage-value and delete-key transactions, runs their checks against planted records, and
// compares the whole refusal text, where an empty text means accepted. The set-up gives one wallet
// a balance and one storage key. Each case starts from a valid transaction, changes it and has it
// signed last, so the signature covers the changed contents. Cases of one table share the
// environment, so a record added by one stays for those after it. A case that breaks two rules at
// once shows which rule is judged first.
constexpr std::uint64_t kFee = 100'000'000;
// These 64 hex digits decode to 32 bytes. The cases with 63 and 62 digits fail differently: 63
// cannot be decoded at all, while 62 decodes to 31 bytes and fails on length.
const std::string kStorageKey(64, '4');

// Common ground for the storage tests: a funded writer, a storage key on record, and helpers that
// build a valid value transaction of any kind and sign it. The helpers are separate so that a test
// can change fields between them.
class StorageTest : public VerifyTest {
 protected:
  void SetUp() override {
    VerifyTest::SetUp();
    // A fatal assertion in the base set-up returns only from that function, so env may still be
    // null here.
    if (!env) return;
    writer = env->wallet(0);
    // The balance is exactly the minimum fee. A fee of kFee passes, kFee - 1 breaks the minimum,
    // and kFee + 1 meets the minimum but exceeds the balance, so each fee rule can be hit alone.
    env->credit_base(writer.address, kFee);
    // The index is keyed by the decoded bytes, not by the hex text that the transaction carries.
    env->put("storage_key_index", *base::hex_decode(kStorageKey), base::as_bytes("1"));
  }
  template <class V>
  chain::StorageValueTransaction<V> value_tx(V value = V{}) const {
    // The signature is left empty, so the result must go through sign() after its last change.
    chain::StorageValueTransaction<V> tx;
    tx.txtype = chain::StorageValueKind<V>::code;
    tx.time = 1'700'000'000;
    tx.storagekey = kStorageKey;
    tx.key = padded("colour", 50);
    tx.value = value;
    tx.address = writer.address;
    tx.txfee = kFee;
    // This assignment is compiled for the string kind only. Sixty-four zeros mean that the chunk
    // has no predecessor, which makes the default string a first chunk.
    if constexpr (std::is_same_v<V, std::string>) tx.previous = std::string(64, '0');
    return tx;
  }
  // Signs with the writer's key whatever tx.address says. The cases with a foreign or malformed
  // address therefore carry a signature that does not belong to it, and their expected texts show
  // that the address is judged before the signature.
  template <class V>
  void sign(chain::StorageValueTransaction<V>& tx) const {
    tx.signature = writer.sign(chain::storage_value_with_hash(tx).hash);
  }
  Wallet writer;
};

// One valid transaction of every value kind passes; its wrong type code fails with its own name.
TEST_F(StorageTest, EveryValueKindWithItsName) {
  // The transaction is taken by value, so each call changes its own copy.
  auto both = [&](auto tx, auto check, const std::string& name) {
    sign(tx);
    EXPECT_EQ(outcome(check(tx, env->ctx)), "") << name;
    tx.txtype = 99;
    // Signed again because the type has changed; the refusal must come from the type and not from
    // a stale signature.
    sign(tx);
    EXPECT_EQ(outcome(check(tx, env->ctx)), name + " transaction type is invalid.");
  };
  // All twelve acceptances draw on the same balance of one fee, so they hold only as long as
  // checking a transaction spends nothing.
  both(value_tx<bool>(true), verify_storage_bool, "Storage Bool");
  both(value_tx<std::uint8_t>(7), verify_storage_u8, "Storage U8");
  both(value_tx<std::uint16_t>(7), verify_storage_u16, "Storage U16");
  both(value_tx<std::uint32_t>(7), verify_storage_u32, "Storage U32");
  both(value_tx<std::uint64_t>(7), verify_storage_u64, "Storage U64");
  both(value_tx<base::u128>(7), verify_storage_u128, "Storage U128");
  both(value_tx<std::string>(std::string(180, 'v')), verify_storage_string, "Storage String");
  both(value_tx<std::int8_t>(-7), verify_storage_i8, "Storage I8");
  both(value_tx<std::int16_t>(-7), verify_storage_i16, "Storage I16");
  both(value_tx<std::int32_t>(-7), verify_storage_i32, "Storage I32");
  both(value_tx<std::int64_t>(-7), verify_storage_i64, "Storage I64");
  both(value_tx<base::i128>(-7), verify_storage_i128, "Storage I128");
}

TEST_F(StorageTest, ValueRulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(Environment&, StorageU8Transaction&)> arrange;
    std::string expected;
  };
  // Every case but the accepted one with 50 spaces breaks a single rule. That one pins a
  // difference between kinds: a blank field key passes for U8, while StringChunkRules expects a
  // refusal for strings. The duplicate case stands last because the hash it records is that of the
  // unchanged transaction and stays on record.
  const std::vector<Case> cases = {
      {"type of the bool kind", [](auto&, auto& tx) { tx.txtype = 101; }, "Storage U8 transaction type is invalid."},
      {"storage key of 63 digits", [](auto&, auto& tx) { tx.storagekey = std::string(63, '4'); },
       "Storage U8 storage key hash is invalid: Odd number of digits"},
      {"storage key with a non-hex digit", [](auto&, auto& tx) { tx.storagekey = "x" + std::string(63, '4'); },
       "Storage U8 storage key hash is invalid: Invalid character 'x' at position 0"},
      {"storage key of 62 digits", [](auto&, auto& tx) { tx.storagekey = std::string(62, '4'); },
       "Storage U8 storage key hash length is invalid."},
      {"field key of 49 bytes", [](auto&, auto& tx) { tx.key = padded("colour", 49); },
       "Storage U8 storage field key length is invalid."},
      {"field key of 50 spaces", [](auto&, auto& tx) { tx.key = std::string(50, ' '); }, ""},
      {"storage key never bought", [](auto&, auto& tx) { tx.storagekey = std::string(64, '5'); },
       "Storage U8 storage key does not exist."},
      {"malformed writer", [](auto&, auto& tx) { tx.address = "x"; }, "Storage U8 wallet address is invalid."},
      {"unregistered writer", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Storage value wallet address is not registered."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kFee - 1; },
       "Storage U8 transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kFee + 1; },
       "Insuficient funds for this Storage U8 Transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::storage_value_with_hash(tx).hash); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    auto tx = value_tx<std::uint8_t>(3);
    // Must run before sign(). The duplicate case records the hash while the signature is still
    // empty, and the check finds it afterwards because the hash does not depend on the signature.
    c.arrange(*env, tx);
    sign(tx);
    EXPECT_EQ(outcome(verify_storage_u8(tx, env->ctx)), c.expected) << c.name;
  }
  // Same contents as the duplicate case, so this hash is already on record. Expecting the
  // signature text shows that the signature is judged before the duplicate rule.
  auto forged = value_tx<std::uint8_t>(3);
  forged.signature = env->wallet(1).sign(chain::storage_value_with_hash(forged).hash);
  EXPECT_EQ(outcome(verify_storage_u8(forged, env->ctx)), "Invalid signature for the Storage U8 Transaction.");
}

TEST_F(StorageTest, StringChunkRules) {
  // A chain of 20 chunks (00 to 19) stored in block 1.
  std::vector<std::pair<std::string, base::Bytes>> records;
  // Holds the hash of the chunk built last; the zeros make chunk 00 the start of the chain.
  std::string previous(64, '0');
  std::vector<std::string> hashes;
  for (int i = 0; i < 20; ++i) {
    // The letters run from 'a' for chunk 00 to 't' for chunk 19, so no two values are alike.
    auto chunk = value_tx<std::string>(std::string(180, static_cast<char>('a' + i)));
    chunk.previous = previous;
    sign(chunk);
    // Taken after chunk.previous is set, since each hash has to cover the link to the one before.
    // hashes[i] ends up as the hash of chunk i.
    previous = chain::storage_value_with_hash(chunk).hash;
    hashes.push_back(previous);
    records.emplace_back(previous, *chain::storage_value_to_bytes(chunk));
  }
  // A first chunk for the same storage key and field, but owned and signed by wallet 1. A later
  // case names it as predecessor to show that the writer must match too.
  auto other_writer = value_tx<std::string>(std::string(180, 'o'));
  other_writer.address = env->wallet(1).address;
  other_writer.signature = env->wallet(1).sign(chain::storage_value_with_hash(other_writer).hash);
  const std::string other_hash = chain::storage_value_with_hash(other_writer).hash;
  records.emplace_back(other_hash, *chain::storage_value_to_bytes(other_writer));
  // The block has to be saved before the cases run, because they name these chunks as
  // predecessors.
  env->save_block(1, records);

  struct Case {
    std::string name;
    std::function<void(StorageStringTransaction&)> arrange;
    std::string expected;
  };
  // The position of a chunk follows from its predecessor: hashes[18] is chunk 18, so the new one
  // is chunk 19 and the last allowed, while hashes[19] would make it number 20. Chunks 1 and 19
  // are accepted although the stored chain already has a successor at those places.
  const std::vector<Case> cases = {
      {"first chunk", [](auto&) {}, ""},
      {"second chunk", [&](auto& tx) { tx.previous = hashes[0]; }, ""},
      {"chunk 19 after 19 stored", [&](auto& tx) { tx.previous = hashes[18]; }, ""},
      {"a 21st chunk", [&](auto& tx) { tx.previous = hashes[19]; }, "Storage String chunk index exceeds key_19."},
      {"value of 179 bytes, before the type", [](auto& tx) { tx.value.resize(179); tx.txtype = 1; },
       "Storage String value length is invalid."},
      {"previous not hex", [](auto& tx) { tx.previous = std::string(63, '0') + "g"; },
       "Storage String previous hash is invalid: Invalid character 'g' at position 63"},
      {"previous of 31 bytes", [](auto& tx) { tx.previous = std::string(62, '0'); },
       "Storage String previous hash length is invalid."},
      {"predecessor not saved yet", [](auto& tx) { tx.previous = std::string(64, 'e'); },
       "Storage String previous transaction does not exist."},
      {"predecessor of another writer", [&](auto& tx) { tx.previous = other_hash; },
       "Storage String previous transaction does not match this storage field."},
      {"predecessor under another field", [&](auto& tx) { tx.previous = hashes[0]; tx.key = padded("size", 50); },
       "Storage String previous transaction does not match this storage field."},
      {"field key of spaces", [](auto& tx) { tx.key = std::string(50, ' '); }, "Storage String key cannot be empty."},
  };
  for (const auto& c : cases) {
    // The letter 'z' is used by no stored chunk. With 'b', the second-chunk case would rebuild
    // stored chunk 01 exactly.
    auto tx = value_tx<std::string>(std::string(180, 'z'));
    c.arrange(tx);
    sign(tx);
    EXPECT_EQ(outcome(verify_storage_string(tx, env->ctx)), c.expected) << c.name;
  }
}

TEST_F(StorageTest, DeleteKeyRulesInOrder) {
  // The decoded storage key itself names the tree that holds its entries. The puts below take a
  // view of these bytes, so the variable must outlive them.
  const base::Bytes tree_name = *base::hex_decode(kStorageKey);
  auto entry = [&](std::string_view name) { return *chain::storage_entry_key(writer.address, name); };
  // Three shapes of entry: a scalar under its key padded to 50 bytes, a string chunk under an
  // unpadded name with a two-digit suffix, and a chunk whose field name itself ends like a chunk.
  env->put(std::string_view(base::as_chars(tree_name)), entry(padded("total", 50)), base::as_bytes("1"));
  env->put(std::string_view(base::as_chars(tree_name)), entry("words_07"), base::as_bytes("1"));
  env->put(std::string_view(base::as_chars(tree_name)), entry("my_colour_03_19"), base::as_bytes("1"));
  struct Case {
    std::string name;
    std::function<void(Environment&, DeleteKeyTransaction&)> arrange;
    std::string expected;
  };
  // A key can reach its own padded entry, the chunks _00 to _19 below it, or, when it ends in two
  // digits like words_07, that one chunk. So "words" finds words_07, and my_colour_03 finds
  // my_colour_03_19 although it looks like a chunk itself. The two accepted cases on words_07 also
  // show that checking removes nothing.
  const std::vector<Case> cases = {
      {"scalar under the padded key", [](auto&, auto&) {}, ""},
      {"chunk 07 of a string, by its field key", [](auto&, auto& tx) { tx.key = padded("words", 50); }, ""},
      {"chunk 07 by its own name", [](auto&, auto& tx) { tx.key = padded("words_07", 50); }, ""},
      {"chunk 08 by its own name, absent", [](auto&, auto& tx) { tx.key = padded("words_08", 50); },
       "Delete-key target does not exist."},
      {"words_7 is no chunk form: its 21 targets are absent", [](auto&, auto& tx) { tx.key = padded("words_7", 50); },
       "Delete-key target does not exist."},
      {"my_colour_03 names chunks of its own", [](auto&, auto& tx) { tx.key = padded("my_colour_03", 50); }, ""},
      {"nothing under the field", [](auto&, auto& tx) { tx.key = padded("absent", 50); },
       "Delete-key target does not exist."},
      {"key of spaces", [](auto&, auto& tx) { tx.key = std::string(50, ' '); }, "Delete key cannot be empty."},
      {"type 112", [](auto&, auto& tx) { tx.txtype = 112; }, "Delete-key transaction type is invalid."},
      {"storage hash odd", [](auto&, auto& tx) { tx.storagekey = std::string(63, '4'); },
       "Delete-key storage hash is invalid: Odd number of digits"},
      {"storage hash of 31 bytes", [](auto&, auto& tx) { tx.storagekey = std::string(62, '4'); },
       "Delete-key storage hash length is invalid."},
      {"field key of 51 bytes", [](auto&, auto& tx) { tx.key = padded("total", 51); },
       "Delete-key field key length is invalid."},
      {"storage key never bought", [](auto&, auto& tx) { tx.storagekey = std::string(64, '5'); },
       "Delete-key storage key does not exist."},
      {"malformed writer", [](auto&, auto& tx) { tx.address = "x"; }, "Delete-key wallet address is invalid."},
      {"unregistered writer", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Delete-key wallet address is not registered."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kFee - 1; },
       "Delete-key transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kFee + 1; },
       "Insuficient funds for this Delete Key Transaction!"},
      {"already in the chain, before the targets",
       [](auto& e, auto& tx) { tx.key = padded("absent", 50); e.record_txid(chain::delete_key_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    // txtype keeps its default, which the accepted cases rely on.
    DeleteKeyTransaction tx;
    tx.time = 1'700'000'000;
    tx.storagekey = kStorageKey;
    tx.key = padded("total", 50);
    tx.address = writer.address;
    tx.txfee = kFee;
    // The duplicate case sets its key before it records the hash; the other way round, the
    // recorded hash would belong to another transaction.
    c.arrange(*env, tx);
    tx.signature = writer.sign(chain::delete_key_tx_hash(tx));
    EXPECT_EQ(outcome(verify_delete_key(tx, env->ctx)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
