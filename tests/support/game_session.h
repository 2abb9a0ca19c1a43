// The windowed loop without a window: the per-run records made as the game
// makes them, frames of 16 ms unless asked otherwise, and server messages put
// straight into the link's inbox as its reader thread would queue them.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "game/game_map.h"
#include "game/game_map_pass.h"
#include "game/game_shell.h"
#include "link_test_support.h"
#include "net/net_race.h"
#include "net/net_ws.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "render/text_font.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "world/scene_system.h"

namespace testing_support {

// The system the HUD's session tests fly in ("sys-hud"): a rock planet with
// terrain, Knuckle, and its moon Pebble.
constexpr const char* kHudManifest = R"({"schema": 1, "system_id": "sys-hud", "name": "Hud Test",
  "star": {"class": "G", "radius_m": 696000000, "color": [1.0, 0.95, 0.9]},
  "planets": [{"name": "Knuckle", "type": "rock", "orbit_m": 1.5e11, "phase_rad": 0, "period_s": 0,
    "rot_hours": 0, "radius_m": 600000, "color": [0.62, 0.55, 0.48], "terrain_seed": 4242,
    "moons": [{"name": "Pebble", "orbit_m": 3.0e7, "phase_rad": 0, "period_s": 0, "radius_m": 300000,
      "color": [0.5, 0.5, 0.5]}]}]})";

// SDL's event queue for the loop's event step; scenes built without bake
// threads.
class Game_Session_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    headless_mode = true;
  }
  void TearDown() override {
    SDL_Quit();
    headless_mode = was_headless;
  }
  bool was_headless = headless_mode;
};

// The same with the font baked (no GPU), so that texts reach the overlay's
// glyph list.
class Game_Session_Font_Test : public Game_Session_Test {
 protected:
  void SetUp() override {
    Game_Session_Test::SetUp();
    std::vector<uint8_t> pixels;
    ASSERT_GE(font_bake(font_atlas, pixels), 1);
    font_atlas.ready = true;
  }
  void TearDown() override {
    font_atlas = Font_Atlas{};
    Game_Session_Test::TearDown();
  }
};

// The same with the interface's layout made.
class Game_Session_Ui_Test : public Game_Session_Test {
 protected:
  void SetUp() override {
    Game_Session_Test::SetUp();
    clay_ui_init();
  }
  void TearDown() override {
    clay_ui_destroy();
    Game_Session_Test::TearDown();
  }
};

struct Game_Session {
  App app;
  Game g;
  uint64_t tick = 100000;

  Game_Session() = default;
  Game_Session(const Game_Session&) = delete;
  ~Game_Session() { game_shutdown(g); }
  // Online (the link up, nothing sent): no scene until a manifest arrives.
  void start(bool online = true) {
    g.settings = settings_defaults();
    g.session.connection.link.conn.ws.active = online;
    ASSERT_TRUE(game_create_records(g, app));
    g.timing.prev_frame_start_tick = tick;
    // In flight, as after LAUNCH.
    shell_close(g.shell);
    g.shell.in_game = true;
  }
  // Connected to the game server at `address` as the pilot Ann ("ann", open
  // play), then as start() leaves it. False when either failed.
  bool connect(const std::string& address) {
    if (!ws_connect(g.session.connection.link, address, "ann", "Ann", "open", "")) return false;
    start();
    return !::testing::Test::HasFatalFailure();
  }
  // One frame of `ms` milliseconds.
  void frame(uint64_t ms = 16) {
    tick += ms;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    timing_frame_skip(g.timing);
  }
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) frame();
  }
  void push(const nlohmann::json& m) { inbox_push(g.session.connection.link, m.dump()); }
  // A welcome applied: the scene is loaded.
  void enter(const nlohmann::json& m) {
    push(m);
    frames();
    ASSERT_TRUE(g.session.run.scenes.scene_live);
  }
  const System_Scene& scene() { return *g.session.run.scenes.scene; }
  int64_t body_of(Body_Kind kind) {
    for (size_t i = 0; i < scene().bodies.size(); ++i)
      if (scene().bodies[i].kind == kind) return int64_t(i);
    ADD_FAILURE() << "no such body";
    return -1;
  }
  const Scene_Body& body(Body_Kind kind) { return scene().bodies[size_t(body_of(kind))]; }
};

// The world pass of the maps after a frame, with the frame's camera (the
// map's while one is up); the frame it drew into.
inline Render_Frame map_world_pass(Game& g) {
  Camera cam = g.camera;
  game_map_frame_camera(g.maps, g.map_open, session_scene(g.session.run.scenes), g.camera, g.settings,
                        game_held_sources(g), g.mouse, g.timing.sim_step, cam);
  Render_Frame rf{};
  rf.view_proj = camera_projection(cam.fov_deg, cam.near, 1280, 720) * camera_view(cam.orientation);
  game_map_world_pass(g, rf, cam);
  return rf;
}

// The texts of the in-game layout (the status panel and, docked, the station
// window) as the game lays it out now; the layout must be ready.
inline std::vector<std::string> ingame_layout_texts(Game& g) {
  Ui_Actions act;
  Overlay_Batch batch;
  std::vector<std::string> texts;
  for (const Ui_Render_Command& c : ui_ingame_layout(game_ui_frame_input(g), act, batch))
    if (c.type == Ui_Command_Type::Text) texts.emplace_back(c.text);
  return texts;
}

// `race` under way with eight racers, ids 1 to 8, named by `name`: the
// status panel's race block at its tallest.
inline void race_of_eight(Race& race, const std::function<std::string(uint8_t)>& name) {
  race.active = true;
  race.phase = Race_Phase::Running;
  for (uint8_t id = 1; id <= 8; ++id) {
    Race_Ship ship;
    ship.racer_id = id;
    race.ships.push_back(ship);
    race.roster[id] = name(id);
  }
}

// The far end of a socket pair, made before the session that sends on it and
// so kept until that session has shut down.
struct Socket_Peer_Holder {
  Ws_Test_Peer peer;
};

// Online through a socket pair whose far end reads back every message the
// game sends, logged in as "ann".
struct Peer_Session : Socket_Peer_Holder, Game_Session {
  // The records made, in flight, and the welcome into `system` with
  // `manifest` applied; what was sent until then is read off.
  void enter_system(const std::string& system, const nlohmann::json& manifest) {
    peer.attach(g.session.connection.link);
    g.session.connection.link.conn.login_name = "ann";
    start();
    enter({{"t", "welcome"}, {"system", system}, {"manifest_json", manifest.dump()}});
    sent();
  }
  // Every message sent since the last call but the position reports.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (std::string& t : peer.texts())
      if (t.rfind(R"({"t":"pos")", 0) != 0) out.push_back(std::move(t));
    return out;
  }
};

}  // namespace testing_support
