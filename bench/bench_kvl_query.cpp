// Cost of the level queries the dive runs every fixed step: a segment cast
// (ship and each shot) and a sphere push (ship and each machine), in a
// 60-volume level of linked rooms, deformed rooms and obstacles.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/core_rand.h"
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

void BM_KvlSegmentCast(benchmark::State& state) {
  Kvl level = bench_level();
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
BENCHMARK(BM_KvlSegmentCast)->Arg(3)->Arg(20);

void BM_KvlResolveSphere(benchmark::State& state) {
  Kvl level = bench_level();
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
BENCHMARK(BM_KvlResolveSphere);

}  // namespace
