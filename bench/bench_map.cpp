// The chart's rebuilds, paid whenever the view moves or zooms far enough:
// the star field of the near zoom (sample plus core stars) and the galaxy
// cloud of the far zoom. Targets: field at most 20 ms, cloud at home at most
// 40 ms.
#include <benchmark/benchmark.h>

#include "core/core_log.h"
#include "ui/map_chart.h"
#include "world/galaxy_names.h"

namespace {

const Vec3d kHome{26000, 0, 0};

void quiet() {
  qlog::logger().set_level(spdlog::level::warn);
  galaxy_core();  // built once per run in the game too
}

// state.range(0): camera distance in ly, at home.
void BM_StarChartRefresh(benchmark::State& state) {
  quiet();
  const double distance = double(state.range(0));
  Map_Chart chart;
  for (auto _ : state) {
    map_chart_invalidate(chart, true, false);
    map3d_galaxy_refresh(chart, kHome, distance);
    benchmark::DoNotOptimize(chart.field.data());
  }
  state.counters["stars"] = double(chart.field.size());
  state.counters["stride"] = double(chart.field_stride);
}
BENCHMARK(BM_StarChartRefresh)->Arg(34)->Arg(150)->Arg(419)->Unit(benchmark::kMillisecond);

// state.range(0): camera distance in ly; range(1): 1 for a centre far outside
// the galaxy, where every one of the 4,000,000 attempts is refused.
void BM_GalaxyCloudBuild(benchmark::State& state) {
  quiet();
  const Vec3d centre = state.range(1) ? Vec3d{1e6, 0, 0} : kHome;
  const double h = map_chart_cloud_half_width(double(state.range(0)));
  std::vector<Chart_Cloud_Point> cloud;
  int64_t attempts = 0;
  for (auto _ : state) {
    attempts = galaxy_cloud_build(cloud, centre, h);
    benchmark::DoNotOptimize(cloud.data());
  }
  state.counters["points"] = double(cloud.size());
  state.counters["attempts"] = double(attempts);
}
BENCHMARK(BM_GalaxyCloudBuild)->Args({420, 0})->Args({5000, 0})->Args({60000, 0})->Args({420, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
