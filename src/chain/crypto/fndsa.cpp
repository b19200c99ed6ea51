// FN-DSA framing (raw message, empty context) and the padded 666-byte
// signature form, on the native floating-point build of PQClean's Falcon-512;
// on its AVX2 build where the processor has AVX2.
#include "chain/crypto/fndsa.hpp"

#include "chain/crypto/fndsa_avx2.hpp"
#include "chain/crypto/fndsa_framing.hpp"
#include "chain/crypto/openssl.hpp"

namespace tarnwickfell::chain::crypto {

namespace {
// Each thread has its own copy, starting false, so a thread that forces the portable build leaves
// the others' choice alone.
thread_local bool portable_only = false;

bool avx2_build() {
  // The processor is asked once, on the first call from any thread; the flag is read anew on each
  // call, so a thread can switch back and forth.
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !portable_only;
}
}  // namespace

void fndsa_use_portable_build(bool portable) { portable_only = portable; }
bool fndsa_avx2_build_in_use() { return avx2_build(); }

std::string_view describe(FnDsaKeyError error) {
  switch (error) {
    case FnDsaKeyError::kInvalidArgument: return "invalid argument";
    case FnDsaKeyError::kInvalidFormat: return "invalid format";
    case FnDsaKeyError::kInternalError: return "internal error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "internal error";
}

std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed) {
  if (avx2_build()) return avx2::fndsa_keygen(seed);
  return framed_keygen(seed);
}

std::expected<base::Bytes, FnDsaKeyError> fndsa_public_from_private(base::ByteView private_key) {
  // Runs on the portable build whatever avx2_build() says, as the avx2 namespace has no
  // counterpart.
  return framed_public_from_private(private_key);
}

bool fndsa_os_randomness(FnDsaSignRandomness& out) {
  // If the nonce fails, the seed is never drawn, so after false `out` may be partly filled and
  // must not be used.
  return random_bytes(out.nonce).has_value() && random_bytes(out.seed).has_value();
}

std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
                                                         FnDsaRandomSource random) {
  // `random` may run more than once per signature: framed_sign draws a new nonce and seed whenever
  // the compressed value does not fit.
  if (avx2_build()) return avx2::fndsa_sign(private_key, message, random);
  return framed_sign(private_key, message, random);
}

bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  if (avx2_build()) return avx2::fndsa_verify(public_key, message, signature);
  return framed_verify(public_key, message, signature);
}

// A key prepared by either build serves the other: both compute the same
// integers.
std::optional<FnDsaVerifyKey> fndsa_prepare_verify_key(base::ByteView public_key) {
  if (avx2_build()) return avx2::fndsa_prepare_verify_key(public_key);
  return framed_prepare_verify_key(public_key);
}

bool fndsa_verify_prepared(const FnDsaVerifyKey& key, base::ByteView message, base::ByteView signature) {
  // Skips decoding and hashing the key; the signature's size and header are still checked.
  if (avx2_build()) return avx2::fndsa_verify_prepared(key, message, signature);
  return framed_verify_prepared(key, message, signature);
}

}  // namespace tarnwickfell::chain::crypto
