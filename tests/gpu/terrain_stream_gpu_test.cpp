// Terrain seen from 2 km above a rock planet, built by the scene's worker pool,
// uploaded through the gpu layer and drawn by the renderer on lavapipe with
// validation on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "gpu_test_support.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "view/scene_gpu.h"
#include "session/session_scenes.h"
#include "view/scene_views.h"
#include "view/terrain_draw.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_stream.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_stream_gpu_test {

using testing_support::Renderer_Gpu_Test;

namespace {

constexpr uint32_t kW = 640, kH = 360;

std::string planet_manifest(const char* type) {
  return std::string(R"({"schema": 1, "name": "Relief Test",
    "star": {"class": "G", "radius_m": 696000000, "color": [1.0, 0.95, 0.9]},
    "planets": [{"name": "Knuckle", "type": ")") +
         type + R"(", "orbit_m": 1.5e11, "radius_m": 600000,
      "color": [0.62, 0.55, 0.48], "terrain_seed": 4242}]})";
}

// Mean and variance of the luminance of rows [y0, y1).
struct Stats {
  double mean = 0, variance = 0;
};
Stats luminance(const std::vector<uint8_t>& px, uint32_t y0, uint32_t y1) {
  double sum = 0, sum2 = 0;
  size_t n = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const testing_support::Rgba c = testing_support::pixel_at(px, kW, x, y);
      const double l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      sum += l;
      sum2 += l * l;
      ++n;
    }
  }
  Stats s;
  s.mean = sum / double(n);
  s.variance = sum2 / double(n) - s.mean * s.mean;
  return s;
}

class Terrain_Gpu_Test : public Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_dt_ = frame_dt;
    saved_headless_ = headless_mode;
  }
  void TearDown() override {
    frame_dt = saved_dt_;
    headless_mode = saved_headless_;
    Renderer_Gpu_Test::TearDown();
  }

  // The planet of `type` seen from 2 km above its ground, looking 20 degrees
  // down; the terrain is built by the worker pool until nothing is missing.
  std::vector<uint8_t> view_from_above(const char* type) {
    System_Scene scene;
    Scene_Gpu gpu;
    headless_mode = true;  // no surface-texture bake threads
    EXPECT_TRUE(scene_view_from_bytes(scene, gpu, device_, planet_manifest(type), Vec3i{}, false));
    const Scene_Body& body = scene.bodies.at(1);
    const Terrain_Params params = terrain_params_for(scene, body);
    EXPECT_TRUE(params.has_terrain);

    const double lat = 0.4, lon = 1.0;
    const Vec3d up_body = terrain_dir(lat, lon);
    Camera cam;
    cam.position = surface_point(scene, 1, lat, lon, 2000.0);
    cam.fov_deg = 65.0f;
    cam.near = 0.5f;
    const Vec3 up = to_f32(body_frame_rotate(body, up_body, false));
    const Vec3 axis = cross(Vec3{0, 1, 0}, up);
    const Quat level = quat_axis_angle(axis, std::acos(std::clamp(up.y, -1.0f, 1.0f)));
    cam.orientation = normalize(level * quat_from_yaw_pitch(0.7f, -0.35f));

    // Grazing sunlight so that slopes show.
    const Vec3 side = normalize(cross(up, axis));
    const Vec3 sun = normalize(side * 0.9f - up * 0.45f);
    Scene_Lighting lighting;
    lighting.ambient[0] = lighting.ambient[1] = lighting.ambient[2] = 0.04f;
    lighting.sun_dir[0] = sun.x, lighting.sun_dir[1] = sun.y, lighting.sun_dir[2] = sun.z;
    lighting.sun_color[0] = lighting.sun_color[1] = lighting.sun_color[2] = 1.0f;
    lighting.sun_intensity = 2.4f;
    const Vec3d centre = m_between(cam.position, body.position);
    lighting.terrain_center[0] = float(centre.x), lighting.terrain_center[1] = float(centre.y),
    lighting.terrain_center[2] = float(centre.z);
    lighting.terrain_radius = body.radius;
    lighting_set_terrain(lighting, params.material, params.sea_m, params.air);
    lighting.terrain_present = true;
    const Quat rotation = to_f32(body_orientation(body));

    frame_dt = 0.016f;
    Render_Frame idle;
    bool settled = false;
    for (testing_support::Deadline limit; !settled && !limit.passed();) {
      renderer_.draws.clear();
      terrain_draw_body(scene, gpu, renderer_, idle, cam.position, body, rotation, params);
      settled = scene.terrain[scene_body_key(body)].pending == 0 && scene.terrain_builder &&
                scene.terrain_builder->in_flight.empty();
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(settled);
    EXPECT_GT(scene.terrain[scene_body_key(body)].patches.size(), 50u);

    std::vector<uint8_t> px = testing_support::render_offscreen(
        device_, renderer_, kW, kH, cam, lighting, Vec4{0, 0, 0, 1}, nullptr, [&](Render_Frame& f) {
          terrain_draw_body(scene, gpu, renderer_, f, cam.position, body, rotation, params);
          EXPECT_FALSE(renderer_.draws.empty());
        });
    testing_support::dump_ppm_if_asked(px, kW, kH, std::string("terrain_") + type);
    scene_view_destroy(scene, gpu, device_);
    EXPECT_EQ(scene.terrain_builder, nullptr);
    EXPECT_TRUE(scene.terrain.empty());
    return px;
  }

  float saved_dt_ = 0;
  bool saved_headless_ = false;
};

TEST_F(Terrain_Gpu_Test, GroundTwoKilometresBelowShowsRelief) {
  const std::vector<uint8_t> rock = view_from_above("rock");
  ASSERT_EQ(rock.size(), size_t(kW) * kH * 4);
  // A body of the same size without relief, seen the same way.
  const std::vector<uint8_t> smooth = view_from_above("plain");
  ASSERT_EQ(smooth.size(), size_t(kW) * kH * 4);

  // The lower two thirds of the frame are ground in both views. Measured on
  // lavapipe: a luminance variance of about 130 with relief, 14 without.
  const Stats r = luminance(rock, kH / 3, kH);
  const Stats s = luminance(smooth, kH / 3, kH);
  EXPECT_GT(r.mean, 5.0) << "the ground is lit";
  EXPECT_GT(s.mean, 5.0);
  EXPECT_GT(r.variance, 60.0) << "relief shows as light and shade";
  EXPECT_LT(s.variance, 60.0) << "smooth ground does not";
}

// Once the scene is built, flying from orbit down to the ground builds no
// patch on the main thread: the build handed the planet's faces to the
// workers, and everything finer streams in behind a resident ancestor. The
// patches come up through a bounded ring of upload memory used again and
// again.
TEST_F(Terrain_Gpu_Test, DescentFromOrbitBuildsNothingOnTheMainThread) {
  Scene_Set set;
  Scene_Views views;
  set.paint = true;  // as a game with a device starts
  headless_mode = true;  // no surface-texture bake threads
  ASSERT_TRUE(scene_set_new_manifest(set, planet_manifest("rock")));
  scene_views_catch_up(views, set, device_);
  System_Scene& scene = *set.scene;
  Scene_Gpu& gpu = views.scene_gpu;
  const Scene_Body& body = scene.bodies.at(1);
  ASSERT_NE(scene.terrain_builder, nullptr) << "the build asked for the faces";
  // They are done long before a ship in orbit gets near.
  for (testing_support::Deadline limit;;) {
    {
      std::lock_guard<std::mutex> hold(scene.terrain_builder->lock);
      if (scene.terrain_builder->done.size() == 6) break;
    }
    ASSERT_FALSE(limit.passed());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const int64_t before = terrain_main_thread_builds();
  frame_dt = 0.016f;
  const double lat = 0.4, lon = 1.0;
  const double orbit = 2.0 * body.radius, low = 50.0;
  Camera cam;
  cam.fov_deg = 65.0f;
  cam.near = 0.5f;
  constexpr int kFrames = 240;
  for (int i = 0; i <= kFrames; ++i) {
    // Down from two radii above the ground to 50 m, ever slower.
    cam.position = surface_point(scene, 1, lat, lon, orbit * std::pow(low / orbit, double(i) / kFrames));
    renderer_.draws.clear();
    Render_Frame idle;
    scene_views_draw(views, set, renderer_, idle, cam, 0.0);
    // As the frame loop does, which waits for its frame before the next one:
    // the uploads of a frame are done by then however busy the machine is.
    ASSERT_TRUE(gpu_wait_for_idle(device_));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The workers may lag on a busy machine: hovering at the bottom, the ground
  // finishes streaming in, still without a build on this thread.
  const Terrain_Body& tb = scene.terrain[scene_body_key(body)];
  uint64_t deepest = 0;
  for (testing_support::Deadline limit; !limit.passed();) {
    deepest = 0;
    for (const auto& [tile, patch] : tb.patches) deepest = std::max(deepest, tile_key_level(tile));
    if (tb.patches.size() > 100u && deepest >= 8u) break;
    renderer_.draws.clear();
    Render_Frame idle;
    scene_views_draw(views, set, renderer_, idle, cam, 0.0);
    ASSERT_TRUE(gpu_wait_for_idle(device_));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(terrain_main_thread_builds(), before);
  EXPECT_GT(tb.patches.size(), 100u) << "the ground streamed in";
  EXPECT_GE(deepest, 8u);
  EXPECT_LE(int64_t(gpu.terrain_meshes.areas.size()), 2 * kTerrainStagingAreas + 12);
  scene_views_shutdown(views, set, device_);
  scene_set_shutdown(set);
  EXPECT_EQ(gpu_validation_error_count(), validation_errors_at_start_);
}

}  // namespace

}  // namespace terrain_stream_gpu_test
}  // namespace
