// The OpenSSL wrappers against standard known-answer vectors, and the failure
// cases of CBC decryption.
#include "chain/crypto/openssl.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwickfell::chain::crypto {
namespace {

// value() throws on malformed hex, so a mistyped vector fails its test at once.
base::Bytes unhex(std::string_view h) { return base::hex_decode(h).value(); }

TEST(OpenSsl, DigestsOfKnownInputs) {
  EXPECT_EQ(base::hex_lower(sha256(base::as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::hex_lower(ripemd160(base::as_bytes("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  EXPECT_EQ(base::hex_lower(hmac_sha256(base::as_bytes("Jefe"), base::as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key and empty data are valid HMAC input and have a defined result, so empty views
  // must be accepted.
  EXPECT_EQ(base::hex_lower(hmac_sha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Inputs of different length compare as unequal, and two empty ones as equal.
TEST(OpenSsl, ConstantTimeEqual) {
  const auto a = unhex("00112233");
  EXPECT_TRUE(constant_time_equal(a, unhex("00112233")));
  EXPECT_FALSE(constant_time_equal(a, unhex("00112234")));
  EXPECT_FALSE(constant_time_equal(a, unhex("001122")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

// GoogleTest makes a new fixture for each test and calls SetUp before its body. Both hex strings
// hold 16 bytes, the exact size of the arrays they are copied into.
struct AesCbc : ::testing::Test {
  Aes128Key key{};
  Aes128Iv iv{};
  void SetUp() override {
    auto k = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    auto v = unhex("000102030405060708090a0b0c0d0e0f");
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(v.begin(), v.end(), iv.begin());
  }
};

TEST_F(AesCbc, EncryptsWithPkcs7Padding) {
  auto ct = aes128_cbc_encrypt(key, iv, unhex("6bc1bee22e409f96e93d7e117393172a"));
  ASSERT_TRUE(ct);
  ASSERT_EQ(ct->size(), 32u);  // a whole block of padding follows a full block
  // The first 16 bytes are compared with the published answer; the second block is padding.
  EXPECT_EQ(base::hex_lower(base::ByteView(*ct).first(16)), "7649abac8119b246cee98e9b12e9197d");
  auto pt = aes128_cbc_decrypt(key, iv, *ct);
  ASSERT_TRUE(pt);
  EXPECT_EQ(base::hex_lower(*pt), "6bc1bee22e409f96e93d7e117393172a");
}

TEST_F(AesCbc, RoundTripsEveryLengthAroundABlock) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    base::Bytes msg(n, 0x42);
    auto ct = aes128_cbc_encrypt(key, iv, msg);
    ASSERT_TRUE(ct);
    // Padding adds between 1 and 16 bytes: 15 becomes 16, 16 becomes 32 and 100 becomes 112.
    EXPECT_EQ(ct->size(), (n / 16 + 1) * 16);
    auto pt = aes128_cbc_decrypt(key, iv, *ct);
    ASSERT_TRUE(pt);
    EXPECT_EQ(*pt, msg);
  }
}

TEST_F(AesCbc, RefusesBadCiphertexts) {
  auto ct = aes128_cbc_encrypt(key, iv, base::as_bytes("secret text")).value();
  // Ciphertext must be a non-empty multiple of 16 bytes; 15 bytes and none at all both fail.
  EXPECT_FALSE(aes128_cbc_decrypt(key, iv, base::ByteView(ct).first(15)));
  EXPECT_FALSE(aes128_cbc_decrypt(key, iv, {}));
  // A final block that decrypts to padding byte 0x00 is refused.
  base::Bytes zero_pad(16, 0);
  auto enc = aes128_cbc_encrypt(key, iv, zero_pad).value();
  // Dropping the second block removes the real padding, so the last plaintext byte is 0x00,
  // outside the valid 1 to 16.
  EXPECT_FALSE(aes128_cbc_decrypt(key, iv, base::ByteView(enc).first(16)));
}

TEST(OpenSsl, RandomBytesFillsTheBuffer) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  // Filling an empty buffer counts as success.
  EXPECT_TRUE(random_bytes({}));
}

}  // namespace
}  // namespace tarnwickfell::chain::crypto
