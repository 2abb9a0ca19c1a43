// The sky pass of a 1280 x 720 frame on lavapipe, until the GPU has finished
// it: the demo system's baked sky with its 256 point stars, the same sky
// without points, and the points alone. Nothing else is drawn.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/app_globals.h"
#include "bench_gpu_target.h"
#include "platform/fs.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

struct Sky_World {
  Bench_Gpu_Target gpu{kWidth, kHeight};
  Gpu_Device* device = gpu.device;
  System_Scene scene;
  Scene_Gpu scene_gpu;
  bool scene_built = false;
  Camera camera;
  bool ok = false;

  Sky_World() {
    if (!gpu.ok) return;
    headless_mode = true;  // the sky is baked; no surface-texture threads
    const std::string text = fs_util::read_file(asset_path("assets/demo/system.json")).value_or("");
    scene_built = scene_view_from_bytes(scene, scene_gpu, device, text, Vec3i{}, true);
    if (!scene_built || !scene_gpu.sky_texture || scene.sky_point_count == 0) return;
    // Looking along the galactic plane, where the points crowd.
    camera.position = Vec3i{0, 0, 0};
    camera.orientation = quat_from_yaw_pitch(0.4f, 0.05f);
    camera.fov_deg = 65.0f;
    camera.near = 0.05f;
    ok = true;
  }
  ~Sky_World() {
    if (device) gpu_wait_for_idle(device);
    if (scene_built) scene_view_destroy(scene, scene_gpu, device);
  }

  // One sky-only frame, submitted with a fence.
  Gpu_Fence* frame(bool texture, bool points) {
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
    if (!cmd) return nullptr;
    Render_Frame f;
    Scene_Lighting lighting = scene_gpu.lighting;
    if (!renderer_begin_frame(gpu.renderer, f, cmd, gpu.target, kWidth, kHeight, camera, lighting,
                              Vec4{0.02f, 0.03f, 0.06f, 1.0f}, nullptr)) {
      gpu_submit_command_buffer(cmd);
      return nullptr;
    }
    renderer_set_sky(f, camera, Vec3{0.0f, 0.8f, -0.6f}, 0.0046f, texture ? scene_gpu.sky_texture : nullptr,
                     scene.sky_points.data(), points ? scene.sky_point_count : 0);
    renderer_draw_world(gpu.renderer, f);
    renderer_draw_overlay(gpu.renderer, f);
    gpu_end_render_pass(f.pass);
    return gpu_submit_command_buffer_and_acquire_fence(cmd);
  }
};

Sky_World& world() {
  static std::unique_ptr<Sky_World> w = std::make_unique<Sky_World>();
  return *w;
}

void sky_frames(benchmark::State& state, bool texture, bool points) {
  Sky_World& w = world();
  if (!w.ok) {
    state.SkipWithError("no lavapipe device, renderer or baked sky");
    return;
  }
  for (auto _ : state) {
    Gpu_Fence* fence = w.frame(texture, points);
    if (fence) {
      gpu_wait_for_fence(w.device, fence);
      gpu_release_fence(w.device, fence);
    }
  }
  state.counters["points"] = double(points ? w.scene.sky_point_count : 0);
}

void BM_SkyTextureAndPoints(benchmark::State& state) { sky_frames(state, true, true); }
void BM_SkyTextureOnly(benchmark::State& state) { sky_frames(state, true, false); }
void BM_SkyPointsOnly(benchmark::State& state) { sky_frames(state, false, true); }

}  // namespace

BENCHMARK(BM_SkyTextureAndPoints)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SkyTextureOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SkyPointsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
