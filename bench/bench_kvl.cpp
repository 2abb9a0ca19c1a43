// KVL levels: parsing a large version-14 file held in memory (10,000
// volumes with links, corners, covers and names, 2,000 entities).
#include <benchmark/benchmark.h>

#include <string>

#include "kvl_writer.h"
#include "render/kvl.h"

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
