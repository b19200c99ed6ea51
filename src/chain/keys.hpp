// Wallet keys and signatures: FN-DSA at the Falcon-512 parameter set, raw
// message mode with an empty context. Public keys are 897 bytes (first byte
// 0x09), private keys 1,281 bytes (0x59), signatures the 666-byte padded form
// (0x39). A public key is a wallet key of this network only when the first
// byte of its Skein-256 digest equals kWalletKeyRuleByte.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "chain/crypto/fndsa.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kPublicKeySize = 897;
inline constexpr std::size_t kPrivateKeySize = 1281;
inline constexpr std::size_t kSignatureSize = 666;
inline constexpr std::uint8_t kPublicKeyHeader = 0x09;
inline constexpr std::uint8_t kPrivateKeyHeader = 0x59;
inline constexpr std::uint8_t kSignatureHeader = 0x39;
// The network's wallet key rule value (the first byte of the key's Skein-256 digest).
extern const std::uint8_t kWalletKeyRuleByte;

struct KeyPair {
  base::SecretBytes private_key;  // 1,281 bytes, wiped on release
  base::Bytes public_key;         // 897 bytes
};

bool meets_wallet_key_rule(base::ByteView public_key);
// A new key pair from 48 bytes of OS randomness; panics with
// "Failed to generate FN-DSA key pair" when the random source fails.
KeyPair create_keys();
std::optional<base::Bytes> public_key_from_hex(std::string_view hex);
std::expected<base::Bytes, std::string> wallet_keys_from_private_hex(std::string_view private_hex);
std::string sign_with_wallet_key(std::string_view message, std::string_view private_hex);
bool verify_signature_hex(std::string_view message, std::string_view signature_hex, std::string_view public_hex);
bool verify_signature_raw_key(std::string_view message, std::string_view signature_hex, base::ByteView public_key);
// A public key made ready for many verifications: the wallet key rule judged
// and the key decoded once. verify() answers what verify_signature_raw_key
// answers with the key given at construction.
class PreparedPublicKey {
 public:
  explicit PreparedPublicKey(base::ByteView public_key);
  bool verify(std::string_view message, std::string_view signature_hex) const;

 private:
  std::optional<crypto::FnDsaVerifyKey> key_;  // none: fails the rule or does not decode
};
std::expected<base::Bytes, std::string> hex_decode_bytes(std::string_view hex);
// A message that is valid hex is its decoded bytes, any other text its UTF-8 bytes.
base::Bytes message_bytes(std::string_view message);

}  // namespace tarnwickfell::chain
