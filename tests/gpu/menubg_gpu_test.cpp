// The mule seen from outside at full thrust, and the menu background (star
// streaks and nebula discs), each rendered on lavapipe with validation on,
// read back and measured. Both frames are also kept as BMP shots in the
// build folder for looking at.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flight/flight_pads.h"
#include "gpu_test_support.h"
#include "render/gpu_mesh.h"
#include "render/gpu_renderer.h"
#include "render/shell_nebula.h"
#include "render/shell_stars.h"
#include "render/ui_text.h"
#include "test_support.h"

using testing_support::Rgba;

namespace {

void save_bmp(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const std::string& path) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, int(w), int(h), 32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(s, nullptr);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, px.data() + size_t(y) * w * 4, size_t(w) * 4);
  EXPECT_EQ(SDL_SaveBMP(s, path.c_str()), 0);
  SDL_FreeSurface(s);
}

int brightness(Rgba c) { return c.r + c.g + c.b; }

class Menubg_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  template <class Draw>
  std::vector<uint8_t> frame(uint32_t w, uint32_t h, const Camera& cam, const Scene_Lighting& lighting, Draw&& draw) {
    Gpu_Texture* target = testing_support::make_target(device_, w, h);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    EXPECT_NE(cmd, nullptr);
    Overlay_Batch batch;
    Render_Frame f;
    EXPECT_TRUE(renderer_begin_frame(r_, f, cmd, target, w, h, cam, lighting, Vec4{0, 0, 0, 1}, &batch));
    draw(f, batch);
    view_proj_ = f.view_proj;
    renderer_draw_world(r_, f);
    renderer_draw_overlay(r_, f);
    gpu_end_render_pass(f.pass);
    EXPECT_TRUE(gpu_submit_command_buffer(cmd));
    std::vector<uint8_t> px = testing_support::read_texture(device_, target, w, h);
    gpu_release_texture(device_, target);
    text_free(batch);
    EXPECT_EQ(px.size(), size_t(w) * h * 4);
    return px;
  }

  std::pair<int, int> project(Vec3 p, uint32_t w, uint32_t h) const {
    const Vec4 c = view_proj_ * Vec4{p.x, p.y, p.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * w)), int(std::lround((0.5f - c.y / c.w * 0.5f) * h))};
  }

  Renderer& r_ = renderer_;
  Mat4 view_proj_;
};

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

}  // namespace

TEST_F(Menubg_Gpu_Test, MuleAtFullThrottleGlowsAndThrowsSparks) {
  constexpr uint32_t kW = 960, kH = 540;
  Mesh cube = generate_cube_vertices(device_);
  Mesh sphere = generate_sphere_vertices(device_, 48, 32);
  Mesh cyl = generate_cylinder_vertices(device_);
  ASSERT_TRUE(mesh_valid(cube) && mesh_valid(sphere) && mesh_valid(cyl));
  const Ship_Meshes meshes{&cube, &sphere, &cyl};

  Camera cam;
  cam.position = {0, 11000, 15000};  // behind and above the ship
  cam.orientation = quat_from_yaw_pitch(0.0f, -std::atan2(11.0f, 15.0f));
  cam.fov_deg = 55.0f;
  cam.near = 0.1f;
  Scene_Lighting light;
  light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.08f;
  const Vec3 sun = normalize(Vec3{0.4f, -1.0f, -0.3f});
  light.sun_dir[0] = sun.x, light.sun_dir[1] = sun.y, light.sun_dir[2] = sun.z;
  light.sun_color[0] = light.sun_color[1] = light.sun_color[2] = 1.0f;
  light.sun_intensity = 1.5f;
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
      mule_draw(r_, f, cam, ship, fx, meshes, nullptr);
    });
  };
  const std::vector<uint8_t> lit = shot(full);
  save_bmp(lit, kW, kH, testing_support::build_dir() + "/mule_external.bmp");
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
  for (Mesh* m : {&cube, &sphere, &cyl}) mesh_release(device_, *m);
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
      if (stars) menu_stars_draw(*near_field, *far_field, r_, f, cam);
      if (nebula) nebula_puffs_draw(puffs, batch);
    });
  };
  const std::vector<uint8_t> both = shot(true, true);
  save_bmp(both, kW, kH, testing_support::build_dir() + "/menu_background.bmp");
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
