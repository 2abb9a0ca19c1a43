// The cockpit console over the demo scene, drawn offscreen on lavapipe with
// validation on and read back: beams, panel slabs, panel text and the radar
// globe show where they project, with the console models and without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "core/app_globals.h"
#include "flight/flight_ship.h"
#include "gpu_test_support.h"
#include "platform/fs.h"
#include "render/model.h"
#include "test_support.h"
#include "view/cockpit.h"
#include "view/scene_demo.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace cockpit_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 960, kH = 540;
constexpr int64_t kAuMm = 149597870700000;

struct Shot {
  std::vector<uint8_t> px;
  Mat4 view_proj;
  size_t draws = 0;
};

Rgba at(const Shot& s, int x, int y) {
  x = std::clamp(x, 0, int(kW) - 1);
  y = std::clamp(y, 0, int(kH) - 1);
  return testing_support::pixel_at(s.px, kW, uint32_t(x), uint32_t(y));
}

// Pixel of a camera-relative point (clip space is y up, rows run down).
std::pair<int, int> project(const Mat4& view_proj, Vec3 p) {
  const Vec4 c = view_proj * Vec4{p.x, p.y, p.z, 1.0f};
  return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
}

int diff(Rgba a, Rgba b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

}  // namespace

class Cockpit_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_headless_ = headless_mode;
    headless_mode = true;  // no sky bake threads
    const Vec3i star{0, 0, 0};
    const auto manifest = fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json");
    ASSERT_TRUE(manifest.has_value());
    ASSERT_TRUE(scene_view_from_bytes(scene_, scene_gpu_, device_, *manifest, star, false));
    demo_scene_create(demo_, device_, Vec3i{kAuMm, 0, 0});
    ship_.position = demo_.origin + Vec3i{0, 10000, 60000};
    view_.ship = &ship_;
    view_.scene = &scene_;
    view_.scene_loaded = true;
    view_.hull = 30, view_.hull_max = 100;
    view_.shield = 80, view_.shield_max = 100;
    view_.throttle = 0.6f;
    view_.speed_fraction = 0.6f;
  }
  void TearDown() override {
    if (device_) gpu_wait_for_idle(device_);
    model_cache_destroy(device_);
    demo_scene_destroy(demo_, device_);
    scene_view_destroy(scene_, scene_gpu_, device_);
    text_free(batch_);
    headless_mode = saved_headless_;
    Renderer_Gpu_Test::TearDown();
  }

  Shot shoot(bool cockpit) {
    Camera cam;
    cam.position = ship_.position;
    cam.orientation = ship_.orientation;
    cam.fov_deg = 65.0f;
    cam.near = 0.05f;
    batch_.text.clear(), batch_.ui.clear(), batch_.world_text.clear(), batch_.world_text_items.clear();
    Shot s;
    const auto draw_console = [&](Render_Frame& f) {
      demo_scene_draw(demo_, renderer_, f, cam);
      if (cockpit) cockpit_draw(renderer_, f, batch_, demo_.cube_mesh, view_);
      s.view_proj = f.view_proj;
      s.draws = renderer_.draws.size();
    };
    s.px = testing_support::render_offscreen(device_, renderer_, kW, kH, cam, demo_.lighting,
                                             Vec4{0.01f, 0.01f, 0.02f, 1}, &batch_, draw_console);
    return s;
  }

  // Checks every part of the console against the bare scene.
  void expect_console(const Shot& bare, const Shot& shot) {
    auto pixel = [&](Vec3 cockpit) { return project(shot.view_proj, cockpit_point(ship_, cockpit)); };
    // Beams: the two side posts, at several points along each. Under the
    // demo sun only their inner side faces are lit (the faces toward the
    // camera stay near black on the black sky), so look across the post.
    const Vec3 beams[][2] = {{{-0.72f, 0.45f, -2.6f}, {-0.3f, 1.45f, -3.15f}},
                             {{0.72f, 0.45f, -2.6f}, {0.3f, 1.45f, -3.15f}}};
    for (const auto& b : beams) {
      for (float t : {0.3f, 0.5f, 0.7f}) {
        auto [x, y] = pixel(b[0] + (b[1] - b[0]) * t);
        ASSERT_TRUE(x >= 0 && x < int(kW) && y >= 0 && y < int(kH)) << x << "," << y;
        int best = 0;
        for (int dx = -40; dx <= 40; ++dx) best = std::max(best, diff(at(shot, x + dx, y), at(bare, x + dx, y)));
        EXPECT_GT(best, 10) << "beam at " << x << "," << y;
      }
    }
    // Slabs: a blank corner of each panel (right of the texts, above the bars).
    for (int i = 0; i < kCockpitPanels; ++i) {
      const Panel_Frame& pf = kCockpitPanelFrames[i];
      const Vec3 p = pf.origin + pf.u * (kCockpitPanelSize[i][0] * 0.97f * pf.scale) +
                     pf.v * (kCockpitPanelSize[i][1] * 0.97f * pf.scale);
      auto [x, y] = pixel(p);
      const Rgba s = at(shot, x, y), b = at(bare, x, y);
      EXPECT_NE(s.r + 1000 * s.g + 1000000 * s.b, b.r + 1000 * b.g + 1000000 * b.b) << "slab " << i;
    }
    // Panel text: title-coloured glyph pixels within panel A's title line.
    int title_px = 0;
    {
      const Panel_Frame& pf = kCockpitPanelFrames[0];
      auto [x0, y0] = pixel(pf.origin + pf.u * (8 * pf.scale) + pf.v * (6 * pf.scale));
      auto [x1, y1] = pixel(pf.origin + pf.u * (100 * pf.scale) + pf.v * (22 * pf.scale));
      for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
          const Rgba c = at(shot, x, y);
          title_px += c.b > 150 && c.b > c.r + 60;
        }
    }
    EXPECT_GT(title_px, 20);
    // COMMS and SHIP STATUS: their titles' glyphs lit in the picture, the
    // whole title line inside it.
    for (int i : {3, 4}) {
      const Panel_Frame& pf = kCockpitPanelFrames[i];
      const float right = i == 3 ? 6 + 5 * 7.2f : 6 + 11 * 7.2f;  // "COMMS", "SHIP STATUS" at size 1.2
      auto [x0, y0] = pixel(pf.origin + pf.u * (6 * pf.scale) + pf.v * (4 * pf.scale));
      auto [x1, y1] = pixel(pf.origin + pf.u * (right * pf.scale) + pf.v * (20 * pf.scale));
      EXPECT_TRUE(std::min(x0, x1) >= 0 && std::max(x0, x1) < int(kW) && std::min(y0, y1) >= 0 &&
                  std::max(y0, y1) < int(kH))
          << "panel " << i << "'s title at (" << x0 << ", " << y0 << ")-(" << x1 << ", " << y1 << ")";
      int lit = 0;
      for (int y = std::max(std::min(y0, y1), 0); y <= std::min(std::max(y0, y1), int(kH) - 1); ++y)
        for (int x = std::max(std::min(x0, x1), 0); x <= std::min(std::max(x0, x1), int(kW) - 1); ++x) {
          const Rgba c = at(shot, x, y);
          lit += c.b > 150 && c.b > c.r + 60;
        }
      EXPECT_GT(lit, 20) << "panel " << i;
    }
    // The globe: the equator ring's near point and the own-ship mark.
    int ring_hits = 0;
    for (float a = 0.3f; a < 6.2f; a += 0.5f) {
      auto [x, y] = pixel(kRadarCentre + Vec3{std::cos(a), 0, std::sin(a)} * kRadarRadius);
      int best = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const Rgba c = at(shot, x + dx, y + dy);
          best = std::max(best, c.b - c.r);
        }
      ring_hits += best > 60;
    }
    EXPECT_GE(ring_hits, 9);
    auto [gx, gy] = pixel(kRadarCentre);
    const Rgba own = at(shot, gx, gy);
    EXPECT_GT(own.g, own.r + 40) << own;
  }

  bool saved_headless_ = false;
  System_Scene scene_;
  Scene_Gpu scene_gpu_;
  Demo_Scene demo_;
  Ship_State ship_;
  Cockpit_View view_;
  Overlay_Batch batch_;
};

TEST_F(Cockpit_Gpu_Test, ConsoleOverTheDemoScene) {
  const Shot bare = shoot(false);
  const Shot shot = shoot(true);
  ASSERT_TRUE(testing_support::write_bmp(shot.px, kW, kH, testing_support::build_dir() + "/cockpit.bmp"));
  expect_console(bare, shot);

  // Without the console models the rest of the console still draws.
  model_cache_destroy(device_);
  assets_root = "/nonexistent-asset-root/";
  const Shot bare_models = shoot(true);
  gpu_wait_for_idle(device_);
  model_cache_destroy(device_);  // forget the failed loads
  assets_root.clear();
  EXPECT_LT(bare_models.draws, shot.draws);
  EXPECT_EQ(shot.draws - bare_models.draws,
            model_get(device_, "console_body").meshes.size() + model_get(device_, "console_radar").meshes.size());
  expect_console(bare, bare_models);
}

}  // namespace cockpit_gpu_test
}  // namespace
