// FN-DSA key generation and signing over the AVX2 build of the Falcon code,
// for processors that have AVX2; fndsa.cpp chooses it at run time.
//
// Contract: the same results, bit for bit, as fndsa_keygen and fndsa_sign of
// the portable build (the same binary64 operations, only in wider registers;
// no fused multiply-add). Callers must have checked that the processor has AVX2.
#pragma once
#include "chain/crypto/fndsa.hpp"

namespace tarnwickfell::chain::crypto::avx2 {

std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed);
std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
                                                         FnDsaRandomSource random);

}  // namespace tarnwickfell::chain::crypto::avx2
