// Survey coverage: the surveyed share of a large record (the surface map
// asks for it every frame it is open), folding a large registry list, and
// the filing texts of one docking.
#include <benchmark/benchmark.h>

#include <unordered_set>
#include <vector>

#include "core/core_rand.h"
#include "net/net_client_msgs.h"
#include "terrain/surface_coverage.h"

namespace {

// `n` distinct cells the way the scan leaves them: levels 6, 8 and 10 over
// all six faces.
std::vector<Tile_Key> spread_cells(size_t n) {
  Pcg32 rng{12345, 2 * 777 + 1};
  std::unordered_set<Tile_Key> seen;
  std::vector<Tile_Key> out;
  const uint64_t levels[] = {6, 8, 10};
  while (out.size() < n) {
    const uint64_t level = levels[rng.next() % 3];
    const uint64_t side = uint64_t(1) << level;
    const Tile_Key k = tile_key_pack(rng.next() % 6, level, rng.next() % side, rng.next() % side);
    if (seen.insert(k).second) out.push_back(k);
  }
  return out;
}

void BM_CoverageFraction100k(benchmark::State& state) {
  Coverage c;
  for (Tile_Key k : spread_cells(100000)) c.cells.insert(k);
  for (auto _ : state) benchmark::DoNotOptimize(coverage_fraction(c));
}
BENCHMARK(BM_CoverageFraction100k)->Unit(benchmark::kMicrosecond);

void BM_FoldRegistry100k(benchmark::State& state) {
  std::vector<uint64_t> values = spread_cells(100000);
  values.push_back(kCoverageWholeBody);
  for (auto _ : state) {
    Coverage c;
    coverage_fold_cells(c, values);
    benchmark::DoNotOptimize(c.cells.size());
  }
}
BENCHMARK(BM_FoldRegistry100k)->Unit(benchmark::kMillisecond);

void BM_FileCoverageTexts3000(benchmark::State& state) {
  const std::vector<Tile_Key> cells = spread_cells(3000);
  for (auto _ : state) benchmark::DoNotOptimize(client_msg_file_coverage("sys-relay-7", "m3.1", cells));
}
BENCHMARK(BM_FileCoverageTexts3000)->Unit(benchmark::kMicrosecond);

}  // namespace
