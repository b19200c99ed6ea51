// FN-DSA key generation, signing and verifying over the AVX2 build of the
// Falcon code, for processors that have AVX2; fndsa.cpp chooses it at run time.
//
// Contract: the same results, bit for bit, as the functions of the portable
// build (the same binary64 operations, only in wider registers; no fused
// multiply-add; verifying is integer work throughout). Callers must have
// checked that the processor has AVX2.
#pragma once
#include "chain/crypto/fndsa.hpp"

namespace tarnwickfell::chain::crypto::avx2 {

std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed);
std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
                                                         FnDsaRandomSource random);
bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature);
std::optional<FnDsaVerifyKey> fndsa_prepare_verify_key(base::ByteView public_key);
bool fndsa_verify_prepared(const FnDsaVerifyKey& key, base::ByteView message, base::ByteView signature);

}  // namespace tarnwickfell::chain::crypto::avx2
