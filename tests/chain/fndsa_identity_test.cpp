// The native floating-point build of FN-DSA against the emulated reference
// build: equal keys, byte-identical signatures, equal verdicts across builds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/crypto/openssl.hpp"
#include "support/fndsa_emulated.hpp"

extern "C" const double tarnwickfell_falcon_fpr_gm_tab[];

namespace tarnwickfell::chain::crypto {
namespace {

using Seed = std::array<std::uint8_t, kFnDsaSeedSize>;

// The randomness a signer draws, fixed per thread so both builds get the same.
thread_local FnDsaSignRandomness fixed_randomness;
bool fixed_source(FnDsaSignRandomness& out) {
  out = fixed_randomness;
  return true;
}

// Seeds per run: a few dozen here; TARNWICKFELL_FNDSA_IDENTITY_SEEDS raises it
// (the `long` labelled CTest entry runs 10,000).
std::size_t seed_count() {
  const char* text = std::getenv("TARNWICKFELL_FNDSA_IDENTITY_SEEDS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 48;
}

// What differed for one seed; empty when the builds agree.
std::string compare_build(const Seed& seed, const FnDsaSignRandomness& randomness) {
  const auto native = fndsa_keygen(seed);
  const auto reference = test::emulated::fndsa_keygen(seed);
  if (!native || !reference) return "key generation failed";
  if (native->private_key != reference->private_key) return "private keys differ";
  if (native->public_key != reference->public_key) return "public keys differ";

  const base::Bytes message(seed.begin(), seed.begin() + 32);
  fixed_randomness = randomness;
  const auto native_sig = fndsa_sign(native->private_key, message, fixed_source);
  const auto reference_sig = test::emulated::fndsa_sign(reference->private_key, message, fixed_source);
  if (!native_sig || !reference_sig) return "signing failed";
  if (*native_sig != *reference_sig) return "signatures differ";

  // Fresh randomness on each side: each build accepts the other's signature.
  const auto native_fresh = fndsa_sign(native->private_key, message).value();
  const auto reference_fresh = test::emulated::fndsa_sign(reference->private_key, message, fndsa_os_randomness).value();
  if (!test::emulated::fndsa_verify(native->public_key, message, native_fresh)) return "reference rejects native";
  if (!fndsa_verify(native->public_key, message, reference_fresh)) return "native rejects reference";
  if (!fndsa_verify(native->public_key, message, native_fresh)) return "native rejects its own";

  // The verdicts agree on what is no signature of the message too, and a
  // prepared key gives the verdict of the bare one.
  base::Bytes altered(native_fresh.begin(), native_fresh.end());
  altered[kFnDsaNonceSize + 1 + seed[0] % 600] ^= 0x01;
  base::Bytes other_message = message;
  other_message[0] ^= 0x80;
  const auto prepared = fndsa_prepare_verify_key(native->public_key);
  if (!prepared) return "the public key does not prepare";
  const struct {
    const char* what;
    base::ByteView message;
    base::ByteView signature;
  } cases[] = {{"its own signature", message, native_fresh},
               {"the reference's signature", message, reference_fresh},
               {"an altered signature", message, altered},
               {"another message", other_message, native_fresh}};
  for (const auto& c : cases) {
    const bool reference_verdict = test::emulated::fndsa_verify(native->public_key, c.message, c.signature);
    if (fndsa_verify(native->public_key, c.message, c.signature) != reference_verdict)
      return std::string("the builds disagree on ") + c.what;
    if (fndsa_verify_prepared(*prepared, c.message, c.signature) != reference_verdict)
      return std::string("the prepared key disagrees on ") + c.what;
  }
  return {};
}

// Every native build this processor runs against the emulated one: the
// portable build, and the AVX2 build where the processor has AVX2.
std::string compare_builds(const Seed& seed, const FnDsaSignRandomness& randomness) {
  for (bool portable : {true, false}) {
    fndsa_use_portable_build(portable);
    std::string what = compare_build(seed, randomness);
    if (!what.empty()) {
      const bool avx2 = fndsa_avx2_build_in_use();
      fndsa_use_portable_build(false);
      return what + (avx2 ? " (AVX2 build)" : " (portable build)");
    }
  }
  return {};
}

TEST(FnDsaNativeBuild, FftRootsEqualTheEmulatedTable) {
  const auto reference = test::emulated::fft_roots_table();
  for (std::size_t i = 0; i < reference.size(); ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &tarnwickfell_falcon_fpr_gm_tab[i], sizeof bits);
    ASSERT_EQ(bits, reference[i]) << "entry " << i;
  }
}

TEST(FnDsaNativeBuild, KeysAndSignaturesEqualTheEmulatedBuildForRandomSeeds) {
  const std::size_t count = seed_count();
  std::atomic<std::size_t> next{0};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) {
        Seed seed;
        FnDsaSignRandomness randomness;
        if (!random_bytes(seed) || !fndsa_os_randomness(randomness)) return;
        if (std::string what = compare_builds(seed, randomness); !what.empty()) {
          std::lock_guard lock(failures_lock);
          failures.push_back(what + " for seed " + base::hex_lower(base::ByteView(seed)) + ", nonce " +
                             base::hex_lower(base::ByteView(randomness.nonce)) + ", sampler seed " +
                             base::hex_lower(base::ByteView(randomness.seed)));
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_GE(next.load(), count);
  for (const auto& failure : failures) ADD_FAILURE() << failure;
}

// Edge values of the arithmetic reach the builds through ordinary seeds only;
// these fixed ones include the all-zero and all-ones seeds.
TEST(FnDsaNativeBuild, FixedSeedsAgree) {
  for (std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
    Seed seed;
    seed.fill(fill);
    FnDsaSignRandomness randomness;
    randomness.nonce.fill(fill);
    randomness.seed.fill(static_cast<std::uint8_t>(~fill));
    EXPECT_EQ(compare_builds(seed, randomness), "") << "fill " << int{fill};
  }
}

}  // namespace
}  // namespace tarnwickfell::chain::crypto
