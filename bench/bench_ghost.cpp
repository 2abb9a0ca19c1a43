// Cost of one ride step of a ghost run with 20 machines and 100 shots in
// flight inside a generated facility, the host armed and firing.
#include <benchmark/benchmark.h>

#include <cmath>

#include "flight/flight_ship.h"
#include "session/session_ghost.h"

namespace {

void BM_ghost_ride_step(benchmark::State& state) {
  Ghost_Run run;
  Ship_State ship;
  Flight_Events events;
  std::string result;
  run.phase = Ghost_Phase::Planted;
  run.seed = 0x51;
  run.roster = 19;  // and the warden: 20 machines
  run.facility_id = "bench";
  run.generator = dive_pcg32_seeded(run.seed, kGhostSeedKey);
  ghost_link(run, ship, events);
  run.host_level = 5;
  ghost_refresh_allowed(run);
  run.core_hits = int64_t(1) << 60;
  for (Ghost_Machine& m : run.machines) m.hit_points = int64_t(1) << 60;
  // The crawler among the machines of the first room.
  const Vec3 centre = run.machines[0].position;
  run.ride_position = centre;
  std::vector<Dive_Shot> shots;
  for (int i = 0; i < 100; ++i) {
    const float a = float(i) * 0.37f;
    shots.push_back(Dive_Shot{centre + Vec3{std::sin(a) * 15.0f, float(i % 5) - 2.0f, std::cos(a) * 15.0f},
                              Vec3{std::cos(a) * 110.0f, 0, -std::sin(a) * 110.0f}, 2.0f, i % 2 == 0});
  }
  Ghost_Ride_Input in;
  in.translation = Vec3{0.3f, 0, -1};
  in.rotation = Vec3{0.1f, 0.2f, 0};
  in.fire_held = true;
  in.now = 10.0;
  for (auto _ : state) {
    run.ride_shots.assign(shots.begin(), shots.end());
    run.ride_position = centre;
    run.grip = 100.0f;
    run.body = 1e30f;
    ghost_step(run, in, events, result);
    events.clear();
    benchmark::DoNotOptimize(run.ride_position);
  }
  ghost_free(run);
}
BENCHMARK(BM_ghost_ride_step);

}  // namespace
