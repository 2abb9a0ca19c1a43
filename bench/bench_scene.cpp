// Star systems: the sky bake, manifest reading, building and updating a scene,
// and painting a surface texture.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "core/app_globals.h"
#include "bench_gpu_target.h"
#include "platform/fs.h"
#include "world/scene_orbit.h"
#include "world/scene_sky.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"
#include "world/scene_texture.h"

namespace {

std::string fixture() {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind('/')) + "/../tests/data/scene_fixture.json";
  return fs_util::read_file(path).value_or("");
}

}  // namespace

static void BM_SkyMapBake(benchmark::State& state) {
  std::array<Sky_Point, kSkyPointMax> points;
  int64_t count = 0;
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    sky_map_compute(Vec3d{26000, 0, 0}, points.data(), count, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_SkyMapBake)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ManifestParse(benchmark::State& state) {
  const std::string text = fixture();
  if (text.empty()) state.SkipWithError("fixture not found");
  Manifest m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manifest_read(text, m));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ManifestParse);

// Construction without a GPU (no textures, no sky) and without bake threads.
static void BM_SceneBuild(benchmark::State& state) {
  const std::string text = fixture();
  headless_mode = true;
  for (auto _ : state) {
    System_Scene scene;
    benchmark::DoNotOptimize(system_scene_from_bytes(scene, false, text, {}, true));
    system_scene_destroy(scene);
  }
  headless_mode = false;
}
BENCHMARK(BM_SceneBuild);

// Per-frame updates (60 a second of game time) of the scene built from `doc`.
static void time_updates(benchmark::State& state, const std::string& doc) {
  headless_mode = true;
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, doc, {}, true)) state.SkipWithError("scene did not build");
  headless_mode = false;
  double t = kSceneEpoch;
  for (auto _ : state) {
    system_scene_update(scene, t);
    t += 1.0 / 60;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  system_scene_destroy(scene);
}

static void BM_SceneUpdate(benchmark::State& state) { time_updates(state, fixture()); }
BENCHMARK(BM_SceneUpdate);

// A crowded system: 4096 pads spread over 200 rock planets with terrain and
// over their moons (with terrain too), and 4096 facilities each beside one of
// them. Placing them must not walk the pad or body lists, nor work out the
// ground under each of them again every frame.
static void BM_SceneUpdateManyPads(benchmark::State& state) {
  std::string doc = R"({"schema": 1, "planets": [)";
  for (int i = 0; i < 200; ++i)
    doc += std::string(i ? "," : "") + R"({"type": "rock", "terrain_seed": )" + std::to_string(i + 1) +
           R"(, "orbit_m": 1e10, "period_s": 1e7, "rot_hours": 20, "radius_m": 1e6, "moons": [)" +
           R"({"terrain_seed": 7, "radius_m": 2e5, "orbit_m": 4e7}, {"terrain_seed": 8, "radius_m": 1e5, "orbit_m": 6e7}]})";
  doc += R"(], "pads": [)";
  for (int i = 0; i < 4096; ++i)
    doc += std::string(i ? "," : "") + R"({"id": "p)" + std::to_string(i) + R"(", "planet": )" +
           std::to_string(199 - i % 200) + R"(, "moon": )" + std::to_string(i % 3) + R"(, "lat_rad": )" +
           std::to_string(0.0003 * i - 0.6) + R"(, "lon_rad": )" + std::to_string(0.0011 * i) + R"(, "radius_m": 50})";
  doc += R"(], "facilities": [)";
  for (int i = 0; i < 4096; ++i)
    doc += std::string(i ? "," : "") + R"({"pad": "p)" + std::to_string((i * 7) % 4096) + R"("})";
  doc += "]}";
  time_updates(state, doc);
}
BENCHMARK(BM_SceneUpdateManyPads)->Unit(benchmark::kMicrosecond);

// A manifest with 4096 of every kind: rock planets with terrain, one moon
// each (with terrain), belts, stations, gates, machine sites, and pads with a
// facility beside each. Construction without a GPU and without bake threads.
std::string bound_manifest() {
  const int n = 4096;
  auto list = [&](const char* key, auto entry) {
    std::string s = std::string(", \"") + key + "\": [";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + entry(i);
    return s + "]";
  };
  const std::string k = std::to_string(n);
  std::string doc = R"({"schema": 1, "star": {"radius_m": 7e8})";
  doc += list("planets", [](int i) {
    return R"({"type": "rock", "terrain_seed": )" + std::to_string(i + 1) + R"(, "radius_m": 1e6, "orbit_m": )" +
           std::to_string(1e10 + 1e8 * i) + R"(, "moons": [{"terrain_seed": 5, "radius_m": 1e5, "orbit_m": 5e7}]})";
  });
  doc += list("belts", [](int) { return std::string(R"({"count": 1, "orbit_m": 3e11, "width_m": 1e9})"); });
  doc += list("stations", [](int i) { return R"({"pos_m": [)" + std::to_string(i) + R"(, 0, 5e10]})"; });
  doc += list("gates", [](int i) { return R"({"pos_m": [)" + std::to_string(i) + R"(, 0, 6e10]})"; });
  doc += list("machine_sites", [](int i) { return R"({"pos_m": [)" + std::to_string(i) + R"(, 0, 7e10]})"; });
  doc += list("pads", [](int i) {
    return R"({"id": "p)" + std::to_string(i) + R"(", "planet": )" + std::to_string(i) + R"(, "moon": )" +
           std::to_string(i % 2) + R"(, "lat_rad": 0.3, "radius_m": 60})";
  });
  doc += list("facilities", [](int i) { return R"({"pad": "p)" + std::to_string(i) + R"("})"; });
  return doc + "}";
}

static void BM_SceneBuildAtBound(benchmark::State& state) {
  const std::string text = bound_manifest();
  headless_mode = true;
  for (auto _ : state) {
    System_Scene scene;
    if (!system_scene_from_bytes(scene, false, text, {}, false)) state.SkipWithError("scene did not build");
    system_scene_destroy(scene);
  }
  headless_mode = false;
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_SceneBuildAtBound)->Unit(benchmark::kMillisecond);

static void BM_SceneUpdateAtBound(benchmark::State& state) { time_updates(state, bound_manifest()); }
BENCHMARK(BM_SceneUpdateAtBound)->Unit(benchmark::kMicrosecond);

// The same on the software GPU driver: the surface textures painted while
// the scene is built are what a player waits for.
static void BM_SceneBuildAtBoundPainted(benchmark::State& state) {
  Bench_Gpu_Target gpu(64, 64);
  if (!gpu.ok) {
    state.SkipWithError("no software GPU");
    return;
  }
  const std::string text = bound_manifest();
  headless_mode = true;
  for (auto _ : state) {
    System_Scene scene;
    Scene_Gpu scene_gpu;
    if (!scene_view_from_bytes(scene, scene_gpu, gpu.device, text, {}, false))
      state.SkipWithError("scene did not build");
    scene_view_destroy(scene, scene_gpu, gpu.device);
  }
  headless_mode = false;
}
BENCHMARK(BM_SceneBuildAtBoundPainted)->Unit(benchmark::kMillisecond)->Iterations(1);

// The 256 x 128 texture of a rock planet with terrain, as painted while a
// scene is built.
static void BM_PlanetTextureSmall(benchmark::State& state) {
  Terrain_Params p;
  p.seed = 12345;
  p.material = "rock";
  p.radius_m = 6.0e6;
  p.air = 0.5;
  p.crater_strength = 0.5;
  p.sea_m = 100;
  p.has_terrain = true;
  std::vector<uint8_t> px(256 * 128 * 4);
  for (auto _ : state) {
    planet_texture_pixels("rock", 99, p, 256, 128, px, nullptr);
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 128);
}
BENCHMARK(BM_PlanetTextureSmall)->Unit(benchmark::kMillisecond);
