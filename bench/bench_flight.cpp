// Cost of the flight model's per-step work: the thrust allocation on both
// hulls and one whole fixed step of the ship.
#include <benchmark/benchmark.h>

#include "flight/flight_alloc.h"
#include "flight/flight_collide.h"
#include "flight/flight_pads.h"
#include "flight/flight_ship.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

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

// The whole fixed step near the ground: the ship step, then the collision
// passes of a system with a rocky planet (terrain with air, so the ground
// test samples craters and lake basins) and a few other bodies.
void BM_FixedStepNearGround(benchmark::State& state) {
  static const char* json = R"({"schema": 1, "name": "Bench", "star": {"radius_m": 7e8},
    "planets": [{"name": "Terra", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 42,
                 "atmo_density": 0.5, "rot_hours": 20,
                 "moons": [{"name": "Luna", "orbit_m": 4e8, "radius_m": 1.7e6, "terrain_seed": 43}]},
                {"name": "Jove", "type": "gas", "orbit_m": 7e11, "radius_m": 7e7}],
    "stations": [{"id": "s", "name": "Port", "pos_m": [1.5e11, 0, 2e7]}],
    "belts": [{"orbit_m": 4e11, "width_m": 1e9, "seed": 5, "count": 200}]})";
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, json, Vec3i{}, false)) {
    state.SkipWithError("scene did not build");
    return;
  }
  system_scene_update(scene, 1767225600.0);
  Ship_Def def = ship_def_default();
  const Flight_Tuning tuning = flight_tuning_normal();
  Flight_Input in = busy_input();
  Ship_State s = drifting();
  const Vec3i start = surface_point(scene, 1, 0.3, 1.2, 300);
  Collision_Hit hit;
  for (auto _ : state) {
    s.position = start;
    Vec3i previous = s.position;
    ship_step(def, s, tuning, in);
    collision_pass(scene, s, previous, {}, hit);
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
  system_scene_destroy(scene);
}

}  // namespace

BENCHMARK(BM_FixedStepNearGround);
BENCHMARK(BM_AllocateThrustSparrow);
BENCHMARK(BM_AllocateThrustMule);
BENCHMARK(BM_ShipStep);
