// Dive steps timed in a level: the run begun from a mine's offer of a full
// roster (the level's machine entities make the machines), then one step an
// iteration with the ship firing; the run begins again when it ends (the
// machines' shots end it within seconds). Reported: the machines, the shots
// a step and the level work a step (index nodes, volumes and links).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "flight/flight_ship.h"
#include "session/session_dive.h"
#include "world/kvl_query.h"

inline void bench_dive_steps(benchmark::State& state, const Kvl& level) {
  const std::string offer = R"({"facility_id":"f","name":"Pile","kind":"mine","seed":5,"roster":1024})";
  Dive dive;
  Ship_State ship;
  Flight_Events events;
  std::string result;
  const auto begin = [&] {
    Kvl copy = level;
    kvl_index_build(copy);
    Dive_Env env;
    env.level_override = "pile.kvl";
    env.level_read = &copy;
    env.level_read_file = "pile.kvl";
    if (!dive_begin(dive, offer, env, ship, events)) state.SkipWithError("the dive did not begin");
  };
  begin();
  double now = 0;
  int64_t shots = 0;
  kvl_query_work() = {};
  for (auto _ : state) {
    if (!dive.active) {
      state.PauseTiming();
      begin();
      state.ResumeTiming();
    }
    now += 1.0 / 60.0;
    dive_step(dive, ship, true, now, events, result);
    shots += int64_t(dive.shots.size());
    events = Flight_Events{};
  }
  const double n = double(state.iterations());
  state.counters["machines"] = double(dive.machines.size());
  state.counters["shots_per_step"] = double(shots) / n;
  state.counters["nodes_per_step"] = double(kvl_query_work().nodes) / n;
  state.counters["volumes_per_step"] = double(kvl_query_work().volumes) / n;
  state.counters["links_per_step"] = double(kvl_query_work().links) / n;
  dive_free(dive);
}
