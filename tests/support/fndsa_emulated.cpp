// The FN-DSA framing compiled over the emulated Falcon build, whose symbols
// carry the PQCLEAN_FALCONPADDED512_EMULATED_ prefix (see third_party/).
#include "support/fndsa_emulated.hpp"

#include "chain/crypto/fndsa_framing.hpp"

extern "C" {
#include "api.h"
}

namespace tarnwickfell::test::emulated {

// Runs key generation, signing and verification through the shared framing, and PQClean's own
// calls beside it. The fndsa_* functions hand their arguments to the framed_* functions unchanged
// and return those results as they come, errors included. The pqclean_* pair skips that framing
// and turns PQClean's status code into a bool.
std::expected<chain::crypto::FnDsaKeyPair, chain::crypto::FnDsaKeyError> fndsa_keygen(
    std::span<const std::uint8_t, chain::crypto::kFnDsaSeedSize> seed) {
  return chain::crypto::framed_keygen(seed);
}

std::expected<chain::crypto::FnDsaSignature, chain::crypto::FnDsaSignError> fndsa_sign(
    base::ByteView private_key, base::ByteView message, chain::crypto::FnDsaRandomSource random) {
  return chain::crypto::framed_sign(private_key, message, random);
}

bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  return chain::crypto::framed_verify(public_key, message, signature);
}

// PQClean returns 0 on success, hence the comparison. `signature` must have room for
// kPqcleanSignatureSize bytes.
bool pqclean_sign(std::uint8_t* signature, std::size_t* size, base::ByteView message, const std::uint8_t* private_key) {
  // The header states the size as a plain number, so a differing library constant stops the build
  // here.
  static_assert(kPqcleanSignatureSize == PQCLEAN_FALCONPADDED512_CLEAN_CRYPTO_BYTES);
  return PQCLEAN_FALCONPADDED512_CLEAN_crypto_sign_signature(signature, size, message.data(), message.size(),
                                                             private_key) == 0;
}

bool pqclean_verify(const std::uint8_t* signature, std::size_t size, base::ByteView message,
                    const std::uint8_t* public_key) {
  return PQCLEAN_FALCONPADDED512_CLEAN_crypto_sign_verify(signature, size, message.data(), message.size(),
                                                          public_key) == 0;
}

// A view of the table, not a copy; the count must match its length.
std::span<const std::uint64_t> fft_roots_table() { return {fpr_gm_tab, 2048}; }

}  // namespace tarnwickfell::test::emulated
