// World-state work done on the main thread: the first surface-feature query
// of a body (4,800 terrain heights, once per body and scene).
#include <benchmark/benchmark.h>

#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

// A 6,000 km rock planet with air, a sea and some craters.
const char* kSystemJson = R"({
  "schema": 1, "name": "Bench", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [{"name": "Terra", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 12345,
               "atmo_density": 0.36, "sea_m": 300, "rot_hours": 24}]
})";

}  // namespace

static void BM_SurfaceFeaturesFirstCall(benchmark::State& state) {
  System_Scene scene;
  if (!system_scene_from_bytes(scene, nullptr, kSystemJson, {}, false)) {
    state.SkipWithError("manifest did not build");
    return;
  }
  system_scene_update(scene, 1767225600.0);
  const int64_t planet = 1;
  size_t found = 0;
  for (auto _ : state) {
    scene.features.clear();
    found = surface_features(scene, planet).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["features"] = double(found);
  state.SetLabel("body");
  system_scene_destroy(scene, nullptr);
}
BENCHMARK(BM_SurfaceFeaturesFirstCall)->Unit(benchmark::kMillisecond);
