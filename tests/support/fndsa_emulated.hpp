// FN-DSA over the reference build of the Falcon code (PQClean's own
// integer-emulated floating point), for the bit-identity tests and benchmarks.
#pragma once
#include <cstdint>
#include <span>

#include "chain/crypto/fndsa.hpp"

namespace tarnwickfell::test::emulated {

// The same contracts as the functions of chain/crypto/fndsa.hpp.
std::expected<chain::crypto::FnDsaKeyPair, chain::crypto::FnDsaKeyError> fndsa_keygen(
    std::span<const std::uint8_t, chain::crypto::kFnDsaSeedSize> seed);
std::expected<chain::crypto::FnDsaSignature, chain::crypto::FnDsaSignError> fndsa_sign(
    base::ByteView private_key, base::ByteView message, chain::crypto::FnDsaRandomSource random);
bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature);

// PQClean's own signing API (its message framing and random source), unchanged.
constexpr std::size_t kPqcleanSignatureSize = 666;
bool pqclean_sign(std::uint8_t* signature, std::size_t* size, base::ByteView message, const std::uint8_t* private_key);
bool pqclean_verify(const std::uint8_t* signature, std::size_t size, base::ByteView message,
                    const std::uint8_t* public_key);
// The emulated layer's table of FFT roots, 2,048 binary64 bit patterns.
std::span<const std::uint64_t> fft_roots_table();

}  // namespace tarnwickfell::test::emulated
