// CPU cost of one cockpit console frame in the demo system: beams, panels
// with their texts and bars, and the radar globe with every body's mark
// (target at most 0.3 ms). No device: draws and lines are only queued.
#include <benchmark/benchmark.h>

#include <string>

#include "core/core_assets.h"
#include "core/app_globals.h"
#include "flight/flight_ship.h"
#include "platform/fs.h"
#include "render/model.h"
#include "render/text_font.h"
#include "view/cockpit.h"
#include "world/scene_system.h"

namespace {

std::string demo_manifest() {
  const std::string here = __FILE__;
  return fs_util::read_file(here.substr(0, here.rfind('/')) + "/../assets/demo/system.json").value_or("");
}

void BM_CockpitDraw(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  font_bake(font_atlas, pixels);
  font_atlas.ready = true;
  headless_mode = true;
  assets_root = "/nonexistent-asset-root/";  // console models absent: no device here
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, demo_manifest(), Vec3i{}, false)) {
    state.SkipWithError("demo manifest did not load");
    return;
  }
  Ship_State ship;
  ship.position = {149597870700000, 2000000, -500000};
  ship.orientation = normalize(Quat{0.1f, 0.3f, 0.05f, 0.95f});
  ship.velocity = {120, 0, -40};
  Cockpit_View view;
  view.ship = &ship;
  view.scene = &scene;
  view.scene_loaded = true;
  Cruise_State cruise;
  cruise.target = 1;
  view.cruise = &cruise;
  view.hull = 60, view.hull_max = 100;
  view.shield = 40, view.shield_max = 100;
  view.throttle = 0.7f;
  view.speed_fraction = 0.4f;
  view.agl = 1500;
  view.mass_lock = "Body";
  Renderer renderer;
  Mesh cube{};
  Overlay_Batch batch;
  Render_Frame frame;
  frame.view_proj = mat4_identity();
  for (auto _ : state) {
    renderer.draws.clear();
    renderer.lines.clear();
    batch.world_text.clear();
    batch.world_text_items.clear();
    cockpit_draw(renderer, frame, batch, cube, view);
    benchmark::DoNotOptimize(renderer.lines.data());
  }
  state.counters["bodies"] = double(scene.bodies.size());
  state.counters["lines"] = double(renderer.lines.size() / 2);
  state.counters["draws"] = double(renderer.draws.size());
  system_scene_destroy(scene);
  model_cache_destroy(nullptr);
  font_atlas = Font_Atlas{};
}
BENCHMARK(BM_CockpitDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
