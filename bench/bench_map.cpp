// The chart's rebuilds, paid whenever the view moves or zooms far enough:
// the star field of the near zoom (sample plus core stars) and the galaxy
// cloud of the far zoom. Targets: field at most 20 ms, cloud at home at most
// 40 ms. And the chart's steady frame on the CPU: markers, picking and
// labels of the near zoom queued for the renderer, at most 2 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_gpu_target.h"
#include "core/core_log.h"
#include "ui/map3d.h"
#include "ui/map_chart.h"
#include "world/galaxy_names.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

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

// The near-zoom frame as the loop runs it once the field is built: every
// marker queued as an instance, the cursor's pick, the labels placed and
// written. Only the CPU side is timed; the meshes come from a scene built on
// the software device. state.range(0): camera distance in ly.
void BM_StarChartFrame(benchmark::State& state) {
  quiet();
  Bench_Gpu_Target gpu(1280, 720);
  if (!gpu.ok) {
    state.SkipWithError("no software Vulkan device");
    return;
  }
  auto scene = std::make_unique<System_Scene>();
  Scene_Gpu scene_gpu;
  const std::string manifest =
      R"({"schema": 1, "name": "Home", "galactic": [26000, 0, 0], "star": {"radius_m": 7e8, "color": [1, 1, 1]}})";
  if (!scene_view_from_bytes(*scene, scene_gpu, gpu.device, manifest, Vec3i{}, false)) {
    state.SkipWithError("the scene did not build");
    return;
  }
  Map3d_View view;
  view.galaxy_mode = true;
  view.distance = float(state.range(0));
  const Map3d_Camera cam = map3d_camera(view);
  Render_Frame frame;
  frame.view_proj = camera_projection(kMapFovDeg, 0.05f, 1280, 720) * camera_view(cam.q);
  Overlay_Batch overlay;
  int64_t hovered = -1;
  size_t instances = 0, labels = 0;
  for (auto _ : state) {
    gpu.renderer.draws.clear();
    gpu.renderer.instanced_draws.clear();
    gpu.renderer.instances.clear();
    overlay.world_text.clear();
    overlay.world_text_items.clear();
    hovered = map3d_galaxy_draw(view, gpu.renderer, frame, overlay, *scene, scene_gpu, kHome, 700.0f, 300.0f, true);
    instances = gpu.renderer.instances.size();
    labels = overlay.world_text_items.size();
    benchmark::DoNotOptimize(gpu.renderer.instances.data());
  }
  state.counters["stars"] = double(view.chart.field.size());
  state.counters["instances"] = double(instances);
  state.counters["texts"] = double(labels);
  state.counters["hovered"] = double(hovered);
  gpu_wait_for_idle(gpu.device);
  scene_view_destroy(*scene, scene_gpu, gpu.device);
}
BENCHMARK(BM_StarChartFrame)->Arg(40)->Arg(419)->Unit(benchmark::kMicrosecond);

}  // namespace
