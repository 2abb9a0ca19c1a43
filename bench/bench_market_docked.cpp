// Frames of the game docked at a station while the server sends market views
// of nearly 4 MiB (about 1.4 million lots each, a new view every half second):
// the hostile server (tools/peers/hostile_server.py, "market_docked") welcomes
// the game docked. Every frame runs the loop's steps and is drawn into an
// offscreen 1280 x 720 target on the software driver (the station window
// included), its GPU work waited for.
//
// Reported (one line on standard output and as counters): the process's peak
// resident memory (VmHWM), the number of market views the frames took, the
// median frame of the run and its longest after the first 2 s (wall time).
// Run it alone in its process: the peak is the process's.
//
//   build/bench/bench_market_docked                  (a run of 30 s)
//   QIV_BENCH_SECONDS=60 build/bench/bench_market_docked
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_gpu_target.h"
#include "game/app.h"
#include "game/game.h"
#include "net/net_ws.h"
#include "peer_process.h"
#include "platform/sys_mem.h"
#include "test_support.h"
#include "ui/shell.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_DockedMarketOfMillionsOfLots(benchmark::State& state) {
  const char* env = std::getenv("QIV_BENCH_SECONDS");
  const double run_s = env && std::atof(env) > 0 ? std::atof(env) : 30.0;
  for (auto _ : state) {
    testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"),
                                       {"market_docked", "with_system"});
    if (!peer.started()) {
      state.SkipWithError("no hostile server");
      return;
    }
    SDL_Init(SDL_INIT_EVENTS);
    App app;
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

      const double start = now_s();
      std::vector<double> frames, frame_start;  // seconds
      uint64_t last_view = 0;
      int views = 0;
      while (now_s() - start < run_s) {
        const double t0 = now_s();
        bench_game_frame(g, app, target, uint64_t((t0 - start) * 1000.0) + 1000);
        frames.push_back(now_s() - t0);
        frame_start.push_back(t0 - start);
        const uint64_t stamp = g.session.connection.link.told.market_view.stamp();
        if (stamp != last_view) ++views, last_view = stamp;
      }
      const double hwm = double(proc_kb_field("/proc/self/status", "VmHWM:")) / 1024.0;
      std::vector<double> sorted = frames;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
      double longest = 0, longest_at = 0;
      for (size_t k = 0; k < frames.size(); ++k)
        if (frame_start[k] >= 2.0 && frames[k] > longest) longest = frames[k], longest_at = frame_start[k];
      std::printf(
          "docked market of millions of lots: VmHWM %.0f MB; %d market views taken; %zu frames, median %.1f ms, "
          "longest after 2 s %.1f ms at %.1f s\n",
          hwm, views, frames.size(), median * 1e3, longest * 1e3, longest_at);
      state.counters["vm_hwm_mb"] = hwm;
      state.counters["market_views"] = views;
      state.counters["median_frame_ms"] = median * 1e3;
      state.counters["longest_frame_ms"] = longest * 1e3;
      game_shutdown(g);
    }
    gpu_wait_for_idle(app.device);
    gpu_release_texture(app.device, target);
    gpu_destroy_device(app.device);
    SDL_Quit();
  }
}

}  // namespace

BENCHMARK(BM_DockedMarketOfMillionsOfLots)->Unit(benchmark::kSecond)->Iterations(1);
