// A link the server ends before it sent its first star system, seen as the
// frame loop draws it offscreen on lavapipe with validation on: the game
// flies on in the demo scene with the cockpit, whether it logged in from the
// login page or connected at start-up for a developer script.
#include <gtest/gtest.h>
#include <SDL.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/settings.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_link.h"
#include "game/game_loop.h"
#include "game_server_peer.h"
#include "game_session.h"
#include "gpu_test_support.h"
#include "render/renderer.h"
#include "session/session_scenes.h"
#include "test_support.h"
#include "ui/ui_clay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace link_loss_gpu_test {

using json = nlohmann::json;

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr double kWait = 60;  // seconds; only a broken run takes that long

double luma(testing_support::Rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// Pixels of rows [y0, y1) brighter than `above` (the night sky is all but
// black).
int lit_pixels(const std::vector<uint8_t>& px, uint32_t y0, uint32_t y1, double above) {
  int n = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < kW; ++x) n += luma(testing_support::pixel_at(px, kW, x, y)) > above;
  return n;
}

}  // namespace

// The game's own renderer paints the frames (made per start; the game's
// shutdown releases it); scenes are built without bake threads.
class Link_Loss_Gpu : public testing_support::Renderer_Gpu_Test {
 protected:
  Link_Loss_Gpu() : Renderer_Gpu_Test(false) {}
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    headless_mode = true;
  }
  void TearDown() override {
    headless_mode = was_headless_;
    SDL_Quit();
    Renderer_Gpu_Test::TearDown();
  }
  bool was_headless_ = headless_mode;
};

struct Start {
  const char* name;
  bool scripted;  // a developer script with --connect, else LAUNCH on the login page
};

// The server closes the link right after the hello: the game flies on
// offline in the demo scene (its column, sphere, slabs and orbs in front of
// the ship) with the cockpit console in the lower part of the view, as an
// offline start shows them; the frame is measured against the login page's
// start, which had the demo from the beginning.
TEST_F(Link_Loss_Gpu, ALinkLostBeforeTheFirstSystemFliesTheDemoWithTheCockpit) {
  testing_support::Game_Server server(
      json{{"steps", {{{"do", "wait_for"}, {"t", "hello"}}, {{"do", "close"}, {"code", 1000}}}}});
  ASSERT_TRUE(server.peer.started());
  testing_support::Temp_Dir dir;
  struct Seen {
    int demo = 0;     // lit pixels of the band where the demo's grid and column stand
    int cockpit = 0;  // pixels of the consoles along the bottom, their dim panels too
  };
  std::vector<Seen> seen;
  for (const Start start : {Start{"login_page", false}, Start{"scripted", true}}) {
    SCOPED_TRACE(start.name);
    clay_ui_init();
    {
      testing_support::Game_Session run;  // its end shuts the game down
      App& app = run.app;
      Game& g = run.g;
      app.device = device_;
      ASSERT_TRUE(renderer_init(app.renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
      g.settings = settings_defaults();
      if (start.scripted) {
        app.script = dir.write("run.txt", "240 quit\n");
        app.server = server.peer.address();
        app.player = "Ann";
      } else {
        settings_set_text(g.settings.player, g.settings.player_len, "Ana");
        settings_set_text(g.settings.server, g.settings.server_len, server.peer.address());
      }
      ASSERT_TRUE(game_create_records(g, app));
      if (!start.scripted) {
        g.shell_req.launch = true;
        run.frame();
      }
      EXPECT_EQ(g.session.run.scenes.demo_created, !start.scripted);
      ASSERT_FALSE(g.shell.open);
      ASSERT_TRUE(game_link_up(g));
      const auto began = std::chrono::steady_clock::now();
      while (game_link_up(g) &&
             std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < kWait) {
        run.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_FALSE(game_link_up(g));
      run.frames(3);
      EXPECT_TRUE(g.session.run.scenes.demo_created);
      EXPECT_FALSE(g.session.run.scenes.scene_live);
      EXPECT_EQ(g.session.run.flight.ship.position, kDemoOrigin + kDemoShipOffset);

      // The world and the cockpit alone: the HUD's texts and panels of the
      // frame are left out.
      g.overlay.text.clear();
      g.overlay.ui.clear();
      app.renderer.lines.clear();
      Gpu_Texture* target = testing_support::make_target(device_, kW, kH);
      Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
      EXPECT_TRUE(game_draw_world(g, cmd, target, kW, kH));
      EXPECT_TRUE(gpu_submit_command_buffer(cmd));
      const std::vector<uint8_t> px = testing_support::read_texture(device_, target, kW, kH);
      gpu_release_texture(device_, target);
      testing_support::dump_ppm_if_asked(px, kW, kH, std::string("link_loss_") + start.name);
      ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
      seen.push_back({lit_pixels(px, 300, 470, 24.0), lit_pixels(px, 500, kH, 8.0)});
    }
    clay_ui_destroy();
  }
  ASSERT_EQ(seen.size(), 2u);
  const Seen& login = seen[0];
  const Seen& scripted = seen[1];
  EXPECT_GT(login.demo, 2000);
  EXPECT_GT(login.cockpit, 4000);
  EXPECT_GE(scripted.demo, login.demo * 9 / 10);
  EXPECT_GE(scripted.cockpit, login.cockpit * 9 / 10);
}

}  // namespace link_loss_gpu_test
}  // namespace
