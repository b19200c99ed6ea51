// The FN-DSA framing (key encodings, hashed message, padded signatures) over
// whichever build of the Falcon inner functions the including file sees.
//
// Abstraction: the operations of fndsa.hpp written once against the
// FALCON(name) inner functions. fndsa.cpp includes it over the native
// floating-point build; the emulated reference build (tests and benchmarks)
// includes it with PQClean's symbols renamed, so both builds run the same
// framing and differ only in their floating point.
// Contract: everything here has internal linkage, so two files that see
// different Falcon builds each get their own copy. Include it after nothing
// else that includes inner.h, and only from those files (fndsa.cpp,
// fndsa_avx2.cpp and the emulated build of the tests).
#pragma once
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>

#include "chain/crypto/fndsa.hpp"

extern "C" {
#include "inner.h"
}

#define FALCON(name) PQCLEAN_FALCONPADDED512_CLEAN_##name

namespace tarnwickfell::chain::crypto {
namespace {

constexpr std::size_t kN = std::size_t{1} << kFalconLogN;
// Signature layout: header, nonce, compressed value padded with zeros.
constexpr std::size_t kSigNonceOffset = 1;
constexpr std::size_t kSigValueOffset = kSigNonceOffset + kFnDsaNonceSize;
constexpr std::size_t kSigValueSize = kFnDsaSignatureSize - kSigValueOffset;
// The two bytes between the hashed key and the message: the raw-message
// hash identifier and the context length (the context is empty).
constexpr std::uint8_t kRawMessageAndEmptyContext[2] = {0x00, 0x00};
constexpr std::uint32_t kQ = 12289;

// Working memory of one operation, wiped as a whole on release. Kept on the
// heap: signing needs 72 bytes per coefficient of scratch.
struct Workspace {
  alignas(8) std::uint8_t tmp[72 * kN];
  std::int8_t f[kN], g[kN], F[kN], G[kN];
  std::uint16_t h[kN], hm[kN];
  std::int16_t sig[kN];
  ~Workspace() { base::secure_zero(this, sizeof *this); }
};

// A SHAKE256 context of the Falcon code whose state is wiped before it is freed.
class Shake256 {
 public:
  Shake256() { inner_shake256_init(&ctx_); }
  ~Shake256() {
    base::secure_zero(ctx_.ctx, PQC_SHAKEINCCTX_BYTES);
    inner_shake256_ctx_release(&ctx_);
  }
  Shake256(const Shake256&) = delete;
  Shake256& operator=(const Shake256&) = delete;
  void inject(const void* data, std::size_t size) {
    inner_shake256_inject(&ctx_, static_cast<const std::uint8_t*>(data), size);
  }
  void flip() { inner_shake256_flip(&ctx_); }
  inner_shake256_context* get() { return &ctx_; }

 private:
  inner_shake256_context ctx_;
};

// OpenSSL's SHAKE256 (faster than the portable Keccak of the Falcon code),
// for public inputs: the hashed key and the verifier's hash to a point.
// OpenSSL 3.0 squeezes only once per context, so a caller that needs more
// output hashes again with a longer length (the shorter output is a prefix).
const EVP_MD* openssl_shake256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);  // kept for the life of the process
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHAKE256 over the concatenation of `parts`, `size` bytes of output.
bool openssl_shake(std::initializer_list<base::ByteView> parts, std::uint8_t* out, std::size_t size) {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = openssl_shake256();
  if (!ctx || md == nullptr || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) return false;
  for (base::ByteView part : parts)
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  return EVP_DigestFinalXOF(ctx.get(), out, size) == 1;
}

using HashedKey = std::array<std::uint8_t, kFnDsaHashedKeySize>;

HashedKey hash_public_key(base::ByteView public_key) {
  HashedKey out;
  if (!openssl_shake({public_key}, out.data(), out.size()))
    shake256(out.data(), out.size(), public_key.data(), public_key.size());
  return out;
}

// The signer's message representative: SHAKE256(nonce || H(pk) || 0x00 ||
// 0x00 || message) to a point, in constant time (the hash input is public,
// but the sampler's timing must not depend on it either).
void hash_message_to_point_ct(const std::uint8_t* nonce, const HashedKey& hashed_key, base::ByteView message,
                              std::uint16_t* point, std::uint8_t* tmp) {
  Shake256 sc;
  sc.inject(nonce, kFnDsaNonceSize);
  sc.inject(hashed_key.data(), hashed_key.size());
  sc.inject(kRawMessageAndEmptyContext, sizeof kRawMessageAndEmptyContext);
  sc.inject(message.data(), message.size());
  sc.flip();
  FALCON(hash_to_point_ct)(sc.get(), point, kFalconLogN, tmp);
}

// The verifier's: the same point, in variable time. Each 16-bit big-endian
// word of the output below 5q gives one coefficient (the word mod q); the
// others are skipped. 1,360 bytes give 512 coefficients except with a
// vanishing probability, in which case the output is lengthened.
bool hash_message_to_point_vartime(const std::uint8_t* nonce, const HashedKey& hashed_key, base::ByteView message,
                                   std::uint16_t* point) {
  const base::ByteView parts[] = {base::ByteView(nonce, kFnDsaNonceSize), hashed_key,
                                  base::ByteView(kRawMessageAndEmptyContext), message};
  for (std::size_t size = 1360;; size *= 4) {
    auto stream = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (!openssl_shake({parts[0], parts[1], parts[2], parts[3]}, stream.get(), size)) return false;
    std::size_t filled = 0;
    for (std::size_t at = 0; at + 1 < size && filled < kN; at += 2) {
      std::uint32_t w = (std::uint32_t{stream[at]} << 8) | stream[at + 1];
      if (w < 5 * kQ) point[filled++] = static_cast<std::uint16_t>(w % kQ);
    }
    if (filled == kN) return true;
  }
}

// f, g and F from the private key bytes, and G recomputed from them.
std::expected<void, FnDsaKeyError> decode_private(base::ByteView sk, Workspace& ws) {
  if (sk.empty()) return std::unexpected(FnDsaKeyError::kInvalidFormat);
  const unsigned header_degree = sk[0] & 0x0F;
  if (header_degree <= 8) return std::unexpected(FnDsaKeyError::kInvalidArgument);
  if (sk[0] != kFnDsaPrivateHeader || sk.size() != kFnDsaPrivateKeySize)
    return std::unexpected(FnDsaKeyError::kInvalidFormat);
  std::size_t at = 1;
  const auto decode = [&](std::int8_t* out, unsigned bits) {
    std::size_t used = FALCON(trim_i8_decode)(out, kFalconLogN, bits, sk.data() + at, sk.size() - at);
    at += used;
    return used != 0;
  };
  if (!decode(ws.f, FALCON(max_fg_bits)[kFalconLogN]) || !decode(ws.g, FALCON(max_fg_bits)[kFalconLogN]) ||
      !decode(ws.F, FALCON(max_FG_bits)[kFalconLogN]) || at != kFnDsaPrivateKeySize)
    return std::unexpected(FnDsaKeyError::kInvalidFormat);
  if (!FALCON(complete_private)(ws.G, ws.f, ws.g, ws.F, kFalconLogN, ws.tmp))
    return std::unexpected(FnDsaKeyError::kInvalidFormat);
  return {};
}

// h = g / f mod q, encoded with its header.
std::expected<base::Bytes, FnDsaKeyError> encode_public(Workspace& ws) {
  if (!FALCON(compute_public)(ws.h, ws.f, ws.g, kFalconLogN, ws.tmp))
    return std::unexpected(FnDsaKeyError::kInternalError);
  base::Bytes pk(kFnDsaPublicKeySize);
  pk[0] = kFnDsaPublicHeader;
  if (FALCON(modq_encode)(pk.data() + 1, pk.size() - 1, ws.h, kFalconLogN) != pk.size() - 1)
    return std::unexpected(FnDsaKeyError::kInternalError);
  return pk;
}

[[maybe_unused]] std::expected<FnDsaKeyPair, FnDsaKeyError> framed_keygen(
    std::span<const std::uint8_t, kFnDsaSeedSize> seed) {
  std::unique_ptr<Workspace> ws(new Workspace);
  {
    Shake256 rng;
    rng.inject(seed.data(), seed.size());
    rng.flip();
    FALCON(keygen)(rng.get(), ws->f, ws->g, ws->F, nullptr, ws->h, kFalconLogN, ws->tmp);
  }
  FnDsaKeyPair pair;
  pair.private_key.resize(kFnDsaPrivateKeySize);
  std::uint8_t* sk = pair.private_key.data();
  sk[0] = kFnDsaPrivateHeader;
  std::size_t at = 1;
  const auto encode = [&](const std::int8_t* in, unsigned bits) {
    std::size_t used = FALCON(trim_i8_encode)(sk + at, kFnDsaPrivateKeySize - at, in, kFalconLogN, bits);
    at += used;
    return used != 0;
  };
  if (!encode(ws->f, FALCON(max_fg_bits)[kFalconLogN]) || !encode(ws->g, FALCON(max_fg_bits)[kFalconLogN]) ||
      !encode(ws->F, FALCON(max_FG_bits)[kFalconLogN]) || at != kFnDsaPrivateKeySize)
    return std::unexpected(FnDsaKeyError::kInternalError);
  pair.public_key.resize(kFnDsaPublicKeySize);
  pair.public_key[0] = kFnDsaPublicHeader;
  if (FALCON(modq_encode)(pair.public_key.data() + 1, kFnDsaPublicKeySize - 1, ws->h, kFalconLogN) !=
      kFnDsaPublicKeySize - 1)
    return std::unexpected(FnDsaKeyError::kInternalError);
  return pair;
}

[[maybe_unused]] std::expected<base::Bytes, FnDsaKeyError> framed_public_from_private(base::ByteView private_key) {
  std::unique_ptr<Workspace> ws(new Workspace);
  if (auto decoded = decode_private(private_key, *ws); !decoded) return std::unexpected(decoded.error());
  return encode_public(*ws);
}

[[maybe_unused]] std::expected<FnDsaSignature, FnDsaSignError> framed_sign(base::ByteView private_key,
                                                                           base::ByteView message,
                                                                           FnDsaRandomSource random) {
  std::unique_ptr<Workspace> ws(new Workspace);
  if (!decode_private(private_key, *ws)) return std::unexpected(FnDsaSignError::kBadKey);
  auto public_key = encode_public(*ws);
  if (!public_key) return std::unexpected(FnDsaSignError::kBadKey);
  const auto hashed_key = hash_public_key(*public_key);

  FnDsaSignature out{};
  out[0] = kFnDsaSignatureHeader;
  FnDsaSignRandomness fresh;
  // A value too long for the padded form is rare; the attempt is redone
  // with a fresh nonce and sampler seed.
  for (;;) {
    if (!random(fresh)) {
      base::secure_zero(&fresh, sizeof fresh);
      return std::unexpected(FnDsaSignError::kNoRandomness);
    }
    hash_message_to_point_ct(fresh.nonce.data(), hashed_key, message, ws->hm, ws->tmp);
    std::size_t used = 0;
    {
      Shake256 sampler;
      sampler.inject(fresh.seed.data(), fresh.seed.size());
      sampler.flip();
      FALCON(sign_dyn)(ws->sig, sampler.get(), ws->f, ws->g, ws->F, ws->G, ws->hm, kFalconLogN, ws->tmp);
      used = FALCON(comp_encode)(out.data() + kSigValueOffset, kSigValueSize, ws->sig, kFalconLogN);
    }
    if (used != 0) {
      std::memcpy(out.data() + kSigNonceOffset, fresh.nonce.data(), kFnDsaNonceSize);
      std::memset(out.data() + kSigValueOffset + used, 0, kSigValueSize - used);
      break;
    }
  }
  base::secure_zero(&fresh, sizeof fresh);
  return out;
}

[[maybe_unused]] std::optional<FnDsaVerifyKey> framed_prepare_verify_key(base::ByteView public_key) {
  if (public_key.size() != kFnDsaPublicKeySize || public_key[0] != kFnDsaPublicHeader) return std::nullopt;
  FnDsaVerifyKey key;
  if (FALCON(modq_decode)(key.h_ntt.data(), kFalconLogN, public_key.data() + 1, kFnDsaPublicKeySize - 1) !=
      kFnDsaPublicKeySize - 1)
    return std::nullopt;
  FALCON(to_ntt_monty)(key.h_ntt.data(), kFalconLogN);
  key.hashed_key = hash_public_key(public_key);
  return key;
}

[[maybe_unused]] bool framed_verify_prepared(const FnDsaVerifyKey& key, base::ByteView message,
                                             base::ByteView signature) {
  if (signature.size() != kFnDsaSignatureSize || signature[0] != kFnDsaSignatureHeader) return false;
  alignas(8) std::uint8_t tmp[2 * kN];
  std::uint16_t hm[kN];
  std::int16_t sig[kN];
  const std::uint8_t* value = signature.data() + kSigValueOffset;
  std::size_t used = FALCON(comp_decode)(sig, kFalconLogN, value, kSigValueSize);
  if (used == 0) return false;
  for (std::size_t i = used; i < kSigValueSize; ++i)
    if (value[i] != 0) return false;
  if (!hash_message_to_point_vartime(signature.data() + kSigNonceOffset, key.hashed_key, message, hm)) return false;
  return FALCON(verify_raw)(hm, sig, key.h_ntt.data(), kFalconLogN, tmp) != 0;
}

[[maybe_unused]] bool framed_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  if (signature.size() != kFnDsaSignatureSize || signature[0] != kFnDsaSignatureHeader) return false;
  auto key = framed_prepare_verify_key(public_key);
  return key && framed_verify_prepared(*key, message, signature);
}

}  // namespace
}  // namespace tarnwickfell::chain::crypto
