// Galaxy generation throughput: one cell at a time, and the sphere samples the
// sky bake and the star chart ask for.
#include <benchmark/benchmark.h>

#include "world/galaxy.h"

// One cell at a time, walked so no cell repeats back to back. Region 0: the
// home region (about 6 stars a cell, Poisson counts); region 1: the centre
// (about 100 stars a cell, normal-draw counts).
static void BM_GalaxyStarsInto(benchmark::State& state) {
  const bool centre = state.range(0) == 1;
  std::vector<Galaxy_Star> list;
  list.reserve(512);
  int32_t i = 0;
  for (auto _ : state) {
    list.clear();
    const int32_t a = i & 15, b = (i >> 4) & 7, c = (i >> 7) & 15;
    galaxy_stars_into(centre ? Galaxy_Cell{a - 8, b - 4, c - 8} : Galaxy_Cell{2590 + a, b - 4, c - 8}, list);
    benchmark::DoNotOptimize(list.data());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(centre ? "centre cells" : "home cells");
}
BENCHMARK(BM_GalaxyStarsInto)->Arg(0)->Arg(1);

// The sky bake's near sphere (60 ly at stride 1) and far sphere (350 ly at the
// stride a budget of 9000 stars gives).
static void BM_GalaxySampleNear(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(galaxy_sample({26000, 0, 0}, 60, 1).size());
}
BENCHMARK(BM_GalaxySampleNear)->Unit(benchmark::kMillisecond);

static void BM_GalaxySampleFar(benchmark::State& state) {
  const Vec3d c{26000, 0, 0};
  const int64_t stride = galaxy_sample_stride(c, 350, 9000);
  for (auto _ : state) benchmark::DoNotOptimize(galaxy_sample(c, 350, stride).size());
  state.SetLabel("stride " + std::to_string(stride));
}
BENCHMARK(BM_GalaxySampleFar)->Unit(benchmark::kMillisecond);
