// Frame cost of the surface map's chart over a planet with terrain: every
// grid point stands on the sampled ground, so the line count bounds the cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/renderer.h"
#include "ui/hud.h"
#include "ui/surface_map.h"
#include "world/scene_system.h"

namespace {

const char* kPlanet = R"({
  "schema": 1, "name": "Chart", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [{"name": "Rocky", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 7,
               "rot_hours": 24, "tilt_rad": 0.2}]
})";

// state.range(0): latitude in milliradians; range(1): view distance in m;
// range(2): 1 samples the grid's ground afresh every frame (a view that
// moved or zoomed), 0 reuses the last frame's heights (a still view).
void BM_SurfaceMapChart(benchmark::State& state) {
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, kPlanet, {}, false)) {
    state.SkipWithError("scene");
    return;
  }
  Surface_Map_View view;
  surface_map_open(view, scene, 1, scene.bodies[0].position);
  view.lat = std::min(double(state.range(0)) / 1000.0, kSurfaceMapLatLimit);
  view.lon = 0.5;
  view.distance = double(state.range(1));
  const Camera camera = surface_map_camera(view, scene, 65.0f);
  Renderer renderer;
  std::vector<Hud_Text> texts;
  const bool cold = state.range(2) != 0;
  for (auto _ : state) {
    if (cold) view.grid.valid = false;
    renderer.lines.clear();
    texts.clear();
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    surface_map_chart(view, canvas, scene, camera, scene.bodies[0].position, 640, 360, false, nullptr);
    benchmark::DoNotOptimize(renderer.lines.data());
  }
  state.counters["lines"] = double(renderer.lines.size() / 2);
  system_scene_destroy(scene);
}
BENCHMARK(BM_SurfaceMapChart)
    ->ArgsProduct({{0, 1571}, {1000}, {0, 1}})
    ->Args({300, 50000, 0})
    ->Args({0, 15600000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
