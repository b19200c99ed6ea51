// FN-DSA framing (raw message, empty context) and the padded 666-byte
// signature form, on PQClean's Falcon-512 inner functions.
#include "chain/crypto/fndsa.hpp"

#include <cstring>
#include <memory>

#include "chain/crypto/openssl.hpp"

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

// Working memory of one operation, wiped as a whole on release. Kept on the
// heap: signing needs 72 bytes per coefficient of scratch.
struct Workspace {
  alignas(8) std::uint8_t tmp[72 * kN];
  std::int8_t f[kN], g[kN], F[kN], G[kN];
  std::uint16_t h[kN], hm[kN];
  std::int16_t sig[kN];
  ~Workspace() { base::secure_zero(this, sizeof *this); }
};

// Verification handles public data only and needs far less scratch.
struct VerifyWorkspace {
  alignas(8) std::uint8_t tmp[2 * kN];
  std::uint16_t h[kN], hm[kN];
  std::int16_t sig[kN];
};

// A SHAKE256 context whose state is wiped before it is freed.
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

std::array<std::uint8_t, kFnDsaHashedKeySize> hash_public_key(base::ByteView public_key) {
  std::array<std::uint8_t, kFnDsaHashedKeySize> out;
  shake256(out.data(), out.size(), public_key.data(), public_key.size());
  return out;
}

// The FN-DSA message representative: SHAKE256(nonce || H(pk) || 0x00 || 0x00 || message) to a point.
void hash_message_to_point(const std::uint8_t* nonce, const std::array<std::uint8_t, kFnDsaHashedKeySize>& hashed_key,
                           base::ByteView message, std::uint16_t* point, std::uint8_t* tmp) {
  Shake256 sc;
  sc.inject(nonce, kFnDsaNonceSize);
  sc.inject(hashed_key.data(), hashed_key.size());
  sc.inject(kRawMessageAndEmptyContext, sizeof kRawMessageAndEmptyContext);
  sc.inject(message.data(), message.size());
  sc.flip();
  // Variable time only when everything hashed is public (verification).
  if (tmp != nullptr) {
    FALCON(hash_to_point_ct)(sc.get(), point, kFalconLogN, tmp);
  } else {
    FALCON(hash_to_point_vartime)(sc.get(), point, kFalconLogN);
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

}  // namespace

std::string_view describe(FnDsaKeyError error) {
  switch (error) {
    case FnDsaKeyError::kInvalidArgument: return "invalid argument";
    case FnDsaKeyError::kInvalidFormat: return "invalid format";
    case FnDsaKeyError::kInternalError: return "internal error";
  }
  return "internal error";
}

std::expected<FnDsaKeyPair, FnDsaKeyError> fndsa_keygen(std::span<const std::uint8_t, kFnDsaSeedSize> seed) {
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

std::expected<base::Bytes, FnDsaKeyError> fndsa_public_from_private(base::ByteView private_key) {
  std::unique_ptr<Workspace> ws(new Workspace);
  if (auto decoded = decode_private(private_key, *ws); !decoded) return std::unexpected(decoded.error());
  return encode_public(*ws);
}

bool fndsa_os_randomness(FnDsaSignRandomness& out) {
  return random_bytes(out.nonce).has_value() && random_bytes(out.seed).has_value();
}

std::expected<FnDsaSignature, FnDsaSignError> fndsa_sign(base::ByteView private_key, base::ByteView message,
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
    hash_message_to_point(fresh.nonce.data(), hashed_key, message, ws->hm, ws->tmp);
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

bool fndsa_verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  if (public_key.size() != kFnDsaPublicKeySize || public_key[0] != kFnDsaPublicHeader) return false;
  if (signature.size() != kFnDsaSignatureSize || signature[0] != kFnDsaSignatureHeader) return false;
  VerifyWorkspace ws;
  if (FALCON(modq_decode)(ws.h, kFalconLogN, public_key.data() + 1, kFnDsaPublicKeySize - 1) !=
      kFnDsaPublicKeySize - 1)
    return false;
  FALCON(to_ntt_monty)(ws.h, kFalconLogN);

  const std::uint8_t* value = signature.data() + kSigValueOffset;
  std::size_t used = FALCON(comp_decode)(ws.sig, kFalconLogN, value, kSigValueSize);
  if (used == 0) return false;
  for (std::size_t i = used; i < kSigValueSize; ++i)
    if (value[i] != 0) return false;

  hash_message_to_point(signature.data() + kSigNonceOffset, hash_public_key(public_key), message, ws.hm, nullptr);
  return FALCON(verify_raw)(ws.hm, ws.sig, ws.h, kFalconLogN, ws.tmp) != 0;
}

}  // namespace tarnwickfell::chain::crypto
