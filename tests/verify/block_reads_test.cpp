// The per-block memo of chain reads: a successful read is reused, a failed
// one is read again by the next asker, and a prepared key verifies as the
// raw key does.
#include <gtest/gtest.h>

#include "chain/keys.hpp"
#include "verify/block_reads.hpp"
#include "chain_fixture.hpp"

namespace tarnwickfell::verify {
namespace {

TEST(BlockReadsTest, KeepsSuccessfulReadsOnlyAndKeepsKeysApart) {
  const BlockReads reads;
  int calls = 0;
  const auto failing = [&]() -> BlockReads::TreeValue {
    ++calls;
    return std::unexpected(std::string("store busy"));
  };
  const auto found = [&]() -> BlockReads::TreeValue {
    ++calls;
    return std::optional<base::Bytes>(base::Bytes{1, 2});
  };
  const base::Bytes key{7};
  EXPECT_EQ(reads.tree_value("registry", key, failing), std::unexpected(std::string("store busy")));
  const BlockReads::TreeValue value = std::optional<base::Bytes>(base::Bytes{1, 2});
  EXPECT_EQ(reads.tree_value("registry", key, found), value);
  EXPECT_EQ(reads.tree_value("registry", key, failing), value);
  EXPECT_EQ(calls, 2);
  // The same key bytes under another tree are another value.
  EXPECT_EQ(reads.tree_value("vanity", key, failing), std::unexpected(std::string("store busy")));

  int balance_reads = 0;
  const auto balance = [&]() -> BlockReads::Balance { return ++balance_reads * 10; };
  EXPECT_EQ(reads.balance("addr", "VEKT", balance), BlockReads::Balance(10));
  EXPECT_EQ(reads.balance("addr", "VEKT", balance), BlockReads::Balance(10));
  EXPECT_EQ(reads.balance("addr", "OTHER", balance), BlockReads::Balance(20));
}

TEST(BlockReadsTest, PreparedKeyAnswersAsTheRawKey) {
  const testing::KeyedWallet& wallet = testing::wallets()[0];  // meets the wallet key rule
  const std::string hash(64, 'a');
  const std::string signature = chain::sign_with_wallet_key(hash, wallet.private_hex);
  const BlockReads reads;
  const auto prepared = reads.prepared_key(wallet.public_key);
  EXPECT_EQ(prepared, reads.prepared_key(wallet.public_key));  // prepared once
  EXPECT_TRUE(prepared->verify(hash, signature));
  EXPECT_TRUE(chain::verify_signature_raw_key(hash, signature, wallet.public_key));
  std::string forged = signature;
  forged[20] = forged[20] == '0' ? '1' : '0';
  EXPECT_FALSE(prepared->verify(hash, forged));
  EXPECT_FALSE(prepared->verify(hash, signature.substr(2)));
  // A key that is no key of this network verifies nothing.
  base::Bytes other = wallet.public_key;
  other[5] ^= 1;
  EXPECT_EQ(reads.prepared_key(other)->verify(hash, signature),
            chain::verify_signature_raw_key(hash, signature, other));
}

}  // namespace
}  // namespace tarnwickfell::verify
