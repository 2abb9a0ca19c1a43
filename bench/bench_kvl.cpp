// KVL levels: parsing a large version-14 file held in memory (10,000
// volumes with links, corners, covers and names, 2,000 entities), and
// loading a level of 32,000 rooms with its interior mesh lists.
#include <benchmark/benchmark.h>

#include <string>

#include "kvl_writer.h"
#include "world/kvl.h"
#include "render/renderer.h"
#include "view/kvl_mesh.h"

namespace {

std::vector<uint8_t> big_level() {
  kvl_writer::Level l;
  l.version = 14;
  for (uint32_t i = 0; i < 10000; ++i) {
    kvl_writer::Volume v;
    v.id = i + 1;
    v.kind = uint8_t(i % 4);
    v.flags = 1;
    v.position[0] = float(i % 100) * 40, v.position[2] = float(i / 100) * 40;
    v.size[0] = 30, v.size[1] = 20, v.size[2] = 30;
    v.colour[0] = uint8_t(i), v.colour[3] = 255;
    v.links.push_back({4, 5, 1, 0, i + 2});
    v.links.push_back({5, 4, 1, 0, i});
    v.corners[7][1] = 0.1f;
    v.name = "volume-" + std::to_string(i);
    v.covers[4] = 1, v.covers[5] = 1;
    v.note = "n";
    l.volumes.push_back(v);
  }
  for (uint32_t i = 0; i < 2000; ++i) {
    kvl_writer::Entity e;
    e.kind = uint8_t(i % 14);
    e.position[0] = float(i);
    e.intensity = 1, e.range = 10, e.anim_mode = uint8_t(i % 4);
    e.name = "entity";
    l.entities.push_back(e);
  }
  return kvl_writer::write(l);
}

void BM_KvlFromBytes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = big_level();
  for (auto _ : state) {
    Kvl level = kvl_from_bytes(bytes);
    if (!level.loaded) state.SkipWithError("level did not load");
    benchmark::DoNotOptimize(level.volumes.data());
    kvl_destroy(level);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_KvlFromBytes)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// 32,000 rooms in a 40 x 20 x 40 block: halls 12 m wide alternate along x
// with corridors 6 m deep, every room joined to its x neighbours by open
// links (the corridors cut doorways into the halls), touching rooms back
// each other's walls and the corridors' sides get skins. Every seventh room
// has a window roof, every eleventh a deformed corner and every thirteenth
// an open floor.
std::vector<uint8_t> rooms_level(int nx, int ny, int nz) {
  kvl_writer::Level l;
  l.version = 14;
  auto id_of = [&](int x, int y, int z) { return uint32_t((y * nz + z) * nx + x + 1); };
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z)
      for (int x = 0; x < nx; ++x) {
        kvl_writer::Volume v;
        v.id = id_of(x, y, z);
        v.kind = 0;
        v.flags = 1;
        // File units are 3 m.
        v.position[0] = 4.0f * float(x), v.position[1] = 2.0f * float(y), v.position[2] = 4.0f * float(z);
        v.size[0] = 4, v.size[1] = 2, v.size[2] = x % 2 == 0 ? 4.0f : 2.0f;
        v.colour[0] = uint8_t(40 + v.id % 200), v.colour[1] = 90, v.colour[2] = 120, v.colour[3] = 255;
        if (x > 0) v.links.push_back({1, 0, 1, 0, v.id - 1});
        if (x + 1 < nx) v.links.push_back({0, 1, 1, 0, v.id + 1});
        if (v.id % 7 == 0) v.covers[2] = 2;
        if (v.id % 11 == 0) v.corners[7][1] = 0.05f;
        if (v.id % 13 == 0) v.covers[3] = 1;
        l.volumes.push_back(v);
      }
  for (int i = 0; i < 16; ++i) {
    kvl_writer::Entity e;
    e.kind = uint8_t(i % 2 == 0 ? 11 : 2);
    e.position[0] = float(i) * 4.0f;
    l.entities.push_back(e);
  }
  return kvl_writer::write(l);
}

// Target: at most 0.5 s to read a level of 32,000 rooms and build its
// interior mesh lists, as a dive start does on the game thread.
void BM_KvlLoad32000Rooms(benchmark::State& state) {
  const std::vector<uint8_t> bytes = rooms_level(40, 20, 40);
  size_t parts = 0;
  for (auto _ : state) {
    Kvl level = kvl_from_bytes(bytes);
    if (level.volumes.size() != 32000) state.SkipWithError("level did not load");
    parts = kvl_mesh_build_lists(level).size();
    benchmark::DoNotOptimize(parts);
    kvl_destroy(level);
  }
  state.counters["parts"] = double(parts);
}
BENCHMARK(BM_KvlLoad32000Rooms)->Unit(benchmark::kMillisecond);

// Target: under 2 ms for the choice of what one frame of a level of 32,000
// rooms draws: the merged parts in view nearest the camera within the
// budget (nothing is uploaded, so nothing is queued).
void BM_KvlFrameOf32000Rooms(benchmark::State& state) {
  const std::vector<uint8_t> bytes = rooms_level(40, 20, 40);
  Kvl level = kvl_from_bytes(bytes);
  const Kvl_Mesh_Set& set = kvl_render_add(nullptr, "bench-32000.kvl", kvl_mesh_prepare(level));
  Renderer renderer;
  Render_Frame frame{};
  frame.view_proj = camera_projection(70, 0.05f, 1280, 720) * camera_view(Quat{0, 0, 0, 1});
  for (auto _ : state) {
    kvl_draw_parts(renderer, frame, set, level, Vec3{-80, -20, -80});
    benchmark::DoNotOptimize(renderer.draws.data());
  }
  state.counters["parts"] = double(set.parts.size());
  kvl_cache_destroy(nullptr);
}
BENCHMARK(BM_KvlFrameOf32000Rooms)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The level read aside for a dive at the format's limit (100,000 rooms, all
// walls skinned): the file parsed and indexed, and its meshes planned, as the
// reading thread does.
void BM_KvlReadAndPlanRoomsAtTheLimit(benchmark::State& state) {
  const std::vector<uint8_t> bytes = kvl_writer::write(kvl_writer::rooms_at_the_limit());
  size_t parts = 0;
  for (auto _ : state) {
    Kvl level = kvl_from_bytes(bytes);
    if (level.volumes.size() != 100000) state.SkipWithError("level did not load");
    const Kvl_Prepared plan = kvl_mesh_plan(level);
    parts = plan.parts.size();
    benchmark::DoNotOptimize(parts);
    kvl_destroy(level);
  }
  state.counters["parts"] = double(parts);
}
BENCHMARK(BM_KvlReadAndPlanRoomsAtTheLimit)->Unit(benchmark::kMillisecond);

// What a frame adds while that level's meshes go up: the parts of one step
// built on the frame's thread (no device, so nothing is copied).
void BM_KvlUploadStepOfRoomsAtTheLimit(benchmark::State& state) {
  const std::vector<uint8_t> bytes = kvl_writer::write(kvl_writer::rooms_at_the_limit());
  const Kvl level = kvl_from_bytes(bytes);
  const Kvl_Prepared plan = kvl_mesh_plan(level);
  Kvl_Upload up;
  for (auto _ : state) {
    if (!up.set) {
      state.PauseTiming();
      kvl_cache_destroy(nullptr);
      up = kvl_upload_begin("bench-limit.kvl", plan);
      state.ResumeTiming();
    }
    kvl_upload_step(nullptr, up, level, kKvlUploadStepBytes);
  }
  kvl_cache_destroy(nullptr);
  state.counters["parts"] = double(plan.parts.size());
}
BENCHMARK(BM_KvlUploadStepOfRoomsAtTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace
