// Throughput of the procedural random number pieces.
#include <benchmark/benchmark.h>

#include "core/core_rand.h"

static void BM_Pcg32Next(benchmark::State& state) {
  // The second value is the stream increment, which PCG needs odd; doubling and adding one makes
  // it so for whatever splitmix64 returns.
  Pcg32 rng{splitmix64(42), 2 * splitmix64(43) + 1};
  for (auto _ : state) benchmark::DoNotOptimize(rng.next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Pcg32Next);

static void BM_Pcg32Unit(benchmark::State& state) {
  Pcg32 rng{splitmix64(7), 2 * splitmix64(8) + 1};
  for (auto _ : state) benchmark::DoNotOptimize(rng.unit());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Pcg32Unit);

static void BM_SplitMix64(benchmark::State& state) {
  uint64_t v = 1;
  for (auto _ : state) {
    // Each result is the next input, so the calls form a dependent chain and cannot overlap.
    v = splitmix64(v);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitMix64);
