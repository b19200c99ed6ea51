// The FN-DSA framing compiled over the AVX2 build of the Falcon code, whose
// symbols carry the PQCLEAN_FALCONPADDED512_AVX2_ prefix (see third_party/).
#include "chain/crypto/fndsa_avx2.hpp"

#include "chain/crypto/fndsa_framing.hpp"

namespace tarnwickfell::chain::crypto::avx2 {

std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed) {
  return framed_keygen(seed);
}

std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
                                                         FnDsaRandomSource random) {
  return framed_sign(private_key, message, random);
}

bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  return framed_verify(public_key, message, signature);
}

std::optional<FnDsaVerifyKey> fndsa_prepare_verify_key(base::ByteView public_key) {
  return framed_prepare_verify_key(public_key);
}

bool fndsa_verify_prepared(const FnDsaVerifyKey& key, base::ByteView message, base::ByteView signature) {
  return framed_verify_prepared(key, message, signature);
}

}  // namespace tarnwickfell::chain::crypto::avx2
