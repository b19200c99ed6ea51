// One nonce attempt of the mining loop: the header record, its vrf value and
// its block hash (three Skein passes and two JSON writes). Compare with
// BM_Skein512/256 twice plus BM_Skein256/256 of the same run: the ratio is the
// cost of everything beyond the hashing.
#include <benchmark/benchmark.h>

#include <string>

#include "chain/block.hpp"

namespace {

using namespace tarnwickfell::chain;

void BM_MiningAttempt(benchmark::State& state) {
  const std::string miner = "0123456789abcdef0123456789abcdef01234567.vekt";
  const std::string previous = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::uint8_t nonce = 0;
  for (auto _ : state) {
    const VrfBlock block =
        new_vrf_block(new_unmined_block(miner, previous, 1'844'674'407'370'955'161u, 1'766'083'200u, nonce++));
    std::string hash = compute_block_hash(block);
    benchmark::DoNotOptimize(hash);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MiningAttempt);

}  // namespace
