// A star system built on a real device: textures, the sky and the shared
// meshes exist, hold the painted bytes, and the large surface textures are
// swapped in, a share a frame, when their bakes finish.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/core_rand.h"
#include "gpu_test_support.h"
#include "scene_fixture.h"
#include "view/scene_gpu.h"
#include "world/scene_sky.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_gpu_test {

using namespace testing_support;

// The suite keeps its name; inside it the view's record is ::Scene_Gpu.
namespace scene_gpu_checks {

class Scene_Gpu : public Gpu_Test {};

// Releases a scene and its record on every way out of a test: an assertion
// that gives up early must not leave them to the device's end (where each
// would be one more validation error, hiding the failure itself).
struct Scene_View_Guard {
  System_Scene& s;
  ::Scene_Gpu& g;
  Gpu_Device* device;
  ~Scene_View_Guard() { scene_view_destroy(s, g, device); }
};

TEST_F(Scene_Gpu, BuildUploadBakeAndRelease) {
  headless_mode = false;
  System_Scene s;
  ::Scene_Gpu g;
  const Scene_View_Guard guard{s, g, device_};
  ASSERT_TRUE(scene_view_from_bytes(s, g, device_, scene_fixture_text(), {}, true));
  const auto& B = g.bodies;

  EXPECT_TRUE(mesh_valid(g.sphere_mesh));
  EXPECT_TRUE(mesh_valid(g.small_sphere_mesh));
  EXPECT_TRUE(mesh_valid(g.cube_mesh));
  EXPECT_TRUE(mesh_valid(g.cylinder_mesh));
  // Uploaded: the scene holds the painted pixels no longer.
  EXPECT_TRUE(s.sky_pixels.empty());
  EXPECT_TRUE(s.body_pixels.empty());

  // The sky on the device is the computed sky, byte for byte.
  ASSERT_NE(g.sky_texture, nullptr);
  EXPECT_EQ(s.sky_point_count, 256);
  std::array<Sky_Point, kSkyPointMax> points;
  int64_t count = 0;
  std::vector<uint8_t> sky;
  sky_map_compute(s.galactic, points.data(), count, sky);
  EXPECT_TRUE(read_texture(device_, g.sky_texture, kSkyWidth, kSkyHeight) == sky);

  // Small textures: every planet, and moons with a terrain seed only.
  for (size_t i : {1, 2, 4, 6}) EXPECT_NE(B[i].texture, nullptr) << i;
  for (size_t i : {3, 5}) EXPECT_EQ(B[i].texture, nullptr) << i;
  std::vector<uint8_t> gas(256 * 128 * 4);
  planet_texture_pixels("gas", fnv1a64("Zephyr"), planet_texture_params(s.manifest.planets[1]), 256, 128, gas, nullptr);
  EXPECT_TRUE(read_texture(device_, B[4].texture, 256, 128) == gas);

  // The large ones replace them when painted.
  for (testing_support::Deadline limit(Deadline::kBackground);
       !(s.tex_bakes.empty() && g.bake_uploads.empty()) && !limit.passed();) {
    tex_bakes_poll(s, g, device_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(s.tex_bakes.empty());
  EXPECT_EQ(B[1].width, 1024);
  EXPECT_EQ(B[2].width, 512);
  EXPECT_EQ(B[6].width, 1024);
  EXPECT_EQ(B[4].width, 256);
  std::vector<uint8_t> moon(512 * 256 * 4);
  planet_texture_pixels("rock", fnv1a64("Ferro I"), terrain_params_for(s, s.bodies[2]), 512, 256, moon, nullptr);
  EXPECT_TRUE(read_texture(device_, B[2].texture, 512, 256) == moon);

  scene_view_destroy(s, g, device_);
  EXPECT_EQ(g.sky_texture, nullptr);
  EXPECT_FALSE(mesh_valid(g.sphere_mesh));
}

// Finished bakes go up a bounded share a frame: a poll uploads at most
// kTexBakeUploadBytes of texels in at most one submission, a body keeps its
// small texture until the whole of its large one is there, and the large
// one, put together from several shares, holds the painted bytes.
TEST_F(Scene_Gpu, FinishedBakesGoUpAShareAPoll) {
  headless_mode = false;
  System_Scene s;
  ::Scene_Gpu g;
  const Scene_View_Guard guard{s, g, device_};
  ASSERT_TRUE(scene_view_from_bytes(s, g, device_, scene_fixture_text(), {}, false));
  const auto& B = g.bodies;
  ASSERT_EQ(s.tex_bakes.size(), 3u);  // Ferro, Ferro I and Glacia
  const auto all_painted = [&] {
    for (const auto& job : s.tex_bakes)
      if (!job->done.load(std::memory_order_acquire)) return false;
    return true;
  };
  for (Deadline limit(Deadline::kBackground); !all_painted() && !limit.passed();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(all_painted());

  const auto large = [&] { return B[1].width == 1024 && B[2].width == 512 && B[6].width == 1024; };
  uint64_t total = 0;
  int polls = 0;
  for (; !large() && polls < 100; ++polls) {
    const Gpu_Counts before = gpu_counts(device_);
    tex_bakes_poll(s, g, device_);
    const Gpu_Counts after = gpu_counts(device_);
    EXPECT_LE(after.upload_bytes - before.upload_bytes, kTexBakeUploadBytes) << "poll " << polls;
    EXPECT_LE(after.submissions - before.submissions, 1u) << "poll " << polls;
    total += after.upload_bytes - before.upload_bytes;
    // A body shows its large texture only once the whole of it is up.
    const uint64_t glacia_bytes = 1024 * 512 * 4;
    if (B[6].width != 1024) EXPECT_TRUE(B[6].texture != nullptr && B[6].width == 256) << "poll " << polls;
    else EXPECT_GE(total, glacia_bytes);
  }
  ASSERT_TRUE(large());
  EXPECT_EQ(total, uint64_t(1024 * 512 + 512 * 256 + 1024 * 512) * 4);
  EXPECT_GE(polls, int(total / kTexBakeUploadBytes));
  std::vector<uint8_t> glacia(1024 * 512 * 4);
  planet_texture_pixels("ice", fnv1a64("Glacia"), terrain_params_for(s, s.bodies[6]), 1024, 512, glacia, nullptr);
  EXPECT_TRUE(read_texture(device_, B[6].texture, 1024, 512) == glacia);
}

TEST_F(Scene_Gpu, DestroyWhileBaking) {
  headless_mode = false;
  System_Scene s;
  ::Scene_Gpu g;
  ASSERT_TRUE(scene_view_from_bytes(s, g, device_, scene_fixture_text(), {}, false));
  EXPECT_EQ(g.sky_texture, nullptr);  // bake off: no sky
  EXPECT_EQ(s.sky_point_count, 0);
  EXPECT_FALSE(s.tex_bakes.empty());
  scene_view_destroy(s, g, device_);
  EXPECT_TRUE(s.tex_bakes.empty());
}

// Every planet of an ordinary system (here ten with terrain, ten gas giants
// and ten seedless rocks) gets its small texture on the device while the
// scene is built; seedless moons never get one.
TEST_F(Scene_Gpu, EveryPlanetOfASystemIsTexturedAtBuild) {
  std::string planets;
  const int64_t rocks = 10;
  for (int64_t i = 0; i < rocks; ++i) {
    planets += std::string(i ? "," : "") + R"({"type": "rock", "terrain_seed": )" + std::to_string(i + 1) +
               R"(, "radius_m": 2e5, "moons": [{"radius_m": 1e4}]}, {"type": "gas"}, {"type": "rock"})";
  }
  headless_mode = true;  // no bakes
  System_Scene s;
  ::Scene_Gpu g;
  ASSERT_TRUE(scene_view_from_bytes(s, g, device_, R"({"schema": 1, "planets": [)" + planets + "]}", {}, false));
  headless_mode = false;
  int64_t terrain = 0;
  for (size_t i = 0; i < s.bodies.size(); ++i) {
    const Scene_Body& b = s.bodies[i];
    const Scene_Body_Texture& t = g.bodies[i];
    if (b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
    SCOPED_TRACE(b.index);
    if (b.kind == Body_Kind::Moon) {
      EXPECT_EQ(t.texture, nullptr);  // no terrain seed: never a texture
    } else {
      EXPECT_NE(t.texture, nullptr);
      if (terrain_params_for(s, b).has_terrain) {
        ++terrain;
      }
    }
    EXPECT_EQ(t.width, 256);
  }
  EXPECT_EQ(terrain, rocks);
  scene_view_destroy(s, g, device_);
}

}  // namespace scene_gpu_checks

}  // namespace scene_gpu_test
}  // namespace
