// The race's per-frame costs: taking in a full server state, one step of the
// race's rigid-body world among its rocks, and queuing the race's drawing.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "flight/physics.h"
#include "view/activity_draw.h"
#include "net/net_race.h"
#include "render/renderer.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

namespace {

// A server state with `n` racers, each a little apart and turned.
std::vector<uint8_t> full_state(uint8_t n) {
  std::vector<uint8_t> d(kRaceServerHeaderSize + kRaceEntrySize * n);
  d[0] = kRaceServerKind;
  d[5] = uint8_t(Race_Phase::Running);
  d[10] = n;
  for (uint8_t i = 0; i < n; ++i) {
    // Entry i begins after the header and the i entries before it. Byte 2 of each entry stays
    // zero, and the seven 4-byte floats start at byte 3.
    const size_t at = kRaceServerHeaderSize + kRaceEntrySize * i;
    d[at] = i;
    d[at + 1] = uint8_t(i % 7);
    // Position first, then a unit quaternion: 0.38268343 and 0.92387953 are the sine and cosine of
    // 22.5 degrees, a 45 degree turn about y.
    const float v[7] = {float(i) * 3, 1, -float(i), 0, 0.38268343f, 0, 0.92387953f};
    for (int k = 0; k < 7; ++k) race_put_u32(d, at + 3 + 4 * size_t(k), std::bit_cast<uint32_t>(v[k]));
  }
  return d;
}

void BM_RaceApplyFullDatagram(benchmark::State& state) {
  Race race;
  race.active = true;
  std::vector<uint8_t> d = full_state(65);
  uint32_t seq = 1;
  double now = 0;
  for (auto _ : state) {
    // The one buffer is reused, so bytes 1 to 4 get a higher sequence number and the clock moves
    // on 1/60 s; each iteration then offers a new state, not a repeat.
    race_put_u32(d, 1, seq++);
    now += 1.0 / 60;
    benchmark::DoNotOptimize(race_apply_datagram(race, d, now));
  }
  if (race.ships.size() != 65) state.SkipWithError("not every racer applied");
}
BENCHMARK(BM_RaceApplyFullDatagram);

void BM_RacePhysicsStep(benchmark::State& state) {
  std::vector<Physics_Rock> rocks;
  // Rocks fill a grid 32 wide, 4 high and as deep as needed: rock 130 has column 2, row 0, layer
  // 1, so it sits at (-560, -80, -160).
  for (int i = 0; i < int(kPhysicsMaxBodies) - 1; ++i)
    rocks.push_back({{double(i % 32) * 40.0 - 640.0, double((i / 32) % 4) * 40.0 - 80.0, -double(i / 128) * 60.0 - 100.0},
                     4.0});
  Ship_Def hull = ship_def_default();
  Ship_State ship;
  ship.velocity = Vec3{0, 0, -5};
  Race_Physics rp;
  if (!race_physics_init(rp, hull, ship, Vec3i{}, rocks)) {
    state.SkipWithError("no world");
    ship_def_destroy(hull);
    return;
  }
  const Flight_Tuning tuning = flight_tuning_dive();
  Flight_Input input;
  input.translation = Vec3{0, 0, -0.3f};
  // The ship's state carries over from step to step, so iterations continue one flight and are not
  // repeats of the same step.
  for (auto _ : state) race_physics_step(rp, hull, ship, tuning, input, Vec3i{});
  benchmark::DoNotOptimize(ship.position);
  race_physics_destroy(rp);
  ship_def_destroy(hull);
}
BENCHMARK(BM_RacePhysicsStep);

void BM_RaceDrawQueue(benchmark::State& state) {
  Scene_Gpu scene;
  Ship_Def hull = ship_def_default();
  Race race;
  race.active = true;
  race.racer_id = 0;
  for (int i = 0; i < 60; ++i) race.rings.push_back({{double(i) * 10, 0, -double(i) * 150}, {0.1, 0.2, 1}, 18});
  for (int i = 0; i < 200; ++i) race.rocks.push_back({{double(i % 20) * 30, double(i / 20) * 25, -double(i) * 40}, 6});
  for (uint8_t i = 0; i < 16; ++i) {
    Race_Ship s;
    s.racer_id = i;
    s.rings_passed = i % 5;
    // The two snapshots lie about 1/60 s apart, and the draw time of 1.03 below is later than
    // both.
    s.previous = {{double(i) * 5, 0, 0}, Quat{}, 1.0};
    s.current = {{double(i) * 5, 0, -3}, Quat{0, 0.2f, 0, 0.9797959f}, 1.0167};
    race.ships.push_back(s);
  }
  Renderer renderer;
  Render_Frame frame{};
  Camera camera;
  for (auto _ : state) {
    // Without this the list would grow with each iteration, and the counter after the loop would
    // not give one frame's draws.
    renderer.draws.clear();
    race_draw(race, renderer, frame, camera, scene, hull, 1.03);
    benchmark::DoNotOptimize(renderer.draws.data());
  }
  state.counters["draws"] = double(renderer.draws.size());
  ship_def_destroy(hull);
}
BENCHMARK(BM_RaceDrawQueue)->MeasureProcessCPUTime();

}  // namespace
