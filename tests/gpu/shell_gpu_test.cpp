// The menu's three pages painted by the real renderer over the menu's sky,
// read back: panel, button and hovered-button colours within 2 of the blend
// their alphas give over what lies beneath, and the glow border's colour on
// the panel's edge and its hue just outside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/core_assets.h"
#include "game/game_camera.h"
#include "gpu_test_support.h"
#include "render/gpu_renderer.h"
#include "shell_harness.h"

using shell_test::Shell_Harness;
using testing_support::Gpu_Test;
using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 1280, kH = 720;  // the canvas, one pixel a unit

struct Rgb {
  double r, g, b;
};

// `top` with alpha a (0..255) over `under`, as the interface pipeline blends.
Rgb over(Ui_Color top, Rgb under) {
  const double a = top.a / 255.0;
  return {top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a)};
}

class Shell_Gpu : public Gpu_Test {
 protected:
  void SetUp() override {
    Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_root_ = assets_root;
    assets_root.clear();
    ASSERT_TRUE(renderer_init(r_, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
  }
  void TearDown() override {
    renderer_destroy(r_);
    assets_root = saved_root_;
    Gpu_Test::TearDown();
  }
  // One frame of the menu: its sky and the overlay.
  std::vector<uint8_t> paint(Overlay_Batch& batch, const std::string& name) {
    Camera cam;
    cam.fov_deg = 65;
    cam.near = 0.05f;
    camera_menu_tilt(cam);
    Gpu_Texture* target = testing_support::make_target(device_, kW, kH);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    EXPECT_NE(cmd, nullptr);
    Render_Frame f;
    EXPECT_TRUE(renderer_begin_frame(r_, f, cmd, target, kW, kH, cam, Scene_Lighting{}, Vec4{0.02f, 0.03f, 0.06f, 1},
                                     &batch));
    renderer_set_sky(f, cam, normalize(Vec3{2, 1, 3}), 0.0045f, nullptr, nullptr, 0);
    renderer_draw_world(r_, f);
    renderer_draw_overlay(r_, f);
    gpu_end_render_pass(f.pass);
    EXPECT_TRUE(gpu_submit_command_buffer(cmd));
    std::vector<uint8_t> px = testing_support::read_texture(device_, target, kW, kH);
    gpu_release_texture(device_, target);
    testing_support::dump_ppm_if_asked(px, kW, kH, name);
    EXPECT_EQ(px.size(), size_t(kW) * kH * 4);
    return px;
  }
  Rgb at(const std::vector<uint8_t>& px, float x, float y) const {
    const Rgba c = testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y));
    return {double(c.r), double(c.g), double(c.b)};
  }
  void expect_near(Rgb got, Rgb want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 2.0) << what;
    EXPECT_NEAR(got.g, want.g, 2.0) << what;
    EXPECT_NEAR(got.b, want.b, 2.0) << what;
  }

  Renderer r_;
  std::string saved_root_;
};

constexpr Ui_Color kPanel{22, 19, 34, 225};

}  // namespace

TEST_F(Shell_Gpu, ThePagesPaintTheirPanelsButtonsAndGlow) {
  Overlay_Batch empty;
  const std::vector<uint8_t> sky = paint(empty, "menu_sky");
  ASSERT_FALSE(sky.empty());

  struct Page {
    int64_t page;
    const char* panel;
    const char* selected;  // the page's selected button
    const char* other;     // one to hover
  };
  const Page pages[] = {{kShellLogin, "SplashPanel", "BtnLaunch", "BtnSettings"},
                        {kShellSettings, "SettingsPanel", "BtnSave", "BtnBack"},
                        {kShellPause, "PausePanel", "BtnResume", "BtnPauseSettings"}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.panel);
    Shell_Harness h;
    h.sh.page = p.page;
    h.sh.in_game = p.page == kShellPause;
    h.frame();
    const Ui_Box panel = h.box(p.panel), sel = h.box(p.selected), other = h.box(p.other);
    // The pointer on the other button: it shows hovered in the next frame.
    h.frame(other.x + 3, other.y + 3);
    h.frame(other.x + 3, other.y + 3);
    const std::vector<uint8_t> px = paint(h.batch, std::string("menu_") + p.panel);
    ASSERT_FALSE(px.empty());

    // The panel's background, a corner of its padding, over the sky.
    const float pxp = panel.x + 8, pyp = panel.y + 8;
    expect_near(at(px, pxp, pyp), over(kPanel, at(sky, pxp, pyp)), "panel");
    // The selected button's colour inside its border, above its label.
    const float bx = sel.x + 4, by = sel.y + 4;
    expect_near(at(px, bx, by), over({78, 40, 126, 235}, over(kPanel, at(sky, bx, by))), "selected");
    // The hovered one.
    const float hx = other.x + 4, hy = other.y + 4;
    expect_near(at(px, hx, hy), over({50, 44, 74, 245}, over(kPanel, at(sky, hx, hy))), "hovered");
    // The glow's own outline on the top edge is the full colour; just
    // outside, its rings tint the sky towards violet.
    const float ex = panel.x + panel.width / 2, ey = std::floor(panel.y + 0.25f);
    expect_near(at(px, ex, ey), {168, 92, 255}, "glow edge");
    const Rgb out = at(px, ex, panel.y - 4), base = at(sky, ex, panel.y - 4);
    EXPECT_GT(out.b - base.b, 20.0);
    EXPECT_GT(out.r - base.r, 10.0);
    EXPECT_GT(out.b - base.b, 2 * (out.g - base.g));
  }
}
