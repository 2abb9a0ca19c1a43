// The dive view of the shipped demo mine on lavapipe with validation on: a
// dive begun from a "mine" offer loads demo-mine.kvl and the view draws its
// lit rooms, the glazed ceiling of the second room and the loose blocks; a
// second dive into the same level uploads nothing; releasing the cache leaves
// no validation message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "session/session_dive.h"
#include "gpu_test_support.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/kvl_mesh.h"
#include "test_support.h"
#include "view/scene_gpu.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace dive_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 640, kH = 360;
const Vec3i kShipAt{3'000'000'000, 20'000, -7'000'000};
constexpr const char* kMineOffer =
    R"({"facility_id":"fa-demo","name":"Demo Mine","kind":"mine","seed":4,"roster":3})";

int sum(Rgba c) { return c.r + c.g + c.b; }

class Dive_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    scene_.cube_mesh = generate_cube_vertices(device_);
    scene_.small_sphere_mesh = generate_sphere_vertices(device_, 12, 8);
    scene_.cylinder_mesh = generate_cylinder_vertices(device_);
  }
  void TearDown() override {
    if (device_) gpu_wait_for_idle(device_);
    dive_free(dive_);
    kvl_cache_destroy(device_);
    scene_gpu_destroy(scene_, device_);
    Renderer_Gpu_Test::TearDown();
  }

  void begin() {
    ship_ = Ship_State{};
    ship_.position = kShipAt;
    Dive_Env env;
    env.loadout_dive_hull = 120;
    env.loadout_shield = 30;
    env.now = 10.0;
    Flight_Events events;
    ASSERT_TRUE(dive_begin(dive_, kMineOffer, env, ship_, events));
    ASSERT_TRUE(dive_.has_level);
    ASSERT_EQ(dive_.level_name, "demo-mine.kvl");  // seed 4: entry 0 of the list
  }

  // One dive frame from the level point `eye` turned by `look`.
  std::vector<uint8_t> draw(Vec3 eye, Quat look) {
    Camera cam;
    cam.position = dive_.origin + mm_from_m(to_f64(eye));
    cam.orientation = look;
    cam.fov_deg = 70.0f;
    cam.near = 0.05f;
    Scene_Lighting lighting;
    const auto draw_level = [&](Render_Frame& f) {
      dive_view_draw(dive_, renderer_, f, f.lighting, cam.position, scene_, 12.0);
      view_proj_ = f.view_proj;
      eye_ = eye;
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting, Vec4{0, 0, 0, 1}, nullptr,
                                             draw_level);
  }

  Rgba at(const std::vector<uint8_t>& px, Vec3 level_point) const {
    const Vec3 rel = level_point - eye_;
    const Vec4 c = view_proj_ * Vec4{rel.x, rel.y, rel.z, 1.0f};
    const int x = int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW));
    const int y = int(std::lround((0.5f - c.y / c.w * 0.5f) * kH));
    EXPECT_TRUE(c.w > 0 && x >= 0 && y >= 0 && x < int(kW) && y < int(kH)) << x << ", " << y;
    return testing_support::pixel_at(px, kW, uint32_t(std::clamp(x, 0, int(kW) - 1)),
                                     uint32_t(std::clamp(y, 0, int(kH) - 1)));
  }

  // Share of the image brighter than `floor` (sum of channels).
  static double lit_share(const std::vector<uint8_t>& px, int floor) {
    size_t lit = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) lit += px[i] + px[i + 1] + px[i + 2] > floor;
    return double(lit) / double(kW * kH);
  }

  Scene_Gpu scene_;
  Dive dive_;
  Ship_State ship_;
  Mat4 view_proj_;
  Vec3 eye_;
};

TEST_F(Dive_Gpu_Test, DemoMineShowsLitRoomsTheGlazedCeilingAndTheBlocks) {
  begin();
  if (HasFatalFailure()) return;

  // From the entry point along the ship's nose (the start turns it to face
  // into the intake): lit walls fill the view.
  const std::vector<uint8_t> entry = draw(dive_.spawn, ship_.orientation);
  ASSERT_TRUE(testing_support::write_bmp(entry, kW, kH, testing_support::build_dir() + "/dive_demo_mine.bmp"));
  const double share = lit_share(entry, 60);
  std::printf("entry view: lit share %.3f\n", share);
  EXPECT_GT(share, 0.6);

  // The gallery's ceiling is glazed: looking straight up from its centre the
  // glass (blue-green) fills the middle of the view.
  const Quat up = quat_axis_angle(Vec3{1, 0, 0}, 0.5f * kPiF);
  const std::vector<uint8_t> ceiling = draw(Vec3{0, 0, 105}, up);
  ASSERT_TRUE(testing_support::write_bmp(ceiling, kW, kH, testing_support::build_dir() + "/dive_demo_ceiling.bmp"));
  const Kvl_Mesh_Set& set = kvl_render_get(device_, "demo-mine.kvl", dive_.level);
  bool has_window = false;
  for (const Kvl_Mesh& p : set.parts) has_window = has_window || p.window;
  EXPECT_TRUE(has_window);
  const Rgba glass = at(ceiling, Vec3{5, 30, 110});
  EXPECT_GT(glass.b, glass.r + 10) << glass;
  EXPECT_GT(sum(glass), 60) << glass;

  // The loose block of kind 0 low in the intake's far corner, seen from the
  // middle of the room: its bluish tint where it is.
  const Vec3 block{-24.75f, -15.0f, -24.0f};
  const Vec3 eye{0, 0, 20};
  const Vec3 d = block - eye;
  const float yaw = std::atan2(-d.x, -d.z);
  const float pitch = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
  const Quat look = quat_axis_angle(Vec3{0, 1, 0}, yaw) * quat_axis_angle(Vec3{1, 0, 0}, pitch);
  const std::vector<uint8_t> corner = draw(eye, look);
  ASSERT_TRUE(testing_support::write_bmp(corner, kW, kH, testing_support::build_dir() + "/dive_demo_block.bmp"));
  const Rgba b = at(corner, block);
  EXPECT_GT(b.b, b.g + 8) << b;  // the walls around it are warm: red above blue
  EXPECT_GT(b.b, b.r + 8) << b;
  EXPECT_GT(sum(b), 50) << b;
}

TEST_F(Dive_Gpu_Test, SecondDiveUploadsNothingAndTheCacheReleasesClean) {
  const int64_t errors_before = gpu_validation_error_count();
  begin();
  if (HasFatalFailure()) return;
  draw(dive_.spawn, ship_.orientation);
  ASSERT_EQ(kvl_cache_size(), 1u);
  const Kvl_Mesh_Set& first = kvl_render_get(device_, "demo-mine.kvl", dive_.level);
  const std::vector<Kvl_Mesh> parts = first.parts;
  ASSERT_FALSE(parts.empty());

  begin();  // a new offer for the same mine replaces the run
  if (HasFatalFailure()) return;
  draw(dive_.spawn, ship_.orientation);
  EXPECT_EQ(kvl_cache_size(), 1u);
  const Kvl_Mesh_Set& again = kvl_render_get(nullptr, "demo-mine.kvl", dive_.level);
  ASSERT_EQ(again.parts.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(again.parts[i].mesh.vertex_buffer, parts[i].mesh.vertex_buffer);
    EXPECT_EQ(again.parts[i].mesh.index_buffer, parts[i].mesh.index_buffer);
  }
  gpu_wait_for_idle(device_);
  kvl_cache_destroy(device_);
  EXPECT_EQ(kvl_cache_size(), 0u);
  gpu_wait_for_idle(device_);
  EXPECT_EQ(gpu_validation_error_count(), errors_before);
}

}  // namespace

}  // namespace dive_gpu_test
}  // namespace
