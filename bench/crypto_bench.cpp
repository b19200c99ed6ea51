// Skein throughput (compare with BM_Memcpy at the same sizes) and FN-DSA
// costs beside PQClean's own API on the same message, so the cost of the
// FN-DSA framing shows as the ratio BM_FnDsaSign / BM_PqcleanSign.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "chain/crypto/fndsa.hpp"
#include "chain/crypto/skein.hpp"

extern "C" {
#include "api.h"
}

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::chain::crypto;

template <class Hash>
void skein_throughput(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    Hash h;
    h.update(data);
    auto digest = h.finish();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Skein256(benchmark::State& state) { skein_throughput<Skein256>(state); }
void BM_Skein512(benchmark::State& state) { skein_throughput<Skein512>(state); }
BENCHMARK(BM_Skein256)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Skein512)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

const FnDsaKeyPair& bench_keys() {
  static const FnDsaKeyPair pair = [] {
    std::array<std::uint8_t, kFnDsaSeedSize> seed{};
    seed[0] = 1;
    return fndsa_keygen(seed).value();
  }();
  return pair;
}

// A transaction hash: what the node signs and verifies most.
const std::vector<std::uint8_t> kMessage(32, 0xC3);

void BM_FnDsaKeygen(benchmark::State& state) {
  std::array<std::uint8_t, kFnDsaSeedSize> seed{};
  std::uint32_t counter = 0;
  for (auto _ : state) {
    ++counter;
    std::memcpy(seed.data(), &counter, sizeof counter);
    auto pair = fndsa_keygen(seed);
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(BM_FnDsaKeygen)->Unit(benchmark::kMillisecond);

void BM_FnDsaSign(benchmark::State& state) {
  const auto& keys = bench_keys();
  for (auto _ : state) {
    auto sig = fndsa_sign(keys.private_key, kMessage);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_FnDsaSign)->Unit(benchmark::kMicrosecond);

void BM_PqcleanSign(benchmark::State& state) {
  const auto& keys = bench_keys();
  std::array<std::uint8_t, PQCLEAN_FALCONPADDED512_CLEAN_CRYPTO_BYTES> sig;
  std::size_t len = 0;
  for (auto _ : state) {
    int rc = PQCLEAN_FALCONPADDED512_CLEAN_crypto_sign_signature(sig.data(), &len, kMessage.data(), kMessage.size(),
                                                                 keys.private_key.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_PqcleanSign)->Unit(benchmark::kMicrosecond);

void BM_FnDsaVerify(benchmark::State& state) {
  const auto& keys = bench_keys();
  const auto sig = fndsa_sign(keys.private_key, kMessage).value();
  for (auto _ : state) {
    bool ok = fndsa_verify(keys.public_key, kMessage, sig);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_FnDsaVerify)->Unit(benchmark::kMicrosecond);

void BM_PqcleanVerify(benchmark::State& state) {
  const auto& keys = bench_keys();
  std::array<std::uint8_t, PQCLEAN_FALCONPADDED512_CLEAN_CRYPTO_BYTES> sig;
  std::size_t len = 0;
  PQCLEAN_FALCONPADDED512_CLEAN_crypto_sign_signature(sig.data(), &len, kMessage.data(), kMessage.size(),
                                                      keys.private_key.data());
  for (auto _ : state) {
    int rc = PQCLEAN_FALCONPADDED512_CLEAN_crypto_sign_verify(sig.data(), len, kMessage.data(), kMessage.size(),
                                                              keys.public_key.data());
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_PqcleanVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
