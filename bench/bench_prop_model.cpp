// Frames of the game online while a prop names a large model file of the
// installation (4.6 MB, 1180 parts): the hostile test server
// (tools/peers/hostile_server.py props_large_model with_system) welcomes the
// game into a small system and sends the prop a few seconds later. The game
// runs its whole loop in real time, each frame drawn offscreen (1280 x 720)
// on the software driver and waited for, in an installation of its own: the
// built one's assets beside the large model. Reported: the run's median
// frame and its longest after the first seconds (wall clock, the GPU's work
// included), the longest from the frame the prop came in on and of those the
// model loaded in, and the peak memory (VmHWM).
//
//   build/bench/bench_prop_model                  (a run of 40 s)
//   QIV_BENCH_SECONDS=20 build/bench/bench_prop_model
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gpu_target.h"
#include "core/core_assets.h"
#include "game/app.h"
#include "game/game.h"
#include "gltf_fixture.h"
#include "gpu/gpu.h"
#include "peer_process.h"
#include "platform/sys_mem.h"
#include "render/model_loader.h"
#include "render/renderer.h"

namespace {

namespace fs = std::filesystem;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// An installation of its own: the built assets, their models folder with
// the large model beside the shipped ones.
std::string install_with_large_model() {
  const fs::path built = fs::absolute(asset_path("assets"));
  const fs::path root = fs::temp_directory_path() / ("qiv-prop-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "assets" / "models");
  for (const fs::directory_entry& e : fs::directory_iterator(built)) {
    if (e.path().filename() == "models") {
      for (const fs::directory_entry& m : fs::directory_iterator(e.path()))
        fs::create_symlink(m.path(), root / "assets" / "models" / m.path().filename());
    } else {
      fs::create_symlink(e.path(), root / "assets" / e.path().filename());
    }
  }
  const std::string bytes = gltf_fixture::large_model();
  FILE* f = std::fopen((root / "assets" / "models" / "large_model.glb").c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return root.string();
}

double seconds_env(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && std::atof(v) > 0 ? std::atof(v) : fallback;
}

void BM_GameFramesPropLargeModel(benchmark::State& state) {
  SDL_Init(SDL_INIT_EVENTS);
  App app;
  Gpu_Texture* target = bench_game_target(app, 1280, 720);
  if (!target) {
    state.SkipWithError("no software GPU device");
    SDL_Quit();
    return;
  }
  const std::string root = install_with_large_model();
  const std::string built_root = assets_root;
  assets_root = root + "/";
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"),
                                     {"props_large_model", "with_system"});
  // A script that never ends the run starts the game in flight.
  const std::string script = root + "/run.txt";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs("3600 quit\n", f);
    std::fclose(f);
  }
  app.server = peer.address();
  app.script = script;
  Game g;
  g.app = &app;
  g.settings = settings_defaults();
  if (!peer.started() || !game_create_records(g, app)) {
    state.SkipWithError("no game server");
  } else {
    const double run_s = seconds_env("QIV_BENCH_SECONDS", 40), settle_s = 3;
    using Clock = std::chrono::steady_clock;
    std::vector<double> after_settle, cpu_after_settle;
    double longest_cpu_with_prop = 0;
    double longest = 0, longest_loading = 0, longest_with_prop = 0, prop_at = -1;
    int loading_frames = 0;
    for (auto _ : state) {
      const auto start = Clock::now();
      while (std::chrono::duration<double>(Clock::now() - start).count() < run_s) {
        const auto t0 = Clock::now();
        const double cpu0 = thread_cpu_ms();
        bench_game_frame(g, app, target, SDL_GetTicks64());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double cpu_ms = thread_cpu_ms() - cpu0;
        const double at = std::chrono::duration<double>(t0 - start).count();
        if (prop_at < 0 && !g.session.connection.link.told.props.empty()) prop_at = at;
        if (prop_at >= 0) longest_with_prop = std::max(longest_with_prop, ms);
        if (prop_at >= 0) longest_cpu_with_prop = std::max(longest_cpu_with_prop, cpu_ms);
        if (model_loader_pending() > 0) {
          longest_loading = std::max(longest_loading, ms);
          ++loading_frames;
        }
        if (at < settle_s) continue;
        after_settle.push_back(ms);
        cpu_after_settle.push_back(cpu_ms);
        longest = std::max(longest, ms);
      }
    }
    std::vector<double> sorted = after_settle;
    std::sort(sorted.begin(), sorted.end());
    const bool drawn = !g.session.connection.link.told.props.empty() && model_loader_pending() == 0;
    state.counters["frames"] = double(after_settle.size());
    state.counters["median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["longest_ms"] = longest;
    std::sort(cpu_after_settle.begin(), cpu_after_settle.end());
    state.counters["cpu_median_ms"] = cpu_after_settle.empty() ? 0 : cpu_after_settle[cpu_after_settle.size() / 2];
    state.counters["cpu_longest_with_prop_ms"] = longest_cpu_with_prop;
    state.counters["prop_at_s"] = prop_at;
    state.counters["longest_with_prop_ms"] = longest_with_prop;
    state.counters["loading_frames"] = loading_frames;
    state.counters["longest_loading_ms"] = longest_loading;
    state.counters["prop_ready"] = drawn;
    state.counters["vm_hwm_mb"] = double(proc_kb_field("/proc/self/status", "VmHWM:")) / 1024.0;
  }
  g.script.loaded = false;  // nothing to report at the end
  game_shutdown(g);
  assets_root = built_root;
  gpu_wait_for_idle(app.device);
  gpu_release_texture(app.device, target);
  gpu_destroy_device(app.device);
  SDL_Quit();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_GameFramesPropLargeModel)->Unit(benchmark::kMillisecond)->Iterations(1);
