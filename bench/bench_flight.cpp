// Cost of the flight model's per-step work: the thrust allocation on both
// hulls and one whole fixed step of the ship.
#include <benchmark/benchmark.h>

#include "flight_alloc.h"
#include "flight_pads.h"
#include "flight_ship.h"

namespace {

// An assisted turn with strafe and gravity: every thruster group is in play
// and some saturate, so the active-set solver runs several passes.
Flight_Input busy_input() {
  Flight_Input in;
  in.translation = {0.4f, -0.2f, -0.8f};
  in.rotation = {0.5f, -0.7f, 0.3f};
  in.assist = true;
  in.external_accel = {0, -9.8f, 0};
  return in;
}

Ship_State drifting() {
  Ship_State s;
  s.velocity = {30, -5, 12};
  s.angular_velocity = {0.1f, 0.2f, -0.05f};
  s.orientation = normalize(Quat{0.1f, 0.3f, 0.0f, 0.95f});
  return s;
}

void run_alloc(benchmark::State& state, Ship_Def def) {
  Ship_State s = drifting();
  const Flight_Tuning tuning = flight_tuning_normal();
  const Flight_Input in = busy_input();
  for (auto _ : state) {
    s.rate_integral = {};
    Thrust_Sum sum = allocate_thrust(def, s, tuning, in);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AllocateThrustSparrow(benchmark::State& state) { run_alloc(state, ship_def_default()); }
void BM_AllocateThrustMule(benchmark::State& state) { run_alloc(state, ship_def_mule()); }

void BM_ShipStep(benchmark::State& state) {
  Ship_Def def = ship_def_default();
  Ship_State s = drifting();
  const Flight_Tuning tuning = flight_tuning_normal();
  const Flight_Input in = busy_input();
  for (auto _ : state) {
    ship_step(def, s, tuning, in);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_AllocateThrustSparrow);
BENCHMARK(BM_AllocateThrustMule);
BENCHMARK(BM_ShipStep);
