// Terrain streaming: patch geometry built per second on one core, and the
// wall time for a camera 2 km above a 6,000 km rock planet to settle (every
// wanted patch built and taken in) with 1 and with 4 workers, the main
// thread calling once per 16 ms frame as the game does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/app_globals.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_patch.h"
#include "terrain/terrain_stream.h"
#include "../tests/support/terrain_fixtures.h"

namespace {

using testing_support::terrain_body;

// The planet of the settling run: air (rivers, gullies, lake basins and their
// water), craters, no sea.
Terrain_Params big_rock() { return terrain_body("rock", 4242, 6.0e6, 0.5, 0.5, 0); }

void run_patches(benchmark::State& state, const Terrain_Params& p) {
  const int cells = int(state.range(0));
  Terrain_Geometry g;
  int64_t i = 0;
  for (auto _ : state) {
    // Level-9 cells spread over all six faces.
    const int64_t face = i % 6, u = (i * 37) % 512, v = (i * 101) % 512;
    terrain_patch_geometry(p, face, 9, v, u, cells, g);
    benchmark::DoNotOptimize(g.ground_vertices.data());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("patches");
}

// Counts uploads; creates nothing.
struct Null_Gpu final : Terrain_Gpu {
  int64_t uploads = 0;
  Terrain_Mesh upload(const std::vector<Mesh_Vertex>&, const std::vector<uint32_t>&) override {
    ++uploads;
    return Terrain_Mesh(uploads);
  }
  void release(Terrain_Mesh& mesh) override { mesh = 0; }
  void draw_ground(const Terrain_Draw&) override {}
  void draw_water(const Terrain_Draw&) override {}
  int64_t sensor_view() const override { return 0; }
};

void run_settle(benchmark::State& state) {
  const int workers = int(state.range(0));
  const Terrain_Params params = big_rock();
  Terrain_Body_Pose body;
  body.key = body_key_planet(0);
  body.radius = float(params.radius_m);
  const double lat = 0.3, lon = 2.1;
  const double ground = terrain_height_at(params, lat, lon);
  const Vec3i camera = mm_from_m(terrain_dir(lat, lon) * (params.radius_m + ground + 2000.0));
  const float saved_dt = frame_dt;
  frame_dt = 0.016f;
  for (auto _ : state) {
    Terrain_Map terrain;
    std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(workers);
    Null_Gpu gpu;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    int64_t frames = 0;
    for (;;) {
      ++frames;
      terrain_draw_body(terrain, builder, gpu, camera, body, params);
      if (terrain[body.key].pending == 0 && builder->in_flight.empty()) break;
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["frames"] = double(frames);
    state.counters["patches"] = double(terrain[body.key].patches.size());
    terrain_builder_destroy(builder);
    terrain_destroy(terrain, gpu);
  }
  frame_dt = saved_dt;
}

}  // namespace

static void BM_PatchBuildRockWorld(benchmark::State& state) { run_patches(state, testing_support::rock_world()); }
BENCHMARK(BM_PatchBuildRockWorld)->Arg(32)->Arg(16);

static void BM_PatchBuildAirlessMoon(benchmark::State& state) { run_patches(state, testing_support::airless_moon()); }
BENCHMARK(BM_PatchBuildAirlessMoon)->Arg(32)->Arg(16);

static void BM_PatchBuildBigRock(benchmark::State& state) { run_patches(state, big_rock()); }
BENCHMARK(BM_PatchBuildBigRock)->Arg(32)->Arg(16);

static void BM_SettleTwoKmAboveBigRock(benchmark::State& state) { run_settle(state); }
BENCHMARK(BM_SettleTwoKmAboveBigRock)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
