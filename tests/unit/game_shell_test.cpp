// The frame loop with the menu shell, without a window: which starts open
// the menu, the shell taking keys and text, the pointer's motion for the
// flight, script clicks on the pages, LAUNCH offline, EXIT TO LOGIN and QUIT,
// and with the menu closed the in-flight layout.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_link.h"
#include "game/game_loop.h"
#include "game/game_shell.h"
#include "render/overlay_text.h"
#include "temp_home.h"
#include "test_support.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_shell_test {

using testing_support::Temp_Dir;

class Shell_Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    if (g.app) game_shutdown(g);
    clay_ui_destroy();
    SDL_Quit();
  }
  bool start(const std::string& script_text = {}, bool shell = false) {
    if (!script_text.empty()) app.script = dir.write("run.txt", script_text);
    app.shell = shell;
    g.settings = settings_defaults();
    clay_ui_init();
    return game_create_records(g, app);
  }
  void run(int frames) {
    for (int i = 0; i < frames && app.running; ++i) {
      tick += 16;
      timing_frame_head(g.timing, tick);
      game_frame_update(g);
      timing_frame_skip(g.timing);
    }
  }
  void push_key(SDL_Keycode k, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = sc;
    SDL_PushEvent(&e);
  }
  std::string cfg() const { return home.cfg(); }

  Temp_Dir dir;
  testing_support::Temp_Home home;
  App app;
  Game g;
  uint64_t tick = 100000;
};

namespace {

// An element's centre on the canvas as the last frame laid it out: found by
// laying the page out once more with the pointer away.
struct Centre {
  float x = 0, y = 0;
};
Centre centre_of(Game& g, const char* id) {
  ui_set_pointer_state(-100, -100, false);
  ui_begin_layout();
  Shell_Env env;
  env.version = "v";
  Shell_State copy = g.shell;
  Settings s = g.settings;
  shell_layout(copy, s, env);
  for (const Ui_Render_Command& c : ui_end_layout()) {
    if (c.id == ui_id(id)) return {c.box.x + c.box.width / 2, c.box.y + c.box.height / 2};
  }
  ADD_FAILURE() << id;
  return {};
}

}  // namespace

TEST_F(Shell_Loop, TheMenuOpensUnlessAScriptRunsWithoutShell) {
  struct Row {
    bool script, shell, open;
  };
  for (Row r : {Row{false, false, true}, Row{true, true, true}, Row{true, false, false}}) {
    Game g2;
    App a2;
    if (r.script) a2.script = dir.write("s.txt", "9 quit\n");
    a2.shell = r.shell;
    g2.settings = settings_defaults();
    ASSERT_TRUE(game_create_records(g2, a2));
    EXPECT_EQ(g2.shell.open, r.open) << r.script << r.shell;
    EXPECT_EQ(g2.shell.text_input, r.open);
    EXPECT_EQ(g2.shell.page, kShellLogin);
    EXPECT_FALSE(g2.shell.in_game);
    EXPECT_FALSE(game_link_up(g2));
    game_shutdown(g2);
  }
}

// While the menu is open it owns the keyboard: the Lights key types nothing
// and switches nothing; the mouse moves the pointer, not the ship.
TEST_F(Shell_Loop, TheOpenMenuTakesKeysTextAndTheMouse) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(g.shell.open);
  run(2);
  EXPECT_TRUE(game_pointer_shown(g));
  g.shell.focus = 1;
  settings_set_text(g.settings.player, g.settings.player_len, "");
  push_key(SDLK_h, SDL_SCANCODE_H);  // Lights
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::strcpy(t.text.text, "Ana");
  SDL_PushEvent(&t);
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.xrel = 7;
  SDL_PushEvent(&m);
  run(1);
  EXPECT_TRUE(g.headlights);
  EXPECT_EQ(settings_player(g.settings), "Ana");
  EXPECT_FLOAT_EQ(g.mouse.dx, 7);
  EXPECT_FLOAT_EQ(g.mouse_dx, 0);
  // Closed: the pointer hides and the motion steers.
  shell_close(g.shell);
  g.shell.in_game = true;
  SDL_PushEvent(&m);
  run(1);
  EXPECT_FALSE(game_pointer_shown(g));
  EXPECT_FLOAT_EQ(g.mouse_dx, 7);
  // Escape in flight opens the pause page.
  push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  run(1);
  EXPECT_TRUE(g.shell.open);
  EXPECT_EQ(g.shell.page, kShellPause);
}

// A scripted run clicks LAUNCH with an empty server: the menu closes, the
// game flies offline and the settings file is written. The click position is
// on the canvas as the script gives it.
TEST_F(Shell_Loop, ScriptedLaunchFliesOfflineAndSaves) {
  ASSERT_TRUE(start("", true));
  settings_set_text(g.settings.server, g.settings.server_len, "");
  run(2);
  const Centre c = centre_of(g, "BtnLaunch");
  app.script = dir.write("go.txt", "0.1 click " + std::to_string(int(c.x)) + " " + std::to_string(int(c.y)) + "\n");
  run(30);
  EXPECT_FALSE(g.shell.open);
  EXPECT_TRUE(g.shell.in_game);
  EXPECT_FALSE(g.shell.text_input);
  EXPECT_FALSE(game_link_up(g));
  std::ifstream f(cfg());
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), settings_format(g.settings));
  EXPECT_TRUE(app.running);
}

// On a slow frame a click and the move after it come in one batch of events:
// the click is taken where the button went up, not where the pointer stands
// when the frame reads it. Pushed events do not move SDL's own pointer, so
// the moves come through a window of SDL's dummy video driver (no display),
// whose pointer moves as a real one does: onto SETTINGS, the press and the
// release there, then on to QUIT before the frame reads the batch.
TEST_F(Shell_Loop, AClickIsTakenWhereTheButtonWentUp) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");  // SDL_Quit clears it
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("pointer", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
  ASSERT_TRUE(window) << SDL_GetError();
  ASSERT_TRUE(start());
  g.drawn_w = 1280;
  g.drawn_h = 720;
  run(2);
  ASSERT_EQ(g.shell.page, kShellLogin);
  const Centre c = centre_of(g, "BtnSettings");
  const Centre next = centre_of(g, "BtnQuit");
  SDL_WarpMouseInWindow(window, int(c.x), int(c.y));
  for (const Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = int(c.x);
    e.button.y = int(c.y);
    SDL_PushEvent(&e);
  }
  SDL_WarpMouseInWindow(window, int(next.x), int(next.y));
  // The move really went to SDL's pointer, and into the batch.
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  EXPECT_EQ(x, int(next.x));
  EXPECT_EQ(y, int(next.y));
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 2);
  run(1);
  EXPECT_EQ(g.shell.page, kShellSettings);
  EXPECT_TRUE(app.running);
  SDL_DestroyWindow(window);
}

TEST_F(Shell_Loop, LaunchWithoutAPilotOnlySaysSo) {
  ASSERT_TRUE(start());
  settings_set_text(g.settings.player, g.settings.player_len, "");
  // Return on the login page asks for the launch.
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
  run(1);
  EXPECT_TRUE(g.shell.open);
  EXPECT_EQ(shell_status(g.shell), "ENTER A PILOT NAME");
  EXPECT_FALSE(g.shell_req.launch);  // cleared in every case
  EXPECT_FALSE(std::filesystem::exists(cfg()));
}

// EXIT TO LOGIN offline: the menu returns to the login page, the flight state
// is reset and the scene stays.
TEST_F(Shell_Loop, ExitToLoginKeepsTheSceneAndQuitEndsTheLoop) {
  ASSERT_TRUE(start());
  shell_close(g.shell);
  g.shell.in_game = true;
  g.session.run.flight.cruise.target = 3;
  g.map_open = true;
  g.view.external = true;
  shell_open_pause(g.shell);
  run(2);
  const Centre c = centre_of(g, "BtnExitLogin");
  app.script = dir.write("exit.txt", "0.1 click " + std::to_string(int(c.x)) + " " + std::to_string(int(c.y)) + "\n");
  run(30);
  EXPECT_TRUE(g.shell.open);
  EXPECT_FALSE(g.shell.in_game);
  EXPECT_EQ(g.shell.page, kShellLogin);
  EXPECT_EQ(g.session.run.flight.cruise.target, -1);
  EXPECT_FALSE(g.map_open);
  EXPECT_FALSE(g.view.external);
  EXPECT_TRUE(g.session.run.scenes.demo_created);
  EXPECT_TRUE(app.running);
  // Escape on the login page ends the game after this frame.
  push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  run(1);
  EXPECT_FALSE(app.running);
}

// Behind the menu before launch the star fields and the nebula advance by the
// simulation step and the nebula's discs come first in the frame's interface
// list, under the page; in flight and behind the pause page nothing moves.
TEST_F(Shell_Loop, TheMenuBackgroundMovesOnlyBeforeLaunch) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(g.shell.open);
  ASSERT_FALSE(g.shell.in_game);
  ASSERT_TRUE(g.stars_near && g.stars_far);
  EXPECT_TRUE(g.stars_near->ready);
  EXPECT_TRUE(g.stars_far->ready);
  EXPECT_EQ(g.stars_near->count, 520);
  EXPECT_EQ(g.stars_far->count, 900);
  EXPECT_TRUE(g.nebula.visible);
  g.timing.prev_frame_start_tick = tick;

  struct Snapshot {
    float near_time, far_time, depth[kNebulaPuffCount];
  };
  auto snap = [&] {
    Snapshot s{g.stars_near->time, g.stars_far->time, {}};
    for (int i = 0; i < kNebulaPuffCount; ++i) s.depth[i] = g.nebula.depth[i];
    return s;
  };
  const Snapshot before = snap();
  run(10);
  const Snapshot after = snap();
  EXPECT_NEAR(after.near_time - before.near_time, 0.16f, 1e-4f);
  EXPECT_NEAR(after.far_time - before.far_time, 0.16f, 1e-4f);
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    // 14 depth units a second nearer, or reborn at the far end.
    if (after.depth[i] < before.depth[i]) EXPECT_NEAR(before.depth[i] - after.depth[i], 14 * 0.16f, 1e-3f) << i;
    else EXPECT_GT(after.depth[i], 1390.0f) << i;
  }
  Overlay_Batch discs;
  nebula_puffs_draw(g.nebula, discs);
  ASSERT_FALSE(discs.ui.empty());
  ASSERT_GT(g.overlay.ui.size(), discs.ui.size()) << "the page is drawn over the discs";
  EXPECT_EQ(std::memcmp(g.overlay.ui.data(), discs.ui.data(), discs.ui.size() * sizeof(Ui_Vertex)), 0);

  struct Case {
    const char* what;
    bool open, in_game;
  };
  for (const Case& c : {Case{"in flight", false, true}, Case{"paused", true, true}}) {
    SCOPED_TRACE(c.what);
    g.shell.open = c.open;
    g.shell.in_game = c.in_game;
    const Snapshot held = snap();
    run(5);
    const Snapshot now = snap();
    EXPECT_EQ(now.near_time, held.near_time);
    EXPECT_EQ(now.far_time, held.far_time);
    for (int i = 0; i < kNebulaPuffCount; ++i) EXPECT_EQ(now.depth[i], held.depth[i]) << i;
    Overlay_Batch none;
    nebula_puffs_draw(g.nebula, none);
    const bool discs_first = g.overlay.ui.size() >= none.ui.size() &&
                             std::memcmp(g.overlay.ui.data(), none.ui.data(), none.ui.size() * sizeof(Ui_Vertex)) == 0;
    EXPECT_FALSE(discs_first && !g.overlay.ui.empty() && !none.ui.empty()) << "no discs";
  }
}

// With the menu closed the frame lays out the in-flight interface: the status
// panel from the frame's own figures, and the frame's station actions
// cleared before it (no tab chosen).
TEST_F(Shell_Loop, ClosedMenuLaysOutTheStatusPanelFromTheFrame) {
  ASSERT_TRUE(start("9 quit\n"));
  ASSERT_FALSE(g.shell.open);
  run(2);
  g.ui_actions.buy = "ore";
  g.ui_actions.tab = 1;
  g.ui_actions.undock = true;
  run(1);
  EXPECT_TRUE(g.ui_actions.buy.empty());
  EXPECT_EQ(g.ui_actions.tab, -1);
  EXPECT_FALSE(g.ui_actions.undock);

  g.session.run.flight.throttle = 0.4f;
  g.session.run.flight.assist = false;
  g.session.run.flight.ship.velocity = Vec3{3, 4, 0};
  g.ground_clearance = 1234;
  g.dock_tab = 2;
  g.selected_slot = "s1";
  g.bay.open = true;
  g.session.activity.dive.active = true;
  g.session.activity.dive.name = "Deep Pit";
  g.session.activity.ghost.phase = Ghost_Phase::Approach;
  g.session.activity.ghost.name = "Vault";
  const Ui_Frame_Input in = game_ui_frame_input(g);
  EXPECT_FALSE(in.link_up);
  EXPECT_EQ(in.link, &g.session.connection.link);
  EXPECT_EQ(in.ship, &g.session.run.flight.ship);
  EXPECT_EQ(in.cruise, &g.session.run.flight.cruise);
  EXPECT_EQ(in.scene, session_scene(g.session.run.scenes));
  EXPECT_EQ(in.scene_loaded, session_scene(g.session.run.scenes) != nullptr);
  ASSERT_NE(in.dive, nullptr);
  EXPECT_EQ(in.dive, &g.session.activity.dive);
  ASSERT_NE(in.ghost, nullptr);
  EXPECT_EQ(in.ghost, &g.session.activity.ghost);
  EXPECT_EQ(in.race, &g.session.activity.race.race);
  EXPECT_FALSE(in.assist);
  EXPECT_FLOAT_EQ(in.throttle, 0.4f);
  EXPECT_FLOAT_EQ(in.fps, g.timing.fps);
  EXPECT_FLOAT_EQ(in.speed, 5.0f);
  EXPECT_EQ(in.agl, 1234);
  EXPECT_EQ(in.ground_body, g.session.run.flight.lock.reference);
  EXPECT_EQ(in.dock_tab, 2);
  EXPECT_EQ(in.selected_slot, "s1");
  EXPECT_TRUE(in.bay_open);
  g.session.activity.dive.active = false;
  g.session.activity.ghost.phase = Ghost_Phase::None;

  // The panel's box reaches the overlay (its texts need the font, which a
  // run without a window has not loaded).
  g.overlay = Overlay_Batch{};
  game_interface_layout(g);
  EXPECT_FALSE(g.overlay.ui.empty());
  // Where the panel lies is kept for the HUD's labels; no panel, no box.
  ASSERT_TRUE(g.status_box.has_value());
  EXPECT_EQ(g.status_box->x, 10);
  EXPECT_EQ(g.status_box->y, 10);
  EXPECT_EQ(g.status_box->width, 430);
  EXPECT_GT(g.status_box->height, 100);
  g.architect.architect_on = true;
  game_interface_layout(g);
  EXPECT_FALSE(g.status_box.has_value());
  g.architect.architect_on = false;
  shell_open_pause(g.shell);
  game_interface_layout(g);
  EXPECT_FALSE(g.status_box.has_value());
}

// The status panel's rows of the game's activities: none while no dive runs
// and in a ghost run's phase 0; otherwise the figures the panel shows, with
// the facility's distance measured from the ship (unknown without one).
TEST(GameShell, PanelRowsOfTheActivities) {
  clay_ui_init();
  Ship_State ship;
  Ui_Frame_Input in;
  in.ship = &ship;
  Ui_Actions act;
  Overlay_Batch overlay;
  struct Shown {
    std::string text;
    Ui_Colour colour;
  };
  std::vector<Shown> texts;
  const auto lay_out = [&] {
    texts.clear();
    for (const Ui_Render_Command& c : ui_ingame_layout(in, act, overlay)) {
      if (c.type == Ui_Command_Type::Text) texts.push_back({std::string(c.text), c.colour});
    }
  };
  const auto shown = [&](std::string_view t) {
    return std::any_of(texts.begin(), texts.end(), [&](const Shown& s) { return s.text == t; });
  };
  // A row's value: the text after its label; empty when the row is not shown.
  const auto value = [&](std::string_view label) {
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
      if (texts[i].text == label) return texts[i + 1];
    }
    return Shown{};
  };
  const auto same = [](Ui_Colour a, Ui_Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };

  Dive dive;
  dive.name = "Deep Pit";
  dive.hull = 39.0f;
  dive.hull_max = 140.0f;
  dive.kills = 2;
  dive.machine_count = 3;
  dive.purged = true;
  in.dive = &dive;
  lay_out();
  EXPECT_FALSE(shown("DIVE: Deep Pit"));
  EXPECT_TRUE(value("HULL").text.empty());
  dive.active = true;
  lay_out();
  EXPECT_TRUE(shown("DIVE: Deep Pit"));
  EXPECT_EQ(value("HULL").text, "39 / 140");
  EXPECT_EQ(value("MACHINES").text, "2 / 3 purged");
  EXPECT_TRUE(same(value("MACHINES").colour, kPanelGreen));
  EXPECT_TRUE(shown("RETURN TO THE ENTRY BEACON"));
  in.dive = nullptr;

  ship.position = Vec3i{5'000'000, -7'000, 123};
  Ghost_Run run;
  run.name = "Vault";
  run.ship_integrity = 39.0f;
  run.target = ship.position + Vec3i{0, mm_from_m(601.0), 0};
  run.host_level = 5;
  run.grip = 80.0f;
  run.body = 60.0f;
  run.hops = 4;
  run.core_hits = 7;
  run.has_panel = true;
  in.ghost = &run;
  lay_out();
  EXPECT_FALSE(shown("GHOST: Vault"));
  EXPECT_TRUE(value("SHIP INTEGRITY").text.empty());
  run.phase = Ghost_Phase::Approach;
  lay_out();
  EXPECT_TRUE(shown("GHOST: Vault"));
  EXPECT_EQ(value("SHIP INTEGRITY").text, "39 / 100");
  // 601 m out: past the 600 m plant range, inside the 2500 m envelope.
  EXPECT_EQ(value("ENVELOPE").text, "601 m");
  EXPECT_TRUE(same(value("ENVELOPE").colour, kPanelRed));
  EXPECT_FALSE(shown("[ENTER] LAUNCH TRANSCEIVER"));
  EXPECT_TRUE(shown("POINT-DEFENSE LIVE - GET TO 600 m AND PLANT"));
  run.phase = Ghost_Phase::Riding;
  lay_out();
  EXPECT_TRUE(shown("GHOSTING: Vault"));
  EXPECT_EQ(value("HOST").text, "SENTINEL");
  EXPECT_EQ(value("GRIP").text, "80%");
  EXPECT_EQ(value("BODY").text, "60");
  EXPECT_EQ(value("HOPS").text, "4");
  EXPECT_EQ(value("CORE").text, "7 / 12");
  // Level 5 and a panel: the bay door opens from here.
  EXPECT_EQ(value("BAY DOOR").text, "[ENTER] AT PANEL");
  run.phase = Ghost_Phase::Approach;
  in.ship = nullptr;
  lay_out();
  EXPECT_TRUE(shown("GHOST: Vault"));
  EXPECT_TRUE(value("ENVELOPE").text.empty());
  clay_ui_destroy();
}

}  // namespace game_shell_test
}  // namespace
