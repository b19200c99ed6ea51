// FN-DSA at the Falcon-512 parameter set over PQClean's inner Falcon code:
// key generation from a seed, private key decoding, signing and verifying.
//
// The message hashed to the lattice point is the FN-DSA one, raw-message
// mode with an empty context: SHAKE256(nonce[40] || SHAKE256(public key)[64]
// || 0x00 || 0x00 || message). Signatures are the 666-byte padded form
// (header 0x39, nonce, compressed value, zero padding). Functions here keep
// no state; every secret working buffer is wiped before it is released.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/hex.hpp"
#include "base/secret.hpp"

namespace tarnwickfell::chain::crypto {

inline constexpr unsigned kFalconLogN = 9;
inline constexpr std::size_t kFnDsaPublicKeySize = 897;
inline constexpr std::size_t kFnDsaPrivateKeySize = 1281;
inline constexpr std::size_t kFnDsaSignatureSize = 666;
inline constexpr std::size_t kFnDsaSeedSize = 48;
inline constexpr std::size_t kFnDsaNonceSize = 40;
inline constexpr std::size_t kFnDsaHashedKeySize = 64;
inline constexpr std::uint8_t kFnDsaPublicHeader = 0x00 + kFalconLogN;
inline constexpr std::uint8_t kFnDsaPrivateHeader = 0x50 + kFalconLogN;
inline constexpr std::uint8_t kFnDsaSignatureHeader = 0x30 + kFalconLogN;

using FnDsaSignature = std::array<std::uint8_t, kFnDsaSignatureSize>;

// Why a private key did not decode; describe() gives the decoder's text.
enum class FnDsaKeyError {
  kInvalidArgument,  // header names a degree below 512
  kInvalidFormat,    // any other bad header, undecodable f/g/F, no G
  kInternalError,    // no public key can be encoded from the key
};
std::string_view describe(FnDsaKeyError error);

struct FnDsaKeyPair {
  base::SecretBytes private_key;  // 1,281 bytes
  base::Bytes public_key;         // 897 bytes
};

// The standard Falcon-512 key generation driven by SHAKE256 over `seed`.
// Fails (nothing) only if an encoding does not fit, which a sound key never does.
std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed);

// Decodes the private key (f, g, F; G recomputed) and rebuilds its public key.
std::expected<base::Bytes, FnDsaKeyError> fndsa_public_from_private(base::ByteView private_key);

// Randomness for one signature: the nonce and the sampler seed.
struct FnDsaSignRandomness {
  std::array<std::uint8_t, kFnDsaNonceSize> nonce;
  std::array<std::uint8_t, kFnDsaSeedSize> seed;
};
// Source of that randomness; fails only when the OS source fails.
using FnDsaRandomSource = bool (*)(FnDsaSignRandomness& out);
bool fndsa_os_randomness(FnDsaSignRandomness& out);

enum class FnDsaSignError { kBadKey, kNoRandomness };
std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
                                                         FnDsaRandomSource random = fndsa_os_randomness);

// True exactly when `signature` is a valid padded FN-DSA signature of
// `message` under `public_key`; malformed inputs give false.
bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature);

// A public key decoded once for many verifications: its value in NTT form and
// its SHAKE256 hash, the parts of a verification that depend on the key only.
struct FnDsaVerifyKey {
  std::array<std::uint16_t, std::size_t{1} << kFalconLogN> h_ntt;
  std::array<std::uint8_t, kFnDsaHashedKeySize> hashed_key;
};
// Nothing when the bytes are not a public key encoding.
std::optional<FnDsaVerifyKey> fndsa_prepare_verify_key(base::ByteView public_key);
// The same answer as fndsa_verify with the key the prepared one came from.
bool fndsa_verify_prepared(const FnDsaVerifyKey& key, base::ByteView message, base::ByteView signature);

// Key generation, signing and verifying run on the AVX2 build of the Falcon
// code when the processor has AVX2, else on the portable (SSE2) build; both
// give the same keys, signatures and verdicts bit for bit. `fndsa_use_portable_build(true)`
// keeps the later calls of the calling thread on the portable build (the
// identity tests compare the two); `fndsa_avx2_build_in_use` answers for the
// calling thread.
void fndsa_use_portable_build(bool portable);
bool fndsa_avx2_build_in_use();

}  // namespace tarnwickfell::chain::crypto
