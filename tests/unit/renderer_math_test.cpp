// Camera and shadow matrices, the shadow-caster rule, the mesh fragment
// block and the sky block: the arithmetic of the renderer, without a GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/renderer.h"
#include "view/terrain_draw.h"
#include "world/scene_sky.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace renderer_math_test {

namespace {

Vec4 apply(const Mat4& m, Vec3 p) { return m * Vec4{p.x, p.y, p.z, 1.0f}; }

Mat4 scaled_at(Vec3 scale, Vec3 at) { return mat4_translation(at) * mat4_scale(scale); }

}  // namespace

TEST(CameraProjection, ReversedInfiniteDepth) {
  const float fov = 65.0f, near = 0.05f;
  Mat4 p = camera_projection(fov, near, 640, 360);
  Vec4 at_near = apply(p, {0, 0, -near});
  EXPECT_FLOAT_EQ(at_near.z / at_near.w, 1.0f);
  Vec4 far = apply(p, {0, 0, -1e12f});
  EXPECT_GT(far.z / far.w, 0.0f);
  EXPECT_LT(far.z / far.w, 1e-12f);
  // Nearer points get larger depth.
  EXPECT_GT(apply(p, {0, 0, -10}).z / apply(p, {0, 0, -10}).w, apply(p, {0, 0, -20}).z / apply(p, {0, 0, -20}).w);
  // The top edge of the field of view lands on clip y = 1.
  const float t = std::tan(fov * 0.017453292f / 2.0f);
  Vec4 top = apply(p, {0, t * 10.0f, -10.0f});
  EXPECT_NEAR(top.y / top.w, 1.0f, 1e-5f);
  Vec4 right = apply(p, {t * 10.0f * 640.0f / 360.0f, 0, -10.0f});
  EXPECT_NEAR(right.x / right.w, 1.0f, 1e-5f);
}

TEST(CameraProjection, ZeroHeightUsesWidthOverOne) {
  Mat4 p0 = camera_projection(60.0f, 0.1f, 800, 0);
  Mat4 p1 = camera_projection(60.0f, 0.1f, 800, 1);
  EXPECT_EQ(std::memcmp(p0.m, p1.m, sizeof p0.m), 0);
  EXPECT_TRUE(std::isfinite(p0.at(0, 0)));
  EXPECT_NEAR(p0.at(0, 0) * 800.0f, p0.at(1, 1), 1e-3f);
}

TEST(CameraView, RotationOnlyInverse) {
  const Quat q = normalize(quat_axis_angle(Vec3{0.3f, 1.0f, -0.2f}, 1.1f));
  Mat4 v = camera_view(q);
  // The camera's forward axis becomes -z, its up +y; no translation.
  Vec3 fwd = rotate(q, Vec3{0, 0, -1}), up = rotate(q, Vec3{0, 1, 0});
  Vec4 vf = v * Vec4{fwd.x, fwd.y, fwd.z, 0};
  Vec4 vu = v * Vec4{up.x, up.y, up.z, 0};
  EXPECT_NEAR(vf.z, -1.0f, 1e-5f);
  EXPECT_NEAR(vu.y, 1.0f, 1e-5f);
  EXPECT_EQ(v.at(0, 3), 0.0f);
  EXPECT_EQ(v.at(1, 3), 0.0f);
  EXPECT_EQ(v.at(2, 3), 0.0f);
}

TEST(ShadowMatrix, DegenerateSunGivesIdentity) {
  Scene_Lighting l;
  l.sun_dir[0] = l.sun_dir[1] = l.sun_dir[2] = 0;
  Mat4 m = shadow_matrix(l, Vec3i{123, 456, 789}, 1000.0f);
  Mat4 id = mat4_identity();
  EXPECT_EQ(std::memcmp(m.m, id.m, sizeof m.m), 0);
  l.sun_dir[1] = std::nanf("");
  m = shadow_matrix(l, Vec3i{}, 1000.0f);
  EXPECT_EQ(std::memcmp(m.m, id.m, sizeof m.m), 0);
}

TEST(ShadowMatrix, BoxAroundCameraAlongTheSun) {
  struct Case {
    Vec3 sun;
    float range;
  } cases[] = {
      {{0, -1, 0}, 1000.0f},                 // straight down: the x axis serves as up
      {{0, 1, 0}, 250.0f},                   // straight up
      {{0.99875236f, -0.04993762f, 0}, 1000.0f},  // grazing
      {{3, -4, 2}, 100.0f},                  // not unit: normalised first
  };
  for (const Case& c : cases) {
    Scene_Lighting l;
    l.sun_dir[0] = c.sun.x, l.sun_dir[1] = c.sun.y, l.sun_dir[2] = c.sun.z;
    Mat4 m = shadow_matrix(l, Vec3i{}, c.range);
    for (float v : m.m) ASSERT_TRUE(std::isfinite(v));
    const Vec3 d = normalize(c.sun);
    // With the camera at the lighting origin the box is centred on it and
    // spans depth 0 (2E sunward) to 1 (2E beyond).
    Vec4 centre = apply(m, {0, 0, 0});
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.z, 0.5f, 1e-5f);
    EXPECT_NEAR(apply(m, d * (-2.0f * c.range)).z, 0.0f, 1e-4f);
    EXPECT_NEAR(apply(m, d * (2.0f * c.range)).z, 1.0f, 1e-4f);
    // Half the box width E across the light maps to clip 1.
    Vec3 across = normalize(cross(d, std::fabs(d.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    EXPECT_NEAR(apply(m, across * c.range).x, 1.0f, 1e-4f);
  }
}

TEST(ShadowMatrix, TexelGridFixedInOriginFrame) {
  Scene_Lighting l;
  l.sun_dir[0] = 0.3f, l.sun_dir[1] = -0.8f, l.sun_dir[2] = 0.52f;
  l.origin[0] = 149597870700007LL;  // far from zero: snapping works in the origin's frame
  l.origin[1] = -5000;
  l.origin[2] = 42;
  const float E = 1000.0f;
  const double texel = 2.0 * E / 2048.0;
  const Vec3i origin{l.origin[0], l.origin[1], l.origin[2]};
  const Vec3i world_point = origin + Vec3i{20000, -3000, 7000};
  // Light-space x, y of a fixed world point, in texels, seen from a camera.
  auto texel_of = [&](Vec3i cam) {
    Mat4 m = shadow_matrix(l, cam, E);
    Vec3 rel = to_f32(m_between(cam, world_point));
    Vec4 c = apply(m, rel);
    return std::pair<double, double>{c.x * E / texel, c.y * E / texel};
  };
  // Offset of a value from the nearest whole number.
  auto off_grid = [](double v) { return std::fabs(v - std::round(v)); };
  const auto base = texel_of(origin);
  // Any camera move, under a texel or far, leaves the point on the same
  // sub-texel position: the grid is fixed on the ground, never shimmering.
  for (Vec3i move : {Vec3i{100, 0, 0}, Vec3i{0, 250, 0}, Vec3i{-300, 120, 90}, Vec3i{488, 0, 0},
                     Vec3i{123456, -65432, 98765}}) {
    const auto t = texel_of(origin + move);
    EXPECT_LT(off_grid(t.first - base.first), 3e-3) << move.x << " " << move.y << " " << move.z;
    EXPECT_LT(off_grid(t.second - base.second), 3e-3) << move.x << " " << move.y << " " << move.z;
  }
  // Under a texel in the snapped frame the box does not move at all.
  const auto small = texel_of(origin + Vec3i{0, 0, 100});
  EXPECT_NEAR(small.first, base.first, 1e-3);
  EXPECT_NEAR(small.second, base.second, 1e-3);
}

TEST(ShadowRange, DefaultWhenNotPositive) {
  Scene_Lighting l;
  for (auto [set, want] : {std::pair{0.0f, 1000.0f}, {-5.0f, 1000.0f}, {100.0f, 100.0f}, {1000.0f, 1000.0f}}) {
    l.shadow_range = set;
    EXPECT_EQ(shadow_range_of(l), want);
  }
}

TEST(ShadowCaster, Rule) {
  const float E = 1000.0f;
  const Vec4 zero{};
  struct Case {
    const char* name;
    Mat4 model;
    float emissive;
    bool wire;
    Vec4 surface;
    bool casts;
  } cases[] = {
      {"plain", scaled_at({1, 1, 1}, {0, 0, -10}), 0, false, zero, true},
      {"emissive 0.99", mat4_identity(), 0.99f, false, zero, true},
      {"emissive 1.0", mat4_identity(), 1.0f, false, zero, false},
      {"wire", mat4_identity(), 0, true, zero, false},
      {"surface value", mat4_identity(), 0, false, Vec4{0, 0, 0, 1}, false},
      {"at 1500 m", scaled_at({1, 1, 1}, {1500, 0, 0}), 0, false, zero, true},
      {"at 1501 m", scaled_at({1, 1, 1}, {0, 0, -1501}), 0, false, zero, false},
      {"2000 m long", scaled_at({1, 2000, 1}, {0, 0, 0}), 0, false, zero, true},
      {"2001 m long", scaled_at({1, 1, 2001}, {0, 0, 0}), 0, false, zero, false},
      {"NaN position", scaled_at({1, 1, 1}, {std::nanf(""), 0, 0}), 0, false, zero, false},
  };
  for (const Case& c : cases) EXPECT_EQ(mesh_draw_casts_shadow(c.model, c.emissive, c.wire, c.surface, E), c.casts) << c.name;
}

TEST(MeshDraw, QueuesByValueWithSunAtCallTime) {
  Renderer r;
  Render_Frame frame;
  frame.shadow_range = 1000.0f;
  frame.lighting.sun_dir[0] = 1, frame.lighting.sun_dir[1] = 0, frame.lighting.sun_dir[2] = 0;
  Mesh mesh;
  mesh.index_count = 36;
  const Vec4 tint{0.5f, 0.6f, 0.7f, 1.0f};
  draw_mesh_lit(r, frame, mesh, mat4_identity(), tint, 0.2f, 0.5f, 0, nullptr, Vec3{}, false, 0, Vec4{}, 0);
  frame.lighting.sun_dir[0] = 0, frame.lighting.sun_dir[1] = -1;
  mesh.index_count = 0;  // the owner's record changes after queuing: the draw keeps its copy
  draw_mesh_lit(r, frame, mesh, mat4_identity(), tint, 0.2f, 0.5f, 2.0f, nullptr, Vec3{}, false, 0, Vec4{}, 0);
  ASSERT_EQ(r.draws.size(), 2u);
  EXPECT_EQ(r.draws[0].mesh.index_count, 36u);
  EXPECT_EQ(r.draws[0].sun_dir, (Vec3{1, 0, 0}));
  EXPECT_EQ(r.draws[1].sun_dir, (Vec3{0, -1, 0}));
  EXPECT_TRUE(r.draws[0].shadow_caster);
  EXPECT_FALSE(r.draws[1].shadow_caster);
  EXPECT_EQ(r.draws[0].metallic, 0.2f);  // stored as given; clamped only when packed
}

class Fragment_Block : public ::testing::Test {
 protected:
  void TearDown() override { sensor_view = kSensorViewLit; }
  Mesh_Fragment_Block pack(const Mesh_Draw& d, bool wire_pipeline = false) {
    Mesh_Fragment_Block b;
    std::memset(&b, 0xAB, sizeof b);  // every byte must be written
    mesh_fragment_block_pack(frame, d, wire_pipeline, b);
    return b;
  }
  Render_Frame frame;
};

TEST_F(Fragment_Block, MaterialClamps) {
  struct Case {
    float metallic, roughness;
    float want_metallic, want_roughness;
  } cases[] = {
      {0.5f, 0.5f, 0.5f, 0.5f},
      {1.5f, 0.0f, 1.0f, 0.03f},
      {-1.0f, 2.0f, 0.0f, 1.0f},
      {std::nanf(""), std::nanf(""), 0.0f, 0.03f},
      {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0f, 0.03f},
  };
  for (const Case& c : cases) {
    Mesh_Draw d;
    d.metallic = c.metallic;
    d.roughness = c.roughness;
    Mesh_Fragment_Block b = pack(d);
    EXPECT_EQ(b.metallic, c.want_metallic) << c.metallic;
    EXPECT_EQ(b.roughness, c.want_roughness) << c.roughness;
  }
}

TEST_F(Fragment_Block, FieldsFromDrawAndLighting) {
  Scene_Lighting& l = frame.lighting;
  l.ambient[0] = 0.1f, l.ambient[1] = 0.2f, l.ambient[2] = 0.3f;
  l.sun_dir[0] = 9, l.sun_dir[1] = 9, l.sun_dir[2] = 9;  // the draw's own copy wins
  l.sun_color[0] = 1, l.sun_color[1] = 0.9f, l.sun_color[2] = 0.8f;
  l.sun_intensity = 2.4f;
  l.light_count = 3;
  l.lights[2].range = 30.0f;
  l.eclipser_count = 1;
  l.eclipsers[0] = Eclipser{{0, 40, -34}, 20};
  l.sun_angular_radius = 0.005f;
  l.shadows = true;
  frame.shadow_view_proj = mat4_translation({7, 8, 9});
  Mesh_Draw d;
  d.sun_dir = Vec3{0, -1, 0};
  d.tint = Vec4{0.8f, 0.7f, 0.6f, 0.5f};
  d.emissive_strength = 2.5f;
  d.emissive = Vec3{0, 0, 0.5f};
  d.model = mat4_translation({1, 2, 3});
  d.surface = Vec4{0, 1, 0, 120};
  d.surface_scale = 9.5f;
  Mesh_Fragment_Block b = pack(d);
  EXPECT_EQ(b.camera_pos[0], 0.0f);
  EXPECT_EQ(b.camera_pos[3], 1.0f);
  EXPECT_EQ(b.ambient[2], 0.3f);
  EXPECT_EQ(b.ambient[3], 0.0f);
  EXPECT_EQ(b.sun_dir[1], -1.0f);
  EXPECT_EQ(b.sun_dir[3], 0.0f);
  EXPECT_EQ(b.sun_colour_intensity[3], 2.4f);
  EXPECT_EQ(b.tint[2], 0.6f);
  EXPECT_EQ(b.light_count, 3.0f);
  EXPECT_EQ(b.lights[2].range, 30.0f);
  EXPECT_EQ(b.emissive_strength, 2.5f);
  EXPECT_EQ(b.emissive_flag, 1.0f);
  EXPECT_EQ(b.shadow_flag, 1.0f);
  EXPECT_EQ(b.shadow_view_proj[13], 8.0f);
  EXPECT_EQ(b.eclipser_count, 1.0f);
  EXPECT_EQ(b.eclipsers[0].radius, 20.0f);
  EXPECT_EQ(b.sun_angular_radius, 0.005f);
  EXPECT_EQ(b.pad0[0], 0.0f);
  EXPECT_EQ(b.contour_step, 200.0f);
  EXPECT_EQ(b.pad1, 0.0f);
  EXPECT_EQ(b.surface[3], 120.0f);
  EXPECT_EQ(b.translation[0], 1.0f);
  EXPECT_EQ(b.translation[2], 3.0f);
  EXPECT_EQ(b.surface_scale, 9.5f);
  // No air and no terrain body: those parts are zero.
  for (float v : b.atmo_center_radius) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(b.atmo_density, 0.0f);
  EXPECT_EQ(b.terrain_center_radius[3], 0.0f);
  EXPECT_EQ(b.relief, 0.0f);
  EXPECT_EQ(b.terrain_flag, 0.0f);

  // Emissive colour zero: flag 0; counts are clamped into the arrays.
  d.emissive = Vec3{};
  l.light_count = 40;
  l.eclipser_count = -2;
  b = pack(d);
  EXPECT_EQ(b.emissive_flag, 0.0f);
  EXPECT_EQ(b.light_count, 16.0f);
  EXPECT_EQ(b.eclipser_count, 0.0f);
}

TEST_F(Fragment_Block, TerrainReliefAndAir) {
  Scene_Lighting& l = frame.lighting;
  l.terrain_present = true;
  l.terrain_center[0] = 5;
  struct Case {
    const char* material;
    float radius;
    float relief, ice;
  } cases[] = {
      {"ice", 1000000.0f, 1600.0f, 1.0f},
      {"ice", 100000.0f, 700.0f, 1.0f},
      {"ice", 1e7f, 9000.0f, 1.0f},
      {"rock", 100000.0f, 900.0f, 0.0f},
      {"rock", 1000000.0f, 2200.0f, 0.0f},
      {"rock", 1e8f, 14000.0f, 0.0f},
      {"gas", 1000000.0f, 0.0f, 0.0f},
      {"", 1000000.0f, 0.0f, 0.0f},
  };
  Mesh_Draw d;
  d.wire = true;
  for (const Case& c : cases) {
    l.terrain_radius = c.radius;
    lighting_set_terrain(l, c.material, -120, 0.5);
    Mesh_Fragment_Block b = pack(d);
    EXPECT_FLOAT_EQ(b.relief, c.relief) << c.material << " " << c.radius;
    EXPECT_EQ(b.ice_flag, c.ice) << c.material;
    EXPECT_EQ(b.terrain_center_radius[0], 5.0f);
    EXPECT_EQ(b.terrain_center_radius[3], c.radius);
    EXPECT_EQ(b.sea_level, -120.0f);
    EXPECT_EQ(b.air, 0.5f);
    EXPECT_EQ(b.terrain_flag, 1.0f);
  }
  d.wire = false;
  EXPECT_EQ(pack(d).terrain_flag, 0.0f);
  // The atmosphere part follows atmo_present.
  l.atmo_center[1] = -7e6f;
  l.atmo_radius = 6e6f;
  l.atmo_color[2] = 1.0f;
  l.atmo_density = 0.8f;
  EXPECT_EQ(pack(d).atmo_density, 0.0f);
  l.atmo_present = true;
  Mesh_Fragment_Block b = pack(d);
  EXPECT_EQ(b.atmo_center_radius[1], -7e6f);
  EXPECT_EQ(b.atmo_center_radius[3], 6e6f);
  EXPECT_EQ(b.atmo_color[2], 1.0f);
  EXPECT_EQ(b.atmo_density, 0.8f);
}

TEST_F(Fragment_Block, SensorModeAndShadowFlag) {
  frame.lighting.shadows = true;
  Mesh_Draw d;
  struct Case {
    Sensor_View view;
    bool wire_pipeline;
    float mode, shadow;
  } cases[] = {
      {kSensorViewLit, false, 0.0f, 1.0f},
      {kSensorViewScan, false, 1.0f, 0.0f},
      {kSensorViewWire, false, 1.0f, 0.0f},
      {kSensorViewWire, true, 2.0f, 0.0f},
  };
  for (const Case& c : cases) {
    sensor_view = c.view;
    Mesh_Fragment_Block b = pack(d, c.wire_pipeline);
    EXPECT_EQ(b.sensor_mode, c.mode) << c.view;
    EXPECT_EQ(b.shadow_flag, c.shadow) << c.view;
  }
  sensor_view = kSensorViewLit;
  frame.lighting.shadows = false;
  EXPECT_EQ(pack(d).shadow_flag, 0.0f);
  EXPECT_STREQ(sensor_view_name(0), "LIT");
  EXPECT_STREQ(sensor_view_name(1), "SENSOR SCAN");
  EXPECT_STREQ(sensor_view_name(2), "SENSOR WIRE");
}

TEST(SkyBlock, FilledFromCameraAndPoints) {
  Render_Frame frame;
  frame.width = 640;
  frame.height = 360;
  Camera cam;
  cam.orientation = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);  // looking along -x
  cam.fov_deg = 65.0f;
  std::vector<Sky_Point> points(300);
  for (size_t i = 0; i < points.size(); ++i) points[i] = Sky_Point{{0, 1, 0}, float(i), {1, 0.5f, 0.25f}};
  renderer_set_sky(frame, cam, Vec3{0, 0, 1}, 0.0045f, nullptr, points.data(),
                   int64_t(points.size()));
  const Sky_Uniforms& s = frame.sky;
  EXPECT_TRUE(frame.sky_enabled);
  EXPECT_EQ(frame.sky_texture, nullptr);
  EXPECT_EQ(s.has_texture, 0.0f);
  EXPECT_NEAR(s.forward[0], -1.0f, 1e-6f);
  EXPECT_NEAR(s.right[2], -1.0f, 1e-6f);
  EXPECT_NEAR(s.up[1], 1.0f, 1e-6f);
  const float t = std::tan(65.0f * 0.5f * 0.017453292f);
  EXPECT_NEAR(s.tan_half_fov, t, 1e-6f);
  EXPECT_NEAR(s.aspect_tan, t * 640.0f / 360.0f, 1e-5f);
  EXPECT_EQ(s.sun_toward[2], 1.0f);
  EXPECT_EQ(s.sun_angular_radius, 0.0045f);
  EXPECT_EQ(s.point_count, 256u);
  EXPECT_EQ(s.points[255].brightness, 255.0f);
  EXPECT_EQ(s.points[255].colour[2], 0.25f);
  EXPECT_EQ(s.points[255].pad, 0.0f);
  EXPECT_EQ(s.atmo_radius, 0.0f);
  EXPECT_EQ(s.atmo_density, 0.0f);

  // Fewer points: the rest of the area is zero; inside air the fields are set.
  frame.lighting.atmo_present = true;
  frame.lighting.atmo_radius = 6e6f;
  frame.lighting.atmo_density = 1.0f;
  frame.lighting.atmo_color[0] = 0.45f;
  frame.height = 0;
  renderer_set_sky(frame, cam, Vec3{0, 0, 1}, 0.0045f, nullptr, points.data(), 3);
  EXPECT_EQ(s.point_count, 3u);
  EXPECT_EQ(s.points[3].brightness, 0.0f);
  EXPECT_EQ(s.points[255].colour[0], 0.0f);
  EXPECT_EQ(s.atmo_radius, 6e6f);
  EXPECT_EQ(s.atmo_density, 1.0f);
  EXPECT_EQ(s.atmo_color[0], 0.45f);
  EXPECT_NEAR(s.aspect_tan, t * 640.0f, 1e-2f);
}

TEST(LineList, CapacityOf16384Lines) {
  Renderer r;
  const Vec4 c{1, 0, 0, 1};
  for (int i = 0; i < 16383; ++i) draw_line3d(r, Vec3{}, Vec3{1, 0, 0}, c);
  draw_line3d(r, Vec3{}, Vec3{0, 0, 16384}, c);  // the 16,384th is stored
  ASSERT_EQ(r.lines.size(), 32768u);
  EXPECT_EQ(r.lines.back().pos[2], 16384.0f);
  draw_line3d(r, Vec3{}, Vec3{0, 0, 16385}, c);  // the 16,385th is dropped
  EXPECT_EQ(r.lines.size(), 32768u);
  EXPECT_EQ(r.lines.back().pos[2], 16384.0f);
  EXPECT_EQ(r.lines[0].colour[0], 1.0f);
  EXPECT_EQ(r.lines[0].colour[3], 1.0f);
}

TEST(OverlayMatrix, CanvasCornersToClip) {
  Mat4 m = overlay_screen_matrix();
  Vec4 tl = m * Vec4{0, 0, 0, 1}, br = m * Vec4{1280, 720, 0, 1};
  EXPECT_FLOAT_EQ(tl.x, -1.0f);
  EXPECT_FLOAT_EQ(tl.y, 1.0f);
  EXPECT_FLOAT_EQ(br.x, 1.0f);
  EXPECT_FLOAT_EQ(br.y, -1.0f);
}

// The share of the view a box may cover bounds its projection: the whole
// view from inside, nothing behind the camera or beside the view, a small
// box far ahead a small share, and a box reaching past the camera's side
// what of it lies in front.
TEST(ViewScreenShare, BoundsTheProjection) {
  Camera cam;
  cam.fov_deg = 90.0f;
  cam.near = 0.05f;
  const Mat4 vp = camera_view_proj(cam, 1000, 1000);  // looking along -z, tan 45 degrees = 1
  const auto box = [](Vec3 lo, Vec3 hi) { return Box3{{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}}; };
  struct Row {
    const char* what;
    Box3 box;
    float lo, hi;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {"round the camera", box({-5, -5, -5}, {5, 5, 5}), 1, 1},
      {"behind it", box({-5, -5, 1}, {5, 5, 9}), 0, 0},
      {"beside the view", box({30, -1, -11}, {32, -1, -9}), 0, 0},
      {"a 2 m square 10 m ahead", box({-1, -1, -10}, {1, 1, -10}), 0.01f - 1e-5f, 0.01f + 1e-5f},
      {"the view's right half, 10 m ahead", box({0, -10, -10}, {10, 10, -10}), 0.5f - 1e-5f, 0.5f + 1e-5f},
      {"reaching from behind to the upper right", box({0, 0, -10}, {10, 10, 10}), 0.25f - 1e-5f, 0.25f + 1e-5f},
      {"an infinite corner", box({-1, -1, -10}, {1, 1, -inf}), 1, 1},
  };
  for (const Row& row : rows) {
    const float s = view_screen_share(vp, row.box);
    EXPECT_GE(s, row.lo) << row.what;
    EXPECT_LE(s, row.hi) << row.what;
  }
}

}  // namespace renderer_math_test
}  // namespace
