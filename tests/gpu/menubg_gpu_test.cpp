// The own ship seen from outside (the mule at full thrust, the boxes of
// other hulls), a model with its embedded texture, and the menu background
// (star streaks and nebula discs), each rendered on lavapipe with validation
// on, read back and measured. The frames are also kept as BMP shots in the
// build folder for looking at.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "flight/flight_pads.h"
#include "view/ship_draw.h"
#include "flight/flight_ship.h"
#include "gltf_writer.h"
#include "gpu_test_support.h"
#include "render/model.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "ui/shell_nebula.h"
#include "ui/shell_stars.h"
#include "render/overlay_text.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace menubg_gpu_test {

using testing_support::Rgba;

namespace {

void save_bmp(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const std::string& name) {
  EXPECT_TRUE(testing_support::write_bmp(px, w, h, testing_support::build_dir() + "/" + name)) << name;
}

int brightness(Rgba c) { return c.r + c.g + c.b; }

}  // namespace

class Menubg_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  template <class Draw>
  std::vector<uint8_t> frame(uint32_t w, uint32_t h, const Camera& cam, const Scene_Lighting& lighting, Draw&& draw) {
    Overlay_Batch batch;
    const auto draw_scene = [&](Render_Frame& f) {
      draw(f, batch);
      view_proj_ = f.view_proj;
    };
    std::vector<uint8_t> px = testing_support::render_offscreen(device_, renderer_, w, h, cam, lighting,
                                                                Vec4{0, 0, 0, 1}, &batch, draw_scene);
    text_free(batch);
    return px;
  }

  std::pair<int, int> project(Vec3 p, uint32_t w, uint32_t h) const {
    const Vec4 c = view_proj_ * Vec4{p.x, p.y, p.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * w)), int(std::lround((0.5f - c.y / c.w * 0.5f) * h))};
  }

  // The ship's primitive meshes, released with the fixture.
  Ship_Meshes ship_meshes() {
    cube_ = generate_cube_vertices(device_);
    sphere_ = generate_sphere_vertices(device_, 48, 32);
    cyl_ = generate_cylinder_vertices(device_);
    return Ship_Meshes{&cube_, &sphere_, &cyl_};
  }
  void TearDown() override {
    for (Mesh* m : {&cube_, &sphere_, &cyl_}) mesh_release(device_, *m);
    Renderer_Gpu_Test::TearDown();
  }

  Mat4 view_proj_;
  Mesh cube_, sphere_, cyl_;
};

namespace {

// The mean brightness of the (2k+1)^2 pixels around (x, y).
double patch(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int x, int y, int k = 2) {
  double sum = 0;
  int n = 0;
  for (int yy = y - k; yy <= y + k; ++yy)
    for (int xx = x - k; xx <= x + k; ++xx)
      if (xx >= 0 && yy >= 0 && xx < int(w) && yy < int(h)) {
        sum += brightness(testing_support::pixel_at(px, w, uint32_t(xx), uint32_t(yy)));
        ++n;
      }
  return n ? sum / n : 0;
}

// A white sun of strength 1.5 travelling along `towards`, over `ambient`.
Scene_Lighting sunlight(float ambient, Vec3 towards) {
  Scene_Lighting light;
  light.ambient[0] = light.ambient[1] = light.ambient[2] = ambient;
  const Vec3 sun = normalize(towards);
  light.sun_dir[0] = sun.x, light.sun_dir[1] = sun.y, light.sun_dir[2] = sun.z;
  light.sun_color[0] = light.sun_color[1] = light.sun_color[2] = 1.0f;
  light.sun_intensity = 1.5f;
  return light;
}

}  // namespace

TEST_F(Menubg_Gpu_Test, MuleAtFullThrottleGlowsAndThrowsSparks) {
  constexpr uint32_t kW = 960, kH = 540;
  const Ship_Meshes meshes = ship_meshes();
  ASSERT_TRUE(mesh_valid(*meshes.cube) && mesh_valid(*meshes.sphere) && mesh_valid(*meshes.cylinder));

  Camera cam;
  cam.position = {0, 11000, 15000};  // behind and above the ship
  cam.orientation = quat_from_yaw_pitch(0.0f, -std::atan2(11.0f, 15.0f));
  cam.fov_deg = 55.0f;
  cam.near = 0.1f;
  const Scene_Lighting light = sunlight(0.08f, Vec3{0.4f, -1.0f, -0.3f});
  Ship_State ship;

  Ship_Def def = ship_def_mule();
  for (Thruster& t : def.thrusters) t.throttle = t.name == "grip y-" ? 1.0f : 0.0f;
  Pad_Effects full;
  pad_effects_reset(full);
  for (int k = 0; k < 60; ++k) pad_effects_step(full, def, 1.0f / 60.0f);
  int live = 0;
  for (const Pad_Particle& p : full.particles) live += p.life > 0;
  ASSERT_GE(live, 5);
  Pad_Effects dark = full;  // the same pads, unlit and without sparks
  for (float& l : dark.levels) l = 0;
  for (Pad_Particle& p : dark.particles) p.life = 0;
  Pad_Effects no_sparks = full;
  for (Pad_Particle& p : no_sparks.particles) p.life = 0;

  auto shot = [&](const Pad_Effects& fx) {
    return frame(kW, kH, cam, light, [&](Render_Frame& f, Overlay_Batch&) {
      mule_draw(renderer_, f, cam, ship, fx, meshes);
    });
  };
  const std::vector<uint8_t> lit = shot(full);
  save_bmp(lit, kW, kH, "mule_external.bmp");
  const std::vector<uint8_t> unlit = shot(dark);
  const std::vector<uint8_t> bare = shot(no_sparks);

  // Each pad's glow (seen from above, orange: the pads push down) is bright.
  const Vec3 t = to_f32(m_between(cam.position, ship.position));
  for (int i = 0; i < kPadCount; ++i) {
    SCOPED_TRACE(i);
    const auto [x, y] = project(t + kPadCentres[i] + Vec3{0, 0.17f, 0}, kW, kH);
    const double b_lit = patch(lit, kW, kH, x, y), b_unlit = patch(unlit, kW, kH, x, y);
    EXPECT_GT(b_lit, 600.0);
    EXPECT_GT(b_lit, b_unlit + 150.0);
    const Rgba c = testing_support::pixel_at(lit, kW, uint32_t(x), uint32_t(y));
    EXPECT_GT(c.r, c.b);
  }
  // The sparks add small bright streaks around the pads.
  int spark_pixels = 0;
  for (uint32_t i = 0; i < kW * kH; ++i) {
    const Rgba a{lit[i * 4], lit[i * 4 + 1], lit[i * 4 + 2], 255}, b{bare[i * 4], bare[i * 4 + 1], bare[i * 4 + 2], 255};
    spark_pixels += brightness(a) > brightness(b) + 90 && a.r > 180;
  }
  EXPECT_GE(spark_pixels, 3 * live / 2) << live << " live sparks";

  ship_def_destroy(def);
}

TEST_F(Menubg_Gpu_Test, MenuBackgroundShowsStreaksAndNebulaDiscs) {
  constexpr uint32_t kW = 1280, kH = 720;
  auto near_field = std::make_unique<Shell_Stars>(Shell_Stars{});
  auto far_field = std::make_unique<Shell_Stars>(Shell_Stars{});
  menu_stars_init(*near_field, *far_field);
  Nebula_Puffs puffs{};
  nebula_puffs_init(puffs);
  for (int k = 0; k < 30; ++k) {
    shell_stars_update(*near_field, 1.0f / 60.0f);
    shell_stars_update(*far_field, 1.0f / 60.0f);
    nebula_puffs_update(puffs, 1.0f / 60.0f);
  }

  Camera cam;
  cam.orientation = kMenuCameraOrientation;
  cam.fov_deg = 70.0f;
  cam.near = 0.1f;
  const Scene_Lighting light;
  auto shot = [&](bool stars, bool nebula) {
    return frame(kW, kH, cam, light, [&](Render_Frame& f, Overlay_Batch& batch) {
      if (stars) menu_stars_draw(*near_field, *far_field, renderer_, f, cam);
      if (nebula) nebula_puffs_draw(puffs, batch);
    });
  };
  const std::vector<uint8_t> both = shot(true, true);
  save_bmp(both, kW, kH, "menu_background.bmp");
  const std::vector<uint8_t> stars_only = shot(true, false);
  const std::vector<uint8_t> nebula_only = shot(false, true);

  // Streaks: many small bright marks on a dark sky.
  int star_pixels = 0;
  for (uint32_t i = 0; i < kW * kH; ++i)
    star_pixels += stars_only[i * 4] + stars_only[i * 4 + 1] + stars_only[i * 4 + 2] > 150;
  EXPECT_GT(star_pixels, 300);

  // Every disc drawn strongly enough tints its centre towards its colour.
  int discs = 0;
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    const uint8_t alpha = nebula_puff_alpha(puffs.depth[i]);
    const float s = 371000.0f / puffs.depth[i];
    const int x = int(puffs.direction[i][0] * s + 640.0f), y = int(puffs.direction[i][1] * s + 360.0f);
    if (alpha < 20 || x < 3 || y < 3 || x >= int(kW) - 3 || y >= int(kH) - 3) continue;
    SCOPED_TRACE(i);
    ++discs;
    EXPECT_GT(patch(nebula_only, kW, kH, x, y), 12.0);
    const Rgba c = testing_support::pixel_at(nebula_only, kW, uint32_t(x), uint32_t(y));
    EXPECT_GT(int(c.r) + c.b, 2 * int(c.g));  // reds, purples and blues, never green
  }
  EXPECT_GE(discs, 1);
  // The discs are blended over the frame: adding them only brightens it.
  int64_t sum_both = 0, sum_stars = 0;
  for (uint32_t i = 0; i < kW * kH * 4; ++i) sum_both += both[i], sum_stars += stars_only[i];
  EXPECT_GT(sum_both, sum_stars);
}

// A hull other than the mule is drawn from outside as its boxes: the hull
// block, the canopy and the two nacelles, each where the ship's axes put it;
// the cockpit view of the same frame draws none of it.
TEST_F(Menubg_Gpu_Test, SparrowFromOutsideShowsItsBoxes) {
  constexpr uint32_t kW = 960, kH = 540;
  const Ship_Meshes meshes = ship_meshes();
  ASSERT_TRUE(mesh_valid(*meshes.cube) && mesh_valid(*meshes.sphere) && mesh_valid(*meshes.cylinder));

  // The chase camera's pose: behind and above, the ship turned a little.
  Ship_State ship;
  ship.position = {5000000, -2000000, 700000};
  ship.orientation = quat_from_yaw_pitch(0.3f, 0.0f);
  Camera cam;
  const Vec3 chase = rotate(ship.orientation, Vec3{0, 4.5f, 17.0f});
  cam.position = ship.position + Vec3i{int64_t(chase.x * 1000), int64_t(chase.y * 1000), int64_t(chase.z * 1000)};
  cam.orientation = ship.orientation * quat_from_yaw_pitch(0.0f, -std::atan2(4.5f, 17.0f));
  cam.fov_deg = 55.0f;
  cam.near = 0.1f;
  const Scene_Lighting light = sunlight(0.12f, Vec3{0.3f, -1.0f, -0.5f});
  Ship_Def def = ship_def_default();
  Pad_Effects fx;
  pad_effects_reset(fx);

  auto shot = [&](bool outside) {
    return frame(kW, kH, cam, light, [&](Render_Frame& f, Overlay_Batch&) {
      Own_Ship_View view;
      view.external_view = outside;
      own_ship_draw(renderer_, f, cam, view, ship, def, false, 1.0f / 60.0f, fx, &meshes);
    });
  };
  const std::vector<uint8_t> out = shot(true);
  save_bmp(out, kW, kH, "sparrow_external.bmp");
  const std::vector<uint8_t> in = shot(false);

  // Points on the surfaces the chase camera sees (ship axes, m).
  struct Part {
    const char* name;
    Vec3 at;
  } parts[] = {
      {"hull top", {0, 0.8f, 1.5f}},
      {"canopy", {0, 1.08f, -2.6f}},
      {"left nacelle", {-1.1f, 0, 4.1f}},
      {"right nacelle", {1.1f, 0, 4.1f}},
  };
  const Vec3 rel = to_f32(m_between(cam.position, ship.position));
  double canopy_blue = 0, canopy_red = 0;
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    const auto [x, y] = project(rel + rotate(ship.orientation, p.at), kW, kH);
    ASSERT_TRUE(x > 2 && y > 2 && x < int(kW) - 2 && y < int(kH) - 2);
    const double lit = patch(out, kW, kH, x, y, 1), empty = patch(in, kW, kH, x, y, 1);
    std::printf("sparrow %s at (%d, %d): %.0f outside, %.0f in the cockpit view\n", p.name, x, y, lit, empty);
    EXPECT_GT(lit, 30.0);
    EXPECT_LT(empty, 5.0);
    if (std::string(p.name) == "canopy") {
      const Rgba c = testing_support::pixel_at(out, kW, uint32_t(x), uint32_t(y));
      canopy_blue = c.b;
      canopy_red = c.r;
    }
  }
  // The canopy's glass is bluer than the grey hull.
  EXPECT_GT(canopy_blue, canopy_red);
  // Beside the ship the sky stays empty.
  const auto [sx, sy] = project(rel + rotate(ship.orientation, Vec3{8, 0, 0}), kW, kH);
  EXPECT_LT(patch(out, kW, kH, sx, sy), 5.0);
  int ship_pixels = 0;
  for (uint32_t i = 0; i < kW * kH; ++i) ship_pixels += out[i * 4] + out[i * 4 + 1] + out[i * 4 + 2] > 30;
  std::printf("sparrow: %d pixels drawn\n", ship_pixels);
  EXPECT_GT(ship_pixels, 5000);

  ship_def_destroy(def);
}

// A model's embedded PNG colours its surface: a square textured with four
// coloured quarters shows each colour in its own quarter, where the same
// square without the image is an even grey.
TEST_F(Menubg_Gpu_Test, TexturedModelShowsItsImage) {
  constexpr uint32_t kW = 640, kH = 480;
  testing_support::Temp_Dir dir;
  // Rows top to bottom: red, green / blue, yellow.
  const uint8_t px[16] = {230, 30, 30, 255, 30, 230, 30, 255, 30, 30, 230, 255, 230, 230, 30, 255};
  auto square = [](int64_t material) {
    glb_writer::Primitive p;
    p.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    p.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
    p.indices = {0, 1, 2, 0, 2, 3};
    p.material = material;
    return p;
  };
  for (const bool textured : {true, false}) {
    glb_writer::Builder b;
    glb_writer::Material m;
    m.metallic = 0;
    if (textured) m.png = glb_writer::png_encode(px, 2, 2, 4);
    b.add_mesh({square(b.add_material(m))});
    dir.write(std::string("assets/models/") + (textured ? "quarters" : "plain") + ".glb", b.finish());
  }
  assets_root = dir.path() + "/";
  const Model& quarters = model_get(device_, "quarters");
  const Model& plain = model_get(device_, "plain");
  assets_root.clear();
  ASSERT_TRUE(quarters.ok && plain.ok);
  ASSERT_NE(quarters.meshes.front().texture, nullptr);

  Camera cam;
  cam.position = {0, 0, 3000};  // 3 m in front of the square, looking at it
  cam.fov_deg = 60.0f;
  cam.near = 0.1f;
  const Scene_Lighting light = sunlight(0.5f, Vec3{0, 0, -1});
  // Model matrices are relative to the camera.
  Trs at;
  at.translation = to_f32(m_between(cam.position, Vec3i{0, 0, 0}));
  auto shot = [&](const Model& model) {
    return frame(kW, kH, cam, light, [&](Render_Frame& f, Overlay_Batch&) {
      model_draw(renderer_, f, model.meshes, mat4_from_trs(at), Vec4{1, 1, 1, 1});
    });
  };
  const std::vector<uint8_t> img = shot(quarters);
  save_bmp(img, kW, kH, "model_textured.bmp");
  const std::vector<uint8_t> grey = shot(plain);

  struct Quarter {
    const char* name;
    Vec3 at;
    int channel;   // the dominant one: 0 red, 1 green, 2 blue; 3 red and green
  } quarters_at[] = {
      {"red", {-0.5f, 0.5f, 0}, 0},
      {"green", {0.5f, 0.5f, 0}, 1},
      {"blue", {-0.5f, -0.5f, 0}, 2},
      {"yellow", {0.5f, -0.5f, 0}, 3},
  };
  const Vec3 rel = to_f32(m_between(cam.position, Vec3i{0, 0, 0}));
  for (const Quarter& q : quarters_at) {
    SCOPED_TRACE(q.name);
    const auto [x, y] = project(rel + q.at, kW, kH);
    const Rgba c = testing_support::pixel_at(img, kW, uint32_t(x), uint32_t(y));
    const Rgba w = testing_support::pixel_at(grey, kW, uint32_t(x), uint32_t(y));
    std::printf("quarter %s at (%d, %d): textured (%d, %d, %d), plain (%d, %d, %d)\n", q.name, x, y, c.r, c.g, c.b,
                w.r, w.g, w.b);
    const int ch[3] = {c.r, c.g, c.b};
    if (q.channel < 3) {
      for (int k = 0; k < 3; ++k)
        if (k != q.channel) {
          EXPECT_GT(ch[q.channel], ch[k] + 80);
        }
    } else {
      EXPECT_GT(int(c.r), int(c.b) + 80);
      EXPECT_GT(int(c.g), int(c.b) + 80);
    }
    // Untextured, the same point is grey and lit.
    EXPECT_GT(int(w.r), 60);
    EXPECT_LE(std::abs(int(w.r) - int(w.g)) + std::abs(int(w.g) - int(w.b)), 6);
  }
  model_cache_destroy(device_);
}

}  // namespace menubg_gpu_test
}  // namespace
