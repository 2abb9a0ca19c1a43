// Cost of one fixed step of a dive with 16 machines and 40 shots in flight,
// inside a KVL level and inside a generated one.
#include <benchmark/benchmark.h>

#include "flight/flight_ship.h"
#include "session/session_dive.h"

namespace {

// Eight 60 m rooms in a row along x, each joined to the next by an open
// link, with a pillar, a boulder and a crate in every second room.
Kvl row_of_rooms() {
  Kvl level;
  const int rooms = 8;
  for (int i = 0; i < rooms; ++i) {
    Kvl_Volume v;
    v.id = uint32_t(i + 1);
    v.kind = 0;
    v.flags = 1;
    v.position = Vec3{60.0f * float(i), 0, 0};
    v.size = Vec3{60, 60, 60};
    if (i + 1 < rooms) v.links.push_back(Kvl_Face_Link{Kvl_Face::RIGHT, uint32_t(i + 2), Kvl_Face::LEFT, true});
    if (i > 0) v.links.push_back(Kvl_Face_Link{Kvl_Face::LEFT, uint32_t(i), Kvl_Face::RIGHT, true});
    level.volumes.push_back(v);
  }
  for (int i = 0; i < rooms; i += 2) {
    const float x = 60.0f * float(i);
    Kvl_Volume pillar;
    pillar.id = uint32_t(100 + i);
    pillar.kind = 2;
    pillar.position = Vec3{x + 15, 0, 15};
    pillar.size = Vec3{6, 6, 40};
    Kvl_Volume boulder = pillar;
    boulder.id += 1;
    boulder.kind = 1;
    boulder.position = Vec3{x - 15, -10, -15};
    boulder.size = Vec3{8, 8, 8};
    Kvl_Volume crate = pillar;
    crate.id += 2;
    crate.kind = 0;
    crate.position = Vec3{x, -25, 20};
    crate.size = Vec3{5, 5, 5};
    level.volumes.insert(level.volumes.end(), {pillar, boulder, crate});
  }
  level.loaded = true;
  return level;
}

// A fight in progress: machines that never die, a ship that never does, and
// 40 shots in the air at the start of every step.
struct Fight {
  Dive dive;
  Ship_State ship;
  std::vector<Dive_Shot> shots;
  Flight_Events events;
  std::string result;

  void arm(Vec3 centre, float spread) {
    dive.active = true;
    dive.hull = dive.hull_max = 1e30f;
    dive.shield_max = 50;
    dive.machine_count = 1000;
    for (int i = 0; i < 16; ++i) {
      Dive_Machine m;
      m.position = centre + Vec3{spread * float(i % 4 - 2), float(i % 3) * 4.0f - 4.0f, spread * float(i / 4 - 2)};
      m.hit_points = int64_t(1) << 60;
      m.fire_cooldown = 0.1f * float(i);
      m.phase = float(i);
      m.alive = true;
      dive.machines.push_back(m);
    }
    for (int i = 0; i < 40; ++i) {
      const float a = float(i) * 0.7f;
      shots.push_back(Dive_Shot{centre + Vec3{std::sin(a) * 20.0f, float(i % 5) - 2.0f, std::cos(a) * 20.0f},
                                Vec3{std::cos(a) * 110.0f, 0, -std::sin(a) * 110.0f}, 2.0f, i % 2 == 0});
    }
    dive.last_position = centre;
    dive.spawn = centre + Vec3{0, 0, -100};
    ship.position = dive.origin + mm_from_m(to_f64(centre));
  }

  void run(benchmark::State& state) {
    for (auto _ : state) {
      dive.shots.assign(shots.begin(), shots.end());
      dive_step(dive, ship, true, 1.0, events, result);
      events.clear();
      benchmark::DoNotOptimize(dive.kills);
    }
  }
};

void BM_dive_step_kvl(benchmark::State& state) {
  Fight fight;
  fight.dive.has_level = true;
  fight.dive.level = row_of_rooms();
  fight.arm(Vec3{90, 0, 0}, 9.0f);
  fight.run(state);
}
BENCHMARK(BM_dive_step_kvl);

void BM_dive_step_generated(benchmark::State& state) {
  Fight fight;
  dive_level_generate(fight.dive.generated_level, 0x200, 16);
  fight.arm(Vec3{0, 0, 0}, 6.0f);
  fight.run(state);
}
BENCHMARK(BM_dive_step_generated);

}  // namespace
