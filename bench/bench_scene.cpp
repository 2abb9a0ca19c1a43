// Star systems: the sky bake, manifest reading, building and updating a scene,
// and painting a surface texture.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "app_globals.h"
#include "platform/fs.h"
#include "scene_orbit.h"
#include "scene_sky.h"
#include "scene_system.h"
#include "scene_texture.h"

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
BENCHMARK(BM_SkyMapBake)->Unit(benchmark::kMillisecond);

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
    benchmark::DoNotOptimize(system_scene_from_bytes(scene, nullptr, text, {}, true));
    system_scene_destroy(scene, nullptr);
  }
  headless_mode = false;
}
BENCHMARK(BM_SceneBuild);

// Per-frame updates (60 a second of game time) of the scene built from `doc`.
static void time_updates(benchmark::State& state, const std::string& doc) {
  headless_mode = true;
  System_Scene scene;
  if (!system_scene_from_bytes(scene, nullptr, doc, {}, true)) state.SkipWithError("scene did not build");
  headless_mode = false;
  double t = kSceneEpoch;
  for (auto _ : state) {
    system_scene_update(scene, t);
    t += 1.0 / 60;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  system_scene_destroy(scene, nullptr);
}

static void BM_SceneUpdate(benchmark::State& state) { time_updates(state, fixture()); }
BENCHMARK(BM_SceneUpdate);

// A crowded system: 2000 pads spread over 200 planets with moons, and 2000
// facilities each beside the last pad of its id. Placing them must not walk
// the pad or body lists.
static void BM_SceneUpdateManyPads(benchmark::State& state) {
  std::string doc = R"({"schema": 1, "planets": [)";
  for (int i = 0; i < 200; ++i)
    doc += std::string(i ? "," : "") + R"({"orbit_m": 1e10, "period_s": 1e7, "radius_m": 1e5, "moons": [{}, {}]})";
  doc += R"(], "pads": [)";
  for (int i = 0; i < 2000; ++i)
    doc += std::string(i ? "," : "") + R"({"id": "p)" + std::to_string(i) + R"(", "planet": )" +
           std::to_string(199 - i % 200) + R"(, "moon": 2, "radius_m": 50})";
  doc += R"(], "facilities": [)";
  for (int i = 0; i < 2000; ++i) doc += std::string(i ? "," : "") + R"({"pad": "p1999"})";
  doc += "]}";
  time_updates(state, doc);
}
BENCHMARK(BM_SceneUpdateManyPads)->Unit(benchmark::kMicrosecond);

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
