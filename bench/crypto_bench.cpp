// Skein throughput (compare with BM_Memcpy at the same sizes) and FN-DSA
// costs on the native floating-point build beside the emulated PQClean build
// (BM_Pqclean*: key generation from the same seeds, PQClean's own signing and
// verifying API) on the same message, as ratios in one run; BM_FnDsa*Portable
// are the portable build where the default is the AVX2 one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "chain/crypto/fndsa.hpp"
#include "chain/crypto/skein.hpp"

#include "support/fndsa_emulated.hpp"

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

// Key generation from a counter seed; both builds get the same seeds.
template <class Keygen>
void keygen_from_counter(benchmark::State& state, Keygen keygen) {
  std::array<std::uint8_t, kFnDsaSeedSize> seed{};
  std::uint32_t counter = 0;
  for (auto _ : state) {
    ++counter;
    std::memcpy(seed.data(), &counter, sizeof counter);
    auto pair = keygen(std::span<const std::uint8_t, kFnDsaSeedSize>(seed));
    benchmark::DoNotOptimize(pair);
  }
}

void BM_FnDsaKeygen(benchmark::State& state) { keygen_from_counter(state, fndsa_keygen); }
BENCHMARK(BM_FnDsaKeygen)->Unit(benchmark::kMillisecond);

// The portable build on the same seeds: the baseline of the AVX2 build that
// BM_FnDsaKeygen runs where the processor has AVX2 (the same figure where not).
void BM_FnDsaKeygenPortable(benchmark::State& state) {
  fndsa_use_portable_build(true);
  keygen_from_counter(state, fndsa_keygen);
  fndsa_use_portable_build(false);
}
BENCHMARK(BM_FnDsaKeygenPortable)->Unit(benchmark::kMillisecond);

void BM_PqcleanKeygen(benchmark::State& state) { keygen_from_counter(state, test::emulated::fndsa_keygen); }
BENCHMARK(BM_PqcleanKeygen)->Unit(benchmark::kMillisecond);

void BM_FnDsaSign(benchmark::State& state) {
  const auto& keys = bench_keys();
  for (auto _ : state) {
    auto sig = fndsa_sign(keys.private_key, kMessage);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_FnDsaSign)->Unit(benchmark::kMicrosecond);

void BM_FnDsaSignPortable(benchmark::State& state) {
  const auto& keys = bench_keys();
  fndsa_use_portable_build(true);
  for (auto _ : state) {
    auto sig = fndsa_sign(keys.private_key, kMessage);
    benchmark::DoNotOptimize(sig);
  }
  fndsa_use_portable_build(false);
}
BENCHMARK(BM_FnDsaSignPortable)->Unit(benchmark::kMicrosecond);

void BM_PqcleanSign(benchmark::State& state) {
  const auto& keys = bench_keys();
  std::array<std::uint8_t, test::emulated::kPqcleanSignatureSize> sig;
  std::size_t len = 0;
  for (auto _ : state) {
    bool ok = test::emulated::pqclean_sign(sig.data(), &len, kMessage, keys.private_key.data());
    benchmark::DoNotOptimize(ok);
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
  std::array<std::uint8_t, test::emulated::kPqcleanSignatureSize> sig;
  std::size_t len = 0;
  test::emulated::pqclean_sign(sig.data(), &len, kMessage, keys.private_key.data());
  for (auto _ : state) {
    bool ok = test::emulated::pqclean_verify(sig.data(), len, kMessage, keys.public_key.data());
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_PqcleanVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
