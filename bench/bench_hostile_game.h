// What the benchmarks of the game against the hostile server share
// (tools/peers/hostile_server.py, started as the tests start it): the game
// online to it, its world drawn into an offscreen 1280 x 720 target on the
// software driver.
#pragma once

#include <benchmark/benchmark.h>
#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_gpu_target.h"
#include "peer_process.h"
#include "test_support.h"

// The level file at `path` named as --dive-level= names it.
inline std::string bench_level_name(const std::string& path) {
  assets_locate();
  return std::filesystem::relative(path, std::filesystem::path(asset_path("assets/levels"))).generic_string();
}

inline double bench_now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Connects the game (with `dive_level` as its --dive-level= file) to the
// hostile server in `mode` with a star system, and hands `run` the game and
// a function that runs one whole frame at a clock tick (ms), its GPU work
// waited for; then shuts it all down. The benchmark is skipped with a reason
// when a piece is missing.
template <class Run>
void bench_hostile_game(benchmark::State& state, const std::string& mode, const std::string& dive_level, Run&& run) {
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {mode, "with_system"});
  if (!peer.started()) {
    state.SkipWithError("no hostile server");
    return;
  }
  SDL_Init(SDL_INIT_EVENTS);
  App app;
  app.dive_level = dive_level;
  Gpu_Texture* target = bench_game_target(app, 1280, 720);
  if (!target) {
    state.SkipWithError("no software GPU device");
    SDL_Quit();
    return;
  }
  {
    Game g;
    if (!bench_game_online(g, app, peer.address())) {
      state.SkipWithError("no connection");
      return;
    }
    run(g, [&](uint64_t tick) { bench_game_frame(g, app, target, tick); });
    g.script.loaded = false;
    game_shutdown(g);
  }
  gpu_wait_for_idle(app.device);
  gpu_release_texture(app.device, target);
  gpu_destroy_device(app.device);
  SDL_Quit();
}
