// A small hand-built KVL level drawn offscreen as a dive draws it (level
// lighting, cached interior meshes, loose volumes) on lavapipe with
// validation on: lit walls, the window part, the room beyond a doorway and an
// obstacle at their projected pixels; a second fetch uploads nothing; the
// cache is released without a validation message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "view/kvl_mesh.h"
#include "test_support.h"

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 640, kH = 360;
const Vec3i kAnchor{250'000'000, -40'000, 7'000'000};

Kvl_Volume room(uint32_t id, Vec3 position, Vec3 size, uint8_t r, uint8_t g, uint8_t b) {
  Kvl_Volume v;
  v.id = id;
  v.kind = 0;
  v.flags = 1;
  v.position = position;
  v.size = size;
  v.colour[0] = r, v.colour[1] = g, v.colour[2] = b, v.colour[3] = 255;
  return v;
}

// Room A (20 x 12 x 20 m, sand) with a window in its back wall, joined by
// open links through its right wall to room B (16 x 10 x 16 m, green); a red
// obstacle box and a grey cylinder stand in A; a warm light in each room.
Kvl test_level() {
  Kvl level;
  Kvl_Volume a = room(1, {0, 0, 0}, {20, 12, 20}, 200, 150, 90);
  a.covers[int(Kvl_Face::BACK)] = Kvl_Cover::WINDOW;
  a.links.push_back(Kvl_Face_Link{Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true});
  Kvl_Volume b = room(2, {18, 0, 0}, {16, 10, 16}, 60, 200, 80);
  b.links.push_back(Kvl_Face_Link{Kvl_Face::LEFT, 1, Kvl_Face::RIGHT, true});
  Kvl_Volume obstacle = room(3, {-6, -4, -4}, {2, 2, 2}, 230, 20, 20);
  obstacle.flags = 0;
  Kvl_Volume pillar = room(4, {-7, 0, 6}, {2, 2, 8}, 120, 120, 120);
  pillar.kind = 2;
  level.volumes = {a, b, obstacle, pillar};
  Kvl_Entity lamp_a;
  lamp_a.kind = 11;
  lamp_a.position = {0, 5, 0};
  Kvl_Entity lamp_b;
  lamp_b.kind = 12;
  lamp_b.position = {20, 4, 0};
  lamp_b.intensity = 1.5f;
  level.entities = {lamp_a, lamp_b};
  level.loaded = true;
  return level;
}

struct Px {
  int x = 0, y = 0;
};

class Kvl_Mesh_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    shapes_.cube = generate_cube_vertices(device_);
    shapes_.small_sphere = generate_sphere_vertices(device_, 12, 8);
    shapes_.cylinder = generate_cylinder_vertices(device_);
  }
  void TearDown() override {
    mesh_release(device_, shapes_.cube);
    mesh_release(device_, shapes_.small_sphere);
    mesh_release(device_, shapes_.cylinder);
    kvl_cache_destroy(device_);
    Renderer_Gpu_Test::TearDown();
  }

  // One dive frame of `level` from `eye` (level metres) turned by `look`.
  std::vector<uint8_t> draw(const Kvl& level, Vec3 eye, Quat look) {
    Camera cam;
    cam.position = kAnchor + mm_from_m(to_f64(eye));
    cam.orientation = look;
    cam.fov_deg = 70.0f;
    cam.near = 0.05f;
    offset_ = kvl_level_offset(kAnchor, cam.position);
    Scene_Lighting lighting;
    kvl_level_lighting(lighting, level, offset_, 0.0f);
    const auto draw_level = [&](Render_Frame& f) {
      const Kvl_Mesh_Set& set = kvl_render_get(device_, "test-rooms.kvl", level);
      kvl_draw_parts(renderer_, f, set, offset_);
      kvl_draw_shapes(renderer_, f, level, shapes_, offset_);
      view_proj_ = f.view_proj;
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting, Vec4{0, 0, 0, 1}, nullptr,
                                             draw_level);
  }

  Px project(Vec3 level_point) const {
    const Vec3 rel = level_point + offset_;
    const Vec4 c = view_proj_ * Vec4{rel.x, rel.y, rel.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
  }

  Rgba at(const std::vector<uint8_t>& px, Vec3 level_point) const {
    const Px p = project(level_point);
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < int(kW) && p.y < int(kH)) << p.x << ", " << p.y;
    return testing_support::pixel_at(px, kW, uint32_t(std::clamp(p.x, 0, int(kW) - 1)),
                                     uint32_t(std::clamp(p.y, 0, int(kH) - 1)));
  }

  Kvl_Shape_Meshes shapes_;
  Mat4 view_proj_;
  Vec3 offset_;
};

int sum(Rgba c) { return c.r + c.g + c.b; }

TEST_F(Kvl_Mesh_Gpu_Test, LitRoomsWindowDoorwayAndShapes) {
  const Kvl level = test_level();

  // Looking back (-z) from the front of room A: the window fills the middle,
  // sand walls either side, the red obstacle low on the left.
  const std::vector<uint8_t> back = draw(level, {0, 0, 8}, Quat{});
  ASSERT_TRUE(testing_support::write_bmp(back, kW, kH, testing_support::build_dir() + "/kvl_mesh_window.bmp"));
  const Kvl_Mesh_Set& set = kvl_render_get(device_, "test-rooms.kvl", level);
  ASSERT_EQ(set.parts.size(), 3u);  // A walls, A window, B walls
  EXPECT_TRUE(set.parts[1].window);

  const Rgba glass = at(back, {2, 2, -10});
  EXPECT_GT(glass.b, glass.r + 15) << glass;  // blue-green glass
  EXPECT_GT(sum(glass), 90) << glass;
  const Rgba floor = at(back, {3, -6, -4});
  EXPECT_GT(floor.r, floor.b + 20) << floor;  // sand walls, lit
  EXPECT_GT(sum(floor), 120) << floor;
  const Rgba box = at(back, {-6, -4, -3});
  EXPECT_GT(box.r, 2 * box.g + 20) << box;
  EXPECT_GT(box.r, 2 * box.b + 20) << box;

  // Looking right (+x) from the left of room A: the wall around the doorway
  // is sand, and through it room B's green far wall.
  const Quat right = quat_axis_angle(Vec3{0, 1, 0}, -0.5f * kPiF);
  const std::vector<uint8_t> door = draw(level, {-6, 0, 0}, right);
  ASSERT_TRUE(testing_support::write_bmp(door, kW, kH, testing_support::build_dir() + "/kvl_mesh_doorway.bmp"));
  const Rgba far_wall = at(door, {26, 0, 0});
  EXPECT_GT(far_wall.g, far_wall.r + 30) << far_wall;
  EXPECT_GT(far_wall.g, far_wall.b + 30) << far_wall;
  const Rgba beside = at(door, {10, 0, 9});
  EXPECT_GT(beside.r, beside.b + 20) << beside;
  EXPECT_GT(sum(beside), 120) << beside;

  // The level's own lights count: with only the camera light the far room is darker.
  Kvl dark = level;
  dark.entities.clear();
  const std::vector<uint8_t> unlit = draw(dark, {-6, 0, 0}, right);
  EXPECT_GT(sum(far_wall), sum(at(unlit, {26, 0, 0})) + 20);
}

TEST_F(Kvl_Mesh_Gpu_Test, SecondFetchUploadsNothingAndDestroyIsClean) {
  const Kvl level = test_level();
  const int64_t errors_before = gpu_validation_error_count();
  Kvl_Mesh_Set& first = kvl_render_get(device_, "rooms-a.kvl", level);
  ASSERT_EQ(first.parts.size(), 3u);
  for (const Kvl_Mesh& p : first.parts) EXPECT_TRUE(mesh_valid(p.mesh));
  const std::vector<Kvl_Mesh> before = first.parts;
  // A later dive into the same level: no device is even needed, the set and
  // its buffers are the ones built first.
  Kvl_Mesh_Set& again = kvl_render_get(nullptr, "rooms-a.kvl", level);
  EXPECT_EQ(&again, &first);
  ASSERT_EQ(again.parts.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(again.parts[i].mesh.vertex_buffer, before[i].mesh.vertex_buffer);
    EXPECT_EQ(again.parts[i].mesh.index_buffer, before[i].mesh.index_buffer);
  }
  EXPECT_EQ(kvl_cache_size(), 1u);
  const std::vector<uint8_t> px = draw(level, {0, 0, 8}, Quat{});  // "test-rooms.kvl": a second set
  EXPECT_EQ(kvl_cache_size(), 2u);
  kvl_cache_destroy(device_);
  EXPECT_EQ(kvl_cache_size(), 0u);
  gpu_wait_for_idle(device_);
  EXPECT_EQ(gpu_validation_error_count(), errors_before);
}

}  // namespace
