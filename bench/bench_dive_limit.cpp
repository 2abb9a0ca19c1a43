// A dive into a level at the format's limit, flown as the game flies it: the
// hostile server (tools/peers/hostile_server.py, "dive_mine") welcomes the
// game and offers a mine's dive of 1,024 machines at once; the level file is
// kvl_writer::rooms_at_the_limit (100,000 rooms, 5.6 MB). Every frame runs
// the loop's steps and is drawn into an offscreen 1280 x 720 target on the
// software driver, its GPU work waited for. The run goes on for 5 s of the
// dive's own flight after it began.
//
// Reported (one line on standard output and as counters): the process's
// peak resident memory (VmHWM) before the first frame and at the end, the
// time from the frame that took the offer to the dive's first frame, the
// longest frame after the first 2 s of the run beside the median frame of
// the run (wall time), and the frames drawn while the level was read. Run it
// alone in its process: the peak is the process's.
//
//   build/bench/bench_dive_limit
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_hostile_game.h"
#include "core/core_assets.h"
#include "game/activity/game_dive.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "gpu/gpu.h"
#include "kvl_writer.h"
#include "net/net_ws.h"
#include "peer_process.h"
#include "render/renderer.h"
#include "test_support.h"
#include "ui/shell.h"

namespace {

// kB of a line of /proc/self/status ("VmHWM:", "VmRSS:").
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
  return 0;
}

void BM_DiveIntoALevelAtTheFormatsLimit(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::Temp_Dir dir;
    const std::string file = dir.file("rooms-at-the-limit.kvl");
    if (!kvl_writer::write_file(kvl_writer::rooms_at_the_limit(), file)) {
      state.SkipWithError("cannot write the level");
      return;
    }
    bench_hostile_game(state, "dive_mine", bench_level_name(file), [&](Game& g, const auto& run_frame) {
      const double hwm_start = status_mb("VmHWM:");

      const double start = bench_now_s();
      double offer = -1, began = -1;
      int reading_frames = 0;
      std::vector<double> frames;  // seconds, with when each began
      std::vector<double> frame_start;
      while (bench_now_s() - start < 600 && (began < 0 || bench_now_s() - began < 5)) {
        const double t0 = bench_now_s();
        run_frame(uint64_t((t0 - start) * 1000.0) + 1000);
        const double t1 = bench_now_s();
        frames.push_back(t1 - t0);
        frame_start.push_back(t0 - start);
        const bool reading = game_dive_reading(g);
        reading_frames += reading;
        if (offer < 0 && (reading || g.session.activity.dive.active)) offer = t0;
        if (began < 0 && g.session.activity.dive.active) began = t0;
      }
      const double hwm_end = status_mb("VmHWM:");
      const double rss_end = status_mb("VmRSS:");
      std::vector<double> sorted = frames;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
      double longest = 0, longest_at = 0;
      for (size_t k = 0; k < frames.size(); ++k)
        if (frame_start[k] >= 2.0 && frames[k] > longest) longest = frames[k], longest_at = frame_start[k];
      const double to_dive = began >= 0 && offer >= 0 ? began - offer : -1;
      std::printf(
          "dive at the format's limit: VmHWM %.0f MB before the first frame, %.0f MB at the end (VmRSS %.0f MB); "
          "offer to dive %.1f s (%d frames reading); %zu frames, median %.1f ms, longest after 2 s %.1f ms at "
          "%.1f s; dive %s\n",
          hwm_start, hwm_end, rss_end, to_dive, reading_frames, frames.size(), median * 1e3, longest * 1e3, longest_at,
          g.session.activity.dive.active && g.session.activity.dive.has_level ? "in the level" : "NOT in the level");
      state.counters["vm_hwm_mb"] = hwm_end;
      state.counters["vm_hwm_start_mb"] = hwm_start;
      state.counters["offer_to_dive_s"] = to_dive;
      state.counters["median_frame_ms"] = median * 1e3;
      state.counters["longest_frame_ms"] = longest * 1e3;
      state.counters["reading_frames"] = reading_frames;
    });
  }
}

}  // namespace

BENCHMARK(BM_DiveIntoALevelAtTheFormatsLimit)->Unit(benchmark::kSecond)->Iterations(1);
