// What a dive's frame and step cost in levels that pile their volumes on the
// start point, beside the largest shipped level (demo-mine.kvl): 2,000 and
// 20,000 solid rooms 300 m wide, 100,000 and 2,000 slabs with 64 links each
// (the 100,000 make a file at the size bound), 2,000 rooms whose rotation
// flattens space, 2,000 rooms 3e30 m wide, and 2,000 rooms 300 m wide each a
// centimetre wider than the one before (no two alike), closed or open below,
// and 2,000 alike but for their colours, open below;
// the steps also in the level of 100,000 rooms at the format's limit
// (kvl_writer).
//
// BM_DivePileFrame flies the level as the game does: the hostile server
// (tools/peers/hostile_server.py, "dive_mine") offers a mine's dive, the
// level is read beside the frames, and once the dive runs each whole frame
// (its steps and its world drawn into an offscreen 1280 x 720 target on the
// software driver, waited for) is timed for 3 s of wall time. Reported: the
// median and the longest frame (ms).
//
// BM_DivePileStep times one dive step with a full roster of 1,024 machines
// on the start point (the shipped level: its own machines), the ship firing;
// reported with the level work of a step (index nodes, volumes and links).
//
//   build/bench/bench_dive_pile
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_hostile_game.h"
#include "bench_dive_steps.h"
#include "core/core_assets.h"
#include "flight/flight_ship.h"
#include "game/activity/game_dive.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "gpu/gpu.h"
#include "kvl_writer.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "session/session_dive.h"
#include "test_support.h"
#include "world/kvl.h"
#include "world/kvl_query.h"

namespace {

enum Level_Case : int64_t {
  Shipped, Piled2k, Piled20k, Slabs100k, Slabs2k, Flat2k, Huge2k, Nested2k, OpenNested2k, OpenPainted2k, Limit
};

const char* case_name(int64_t c) {
  static const char* const names[] = {"shipped demo-mine", "2,000 rooms",  "20,000 rooms",      "100,000 slabs",
                                      "2,000 slabs",       "2,000 flat rooms", "2,000 rooms of 1e30",
                                      "2,000 nested rooms", "2,000 nested rooms open below",
                                      "2,000 rooms open below in 2,000 colours", "100,000 rooms at the limit"};
  return names[c];
}

kvl_writer::Level pile_of(int64_t c) {
  switch (c) {
    case Piled2k: return kvl_writer::piled_rooms(2000, 100);
    case Piled20k: return kvl_writer::piled_rooms(20000, 100);
    case Slabs100k: return kvl_writer::piled_slabs(100000);
    case Slabs2k: return kvl_writer::piled_slabs(2000);
    case Flat2k: return kvl_writer::piled_flat_rooms(2000, 100);
    case Huge2k: return kvl_writer::piled_rooms(2000, 1e30f);
    case Nested2k:
    case OpenNested2k: {
      // Each a centimetre wider than the one before: no two alike.
      kvl_writer::Level l = kvl_writer::piled_rooms(2000, 100);
      l.version = 12;  // with covers
      for (size_t i = 0; i < l.volumes.size(); ++i) {
        for (float& size : l.volumes[i].size) size += 0.01f / 3.0f * float(i);
        if (c == OpenNested2k) l.volumes[i].covers[3] = 1;  // the floor OPEN
      }
      return l;
    }
    case OpenPainted2k: {
      // Alike but for their colours, and open below: the walls of each
      // coincide with every other's, and none hides the rest.
      kvl_writer::Level l = kvl_writer::piled_rooms(2000, 100);
      l.version = 12;
      for (size_t i = 0; i < l.volumes.size(); ++i) {
        l.volumes[i].colour[0] = uint8_t(i), l.volumes[i].colour[1] = uint8_t(i >> 8), l.volumes[i].colour[2] = 90;
        l.volumes[i].covers[3] = 1;
      }
      return l;
    }
    default: return kvl_writer::rooms_at_the_limit();
  }
}

void BM_DivePileFrame(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::Temp_Dir dir;
    std::string name = "demo-mine.kvl";
    if (state.range(0) != Shipped) {
      const std::string file = dir.file("pile.kvl");
      if (!kvl_writer::write_file(pile_of(state.range(0)), file)) {
        state.SkipWithError("cannot write the level");
        return;
      }
      name = bench_level_name(file);
    }
    bench_hostile_game(state, "dive_mine", name, [&](Game& g, const auto& run_frame) {
      const double start = bench_now_s();
      double began = -1;
      std::vector<double> frames;
      while (bench_now_s() - start < 600 && (began < 0 || bench_now_s() - began < 3)) {
        const double t0 = bench_now_s();
        run_frame(uint64_t((t0 - start) * 1000.0) + 1000);
        const double t1 = bench_now_s();
        if (began >= 0) frames.push_back(t1 - t0);
        if (began < 0 && g.session.activity.dive.active) began = t1;
      }
      std::sort(frames.begin(), frames.end());
      const double median = frames.empty() ? 0 : frames[frames.size() / 2];
      const double longest = frames.empty() ? 0 : frames.back();
      std::printf("%s: %zu frames drawn in the dive, median %.1f ms, longest %.1f ms; dive %s\n",
                  case_name(state.range(0)), frames.size(), median * 1e3, longest * 1e3,
                  g.session.activity.dive.has_level ? "in the level" : "NOT in the level");
      state.counters["median_frame_ms"] = median * 1e3;
      state.counters["longest_frame_ms"] = longest * 1e3;
    });
  }
}
BENCHMARK(BM_DivePileFrame)
    ->ArgName("level")
    ->DenseRange(Shipped, OpenPainted2k)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_DivePileStep(benchmark::State& state) {
  Kvl level;
  if (state.range(0) == Shipped) {
    assets_locate();
    level = kvl_load("assets/levels/demo-mine.kvl");
  } else if (state.range(0) == Limit) {
    level = kvl_from_bytes(kvl_writer::write(kvl_writer::rooms_at_the_limit()));
  } else {
    kvl_writer::Level pile = pile_of(state.range(0));
    pile.version = 5;
    pile.entities.emplace_back();  // the start point
    for (int64_t i = 0; i < kDiveMaxRoster; ++i) pile.entities.emplace_back().kind = 2;
    level = kvl_from_bytes(kvl_writer::write(pile));
  }
  if (!level.loaded) {
    state.SkipWithError("the level did not load");
    return;
  }
  state.SetLabel(case_name(state.range(0)));
  bench_dive_steps(state, level);
}
BENCHMARK(BM_DivePileStep)->ArgName("level")->DenseRange(Shipped, Limit)->Unit(benchmark::kMillisecond);

}  // namespace
