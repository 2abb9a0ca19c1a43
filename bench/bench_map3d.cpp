// Per-frame cost of the system map's body positions on a large manifest:
// 1,000 planets with 3,000 moons, refreshed once per frame.
#include <benchmark/benchmark.h>

#include <random>

#include "ui/map3d.h"
#include "world/scene_system.h"

static void BM_Map3dPositionsLargeManifest(benchmark::State& state) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-3e12, 3e12), near(-5e9, 5e9);
  System_Scene scene;
  scene.bodies.emplace_back();
  for (int p = 0; p < 1000; ++p) {
    const Vec3d at{wide(rng), wide(rng) * 0.05, wide(rng)};
    Scene_Body planet;
    planet.kind = Body_Kind::Planet;
    planet.index = p;
    planet.position = mm_from_m(at);
    scene.bodies.push_back(planet);
    for (int m = 0; m < 3; ++m) {
      Scene_Body moon = planet;
      moon.kind = Body_Kind::Moon;
      moon.position = mm_from_m(at + Vec3d{near(rng), near(rng), near(rng)});
      scene.bodies.push_back(moon);
    }
  }
  Map3d_Positions pos;
  for (auto _ : state) {
    map3d_positions_update(pos, scene);
    benchmark::DoNotOptimize(pos.pos.data());
  }
  state.counters["bodies"] = double(scene.bodies.size());
}
BENCHMARK(BM_Map3dPositionsLargeManifest);
