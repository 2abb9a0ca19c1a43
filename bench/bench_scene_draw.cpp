// CPU time of one system_scene_draw of the demo system: the lighting, sky and
// eclipser set-up and every body's draw requests (no GPU work). Seen from
// the spawn point off the station and from 4.5 radii off the first planet;
// and of a system whose manifest holds every list at its bound (28,673
// bodies, 4,000 belt rocks), of which a frame queues the 4,096 in view
// nearest the camera (target: under 10 ms).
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

// Looking along -z from the scene's spawn point.
Camera spawn_camera(const System_Scene& scene) {
  Camera cam;
  cam.orientation = Quat{0, 0, 0, 1};
  cam.fov_deg = 65;
  cam.near = 0.05f;
  cam.position = default_spawn_point(scene);
  return cam;
}

void scene_draw(benchmark::State& state, bool near_planet) {
  headless_mode = true;  // no texture bake threads
  System_Scene scene;
  Scene_Gpu gpu;
  if (!scene_view_from_bytes(scene, gpu, nullptr, demo_manifest(), Vec3i{}, false)) {
    state.SkipWithError("demo manifest did not load");
    return;
  }
  Camera cam = spawn_camera(scene);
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

// Every list of the manifest at its bound of 4,096.
std::string manifest_at_bounds() {
  std::string planets, belts, stations, facilities, sites, pads, gates;
  const auto at = [](int i) {
    return "[" + std::to_string((i * 7919 % 2001 - 1000) * 200000.0) + "," +
           std::to_string((i * 104729 % 201 - 100) * 200000.0) + "," +
           std::to_string((i * 1299709 % 2001 - 1000) * 200000.0) + "]";
  };
  for (int i = 0; i < 4096; ++i) {
    const std::string n = std::to_string(i), sep = i ? "," : "";
    planets += sep + "{\"name\":\"P" + n + "\",\"type\":\"rock\",\"orbit_m\":" + std::to_string(2e10 + i * 3e8) +
               ",\"radius_m\":2000000,\"rings\":" + (i % 4 ? "false" : "true") +
               ",\"moons\":[{\"name\":\"M" + n + "\",\"orbit_m\":9000000,\"radius_m\":500000}]}";
    belts += sep + "{\"orbit_m\":" + std::to_string(3e12 + i * 1e9) + ",\"width_m\":1e9,\"seed\":" + n + ",\"count\":400}";
    stations += sep + "{\"id\":\"s" + n + "\",\"pos_m\":" + at(i) + "}";
    facilities += sep + "{\"id\":\"f" + n + "\",\"kind\":\"mine\",\"pos_m\":" + at(i + 1) + "}";
    sites += sep + "{\"id\":\"m" + n + "\",\"kind\":\"mast\",\"pos_m\":" + at(i + 2) + "}";
    pads += sep + "{\"id\":\"d" + n + "\",\"planet\":" + std::to_string(i % 64) + ",\"radius_m\":60}";
    gates += sep + "{\"to_system\":\"g" + n + "\",\"pos_m\":" + at(i + 3) + "}";
  }
  return "{\"schema\":1,\"name\":\"Heavy\",\"star\":{\"radius_m\":700000000,\"color\":[1,1,1]},\"planets\":[" +
         planets + "],\"belts\":[" + belts + "],\"stations\":[" + stations + "],\"facilities\":[" + facilities +
         "],\"machine_sites\":[" + sites + "],\"pads\":[" + pads + "],\"gates\":[" + gates + "]}";
}

void BM_SceneDrawManifestAtItsBounds(benchmark::State& state) {
  headless_mode = true;
  System_Scene scene;
  Scene_Gpu gpu;
  if (!scene_view_from_bytes(scene, gpu, nullptr, manifest_at_bounds(), Vec3i{}, false)) {
    state.SkipWithError("manifest did not load");
    return;
  }
  const Camera cam = spawn_camera(scene);
  Renderer renderer;
  Render_Frame frame{};
  frame.width = 640;
  frame.height = 360;
  frame.view_proj = camera_projection(cam.fov_deg, cam.near, 640, 360) * camera_view(cam.orientation);
  for (auto _ : state) {
    renderer.draws.clear();
    frame.lighting = gpu.lighting;
    system_scene_draw(scene, gpu, renderer, frame, cam, 0.0, false);
    benchmark::DoNotOptimize(renderer.draws.data());
  }
  state.counters["bodies"] = double(scene.bodies.size() + scene.belt_rocks.size());
  state.counters["draws"] = double(renderer.draws.size());
  scene_view_destroy(scene, gpu, nullptr);
}

void BM_SceneDrawSpawn(benchmark::State& state) { scene_draw(state, false); }
void BM_SceneDrawPlanet(benchmark::State& state) { scene_draw(state, true); }

}  // namespace

BENCHMARK(BM_SceneDrawSpawn);
BENCHMARK(BM_SceneDrawPlanet);
BENCHMARK(BM_SceneDrawManifestAtItsBounds)->Unit(benchmark::kMillisecond);
