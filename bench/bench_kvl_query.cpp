// Cost of the level queries the dive runs every fixed step: a segment cast
// (ship and each shot) and a sphere push (ship and each machine), in a
// 60-volume level of linked rooms, deformed rooms and obstacles; the sphere
// push and the segment cast at their worst, in a level whose volumes are all
// piled on one point; and a whole dive step with a full roster of machines
// in such a pile.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_dive_steps.h"
#include "core/core_rand.h"
#include "flight/flight_ship.h"
#include "session/session_dive.h"
#include "world/kvl_query.h"

namespace {

// 40 rooms along x, alternating 20 m halls and 20 x 10 x 10 corridors,
// each joined to the next by open links; every fifth hall leans one wall.
// 20 obstacles (balls, cylinders, boxes) stand in the halls.
Kvl bench_level() {
  Kvl level;
  level.loaded = true;
  for (uint32_t i = 0; i < 40; ++i) {
    Kvl_Volume v;
    v.id = i + 1;
    v.kind = 0;
    v.flags = 1;
    v.position = {20.0f * float(i), 0, 0};
    v.size = (i % 2 == 0) ? Vec3{20, 20, 20} : Vec3{20, 10, 10};
    v.rotation = quat_axis_angle({1, 0, 0}, 0.0f);
    if (i % 10 == 4) {
      v.corners[6] = {0, 0.1f, 0};  // TOP-LEFT-FRONT corner raised
      v.corners[2] = {0, 0.05f, 0};
    }
    if (i > 0) v.links.push_back({Kvl_Face::LEFT, i, Kvl_Face::RIGHT, true});
    if (i < 39) v.links.push_back({Kvl_Face::RIGHT, i + 2, Kvl_Face::LEFT, true});
    level.volumes.push_back(v);
  }
  for (uint32_t i = 0; i < 20; ++i) {
    Kvl_Volume v;
    v.id = 100 + i;
    uint8_t kinds[4] = {1, 2, 0, 3};
    v.kind = kinds[i % 4];
    v.flags = v.kind == 0 ? 0 : 1;
    v.position = {40.0f * float(i) + 4, (i % 3 == 0) ? -5.0f : 4.0f, 3};
    v.size = {3, 3, 6};
    v.rotation = quat_axis_angle({0, 1, 1}, 0.3f * float(i));
    level.volumes.push_back(v);
  }
  return level;
}

struct Probe {
  Vec3 a, b;
};

std::vector<Probe> probes(float step) {
  Pcg32 rng = seeded_pcg32(7);
  std::vector<Probe> out;
  for (int i = 0; i < 256; ++i) {
    Vec3 a{rng.unit() * 780, rng.unit() * 16 - 8, rng.unit() * 16 - 8};
    Vec3 dir = normalize(Vec3{rng.unit() - 0.5f, rng.unit() - 0.5f, rng.unit() - 0.5f});
    out.push_back({a, a + dir * step});
  }
  return out;
}

// The cast through the level as built, volume by volume, or `indexed` as
// one read from a file is (the dive's levels all are).
void segment_casts(benchmark::State& state, bool indexed) {
  Kvl level = bench_level();
  if (indexed) kvl_index_build(level);
  std::vector<Probe> list = probes(float(state.range(0)));
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Probe& p = list[i++ & 255];
    Kvl_Segment_Hit h = kvl_segment_cast(level, p.a, p.b);
    hits += h.hit;
    benchmark::DoNotOptimize(h);
  }
  state.counters["hit_share"] = double(hits) / double(state.iterations());
}
void BM_KvlSegmentCast(benchmark::State& state) { segment_casts(state, false); }
void BM_KvlSegmentCastIndexed(benchmark::State& state) { segment_casts(state, true); }
BENCHMARK(BM_KvlSegmentCast)->Arg(3)->Arg(20);
BENCHMARK(BM_KvlSegmentCastIndexed)->Arg(3)->Arg(20);

void sphere_pushes(benchmark::State& state, bool indexed) {
  Kvl level = bench_level();
  if (indexed) kvl_index_build(level);
  std::vector<Probe> list = probes(3);
  size_t i = 0, pushes = 0;
  for (auto _ : state) {
    const Probe& p = list[i++ & 255];
    Vec3 centre = p.b, velocity = (p.b - p.a) * 60.0f;
    Kvl_Sphere_Push r = kvl_resolve_sphere(level, centre, velocity, 3);
    pushes += r.pushed;
    benchmark::DoNotOptimize(centre);
    benchmark::DoNotOptimize(velocity);
  }
  state.counters["push_share"] = double(pushes) / double(state.iterations());
}
void BM_KvlResolveSphere(benchmark::State& state) { sphere_pushes(state, false); }
void BM_KvlResolveSphereIndexed(benchmark::State& state) { sphere_pushes(state, true); }
BENCHMARK(BM_KvlResolveSphere);
BENCHMARK(BM_KvlResolveSphereIndexed);

// `count` volumes on one point, indexed as a level read from a file is:
// rooms 3 m wide (each pushes a sphere of radius 3 at its centre onto its
// corner, and every wall of the next one pushes it again), or records all
// zero (boxes of no size, each pushing by nothing once the first has
// pushed). Every volume pushes in each of the three passes.
Kvl pile_level(int64_t count, bool rooms) {
  Kvl level;
  level.loaded = true;
  level.volumes.resize(size_t(count));
  for (Kvl_Volume& v : level.volumes) {
    if (!rooms) {
      v.rotation = Quat{0, 0, 0, 0};
      continue;
    }
    v.flags = 1;
    v.size = {3, 3, 3};
  }
  kvl_index_build(level);
  return level;
}

// One sphere push of radius 3 at the pile's point; reported: the volumes
// looked at and the index nodes visited per push.
void BM_KvlResolveSpherePile(benchmark::State& state) {
  const Kvl level = pile_level(state.range(0), state.range(1) != 0);
  kvl_query_work() = {};
  for (auto _ : state) {
    Vec3 centre{0, 0, 0}, velocity{40, -20, 10};
    Kvl_Sphere_Push r = kvl_resolve_sphere(level, centre, velocity, 3);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(centre);
  }
  const double n = double(state.iterations());
  state.counters["volumes_per_push"] = double(kvl_query_work().volumes) / n;
  state.counters["nodes_per_push"] = double(kvl_query_work().nodes) / n;
}
BENCHMARK(BM_KvlResolveSpherePile)
    ->ArgNames({"volumes", "rooms"})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Args({5000, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

// A segment cast through a pile of `volumes` rooms 3 m wide, from 10 m off
// its point to 10 m beyond; reported: the rooms looked at and the index
// nodes visited per cast.
void BM_KvlSegmentCastPile(benchmark::State& state) {
  const Kvl level = pile_level(state.range(0), true);
  kvl_query_work() = {};
  for (auto _ : state) {
    Kvl_Segment_Hit h = kvl_segment_cast(level, Vec3{0.5f, 0.25f, 10}, Vec3{0.5f, 0.25f, -10});
    benchmark::DoNotOptimize(h);
  }
  const double n = double(state.iterations());
  state.counters["rooms_per_cast"] = double(kvl_query_work().volumes) / n;
  state.counters["nodes_per_cast"] = double(kvl_query_work().nodes) / n;
}
BENCHMARK(BM_KvlSegmentCastPile)->ArgNames({"volumes"})->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One dive step (the ship's cast and push, a push for each machine, a cast
// for each shot) in a pile of 20,000 rooms 3 m wide holding the start point
// and a full roster of machines, the ship firing. The run begins again when
// it ends (the machines' shots end it within seconds).
void BM_DiveStepFullRosterInPile(benchmark::State& state) {
  Kvl pile = pile_level(20000, true);
  pile.entities.resize(size_t(1 + kDiveMaxRoster));
  for (size_t i = 1; i < pile.entities.size(); ++i) pile.entities[i].kind = 2;
  bench_dive_steps(state, pile);
}
BENCHMARK(BM_DiveStepFullRosterInPile)->Unit(benchmark::kMillisecond);

}  // namespace
