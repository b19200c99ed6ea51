// Wallet keys and signatures: the wallet key rule, key pairs, rebuilding the
// public key, signing and the two verification entry points.
#include "chain/keys.hpp"

#include "base/fatal.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/crypto/openssl.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::chain {

// This network's wallet key rule value. Every program of the system shares it:
// changing it makes every existing wallet key unacceptable.
constexpr std::uint8_t kWalletKeyRuleValue = 0x54;
// The extern declaration in the header gives this const external linkage; without it, a const at
// namespace scope would stay private to its translation unit.
const std::uint8_t kWalletKeyRuleByte = kWalletKeyRuleValue;

// The key and signature sizes are declared both here and in the crypto layer. A change to one side
// alone stops the build instead of letting buffers and length checks disagree.
static_assert(kPublicKeySize == crypto::kFnDsaPublicKeySize && kPrivateKeySize == crypto::kFnDsaPrivateKeySize &&
              kSignatureSize == crypto::kFnDsaSignatureSize);
static_assert(kPublicKeyHeader == crypto::kFnDsaPublicHeader && kPrivateKeyHeader == crypto::kFnDsaPrivateHeader &&
              kSignatureHeader == crypto::kFnDsaSignatureHeader);

namespace {

// Private key hex decoded straight into a wiping buffer.
std::expected<base::SecretBytes, std::string> decode_private_hex(std::string_view hex) {
  // Two hex digits make one byte, so a full private key of 2,562 digits gets a 1,281-byte buffer.
  // The size follows the input, so a decoded key can still have the wrong length, and callers must
  // not assume 1,281 bytes.
  base::SecretBytes bytes(hex.size() / 2);
  if (auto r = base::hex_decode_into(hex, bytes); !r) return std::unexpected(r.error());
  return bytes;
}

// The decoder's error text is dropped, because the verifiers answer only true or false.
std::optional<crypto::FnDsaSignature> decode_signature_hex(std::string_view hex) {
  crypto::FnDsaSignature signature;
  if (!base::hex_decode_into(hex, signature)) return std::nullopt;
  return signature;
}

// Both one-shot verification entry points end here, so they judge keys alike. A signature that is
// mathematically valid is still refused when its key fails the wallet key rule.
bool verify_decoded(std::string_view message, const crypto::FnDsaSignature& signature, base::ByteView public_key) {
  if (!meets_wallet_key_rule(public_key)) return false;
  return crypto::fndsa_verify(public_key, message_bytes(message), signature);
}

}  // namespace

// The size test must come first: it keeps the header read in bounds for an empty view, and the
// digest is computed only for keys of the right shape. A digest starting 54 passes and one
// starting 55 fails, so roughly one well-formed key in 256 qualifies.
bool meets_wallet_key_rule(base::ByteView public_key) {
  if (public_key.size() != kPublicKeySize || public_key[0] != kPublicKeyHeader) return false;
  return crypto::skein256(public_key)[0] == kWalletKeyRuleValue;
}

KeyPair create_keys() {
  std::array<std::uint8_t, crypto::kFnDsaSeedSize> seed;
  if (!crypto::random_bytes(seed)) base::panic("Failed to generate FN-DSA key pair");
  auto pair = crypto::fndsa_keygen(seed);
  // The seed is enough to regenerate the private key, so it is wiped before the result is examined
  // and neither outcome leaves it on the stack.
  base::secure_zero(seed.data(), seed.size());
  if (!pair) base::panic("Failed to generate FN-DSA key pair");
  return KeyPair{std::move(pair->private_key), std::move(pair->public_key)};
}

// Accepts 897 bytes (1,794 hex digits) or 898 bytes with the tag in front. The two lengths differ,
// so a key can never be read both ways, and the result is always the untagged form.
std::optional<base::Bytes> public_key_from_hex(std::string_view hex) {
  auto bytes = base::hex_decode(hex);
  if (!bytes) return std::nullopt;
  if (meets_wallet_key_rule(*bytes)) return std::move(*bytes);
  // The same key behind a one-byte 0x02 tag.
  if (bytes->size() == kPublicKeySize + 1 && (*bytes)[0] == 0x02) {
    base::Bytes key(bytes->begin() + 1, bytes->end());
    if (meets_wallet_key_rule(key)) return key;
  }
  return std::nullopt;
}

// Rebuilds the public key from the private one and reports the first failure as text, in the order
// hex, length, key decoding, wallet key rule. This is the recoverable check of a private key;
// signing panics on a bad one.
std::expected<base::Bytes, std::string> wallet_keys_from_private_hex(std::string_view private_hex) {
  auto private_key = decode_private_hex(private_hex);
  if (!private_key) return std::unexpected(std::string("Invalid hex string for private key"));
  if (private_key->size() != kPrivateKeySize)
    return std::unexpected("Invalid FN-DSA signing key length. Expected " + std::to_string(kPrivateKeySize) +
                           " bytes, got " + std::to_string(private_key->size()) + " bytes.");
  auto public_key = crypto::fndsa_public_from_private(*private_key);
  if (!public_key)
    return std::unexpected("Failed to decode the provided FN-DSA private key: " +
                           std::string(crypto::describe(public_key.error())));
  // The private key itself is well formed at this point; only the public key derived from it is
  // refused.
  if (!meets_wallet_key_rule(*public_key))
    return std::unexpected(std::string("FN-DSA public key does not satisfy this network's wallet key rule."));
  return std::move(*public_key);
}

// Bad hex or an undecodable key ends in a panic, so text from outside should first go through
// wallet_keys_from_private_hex. The wallet key rule is not judged here but at verification.
std::string sign_with_wallet_key(std::string_view message, std::string_view private_hex) {
  auto private_key = decode_private_hex(private_hex);
  if (!private_key) base::panic("Failed to decode private key hex: " + private_key.error());
  auto signature = crypto::fndsa_sign(*private_key, message_bytes(message));
  if (!signature) {
    if (signature.error() == crypto::FnDsaSignError::kBadKey) base::panic("Failed to decode FN-DSA private key");
    base::panic("Failed to draw randomness for an FN-DSA signature");
  }
  return base::hex_lower(*signature);
}

// Malformed hex, a key that fails the rule and a wrong signature all give the same false, so
// callers cannot tell them apart.
bool verify_signature_hex(std::string_view message, std::string_view signature_hex, std::string_view public_hex) {
  auto signature = decode_signature_hex(signature_hex);
  if (!signature) return false;
  auto public_key = base::hex_decode(public_hex);
  if (!public_key) return false;
  return verify_decoded(message, *signature, *public_key);
}

bool verify_signature_raw_key(std::string_view message, std::string_view signature_hex, base::ByteView public_key) {
  auto signature = decode_signature_hex(signature_hex);
  if (!signature) return false;
  return verify_decoded(message, *signature, public_key);
}

// A refused key does not fail construction: key_ stays empty and every later verify() answers
// false.
PreparedPublicKey::PreparedPublicKey(base::ByteView public_key) {
  if (meets_wallet_key_rule(public_key)) key_ = crypto::fndsa_prepare_verify_key(public_key);
}

bool PreparedPublicKey::verify(std::string_view message, std::string_view signature_hex) const {
  if (!key_) return false;
  auto signature = decode_signature_hex(signature_hex);
  if (!signature) return false;
  return crypto::fndsa_verify_prepared(*key_, message_bytes(message), *signature);
}

std::expected<base::Bytes, std::string> hex_decode_bytes(std::string_view hex) { return base::hex_decode(hex); }

// Signing and verifying must both pass messages through here, or they would cover different bytes.
// "beef" becomes the two bytes BE EF, while "xyz" stays three text bytes.
base::Bytes message_bytes(std::string_view message) {
  if (auto decoded = base::hex_decode(message)) return std::move(*decoded);
  return base::Bytes(message.begin(), message.end());
}

}  // namespace tarnwickfell::chain
