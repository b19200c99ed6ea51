/*
 * Drives storage_string_chain_check over an in-memory store and compares the entry name or error
 * text it gives. Each chunk names its predecessor by hash in `previous`, and 64 zeros mark the
 * first one, so the check walks back through the store to learn the new chunk's number. The
 * helpers store chunks oldest first, because a chunk's hash must exist before the next can name
 * it. The store counts its reads, which lets the tests pin where a long or circular walk stops.
 */
#include "chain/storage_chain.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/chain_fixtures.hpp"

namespace tarnwickfell::chain {
namespace {

using base::Bytes;

// Stored transactions by id, counting the reads.
class MemoryStore : public StoredTransactionReader {
 public:
  // A miss counts as a read too, since the counter moves before the lookup. Records are found by
  // lowercase hex, so a key written in uppercase would never match.
  std::expected<Bytes, std::string> transaction_by_txid(const std::array<std::uint8_t, 32>& txid) const override {
    ++reads;
    auto it = records.find(base::hex_lower(txid));
    if (it == records.end()) return std::unexpected(std::string("error: transaction not found"));
    return it->second;
  }
  // Stores the chunk and gives its hash, to be named by the next chunk.
  std::string put(const StorageStringTransaction& tx) {
    std::string hash = storage_string_tx_hash(tx);
    // The encoder's result is used unchecked, so callers must pass a chunk that encodes: a 50-byte
    // key and a 180-byte value.
    records[hash] = *storage_string_to_bytes(tx);
    return hash;
  }
  std::map<std::string, Bytes> records;
  mutable int reads = 0;
};

StorageStringTransaction chunk(std::string_view previous, std::uint8_t writer = 5, char pad = ' ') {
  StorageStringTransaction tx;
  tx.txtype = 107;
  tx.storagekey = test::repeat_hex("44", 32);
  tx.key = "notes";
  tx.key.resize(kStorageFieldKeySize, pad);
  tx.value = std::string(180, 'c');
  tx.address = test::address_text(writer);
  tx.previous = std::string(previous);
  tx.signature = base::hex_lower(test::signature_bytes());
  return tx;
}

const std::string kZero(64, '0');

// Builds a chain of `n` stored chunks and gives the hash of the last one.
std::string build_chain(MemoryStore& store, int n) {
  std::string previous = kZero;
  for (int i = 0; i < n; ++i) {
    StorageStringTransaction c = chunk(previous);
    c.time = static_cast<std::uint32_t>(i);  // distinct hashes
    previous = store.put(c);
  }
  return previous;
}

std::string entry_name_of(const std::expected<Bytes, std::string>& key) {
  if (!key) return key.error();
  // The key starts with 22 address bytes; the rest is the trimmed field name and a two-digit chunk
  // number. Errors come back as text, so a failed comparison shows the reason.
  return std::string(base::as_chars(base::ByteView(*key).subspan(22)));
}

TEST(StorageStringChain, ChunkNumbersFollowTheChain) {
  MemoryStore store;
  EXPECT_EQ(entry_name_of(storage_string_chain_check(store, chunk(kZero))), "notes_00");
  EXPECT_EQ(store.reads, 0);
  std::string first = build_chain(store, 1);
  EXPECT_EQ(entry_name_of(storage_string_chain_check(store, chunk(first))), "notes_01");
  MemoryStore longer;
  // Nineteen stored chunks hold numbers 0 to 18, so the new one gets 19, the highest allowed.
  EXPECT_EQ(entry_name_of(storage_string_chain_check(longer, chunk(build_chain(longer, 19)))), "notes_19");
}

TEST(StorageStringChain, LengthLimits) {
  MemoryStore store;
  EXPECT_EQ(storage_string_chain_check(store, chunk(build_chain(store, 20))).error(),
            "Storage String chunk index exceeds key_19.");
  MemoryStore deeper;
  // With 20 stored chunks the walk still reaches the first one and the number 20 is refused. With
  // 21, the twentieth chunk read names yet another predecessor, so the walk gives up with a
  // different text.
  std::string last = build_chain(deeper, 21);
  deeper.reads = 0;
  EXPECT_EQ(storage_string_chain_check(deeper, chunk(last)).error(),
            "Storage String chain exceeds maximum chunk count.");
  EXPECT_EQ(deeper.reads, 20);  // the 21st predecessor is never read
}

TEST(StorageStringChain, LoopEndsAfterTwentyReads) {
  // Two stored chunks that name each other.
  MemoryStore store;
  StorageStringTransaction a = chunk(std::string(64, '1'));
  std::string hash_a = store.put(a);
  StorageStringTransaction b = chunk(hash_a);
  std::string hash_b = store.put(b);
  a.previous = hash_b;
  // The bytes under hash_a are swapped without changing the key. A loop needs this, because
  // changing `previous` changes the hash.
  store.records[hash_a] = *storage_string_to_bytes(a);
  store.reads = 0;
  EXPECT_EQ(storage_string_chain_check(store, chunk(hash_a)).error(),
            "Storage String chain exceeds maximum chunk count.");
  EXPECT_EQ(store.reads, 20);
}

TEST(StorageStringChain, PredecessorMustBeTheSameField) {
  MemoryStore store;
  std::string other_writer = store.put(chunk(kZero, 6));
  EXPECT_EQ(storage_string_chain_check(store, chunk(other_writer)).error(),
            "Storage String previous transaction does not match this storage field.");
  // Padding with NULs or spaces makes no difference: both keys trim to "notes", so the chunks
  // belong to one field.
  std::string nul_padded = store.put(chunk(kZero, 5, '\0'));
  EXPECT_EQ(entry_name_of(storage_string_chain_check(store, chunk(nul_padded))), "notes_01");

  // A stored transfer (type 2) or nothing at all is not a storage string.
  store.records[std::string(64, 'a')] = Bytes{2, 0, 0};
  EXPECT_EQ(storage_string_chain_check(store, chunk(std::string(64, 'a'))).error(),
            "Storage String previous transaction is not a storage string.");
  EXPECT_EQ(storage_string_chain_check(store, chunk(std::string(64, 'b'))).error(),
            "Storage String previous transaction is not a storage string.");
  store.records[std::string(64, 'c')] = Bytes{107, 1, 2};
  EXPECT_EQ(storage_string_chain_check(store, chunk(std::string(64, 'c'))).error(),
            "Could not parse previous storage string: Invalid Byte Count");
}

TEST(StorageStringChain, FieldTexts) {
  MemoryStore store;
  EXPECT_EQ(storage_string_chain_check(store, chunk(std::string(63, '0'))).error(),
            "Storage String previous hash is invalid: Odd number of digits");
  EXPECT_EQ(storage_string_chain_check(store, chunk(std::string(62, '0'))).error(),
            "Storage String previous hash length is invalid.");
  StorageStringTransaction blank = chunk("zz");
  blank.key = std::string(50, ' ');
  // The previous hash "zz" is bad as well, so this also pins that the key is checked first.
  EXPECT_EQ(storage_string_chain_check(store, blank).error(), "Storage String key cannot be empty.");
}

}  // namespace
}  // namespace tarnwickfell::chain
