// A race drawn offscreen on lavapipe with validation on and read back: the
// next ring's spheres glow brighter and greener than a later ring's, and a
// rock shows where it lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/app_globals.h"
#include "flight/flight_ship.h"
#include "view/activity_draw.h"
#include "gpu_test_support.h"
#include "net/net_race.h"
#include "platform/fs.h"
#include "test_support.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace race_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 640, kH = 360;

}  // namespace

class Race_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_headless_ = headless_mode;
    headless_mode = true;
    const auto manifest = fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json");
    ASSERT_TRUE(manifest.has_value());
    ASSERT_TRUE(scene_view_from_bytes(scene_, scene_gpu_, device_, *manifest, Vec3i{}, false));
    hull_ = ship_def_default();
  }
  void TearDown() override {
    if (device_) gpu_wait_for_idle(device_);
    ship_def_destroy(hull_);
    scene_view_destroy(scene_, scene_gpu_, device_);
    headless_mode = saved_headless_;
    Renderer_Gpu_Test::TearDown();
  }
  System_Scene scene_;
  Scene_Gpu scene_gpu_;
  Ship_Def hull_;
  bool saved_headless_ = false;
};

namespace {

int luma(Rgba c) { return int(c.r) + int(c.g) + int(c.b); }

}  // namespace

TEST_F(Race_Gpu_Test, TheNextRingOutshinesTheLaterOnes) {
  // Far out from the star, looking down -z at two rings side by side facing
  // the camera, the first of them next; a rock below them.
  const Vec3i origin{149597870700000, 0, 0};
  Race race;
  race.active = true;
  race.racer_id = 1;
  race.origin = origin;
  race.rings = {{{-14, 0, -80}, {0, 0, 1}, 8}, {{14, 0, -80}, {0, 0, 1}, 8}};
  race.rocks = {{{0, -16, -80}, 4}};
  Race_Ship own;
  own.racer_id = 1;
  race.ships = {own};

  Camera cam;
  cam.position = origin;
  cam.fov_deg = 65.0f;
  cam.near = 0.1f;
  Gpu_Texture* target = testing_support::make_target(device_, kW, kH);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  ASSERT_NE(cmd, nullptr);
  Render_Frame f;
  ASSERT_TRUE(renderer_begin_frame(renderer_, f, cmd, target, kW, kH, cam, scene_gpu_.lighting, Vec4{0, 0, 0, 1},
                                   nullptr));
  race_draw(race, renderer_, f, cam, scene_gpu_, hull_, 1.0);
  EXPECT_EQ(renderer_.draws.size(), 25u);
  const Mat4 view_proj = f.view_proj;
  renderer_draw_world(renderer_, f);
  gpu_end_render_pass(f.pass);
  ASSERT_TRUE(gpu_submit_command_buffer(cmd));
  const std::vector<uint8_t> px = testing_support::read_texture(device_, target, kW, kH);
  gpu_release_texture(device_, target);
  ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
  testing_support::dump_ppm_if_asked(px, kW, kH, "race");
  ASSERT_TRUE(testing_support::write_bmp(px, kW, kH, testing_support::build_dir() + "/race_scene.bmp"));

  auto pixel = [&](Vec3 p) {
    const Vec4 c = view_proj * Vec4{p.x, p.y, p.z, 1.0f};
    const int x = int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW));
    const int y = int(std::lround((0.5f - c.y / c.w * 0.5f) * kH));
    return testing_support::pixel_at(px, kW, uint32_t(std::clamp(x, 0, int(kW) - 1)),
                                     uint32_t(std::clamp(y, 0, int(kH) - 1)));
  };
  // Every sphere of each ring, at its centre.
  int next_luma = 1 << 30, later_luma = 0, next_green_lead = 1 << 30, later_green_lead = -(1 << 30);
  for (int ring = 0; ring < 2; ++ring) {
    for (int k = 0; k < 12; ++k) {
      const double t = k * kPi / 6;
      const Vec3 at = to_f32(race.rings[size_t(ring)].c) + Vec3{float(-8 * std::cos(t)), float(-8 * std::sin(t)), 0};
      const Rgba c = pixel(at);
      const int lead = int(c.g) - int(c.b);
      if (ring == 0) next_luma = std::min(next_luma, luma(c)), next_green_lead = std::min(next_green_lead, lead);
      else later_luma = std::max(later_luma, luma(c)), later_green_lead = std::max(later_green_lead, lead);
    }
  }
  EXPECT_GT(later_luma, 60) << "the later ring shows";
  EXPECT_GT(next_luma, later_luma + 40);
  EXPECT_GT(next_green_lead, 0);
  EXPECT_LT(later_green_lead, 0);
  // Ring centres are empty; the rock is there.
  EXPECT_LT(luma(pixel(Vec3{-14, 0, -80})), 30);
  EXPECT_GT(luma(pixel(Vec3{0, -16, -76})), luma(pixel(Vec3{0, -26, -80})));
}

}  // namespace race_gpu_test
}  // namespace
