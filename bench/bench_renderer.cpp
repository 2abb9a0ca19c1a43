// A frame of 2,000 lit terrain-patch draws (the heaviest draw list the game
// makes) on lavapipe: the CPU time to record and submit it, and the time of
// the whole frame until the GPU has finished it. Also the CPU time of a frame
// of 17,000 instanced spheres (a galaxy cloud and a star field), and the
// CPU time of uploading patch meshes one by one and in one batch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_gpu_target.h"
#include "view/terrain_draw.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360;
constexpr int kDraws = 2000;
constexpr int kPatchMeshes = 16;
constexpr int kCloudPoints = 9000, kStars = 8000;

// A patch as the terrain builds it: 35 x 35 samples, 7344 indices of which
// the first 6144 are the grid proper.
void patch_geometry(int variant, std::vector<Mesh_Vertex>& v, std::vector<uint32_t>& idx) {
  const int n = 32, m = n + 3;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      const float x = float(b - 1) * 8.0f - 128.0f, z = float(a - 1) * 8.0f - 128.0f;
      const float h = 30.0f * std::sin(0.05f * x + float(variant)) * std::cos(0.04f * z);
      v.push_back(Mesh_Vertex{{x, h, z}, {0.0f, 1.05f, 0.0f}, {b / float(m), a / float(m)}});
    }
  auto quad = [&](uint32_t k) {
    for (uint32_t i : {k, k + 1, k + uint32_t(m), k + 1, k + uint32_t(m) + 1, k + uint32_t(m)}) idx.push_back(i);
  };
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) quad(uint32_t(r * m + c));
  for (int r = 0; r <= n + 1; ++r)
    for (int c = 0; c <= n + 1; ++c)
      if (r == 0 || r == n + 1 || c == 0 || c == n + 1) quad(uint32_t(r * m + c));
}

Mesh make_patch(Gpu_Device* device, int variant) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> idx;
  patch_geometry(variant, v, idx);
  return mesh_upload(device, v, idx);
}

struct Bench_World {
  Bench_Gpu_Target gpu{kWidth, kHeight};
  Gpu_Device* device = gpu.device;
  Renderer& renderer = gpu.renderer;
  std::vector<Mesh> patches;
  Mesh sphere;
  std::vector<Mesh_Instance> cloud, stars;
  Camera camera;
  Scene_Lighting lighting;
  Overlay_Batch overlay;
  bool ok = false;

  Bench_World() {
    if (!gpu.ok) return;
    for (int i = 0; i < kPatchMeshes; ++i) patches.push_back(make_patch(device, i));
    sphere = generate_sphere_vertices(device, 12, 8);
    // Spread over a 200 m cube ahead of the camera, small as chart markers are.
    for (int i = 0; i < kCloudPoints + kStars; ++i) {
      const float x = float((i * 37) % 200) - 100.0f, y = float((i * 11) % 60) - 30.0f, z = -float((i * 53) % 200) - 20.0f;
      const float s = 0.2f + 0.01f * float(i % 7);
      Mesh_Instance m{mat4_translation({x, y, z}) * mat4_scale({s, s, s}), {0.9f, 0.8f, 0.6f, 1.0f}, 1.7f};
      (i < kCloudPoints ? cloud : stars).push_back(m);
    }
    camera.position = Vec3i{0, 400000, 0};
    camera.orientation = quat_from_yaw_pitch(0.3f, -0.35f);
    camera.fov_deg = 65.0f;
    camera.near = 0.05f;
    lighting.ambient[0] = lighting.ambient[1] = lighting.ambient[2] = 0.03f;
    lighting.sun_dir[0] = 0.4f, lighting.sun_dir[1] = -0.8f, lighting.sun_dir[2] = 0.3f;
    lighting.sun_color[0] = lighting.sun_color[1] = lighting.sun_color[2] = 1.0f;
    lighting.sun_intensity = 2.2f;
    lighting.shadows = true;
    lighting.terrain_present = true;
    lighting.terrain_center[1] = -6.0e6f;
    lighting.terrain_radius = 6.0e6f;
    lighting_set_terrain(lighting, "rock", 0, 0);
    lighting.atmo_present = true;
    lighting.atmo_center[1] = -6.0e6f;
    lighting.atmo_radius = 6.0e6f;
    lighting.atmo_density = 0.8f;
    lighting.atmo_color[0] = 0.45f, lighting.atmo_color[1] = 0.6f, lighting.atmo_color[2] = 1.0f;
    for (int i = 0; i < 2; ++i)
      lighting_add_light(lighting, Scene_Light{{i ? 1.3f : -1.3f, -0.2f, -2.6f}, 2500, {1, 0.96f, 0.88f}, 4, {0, -0.12f, -1}, 0.9135454f});
    ok = true;
  }
  ~Bench_World() {
    if (device) gpu_wait_for_idle(device);
    for (Mesh& m : patches) mesh_release(device, m);
    mesh_release(device, sphere);
  }

  // Records and submits a frame of the instanced cloud and star field.
  void instanced_frame() {
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
    if (!cmd) return;
    Render_Frame f;
    if (renderer_begin_frame(renderer, f, cmd, gpu.target, kWidth, kHeight, camera, lighting,
                             Vec4{0.02f, 0.03f, 0.06f, 1.0f}, &overlay)) {
      draw_mesh_lit_instanced(renderer, f, sphere, cloud.data(), int64_t(cloud.size()), 0.0f, 0.8f, nullptr);
      draw_mesh_lit_instanced(renderer, f, sphere, stars.data(), int64_t(stars.size()), 0.0f, 0.8f, nullptr);
      renderer_draw_world(renderer, f);
      renderer_draw_overlay(renderer, f);
      gpu_end_render_pass(f.pass);
    }
    gpu_submit_command_buffer(cmd);
  }

  // Records and submits one frame; with `fence` the submit returns a fence.
  Gpu_Fence* frame(bool fence) {
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
    if (!cmd) return nullptr;
    Render_Frame f;
    if (!renderer_begin_frame(renderer, f, cmd, gpu.target, kWidth, kHeight, camera, lighting,
                              Vec4{0.02f, 0.03f, 0.06f, 1.0f}, &overlay)) {
      gpu_submit_command_buffer(cmd);
      return nullptr;
    }
    renderer_set_sky(f, camera, Vec3{0.0f, 0.8f, -0.6f}, 0.0045f, nullptr, nullptr, 0);
    // 2,000 patches on a 45 x 45 grid of 256 m cells around the camera.
    const Vec4 tint{0.55f, 0.5f, 0.45f, 1.0f};
    for (int i = 0; i < kDraws; ++i) {
      const float x = float(i % 45 - 22) * 256.0f, z = float(i / 45 - 22) * 256.0f;
      const Mat4 model = mat4_translation({x, -400.0f, z});
      const Vec4 surface{0.0f, 1.0f, 0.0f, 120.0f};
      draw_mesh_lit(renderer, f, patches[size_t(i % kPatchMeshes)], model, tint, 0.05f, 0.9f, 0.0f, nullptr, Vec3{},
                    true, 6144, surface, 0.0f);
    }
    renderer_draw_world(renderer, f);
    renderer_draw_overlay(renderer, f);
    gpu_end_render_pass(f.pass);
    if (fence) return gpu_submit_command_buffer_and_acquire_fence(cmd);
    gpu_submit_command_buffer(cmd);
    return nullptr;
  }
};

Bench_World& world() {
  static std::unique_ptr<Bench_World> w = std::make_unique<Bench_World>();
  return *w;
}

void BM_RecordAndSubmit2000LitDraws(benchmark::State& state) {
  Bench_World& w = world();
  if (!w.ok) {
    state.SkipWithError("no lavapipe device or renderer");
    return;
  }
  for (auto _ : state) {
    w.frame(false);
    state.PauseTiming();
    gpu_wait_for_idle(w.device);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecordAndSubmit2000LitDraws)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FrameOnLavapipe2000LitDraws(benchmark::State& state) {
  Bench_World& w = world();
  if (!w.ok) {
    state.SkipWithError("no lavapipe device or renderer");
    return;
  }
  for (auto _ : state) {
    Gpu_Fence* fence = w.frame(true);
    if (fence) {
      gpu_wait_for_fence(w.device, fence);
      gpu_release_fence(w.device, fence);
    }
  }
}
BENCHMARK(BM_FrameOnLavapipe2000LitDraws)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_RecordAndSubmit17000Instances(benchmark::State& state) {
  Bench_World& w = world();
  if (!w.ok) {
    state.SkipWithError("no lavapipe device or renderer");
    return;
  }
  for (auto _ : state) {
    w.instanced_frame();
    state.PauseTiming();
    gpu_wait_for_idle(w.device);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kCloudPoints + kStars));
}
// A fixed count: the GPU wait is paused, so a CPU-time minimum would take
// thousands of lavapipe frames.
BENCHMARK(BM_RecordAndSubmit17000Instances)->Unit(benchmark::kMillisecond)->Iterations(10);

// The main thread's cost of taking in finished patch meshes (8, or the 96 of
// a full queue of patches with water): each mesh with a submission of its own
// (0), or all of them in one batch (1), as the terrain takes them in.
void BM_UploadPatchMeshes(benchmark::State& state) {
  Bench_World& w = world();
  if (!w.ok) {
    state.SkipWithError("no lavapipe device or renderer");
    return;
  }
  const int count = int(state.range(1));
  std::vector<std::vector<Mesh_Vertex>> v(static_cast<size_t>(count));
  std::vector<std::vector<uint32_t>> idx(static_cast<size_t>(count));
  std::vector<Mesh_Source> sources;
  for (int i = 0; i < count; ++i) {
    patch_geometry(i, v[i], idx[i]);
    sources.push_back({&v[i], &idx[i]});
  }
  std::vector<Mesh> meshes;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      meshes.clear();
      for (const Mesh_Source& s : sources) meshes.push_back(mesh_upload(w.device, *s.vertices, *s.indices));
    } else {
      meshes = mesh_upload_batch(w.device, sources);
    }
    state.PauseTiming();
    for (Mesh& m : meshes) mesh_release(w.device, m);
    gpu_wait_for_idle(w.device);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_UploadPatchMeshes)->ArgsProduct({{0, 1}, {8, 96}})->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
