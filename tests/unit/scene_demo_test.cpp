#include <gtest/gtest.h>

#include <cstring>

#include "flight/flight_ship.h"
#include "render/renderer.h"
#include "view/ship_boxes.h"
#include "view/scene_demo.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_demo_test {

namespace {

Camera cam_at(Vec3i p) {
  Camera c;
  c.position = p;
  c.orientation = Quat{-0.059048146f, 0.17379484f, -0.010440221f, 0.98295456f};
  c.fov_deg = 65;
  c.near = 0.05f;
  return c;
}

float col_len(const Mat4& m, int c) {
  return std::sqrt(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] + m.m[c * 4 + 2] * m.m[c * 4 + 2]);
}

}  // namespace

TEST(DemoScene, ObjectsLightsAndLighting) {
  Demo_Scene demo;
  demo_scene_create(demo, nullptr, Vec3i{});
  ASSERT_EQ(demo.objects.size(), 11u);
  // The slabs ring the column 18 m out, 60 degrees apart, 8 m down.
  EXPECT_EQ(demo.objects[2].position, (Vec3i{18000, -8000, 0}));
  const Demo_Object& s3 = demo.objects[5];  // k = 3: half a turn
  EXPECT_EQ(s3.position.x, -18000);
  EXPECT_EQ(s3.position.y, -8000);
  EXPECT_LE(std::llabs(s3.position.z), 1);
  EXPECT_EQ(demo.objects[10].position, (Vec3i{8000, 24000, -24000}));
  EXPECT_FLOAT_EQ(demo.lighting.sun_intensity, 2.2f);
  EXPECT_FALSE(demo.lighting.shadows);
  EXPECT_FLOAT_EQ(demo.lighting.sun_dir[1], -0.7427814f);

  Renderer r;
  Render_Frame f{};
  demo_scene_draw(demo, r, f, cam_at(Vec3i{25000, 12000, 60000}));
  EXPECT_EQ(r.draws.size(), 11u);
  ASSERT_EQ(demo.lighting.light_count, 3);  // objects 9 to 11
  EXPECT_FLOAT_EQ(demo.lighting.lights[0].position[0], 5.0f);
  EXPECT_FLOAT_EQ(demo.lighting.lights[0].range, 30.0f);
  EXPECT_FLOAT_EQ(demo.lighting.lights[0].intensity, 0.7f);
  EXPECT_TRUE(f.grid_enabled);
  EXPECT_FLOAT_EQ(f.grid_offset.y, -24.0f);
  EXPECT_FLOAT_EQ(f.grid_value, 180.0f);
  EXPECT_FLOAT_EQ(f.sky.sun_angular_radius, 0.0045f);

  // More than sixteen glowing objects light only the first sixteen.
  for (int i = 0; i < 20; ++i) demo.objects.push_back(demo.objects[8]);
  demo_scene_draw(demo, r, f, cam_at(Vec3i{}));
  EXPECT_EQ(demo.lighting.light_count, 16);
  demo_scene_destroy(demo, nullptr);
  EXPECT_TRUE(demo.objects.empty());
}

TEST(DemoScene, SameViewAtAnyOriginGivesTheSameDraws) {
  // Everything is camera-relative: the draw lists at the origin and at
  // 1 AU + 7 mm are identical bit for bit.
  Demo_Scene a, b;
  const Vec3i far{149597870700007, 0, 0};
  demo_scene_create(a, nullptr, Vec3i{});
  demo_scene_create(b, nullptr, far);
  Renderer ra, rb;
  Render_Frame fa{}, fb{};
  demo_scene_draw(a, ra, fa, cam_at(Vec3i{25000, 12000, 60000}));
  demo_scene_draw(b, rb, fb, cam_at(far + Vec3i{25000, 12000, 60000}));
  ASSERT_EQ(ra.draws.size(), rb.draws.size());
  for (size_t i = 0; i < ra.draws.size(); ++i)
    EXPECT_EQ(std::memcmp(ra.draws[i].model.m, rb.draws[i].model.m, sizeof(Mat4)), 0) << i;
  EXPECT_EQ(std::memcmp(a.lighting.lights, b.lighting.lights, sizeof a.lighting.lights), 0);
  EXPECT_EQ(fa.grid_offset, fb.grid_offset);
  demo_scene_destroy(a, nullptr);
  demo_scene_destroy(b, nullptr);
}

TEST(ShipBoxes, HullPartsAndThrusterGlows) {
  Ship_Def def;
  def.thrusters.resize(4);
  // throttle, condition, boosted
  const float throttle[4] = {0.02f, 0.03f, 1.0f, 1.0f};
  const float condition[4] = {1, 1, 0, 1};
  const bool boosted[4] = {false, false, false, true};
  for (int i = 0; i < 4; ++i) {
    def.thrusters[i].position = {0, 0, 3};
    def.thrusters[i].direction = {0, 0, 1};
    def.thrusters[i].throttle = throttle[i];
    def.thrusters[i].condition = condition[i];
    def.thrusters[i].boosted = boosted[i];
  }
  Ship_State ship{};
  ship.position = Vec3i{1000, 0, 0};
  ship.orientation = Quat{0, 0, 0, 1};
  Camera c;
  c.orientation = Quat{0, 0, 0, 1};
  Renderer r;
  Render_Frame f{};
  draw_ship_boxes(r, f, c, def, ship, Mesh{}, Mesh{}, Mesh{});
  // Hull, canopy, two nacelles; glows only for 0.03 and the boosted one.
  ASSERT_EQ(r.draws.size(), 6u);
  EXPECT_FLOAT_EQ(r.draws[0].model.m[14], 0.4f);
  EXPECT_FLOAT_EQ(r.draws[0].model.m[12], 1.0f);
  // Nacelles lie along the ship: the cylinder's y axis turned onto z.
  EXPECT_NEAR(r.draws[2].model.m[6], 1.1f, 1e-6f);
  const Mesh_Draw& small = r.draws[4];
  EXPECT_FLOAT_EQ(col_len(small.model, 0), 0.53f * 0.3f);
  EXPECT_FLOAT_EQ(small.emissive_strength, 0.09f);
  const Mesh_Draw& boost = r.draws[5];
  EXPECT_FLOAT_EQ(col_len(boost.model, 0), 1.35f);
  EXPECT_FLOAT_EQ(boost.model.m[14], 3.0f - 0.9f);  // 0.9 m behind along its direction
  EXPECT_FLOAT_EQ(boost.tint.y, 0.7f);
  EXPECT_FLOAT_EQ(boost.emissive_strength, 3.0f);
  EXPECT_FALSE(boost.shadow_caster);  // glows above one third cast no shadow
  EXPECT_TRUE(small.shadow_caster || f.shadow_range == 0);
}

}  // namespace scene_demo_test
}  // namespace
