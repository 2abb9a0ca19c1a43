// Per-frame cost of the system map: the body positions on a large manifest
// (1,000 planets with 3,000 moons, refreshed once per frame), and the system
// view's drawing with hover picking on the demo system and on that manifest.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/app_globals.h"
#include "platform/fs.h"
#include "render/renderer.h"
#include "ui/map3d.h"
#include "world/scene_orbit.h"
#include "view/scene_gpu.h"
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

namespace {

// The meshes of a scene's record made without a device, made to look uploaded so
// that the instanced draws copy their instances as on a device (nothing is
// drawn), and emptied again before the scene is released.
void fake_meshes(Scene_Gpu& scene, bool on) {
  static int dummy = 0;
  Gpu_Buffer* b = reinterpret_cast<Gpu_Buffer*>(&dummy);
  for (Mesh* m : {&scene.small_sphere_mesh, &scene.cube_mesh}) *m = on ? Mesh{b, b, 36} : Mesh{};
}

// One frame of the system view's CPU side: hover picking, then every draw
// request (lines, instances, label texts), from the opening view with the
// first planet selected and its moon hovered.
void map_draw_frame(benchmark::State& state, System_Scene& scene) {
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  Map3d_View view;
  for (size_t i = 0; i < scene.bodies.size(); ++i)
    if (scene.bodies[i].kind == Body_Kind::Planet) {
      view.selected = int64_t(i);
      break;
    }
  Renderer renderer;
  Render_Frame frame{};
  frame.width = 1280;
  frame.height = 720;
  Overlay_Batch overlay;
  Scene_Gpu meshes;
  Map3d_Draw_Input in;
  in.scene = &scene;
  in.scene_gpu = &meshes;
  in.positions = &pos;
  in.nav_target = view.selected + 1;
  in.ship_position = scene.bodies.empty() ? Vec3i{} : scene.bodies.back().position;
  fake_meshes(meshes, true);
  for (auto _ : state) {
    renderer.lines.clear();
    renderer.instanced_draws.clear();
    renderer.instances.clear();
    overlay.world_text.clear();
    overlay.world_text_items.clear();
    view.hovered = map3d_pick_body(view, pos, 700, 380);
    map3d_draw(renderer, frame, overlay, view, in);
    benchmark::DoNotOptimize(renderer.instances.data());
  }
  fake_meshes(meshes, false);
  state.counters["lines"] = double(renderer.lines.size() / 2);
  state.counters["instances"] = double(renderer.instances.size());
  state.counters["labels"] = double(overlay.world_text_items.size());
}

std::string demo_manifest() {
  std::string here = __FILE__;
  return fs_util::read_file(here.substr(0, here.rfind('/')) + "/../assets/demo/system.json").value_or("");
}

}  // namespace

static void BM_Map3dDrawDemoSystem(benchmark::State& state) {
  headless_mode = true;  // no texture bake threads
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, demo_manifest(), Vec3i{}, false)) {
    state.SkipWithError("demo manifest did not load");
    return;
  }
  map_draw_frame(state, scene);
  system_scene_destroy(scene);
}
BENCHMARK(BM_Map3dDrawDemoSystem);

// 1,000 planets with orbits and 3,000 moons.
static void BM_Map3dDrawLargeManifest(benchmark::State& state) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> orbit(3e10, 3e12), angle(0, 6.283), near(-5e9, 5e9), ecc(0, 0.3);
  System_Scene scene;
  scene.bodies.emplace_back();
  scene.bodies.back().name = "Star";
  for (int p = 0; p < 1000; ++p) {
    Man_Planet mp;
    mp.name = "Planet " + std::to_string(p);
    mp.orbit_m = orbit(rng);
    mp.ecc = ecc(rng);
    mp.incl_rad = angle(rng) * 0.02;
    mp.argp_rad = angle(rng);
    mp.node_rad = angle(rng);
    scene.manifest.planets.push_back(mp);
    const Vec3d at = orbit_point(mp, angle(rng));
    Scene_Body planet;
    planet.kind = Body_Kind::Planet;
    planet.name = mp.name;
    planet.index = p;
    planet.position = mm_from_m(at);
    scene.bodies.push_back(planet);
    for (int m = 0; m < 3; ++m) {
      Scene_Body moon = planet;
      moon.kind = Body_Kind::Moon;
      moon.name = mp.name + " moon " + std::to_string(m);
      moon.position = mm_from_m(at + Vec3d{near(rng), near(rng), near(rng)});
      scene.bodies.push_back(moon);
    }
  }
  map_draw_frame(state, scene);
  state.counters["bodies"] = double(scene.bodies.size());
}
BENCHMARK(BM_Map3dDrawLargeManifest);
