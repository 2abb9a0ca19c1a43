// CPU time of one system_scene_draw of the demo system: the lighting, sky and
// eclipser set-up and every body's draw requests (no GPU work). Seen from
// the spawn point off the station and from 4.5 radii off the first planet.
#include <benchmark/benchmark.h>

#include <string>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "platform/fs.h"
#include "view/scene_draw.h"
#include "world/scene_frames.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

namespace {

std::string demo_manifest() {
  std::string here = __FILE__;
  return fs_util::read_file(here.substr(0, here.rfind('/')) + "/../assets/demo/system.json").value_or("");
}

void scene_draw(benchmark::State& state, bool near_planet) {
  headless_mode = true;  // no texture bake threads
  System_Scene scene;
  Scene_Gpu gpu;
  if (!scene_view_from_bytes(scene, gpu, nullptr, demo_manifest(), Vec3i{}, false)) {
    state.SkipWithError("demo manifest did not load");
    return;
  }
  Camera cam;
  cam.orientation = Quat{0, 0, 0, 1};
  cam.fov_deg = 65;
  cam.near = 0.05f;
  cam.position = default_spawn_point(scene);
  if (near_planet) {
    for (const Scene_Body& b : scene.bodies)
      if (b.kind == Body_Kind::Planet) {
        cam.position = b.position + mm_from_m(Vec3d{0, 0, 4.5 * b.radius});
        break;
      }
  }
  Renderer renderer;
  Render_Frame frame{};
  frame.width = 640;
  frame.height = 360;
  for (auto _ : state) {
    renderer.draws.clear();
    frame.lighting = gpu.lighting;
    system_scene_draw(scene, gpu, renderer, frame, cam, 0.0, false);
    benchmark::DoNotOptimize(renderer.draws.data());
  }
  state.counters["draws"] = double(renderer.draws.size());
  scene_view_destroy(scene, gpu, nullptr);
}

void BM_SceneDrawSpawn(benchmark::State& state) { scene_draw(state, false); }
void BM_SceneDrawPlanet(benchmark::State& state) { scene_draw(state, true); }

}  // namespace

BENCHMARK(BM_SceneDrawSpawn);
BENCHMARK(BM_SceneDrawPlanet);
