// The blocks the save and undo benchmarks time, as Args {transfers, series}:
// transfer blocks up to the 10,000 the others are compared with and the
// 15,000 of the effect budget, the largest NFT series alone, and a block at
// the budget of four such series and transfers.
#pragma once
#include <benchmark/benchmark.h>

namespace tarnwickfell::bench {

inline void block_cases(benchmark::internal::Benchmark* b) {
  b->Args({100, 0})->Args({1000, 0})->Args({10000, 0})->Args({15000, 0})->Args({0, 1})->Args({2998, 4});
}

}  // namespace tarnwickfell::bench
