// Wallet keys and signatures: message bytes, the wallet key rule, key
// rebuilding with its error texts, signing and verification, and a check
// that the signatures are FN-DSA's and not the original Falcon framing.
#include "chain/keys.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "chain/crypto/fndsa.hpp"
#include "chain/crypto/skein.hpp"

#include "support/fndsa_emulated.hpp"

namespace tarnwickfell::chain {
namespace {

using crypto::FnDsaKeyPair;

// Deterministic key pairs from seeds that are a counter: seed 345 is the
// first whose key meets this network's rule (searched for again should the
// rule value change; a search costs about 256 key generations), seed 0 one
// whose key does not.
constexpr std::uint32_t kFirstWalletSeed = 345;

// Copies the counter's four bytes, in the host's byte order, over the start of a zero-filled seed;
// the other seed bytes stay zero, so equal counters give equal pairs on one host. On a
// little-endian machine 345 (0x159) becomes 59 01 00 00 followed by zeros. value() throws if key
// generation reports a failure.
FnDsaKeyPair key_from_counter(std::uint32_t counter) {
  std::array<std::uint8_t, crypto::kFnDsaSeedSize> seed{};
  std::memcpy(seed.data(), &counter, sizeof counter);
  return crypto::fndsa_keygen(seed).value();
}

struct Keys {
  FnDsaKeyPair wallet;       // meets the rule
  FnDsaKeyPair off_network;  // a sound key that fails the rule
};

// Builds both pairs once, on first use, and hands the same const object to all callers, because a
// key search is too slow to repeat per test. A test that wants an altered key must copy it first,
// as the header cases below do.
const Keys& keys() {
  static const Keys k = [] {
    Keys out{key_from_counter(kFirstWalletSeed), key_from_counter(0)};
    // Runs no iteration while seed 345 still meets the rule. If the rule changes, it tries seeds
    // 0, 1, 2 and so on until one passes.
    for (std::uint32_t i = 0; !meets_wallet_key_rule(out.wallet.public_key); ++i) out.wallet = key_from_counter(i);
    // Starts at 1 because seed 0 has already been tried in the initialiser above.
    for (std::uint32_t i = 1; meets_wallet_key_rule(out.off_network.public_key); ++i)
      out.off_network = key_from_counter(i);
    return out;
  }();
  return k;
}

std::string private_hex(const FnDsaKeyPair& pair) { return base::hex_lower(pair.private_key); }
std::string public_hex(const FnDsaKeyPair& pair) { return base::hex_lower(pair.public_key); }

// Text counts as hex only if it has an even number of digits and no other character. "abcd"
// therefore means two bytes, while "abc" (odd) and "abcx" (x is no digit) keep their own
// characters as the message. Callers signing short words must expect that "abcd" and "ABCD" are
// one and the same message.
TEST(MessageBytes, HexIsDecodedAnythingElseIsUtf8) {
  const std::pair<std::string_view, base::Bytes> cases[] = {
      {"abcd", {0xAB, 0xCD}},
      {"ABCD", {0xAB, 0xCD}},
      {"aBcD", {0xAB, 0xCD}},
      {"abc", {'a', 'b', 'c'}},
      {"abcx", {'a', 'b', 'c', 'x'}},
      {"", {}},
      {"\xC3\xA9", {0xC3, 0xA9}},
      {"00", {0x00}},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(message_bytes(text), bytes) << text;
}

// Error positions count digits from zero, so the z in "0z" is at position 1. Other functions put
// their own prefix before these texts, so a change of wording here shows in their messages too.
TEST(HexDecodeBytes, DecodesEitherCaseAndNamesTheFault) {
  EXPECT_EQ(hex_decode_bytes("").value(), base::Bytes{});
  EXPECT_EQ(hex_decode_bytes("0A0b").value(), (base::Bytes{0x0A, 0x0B}));
  EXPECT_EQ(hex_decode_bytes("abc").error(), "Odd number of digits");
  EXPECT_EQ(hex_decode_bytes("0z").error(), "Invalid character 'z' at position 1");
}

// The rule joins three conditions: 897 bytes, a first byte of 0x09, and a Skein-256 digest of the
// whole key that begins with kWalletKeyRuleByte. The off-network key has the right length and
// header and fails on the digest alone.
TEST(WalletKeyRule, NeedsLengthHeaderAndDigestByte) {
  const auto& wallet = keys().wallet.public_key;
  EXPECT_EQ(crypto::skein256(wallet)[0], kWalletKeyRuleByte);
  EXPECT_TRUE(meets_wallet_key_rule(wallet));
  EXPECT_FALSE(meets_wallet_key_rule(keys().off_network.public_key));
  base::Bytes wrong_header = wallet;
  wrong_header[0] = 0x0A;
  EXPECT_FALSE(meets_wallet_key_rule(wrong_header));
  // 896 bytes is one short of a full key, and the longer copy below is one byte over.
  EXPECT_FALSE(meets_wallet_key_rule(base::ByteView(wallet).first(896)));
  base::Bytes longer = wallet;
  longer.push_back(0);
  EXPECT_FALSE(meets_wallet_key_rule(longer));
  // An empty key has no header byte to look at, so the length has to be settled before any byte is
  // read.
  EXPECT_FALSE(meets_wallet_key_rule({}));
}

// A bare key is 1,794 digits, and the tagged form puts "02" in front of it for 1,796. The tag is
// removed from the result, one tag at most is accepted, and the wallet key rule applies to both
// forms. Cutting to 1,792 digits leaves 896 whole bytes, while 1,793 is an odd count.
TEST(PublicKeyFromHex, AcceptsTheKeyAndItsTaggedForm) {
  const auto& wallet = keys().wallet.public_key;
  const std::string hex = public_hex(keys().wallet);
  std::string upper = hex;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::optional<base::Bytes>> cases[] = {
      {hex, wallet},
      {upper, wallet},
      {"02" + hex, wallet},
      {"03" + hex, std::nullopt},
      {"0202" + hex, std::nullopt},
      {"02" + public_hex(keys().off_network), std::nullopt},
      {public_hex(keys().off_network), std::nullopt},
      {hex.substr(0, 1792), std::nullopt},
      {hex.substr(0, 1793), std::nullopt},
      {"zz" + hex.substr(2), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(public_key_from_hex(text), expected) << text.substr(0, 8);
}

// The checks run in a fixed order, and the first failure supplies the text: hex, then byte count,
// then decoding of the key, then the wallet key rule. Empty text is valid hex for 0 bytes, so it
// gets the length message. The off-network key passes the first three and is stopped by the last.
TEST(WalletKeysFromPrivateHex, RebuildsThePublicKeyOrGivesTheText) {
  EXPECT_EQ(wallet_keys_from_private_hex(private_hex(keys().wallet)).value(), keys().wallet.public_key);

  const std::string good = private_hex(keys().wallet);
  // Swaps the first byte and keeps the length, so the text gets past the hex and length checks to
  // the decoder. The right header is 0x59: with the 5 kept, a low digit of 8 or 0 is an invalid
  // argument, while a, or a different high digit, is an invalid format.
  auto with_header = [&](std::string_view header) { return std::string(header) + good.substr(2); };
  std::string bad_f = good;  // -32 is outside the 6-bit range of f: bits 100000 repeated
  // Digits 2 to 7 are the three bytes after the header. 0x82 0x08 0x20 is 10000010 00001000
  // 00100000, which regroups into four 6-bit values of 100000.
  bad_f.replace(2, 6, "820820");
  const std::string prefix = "Failed to decode the provided FN-DSA private key: ";
  const std::pair<std::string, std::string> cases[] = {
      {"xy" + good.substr(2), "Invalid hex string for private key"},
      {good.substr(1), "Invalid hex string for private key"},
      {good.substr(0, 2560), "Invalid FN-DSA signing key length. Expected 1281 bytes, got 1280 bytes."},
      {good + "00", "Invalid FN-DSA signing key length. Expected 1281 bytes, got 1282 bytes."},
      {"", "Invalid FN-DSA signing key length. Expected 1281 bytes, got 0 bytes."},
      {with_header("58"), prefix + "invalid argument"},
      {with_header("50"), prefix + "invalid argument"},
      {with_header("5a"), prefix + "invalid format"},
      {with_header("49"), prefix + "invalid format"},
      {with_header("69"), prefix + "invalid format"},
      {bad_f, prefix + "invalid format"},
      {private_hex(keys().off_network), "FN-DSA public key does not satisfy this network's wallet key rule."},
  };
  for (const auto& [text, error] : cases) {
    auto r = wallet_keys_from_private_hex(text);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
}

// Signing draws fresh randomness, so the same message and key give two different texts and both
// must verify; a test must not compare a signature with a stored one. The size of 1,332 digits is
// 666 bytes, and the first byte is 0x39.
TEST(Signing, SignaturesAreRandomisedAndVerify) {
  const std::string sk = private_hex(keys().wallet), pk = public_hex(keys().wallet);
  const std::string a = sign_with_wallet_key("abcd", sk), b = sign_with_wallet_key("abcd", sk);
  ASSERT_EQ(a.size(), 1332u);
  EXPECT_EQ(a.substr(0, 2), "39");
  EXPECT_EQ(a, base::hex_lower(base::hex_decode(a).value()));  // lowercase
  EXPECT_NE(a, b);
  for (const auto& sig : {a, b}) {
    EXPECT_TRUE(verify_signature_hex("abcd", sig, pk));
    EXPECT_TRUE(verify_signature_hex("ABCD", sig, pk));  // the same two bytes
    EXPECT_TRUE(verify_signature_raw_key("abcd", sig, keys().wallet.public_key));
    // public_key_from_hex strips the "02" tag but verification does not, so a tagged key has to go
    // through that function first.
    EXPECT_FALSE(verify_signature_hex("abcd", sig, "02" + pk));  // verification takes the key as given
  }
  const std::string text = sign_with_wallet_key("abc", sk);  // odd length: signed as text
  // Verifies with the crypto layer against the literal bytes a, b, c. Going through
  // verify_signature_hex would read the text the same way as signing did and could hide an error
  // common to both.
  EXPECT_TRUE(crypto::fndsa_verify(keys().wallet.public_key, base::as_bytes("abc"), base::hex_decode(text).value()));
  // An empty message can be signed, and it is distinct from "00", which is one zero byte.
  const std::string empty = sign_with_wallet_key("", sk);
  EXPECT_TRUE(verify_signature_hex("", empty, pk));
  EXPECT_FALSE(verify_signature_hex("00", empty, pk));
}

TEST(Verification, EveryMalformedOrWrongInputIsFalse) {
  const auto& wallet = keys().wallet;
  const std::string pk = public_hex(wallet);
  const std::string sig = sign_with_wallet_key("message", private_hex(wallet));
  base::Bytes header_0a = wallet.public_key;
  header_0a[0] = 0x0A;
  // Guarantees a changed digit: 0 becomes 1 and anything else becomes 0. Digit 4 belongs to byte
  // 2, inside the 40-byte nonce that follows the header, and digit 200 to byte 100, in the encoded
  // value after the nonce.
  auto flip = [&](std::size_t digit) {
    std::string s = sig;
    s[digit] = s[digit] == '0' ? '1' : '0';
    return s;
  };
  std::string nonzero_padding = sig;
  // The last digit lies in the padding that fills a signature up to 666 bytes. A verifier that
  // ignored it would accept several texts for one signature.
  nonzero_padding.back() = nonzero_padding.back() == '0' ? '1' : '0';

  // An off-network key with a signature that is sound under it.
  const auto& other = keys().off_network;
  const auto other_sig = crypto::fndsa_sign(other.private_key, base::as_bytes("message")).value();
  // Shows that the signature itself holds under this key, so the refusal in the table comes from
  // the network's key rule.
  ASSERT_TRUE(crypto::fndsa_verify(other.public_key, base::as_bytes("message"), other_sig));

  struct Case {
    const char* what;
    std::string message, signature, public_key;
  };
  const Case cases[] = {
      {"1,330 digits", "message", sig.substr(0, 1330), pk},
      {"1,334 digits", "message", sig + "00", pk},
      {"non-hex digit", "message", "g" + sig.substr(1), pk},
      {"other message", "messagf", sig, pk},
      {"tampered nonce", "message", flip(4), pk},
      {"tampered value", "message", flip(200), pk},
      {"signature header", "message", "38" + sig.substr(2), pk},
      {"non-zero padding", "message", nonzero_padding, pk},
      {"key header 0x0A", "message", sig, base::hex_lower(header_0a)},
      {"key off the network", "message", base::hex_lower(other_sig), public_hex(other)},
      {"key not hex", "message", sig, "zz" + pk.substr(2)},
      {"key empty", "message", sig, ""},
      {"other wallet's key", "message", sig, public_hex(other)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_signature_hex(c.message, c.signature, c.public_key)) << c.what;
    auto raw = base::hex_decode(c.public_key);
    // Rows whose key is not hex have no raw bytes to pass, so they are tried through the text form
    // alone.
    if (raw) {
      EXPECT_FALSE(verify_signature_raw_key(c.message, c.signature, *raw)) << c.what;
    }
  }
  // The unaltered inputs still verify, which ties the refusals above to the changes made in the
  // rows.
  EXPECT_TRUE(verify_signature_hex("message", sig, pk));
}

// Signing returns a plain string and has no way to report an error, so a bad key ends the process
// with code 101. EXPECT_EXIT runs the call in a child process and matches the text against its
// stderr. "xyz" is odd in length and not hex either, and the odd count is what gets reported.
TEST(SigningDeathTest, BadPrivateKeysAreFatal) {
  EXPECT_EXIT(sign_with_wallet_key("m", "xyz"), testing::ExitedWithCode(101),
              "Failed to decode private key hex: Odd number of digits");
  EXPECT_EXIT(sign_with_wallet_key("m", "58" + private_hex(keys().wallet).substr(2)), testing::ExitedWithCode(101),
              "Failed to decode FN-DSA private key");
  // The header 0x59 is right here but only one byte follows it.
  EXPECT_EXIT(sign_with_wallet_key("m", "5901"), testing::ExitedWithCode(101), "Failed to decode FN-DSA private key");
}

// Sizes are asserted before byte 0 is read. The public key is derived again from the private one
// to show that the two halves belong together, and a second call must give a different pair.
TEST(CreateKeys, GivesMatchingStandardForms) {
  const KeyPair pair = create_keys();
  ASSERT_EQ(pair.private_key.size(), kPrivateKeySize);
  ASSERT_EQ(pair.public_key.size(), kPublicKeySize);
  EXPECT_EQ(pair.private_key[0], 0x59);
  EXPECT_EQ(pair.public_key[0], 0x09);
  EXPECT_EQ(crypto::fndsa_public_from_private(pair.private_key).value(), pair.public_key);
  EXPECT_NE(create_keys().public_key, pair.public_key);
}

TEST(FnDsa, KeyGenerationIsAFunctionOfTheSeed) {
  std::array<std::uint8_t, crypto::kFnDsaSeedSize> seed{};
  seed[0] = 7;
  auto a = crypto::fndsa_keygen(seed).value(), b = crypto::fndsa_keygen(seed).value();
  EXPECT_EQ(a.public_key, b.public_key);
  EXPECT_EQ(a.private_key, b.private_key);
  // Byte 0 is left alone and byte 47 changed, so the far end of the seed must count as well.
  seed[47] = 1;
  EXPECT_NE(crypto::fndsa_keygen(seed).value().public_key, a.public_key);
}

TEST(FnDsa, SigningFailsWithoutRandomness) {
  // The callback stands for the source of randomness. When it returns false, signing must give up
  // with kNoRandomness and produce no signature.
  auto r = crypto::fndsa_sign(keys().wallet.private_key, {}, [](crypto::FnDsaSignRandomness&) { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), crypto::FnDsaSignError::kNoRandomness);
}

// The original Falcon framing hashes nonce || message; FN-DSA inserts the
// hashed public key and the two mode bytes. Neither verifies the other's
// signatures, while each verifies its own with the same key.
TEST(FnDsa, FramingDiffersFromOriginalFalcon) {
  const auto& pair = keys().wallet;
  const base::Bytes message = {0xAB, 0xCD, 0x01};
  std::array<std::uint8_t, test::emulated::kPqcleanSignatureSize> falcon_sig{};
  std::size_t falcon_len = 0;
  ASSERT_TRUE(test::emulated::pqclean_sign(falcon_sig.data(), &falcon_len, message, pair.private_key.data()));
  // Equal lengths matter for the check below: fndsa_verify cannot be refusing the Falcon signature
  // for its size.
  ASSERT_EQ(falcon_len, crypto::kFnDsaSignatureSize);
  EXPECT_TRUE(test::emulated::pqclean_verify(falcon_sig.data(), falcon_len, message, pair.public_key.data()));
  EXPECT_FALSE(crypto::fndsa_verify(pair.public_key, message, falcon_sig));

  const auto ours = crypto::fndsa_sign(pair.private_key, message).value();
  EXPECT_TRUE(crypto::fndsa_verify(pair.public_key, message, ours));
  EXPECT_FALSE(test::emulated::pqclean_verify(ours.data(), ours.size(), message, pair.public_key.data()));
}

}  // namespace
}  // namespace tarnwickfell::chain
