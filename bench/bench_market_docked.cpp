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

#include "bench_hostile_game.h"
#include "game/app.h"
#include "game/game.h"
#include "net/net_ws.h"
#include "peer_process.h"
#include "platform/sys_mem.h"
#include "test_support.h"
#include "ui/shell.h"

namespace {

void BM_DockedMarketOfMillionsOfLots(benchmark::State& state) {
  const char* env = std::getenv("QIV_BENCH_SECONDS");
  const double run_s = env && std::atof(env) > 0 ? std::atof(env) : 30.0;
  for (auto _ : state) {
    bench_hostile_game(state, "market_docked", "", [&](Game& g, const auto& run_frame) {
      const double start = bench_now_s();
      std::vector<double> frames, frame_start;  // seconds
      uint64_t last_view = 0;
      int views = 0;
      while (bench_now_s() - start < run_s) {
        const double t0 = bench_now_s();
        run_frame(uint64_t((t0 - start) * 1000.0) + 1000);
        frames.push_back(bench_now_s() - t0);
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
    });
  }
}

}  // namespace

BENCHMARK(BM_DockedMarketOfMillionsOfLots)->Unit(benchmark::kSecond)->Iterations(1);
