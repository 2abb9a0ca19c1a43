// Terrain sampling throughput on one core: the height query every terrain
// vertex, bake pixel and ground-contact test makes, and its main pieces.
#include <benchmark/benchmark.h>

#include <cmath>

#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "../tests/support/terrain_fixtures.h"

namespace {

using testing_support::airless_moon;
using testing_support::rock_world;

void run_heights(benchmark::State& state, const Terrain_Params& p) {
  uint32_t i = 0;
  for (auto _ : state) {
    const Vec3d d = testing_support::spiral_point(int(i++ * 40503u & 65535u), 65536);
    benchmark::DoNotOptimize(terrain_height_at(p, testing_support::lat_of(d), testing_support::lon_of(d)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("samples");
}

}  // namespace

// Detail 2 (the full query), a rock planet with air and sea.
static void BM_TerrainHeightRockAirSea(benchmark::State& state) { run_heights(state, rock_world()); }
BENCHMARK(BM_TerrainHeightRockAirSea);

static void BM_TerrainHeightAirlessMoon(benchmark::State& state) { run_heights(state, airless_moon()); }
BENCHMARK(BM_TerrainHeightAirlessMoon);

// The same with the lattice hashed the scalar way, as on a processor without
// vector lanes.
static void BM_TerrainHeightRockAirSeaScalar(benchmark::State& state) {
  terrain_lanes_allow(false);
  run_heights(state, rock_world());
  terrain_lanes_allow(true);
}
BENCHMARK(BM_TerrainHeightRockAirSeaScalar);

static void BM_TerrainHeightAirlessMoonScalar(benchmark::State& state) {
  terrain_lanes_allow(false);
  run_heights(state, airless_moon());
  terrain_lanes_allow(true);
}
BENCHMARK(BM_TerrainHeightAirlessMoonScalar);

static void BM_ValueNoise3(benchmark::State& state) {
  double x = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value_noise3(99, x, -x * 0.7, x * 1.3));
    x += 0.37;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueNoise3);

static void BM_CraterField(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    const Vec3d d = testing_support::spiral_point(int(i++ * 40503u & 65535u), 65536);
    benchmark::DoNotOptimize(crater_field(777, d, 8e5, 1760));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CraterField);
