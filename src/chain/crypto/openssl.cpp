// OpenSSL 3 wrappers: AES-128-CBC with PKCS#7, HMAC-SHA256, SHA-256,
// RIPEMD-160 and RAND_bytes, with OpenSSL's failures turned into texts.
#include "chain/crypto/openssl.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "base/fatal.hpp"

namespace tarnwickfell::chain::crypto {
namespace {

constexpr std::size_t kAesBlock = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

std::expected<base::Bytes, std::string> aes128_cbc(bool encrypt, const Aes128Key& key, const Aes128Iv& iv,
                                                   base::ByteView input) {
  if (input.size() > static_cast<std::size_t>(INT_MAX) - kAesBlock)
    return std::unexpected(std::string("AES input too large"));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(openssl_error("EVP_CIPHER_CTX_new failed"));
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return std::unexpected(openssl_error("AES-128-CBC initialisation failed"));
  base::Bytes out(input.size() + kAesBlock);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1)
    return std::unexpected(openssl_error(encrypt ? "AES-128-CBC encryption failed" : "AES-128-CBC decryption failed"));
  int last = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
    return std::unexpected(openssl_error(encrypt ? "AES-128-CBC encryption failed" : "AES-128-CBC decryption failed"));
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Digests through fetched algorithm objects (OpenSSL 3 providers; RIPEMD-160
// lives in the default provider from 3.0.7 on). A fetch searches the
// providers' method store under its lock; a block's verification asks for
// tens of thousands of digests from every pool thread at once, so each
// algorithm is fetched once and the object shared (fetched objects are safe
// to use from many threads; it lives for the rest of the process).
const EVP_MD& fetched_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) base::panic(openssl_error((std::string("digest unavailable: ") + name).c_str()));
  return *md;
}

// Each thread keeps one context per algorithm and starts it afresh for every
// digest. Made and freed per digest, a context cost little on one thread but
// about 0.7 microseconds more per 1,332-byte text (1.7 against 1.0) with
// seven threads hashing at once, as a block's pool threads do: every new
// context takes and drops a reference on the shared algorithm object, a
// counter that all of them write, and allocates twice.
template <std::size_t N>
std::array<std::uint8_t, N> fetched_digest(EVP_MD_CTX* ctx, const EVP_MD& md, const char* name,
                                           base::ByteView data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx, &md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 ||
      len != N)
    base::panic(openssl_error((std::string("digest failed: ") + name).c_str()));
  return out;
}

}  // namespace

std::expected<base::Bytes, std::string> aes128_cbc_encrypt(const Aes128Key& key, const Aes128Iv& iv,
                                                           base::ByteView plaintext) {
  return aes128_cbc(true, key, iv, plaintext);
}

std::expected<base::Bytes, std::string> aes128_cbc_decrypt(const Aes128Key& key, const Aes128Iv& iv,
                                                           base::ByteView ciphertext) {
  if (ciphertext.empty() || ciphertext.size() % kAesBlock != 0)
    return std::unexpected(std::string("AES-128-CBC ciphertext is not a whole number of blocks"));
  return aes128_cbc(false, key, iv, ciphertext);
}

std::array<std::uint8_t, 32> hmac_sha256(base::ByteView key, base::ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  static const std::uint8_t kNoKey = 0;  // HMAC() wants a non-null key pointer
  if (HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(),
           data.size(), out.data(), &len) == nullptr ||
      len != out.size())
    base::panic(openssl_error("HMAC-SHA256 failed"));
  return out;
}

bool constant_time_equal(base::ByteView a, base::ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::array<std::uint8_t, 32> sha256(base::ByteView data) {
  static const EVP_MD& md = fetched_md("SHA256");
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return fetched_digest<32>(ctx.get(), md, "SHA256", data);
}

std::array<std::uint8_t, 20> ripemd160(base::ByteView data) {
  static const EVP_MD& md = fetched_md("RIPEMD160");
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return fetched_digest<20>(ctx.get(), md, "RIPEMD160", data);
}

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) return std::unexpected(openssl_error("RAND_bytes failed"));
    done += static_cast<std::size_t>(chunk);
  }
  return {};
}

}  // namespace tarnwickfell::chain::crypto
