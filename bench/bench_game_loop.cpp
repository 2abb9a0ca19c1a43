// CPU time of one pass of the main loop without the GPU frame (steps 1 to
// 29): in the demo system at the spawn point, and low over a planet.
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <string>

#include "app.h"
#include "game_loop.h"
#include "scene_system.h"

namespace {

std::string demo_manifest() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../assets/demo/system.json";
}

void frames(benchmark::State& state, bool near_planet) {
  SDL_Init(SDL_INIT_EVENTS);
  App app;
  app.manifest = demo_manifest();
  Game g;
  g.settings = settings_defaults();
  if (!game_create_records(g, app)) {
    state.SkipWithError("demo manifest did not load");
    SDL_Quit();
    return;
  }
  uint64_t tick = 1000;
  auto frame = [&] {
    tick += 16;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    timing_frame_skip(g.timing);
  };
  frame();
  if (near_planet) {
    // 2 km over the first planet, nose down, thrusting.
    for (const Scene_Body& b : g.scene->bodies) {
      if (b.kind != Body_Kind::Planet) continue;
      g.flight.ship.position = b.position + Vec3i{0, static_cast<int64_t>((b.radius + 2000.0) * 1000.0), 0};
      g.flight.ship.orientation = quat_axis_angle(Vec3{1, 0, 0}, -1.2f);
      break;
    }
  }
  // Forward thrust held the way the developer script holds keys.
  g.script.loaded = true;
  g.script.held[26] = true;
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations());
  g.script.loaded = false;  // nothing to report at the end
  game_shutdown(g);
  SDL_Quit();
}

void BM_FrameDemoSpawn(benchmark::State& state) { frames(state, false); }
void BM_FrameNearPlanet(benchmark::State& state) { frames(state, true); }

}  // namespace

BENCHMARK(BM_FrameDemoSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameNearPlanet)->Unit(benchmark::kMicrosecond);
