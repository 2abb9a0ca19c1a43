// A ghost run's interior drawn offscreen as the ride shows it, on lavapipe
// with validation on: inside a box the host may enter the walls are lit
// blue-grey; inside one it may not they are dark red; the core glows red.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flight/flight_ship.h"
#include "session/session_ghost.h"
#include "gpu_test_support.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "test_support.h"
#include "view/ghost_draw.h"
#include "world/scene_system.h"
#include "view/scene_gpu.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace ghost_view_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 480, kH = 270;
const Vec3i kTarget{-80'000'000, 3'000'000, 410'000'000};

class Ghost_View_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    scene_.cube_mesh = generate_cube_vertices(device_);
    scene_.small_sphere_mesh = generate_sphere_vertices(device_, 12, 8);
    // Box 0 (clearance 1) and a room beside it (clearance 5), far apart so
    // that neither box's slabs stand in the other's view.
    run_.phase = Ghost_Phase::Riding;
    run_.target = kTarget;
    run_.level.boxes = {Dive_Box{{-20, -10, -20}, {20, 10, 20}}, Dive_Box{{200, -10, -20}, {240, 10, 20}}};
    ghost_assign_clearance(run_);
    run_.host_level = 1;
    ghost_refresh_allowed(run_);
    run_.core_point = Vec3{220, 0, -8};
    run_.core_hits = 12;
  }
  void TearDown() override {
    mesh_release(device_, scene_.cube_mesh);
    mesh_release(device_, scene_.small_sphere_mesh);
    scene_.cube_mesh = Mesh{};
    scene_.small_sphere_mesh = Mesh{};
    ghost_free(run_);
    Renderer_Gpu_Test::TearDown();
  }

  // One frame from `eye` (interior metres) looking along -z.
  std::vector<uint8_t> draw(Vec3 eye) {
    Camera cam;
    cam.position = kTarget + mm_from_m(to_f64(eye));
    cam.fov_deg = 70.0f;
    cam.near = 0.05f;
    Scene_Lighting lighting;
    const auto draw_ghost = [&](Render_Frame& f) {
      ghost_view_draw(run_, renderer_, f, f.lighting, cam.position, scene_);
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting, Vec4{0, 0, 0, 1}, nullptr,
                                             draw_ghost);
  }

  Rgba at(const std::vector<uint8_t>& px, uint32_t x, uint32_t y) const {
    return testing_support::pixel_at(px, kW, x, y);
  }

  Scene_Gpu scene_;
  Ghost_Run run_;
};

int sum(Rgba c) { return c.r + c.g + c.b; }

TEST_F(Ghost_View_Gpu_Test, AllowedWallsBlueGreyDisallowedDarkRedAndTheCoreGlows) {
  // Inside box 0, looking at its far wall: cold grey-blue, lit.
  const std::vector<uint8_t> open = draw(Vec3{0, 0, 15});
  ASSERT_TRUE(testing_support::write_bmp(open, kW, kH, testing_support::build_dir() + "/ghost_view_open.bmp"));
  const Rgba wall = at(open, kW / 2 + 60, kH / 2 + 30);
  EXPECT_GT(wall.b, wall.r + 1) << wall;
  EXPECT_GE(wall.g, wall.r) << wall;
  EXPECT_GT(sum(wall), 10) << wall;

  // Inside the room of clearance 5: its walls are dark red to a level-1 host,
  // and the core sphere in front of the camera glows red.
  const std::vector<uint8_t> shut = draw(Vec3{220, 0, 15});
  ASSERT_TRUE(testing_support::write_bmp(shut, kW, kH, testing_support::build_dir() + "/ghost_view_shut.bmp"));
  const Rgba red_wall = at(shut, kW / 2 + 150, kH / 2 + 100);
  EXPECT_GE(red_wall.r, 2 * red_wall.g) << red_wall;
  EXPECT_GE(red_wall.r, 2 * red_wall.b) << red_wall;
  EXPECT_GT(red_wall.r, 5) << red_wall;
  const Rgba core = at(shut, kW / 2 + 12, kH / 2 + 12);  // between the two bars
  EXPECT_GT(core.r, 100) << core;
  EXPECT_GT(core.r, 2 * core.g) << core;

  // The same room once the host reaches its clearance: no longer red.
  run_.host_level = 5;
  ghost_refresh_allowed(run_);
  const std::vector<uint8_t> opened = draw(Vec3{220, 0, 15});
  const Rgba now_open = at(opened, kW / 2 + 150, kH / 2 + 100);
  EXPECT_GT(now_open.b, now_open.r) << now_open;
  EXPECT_LT(now_open.r, red_wall.r) << now_open;
  EXPECT_GT(now_open.b, red_wall.b) << now_open;
}

}  // namespace

}  // namespace ghost_view_gpu_test
}  // namespace
