// CPU time of one pass of the main loop: the simulation steps alone (1 to
// 29), and with the GPU frame recorded into an offscreen 1280 x 720 target on
// the software driver (the GPU's own work is waited for outside the timing);
// in the demo system at the spawn point, and low over a planet. The
// costliest single pass is reported beside the mean, and so are the terrain
// patches the timed passes built on the main thread (the workers build them
// all once the scene is built).
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "bench_gpu_target.h"
#include "core/software_profile.h"
#include "game/app.h"
#include "core/core_assets.h"
#include "gpu/gpu.h"
#include "render/renderer.h"
#include "game/game.h"
#include "terrain/terrain_stream.h"
#include "game/game_loop.h"
#include "world/scene_system.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

std::string demo_manifest() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../assets/demo/system.json";
}

void frames(benchmark::State& state, bool near_planet, bool drawn) {
  SDL_Init(SDL_INIT_EVENTS);
  App app;
  app.manifest = demo_manifest();
  Gpu_Texture* target = nullptr;
  if (drawn) {
    target = bench_game_target(app, 1280, 720);
    if (!target) {
      state.SkipWithError("no software GPU device");
      SDL_Quit();
      return;
    }
  }
  Game g;
  g.settings = settings_defaults();
  if (!game_create_records(g, app)) {
    state.SkipWithError("demo manifest did not load");
    SDL_Quit();
    return;
  }
  // In flight, as a scripted start is: with the menu open the world would not be drawn.
  g.shell.open = false;
  uint64_t tick = 1000;
  bool timed = false;
  double longest_ms = 0;  // the costliest timed pass, main-thread CPU
  auto frame = [&] {
    const double start_ms = thread_cpu_ms();
    tick += 16;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    if (drawn) {
      Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(app.device);
      game_draw_world(g, cmd, target, 1280, 720);
      gpu_submit_command_buffer(cmd);
    }
    if (timed) longest_ms = std::max(longest_ms, thread_cpu_ms() - start_ms);
    if (drawn) {
      if (timed) state.PauseTiming();
      gpu_wait_for_idle(app.device);
      if (timed) state.ResumeTiming();
    }
    timing_frame_skip(g.timing);
  };
  frame();
  if (near_planet) {
    // 2 km over the first planet, nose down, thrusting.
    for (const Scene_Body& b : session_scene(g.session.run.scenes)->bodies) {
      if (b.kind != Body_Kind::Planet) continue;
      g.session.run.flight.ship.position = b.position + Vec3i{0, static_cast<int64_t>((b.radius + 2000.0) * 1000.0), 0};
      g.session.run.flight.ship.orientation = quat_axis_angle(Vec3{1, 0, 0}, -1.2f);
      break;
    }
  }
  // Forward thrust held the way the developer script holds keys.
  g.script.loaded = true;
  g.script.held[26] = true;
  timed = true;
  const int64_t builds_before = terrain_main_thread_builds();
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations());
  state.counters["longest_pass_ms"] = longest_ms;
  state.counters["main_thread_builds"] = double(terrain_main_thread_builds() - builds_before);
  g.script.loaded = false;  // nothing to report at the end
  game_shutdown(g);
  if (drawn) {
    gpu_wait_for_idle(app.device);
    gpu_release_texture(app.device, target);
    gpu_destroy_device(app.device);
  }
  SDL_Quit();
}

void BM_FrameDemoSpawn(benchmark::State& state) { frames(state, false, false); }
void BM_FrameNearPlanet(benchmark::State& state) { frames(state, true, false); }
void BM_FrameDrawnDemoSpawn(benchmark::State& state) { frames(state, false, true); }
void BM_FrameDrawnNearPlanet(benchmark::State& state) { frames(state, true, true); }

}  // namespace

BENCHMARK(BM_FrameDemoSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameNearPlanet)->Unit(benchmark::kMicrosecond);
// The software driver takes most of a second per drawn frame (waited for
// outside the timing), so these run a fixed number of frames.
BENCHMARK(BM_FrameDrawnDemoSpawn)->Unit(benchmark::kMicrosecond)->Iterations(40);
BENCHMARK(BM_FrameDrawnNearPlanet)->Unit(benchmark::kMicrosecond)->Iterations(40);
