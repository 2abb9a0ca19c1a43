// The menu's three pages painted by the real renderer over the menu's sky,
// read back: panel, button and hovered-button colours within 2 of the blend
// their alphas give over what lies beneath, and the glow border's colour on
// the panel's edge and its hue just outside; and a typed underscore and the
// field's cursor lit in the PILOT box; and the login page of the game's own
// frames after a failed dial and after EXIT TO LOGIN.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_camera.h"
#include "game/game_loop.h"
#include "game/game_shell.h"
#include "net_test_support.h"
#include "overlay_gpu_test.h"
#include "render/renderer.h"
#include "render/text_font.h"
#include "shell_harness.h"
#include "temp_home.h"
#include "ui/ui_clay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace shell_gpu_test {

using shell_test::Shell_Harness;
using testing_support::Overlay_Gpu_Test;
using testing_support::over;
using testing_support::Rgb;

class Shell_Gpu : public Overlay_Gpu_Test {
 protected:
  // One frame of the menu: its sky and the overlay.
  std::vector<uint8_t> paint(Overlay_Batch& batch, const std::string& name) {
    Camera cam = overlay_camera();
    camera_menu_tilt(cam);
    std::vector<uint8_t> px = paint_overlay(batch, cam, [&](Render_Frame& f) {
      renderer_set_sky(f, cam, normalize(Vec3{2, 1, 3}), 0.0045f, nullptr, nullptr, 0);
    });
    testing_support::dump_ppm_if_asked(px, kW, kH, name);
    return px;
  }
};

namespace {

constexpr Ui_Colour kPanel{22, 19, 34, 225};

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

// "a_b" typed as the pilot name shows its underscore, and the focused field
// its "_" cursor: both light the pixels under their glyphs in the PILOT box.
TEST_F(Shell_Gpu, TypedUnderscoreAndTheCursorShowInThePilotField) {
  Shell_Harness h;
  h.sh.page = kShellLogin;
  settings_set_text(h.s.player, h.s.player_len, "a_b");
  h.sh.focus = 1;
  h.frame();
  const std::optional<Ui_Render_Command> text = h.text_command("a_b_");
  ASSERT_TRUE(text.has_value());
  const Ui_Box box = text->box;
  const float scale = float(text->font_size) / 11.0f;
  const std::vector<uint8_t> px = paint(h.batch, "login_underscore");
  ASSERT_FALSE(px.empty());
  const Font_Glyph& g = font_atlas.glyphs['_' - kFontFirstChar];
  const float s = scale * 11.0f / 48.0f;
  for (int index : {1, 3}) {
    SCOPED_TRACE(index == 1 ? "typed" : "cursor");
    const float x0 = box.x + 6.0f * scale * float(index) + g.offset_x * s, x1 = x0 + float(g.x1 - g.x0) * s;
    const float mid = box.y + (font_atlas.baseline + g.offset_y) * s + float(g.y1 - g.y0) * s / 2;
    int lit = 0;
    for (int y = int(std::floor(mid)) - 1; y <= int(std::floor(mid)) + 1; ++y)
      for (int x = int(std::ceil(x0)) + 1; x < int(std::floor(x1)) - 1; ++x) lit += at(px, float(x), float(y)).r > 150;
    EXPECT_GE(lit, int(x1 - x0) - 3);
  }
}

// The login page as the game lays it out in its frames and the renderer
// paints it: after a LAUNCH whose dial failed its error shows in red in the
// panel; after an offline LAUNCH and EXIT TO LOGIN the page is back without
// it. With QIV_TEST_DUMP_DIR set the two pages are left there as pictures.
TEST_F(Shell_Gpu, TheGamesLoginPageAfterAFailedDialAndAfterExitToLogin) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  testing_support::Temp_Home home;
  App app;
  Game g;
  // The game's own renderer paints its frames: it holds the font the
  // overlay's glyphs come from, and the game's shutdown releases it.
  renderer_destroy(renderer_);
  ASSERT_TRUE(renderer_init(app.renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
  g.settings = settings_defaults();
  clay_ui_init();
  ASSERT_TRUE(game_create_records(g, app));
  const std::string address = "127.0.0.1:" + std::to_string(testing_support::closed_port());
  settings_set_text(g.settings.server, g.settings.server_len, address);
  uint64_t tick = 100000;
  const auto frame = [&] {
    tick += 16;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    timing_frame_skip(g.timing);
  };
  // Red text (the error colour 255, 90, 70) across the panel's width.
  const auto red_pixels = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (int y = 0; y < int(kH); ++y)
      for (int x = int(kW - 420) / 2; x < int(kW + 420) / 2; ++x) {
        const Rgb c = at(px, float(x), float(y));
        n += c.r > 180 && c.g < 130 && c.b < 120;
      }
    return n;
  };
  const Camera cam = overlay_camera();
  const auto paint_game = [&] {
    return testing_support::render_offscreen(device_, app.renderer, kW, kH, cam, Scene_Lighting{},
                                             Vec4{0.02f, 0.03f, 0.06f, 1}, &g.overlay, {});
  };

  g.shell_req.launch = true;
  frame();  // the dial fails...
  frame();  // ...and the page shows why
  ASSERT_TRUE(g.shell.open);
  ASSERT_EQ(shell_status(g.shell), "CANNOT REACH " + address + " - DIAL FAILED");
  const std::vector<uint8_t> failed = paint_game();
  testing_support::dump_ppm_if_asked(failed, kW, kH, "login_after_failed_dial");
  EXPECT_GT(red_pixels(failed), 200);

  settings_set_text(g.settings.server, g.settings.server_len, "");
  g.shell_req.launch = true;
  frame();
  ASSERT_FALSE(g.shell.open);
  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  frame();
  ASSERT_TRUE(g.shell.open);
  ASSERT_EQ(g.shell.page, kShellLogin);
  const std::vector<uint8_t> back = paint_game();
  testing_support::dump_ppm_if_asked(back, kW, kH, "login_after_exit_to_login");
  EXPECT_EQ(red_pixels(back), 0);

  game_shutdown(g);
  clay_ui_destroy();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace shell_gpu_test
}  // namespace
