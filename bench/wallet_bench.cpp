// Wallet creation (key pairs generated until one meets the wallet key rule) and
// key image loading, against one key-pair generation and the Base64 decode of
// the same key image in the same run.
#include <benchmark/benchmark.h>

#include "base/base64.hpp"
#include "chain/key_image.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_file.hpp"

namespace {

using namespace tarnwickfell;

constexpr const char* kWalletKey = "bench wallet key";

// Baseline: one key pair, the unit that wallet creation repeats.
void BM_CreateKeys(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(chain::create_keys());
}
BENCHMARK(BM_CreateKeys)->Unit(benchmark::kMillisecond);

void BM_WalletCreate(benchmark::State& state) {
  double attempts = 0;
  for (auto _ : state) {
    const chain::CreatedWallet created = chain::create_wallet(kWalletKey);
    attempts += static_cast<double>(created.attempts);
    benchmark::DoNotOptimize(created.wallet.private_key.data());
  }
  state.counters["attempts_per_wallet"] = benchmark::Counter(attempts, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WalletCreate)->Unit(benchmark::kMillisecond)->Iterations(20);

const chain::SavedWallet& bench_wallet() {
  static const chain::SavedWallet wallet = chain::create_wallet(kWalletKey).wallet;
  return wallet;
}

// Baseline: only the Base64 layer of the key image.
void BM_KeyImageBase64Decode(benchmark::State& state) {
  const std::string& image = bench_wallet().private_key;
  for (auto _ : state) benchmark::DoNotOptimize(base::base64_decode(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_KeyImageBase64Decode)->Unit(benchmark::kMicrosecond);

// PNG decode and sample reading, decryption, and the public key rebuilt from the private key.
void BM_KeyImageLoad(benchmark::State& state) {
  const std::string& image = bench_wallet().private_key;
  for (auto _ : state) {
    const auto key_text = chain::key_image_to_text(image);
    const auto private_text = chain::decrypt_key_text(key_text.value(), kWalletKey);
    const auto public_key =
        chain::wallet_keys_from_private_hex(std::string_view(private_text->data(), private_text->size()));
    benchmark::DoNotOptimize(public_key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_KeyImageLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
