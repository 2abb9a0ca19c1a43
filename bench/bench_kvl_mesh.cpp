// CPU mesh building of a large KVL level (target: 200 rooms within 10 ms).
#include <benchmark/benchmark.h>

#include "view/kvl_mesh.h"

namespace {

// A 20 x 10 grid of 24 m rooms touching along x and z, each joined to its
// x neighbour by open links; every fifth room is taller, every seventh has a
// window face and every eleventh is deformed.
Kvl grid_level(int nx, int nz) {
  Kvl level;
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      const uint32_t id = uint32_t(z * nx + x + 1);
      Kvl_Volume v;
      v.id = id;
      v.kind = 0;
      v.flags = 1;
      v.position = Vec3{24.0f * x, 0, 24.0f * z};
      v.size = Vec3{24, (id % 5 == 0) ? 30.0f : 18.0f, 24};
      v.colour[0] = uint8_t(40 + id % 200);
      v.colour[1] = 90;
      v.colour[2] = 120;
      if (x > 0) v.links.push_back(Kvl_Face_Link{Kvl_Face::LEFT, id - 1, Kvl_Face::RIGHT, true});
      if (x + 1 < nx) v.links.push_back(Kvl_Face_Link{Kvl_Face::RIGHT, id + 1, Kvl_Face::LEFT, true});
      if (id % 7 == 0) v.covers[int(Kvl_Face::TOP)] = Kvl_Cover::WINDOW;
      if (id % 11 == 0) v.corners[7] = Vec3{0.05f, 0.05f, 0.05f};
      level.volumes.push_back(v);
    }
  level.loaded = true;
  return level;
}

void BM_KvlMeshBuild200Rooms(benchmark::State& state) {
  const Kvl level = grid_level(20, 10);
  size_t vertices = 0;
  for (auto _ : state) {
    const auto parts = kvl_mesh_build_lists(level);
    vertices = 0;
    for (const auto& p : parts) vertices += p.vertices.size();
    benchmark::DoNotOptimize(vertices);
  }
  state.counters["vertices"] = double(vertices);
  state.SetItemsProcessed(state.iterations() * int64_t(level.volumes.size()));
}
BENCHMARK(BM_KvlMeshBuild200Rooms)->Unit(benchmark::kMillisecond);

}  // namespace
