#include <gtest/gtest.h>
#include <SDL.h>

#include <fstream>
#include <string>

#include "core/app_globals.h"
#include "game/app.h"
#include "core/core_colour.h"
#include "game/game.h"
#include "game/game_draw.h"
#include "game/game_loop.h"
#include "game/game_models.h"
#include "game/game_shell.h"
#include "render/renderer.h"
#include "world/scene_system.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_loop_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

// The loop without a window: records, script and frames at a steady 16 ms.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override {
    game_shutdown(g);
    SDL_Quit();
  }
  bool start(const std::string& script_text, const std::string& manifest = {}) {
    if (!script_text.empty()) app.script = dir.write("run.txt", script_text);
    if (!manifest.empty()) app.manifest = dir.write("system.json", manifest);
    g.settings = settings_defaults();
    if (!game_create_records(g, app)) return false;
    // Without a script the menu opens; these runs fly, as after LAUNCH.
    if (g.shell.open) {
      shell_close(g.shell);
      g.shell.in_game = true;
    }
    return true;
  }
  // Runs frames until the script quits (or `max` frames); returns the count.
  int run(int max = 2000) {
    int n = 0;
    while (app.running && n < max) {
      tick += 16;
      timing_frame_head(g.timing, tick);
      game_frame_update(g);
      timing_frame_skip(g.timing);
      ++n;
    }
    return n;
  }
  Temp_Dir dir;
  App app;
  Game g;
  uint64_t tick = 100000;
};

TEST_F(Loop, ScriptedStartFliesTheDemoSpawnForward) {
  Log_Capture log;
  ASSERT_TRUE(start("0 keydown w\n1 keyup w\n2 quit\n"));
  EXPECT_FALSE(g.session.run.scenes.scene_live);
  Vec3i spawn = g.session.run.flight.ship.position;
  EXPECT_EQ(spawn, (Vec3i{149597870700000 + 40000, 10000, 300000}));
  g.timing.prev_frame_start_tick = tick;
  int frames = run();
  // Loaded in frame 1; quit 2 s (125 frames of 16 ms) later ends the run.
  EXPECT_EQ(frames, 126);
  EXPECT_FALSE(app.running);
  // With assist, one second of W sets the throttle to about half; the ship
  // flies forward (-z) and keeps the set speed after the key is let go.
  EXPECT_NEAR(g.session.run.flight.throttle, 0.5f, 0.02f);
  EXPECT_LT(g.session.run.flight.ship.position.z, spawn.z - 50000);
  EXPECT_NEAR(g.session.run.flight.ship.position.x, spawn.x, 100);
  EXPECT_LT(g.session.run.flight.ship.velocity.z, -50.0f);
  // The camera sits at the cockpit point.
  EXPECT_EQ(g.camera.position.y, g.session.run.flight.ship.position.y + 900);
  std::vector<std::string> err = log.stderr_lines();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err[0], "script: 3 entries from " + app.script);
}

// From outside, the pad hull's body is the grey box of 3.4 x 2.2 x 8.6 m
// from the scene's cube, whatever model files the assets hold.
TEST_F(Loop, MuleHullIsTheScaledSceneCube) {
  ASSERT_TRUE(start(""));
  g.timing.prev_frame_start_tick = tick;
  run(1);
  ASSERT_TRUE(g.session.run.scenes.demo_created);
  g.session.run.flight.mule = true;
  g.view.external = true;
  Renderer r;
  Render_Frame f;
  Ship_Meshes meshes;
  ASSERT_TRUE(game_ship_meshes(g, meshes));
  game_own_ship_draw(g.session.run.flight, g.map_open, g.view.external, g.timing.sim_step, g.pads, &meshes, r, f, g.camera);
  ASSERT_FALSE(r.draws.empty());
  const Mesh_Draw& hull = r.draws[0];
  EXPECT_EQ(hull.mesh.vertex_buffer, g.scene_views.demo.cube_mesh.vertex_buffer);
  EXPECT_EQ(hull.mesh.index_count, g.scene_views.demo.cube_mesh.index_count);
  const float scale[3] = {3.4f, 2.2f, 8.6f};
  for (int c = 0; c < 3; ++c) {
    const Vec3 axis{hull.model.at(0, c), hull.model.at(1, c), hull.model.at(2, c)};
    EXPECT_NEAR(length(axis), scale[c], 1e-4f) << "axis " << c;
  }
  EXPECT_FLOAT_EQ(hull.tint.x, 0.55f);
  EXPECT_FLOAT_EQ(hull.metallic, 0.7f);
}

TEST_F(Loop, TurnAndThrottleKeysReachTheShip) {
  ASSERT_TRUE(start("0 turn 90 0\n0 key 3\n0 key o\n0.5 quit\n"));
  g.timing.prev_frame_start_tick = tick;
  run();
  // Turned to face -x; the "3" key set the throttle to a half, so the ship
  // has begun to fly along its new nose.
  Vec3 nose = rotate(g.session.run.flight.ship.orientation, Vec3{0, 0, -1});
  EXPECT_NEAR(nose.x, -1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(g.session.run.flight.throttle, 0.5f);
  EXPECT_LT(g.session.run.flight.ship.velocity.x, -10.0f);
  EXPECT_NEAR(g.session.run.flight.ship.velocity.z, 0.0f, 0.5f);
  // The orbit-lines key flips the switch and says so.
  EXPECT_FALSE(g.scene_views.orbit_lines);
  ASSERT_EQ(g.session.connection.link.raised.toasts.size(), 1u);
  EXPECT_EQ(g.session.connection.link.raised.toasts[0].text, "ORBIT LINES OFF");
  EXPECT_EQ(g.session.connection.link.raised.toasts[0].colour, kOrbitLinesToastColour);
}

// The lights key switches the headlights; the sensor key steps the view mode
// round its three modes back to the lit view. Each says so.
TEST_F(Loop, LightsAndSensorKeysSwitchAndSaySo) {
  ASSERT_TRUE(start(""));
  ASSERT_TRUE(g.headlights);
  ASSERT_EQ(sensor_view, kSensorViewLit);
  auto press = [&](SDL_Scancode sc, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    run(1);
  };
  press(SDL_SCANCODE_H, SDLK_h);
  EXPECT_FALSE(g.headlights);
  const Sensor_View modes[] = {kSensorViewScan, kSensorViewWire, kSensorViewLit};
  for (Sensor_View want : modes) {
    press(SDL_SCANCODE_P, SDLK_p);
    EXPECT_EQ(sensor_view, want);
  }
  press(SDL_SCANCODE_H, SDLK_h);
  EXPECT_TRUE(g.headlights);
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const auto& t : g.session.connection.link.raised.toasts) got.emplace_back(t.text, t.colour);
  const std::vector<std::pair<std::string, uint32_t>> want{
      {"LIGHTS OFF", rgba_pack(200, 200, 210)}, {"VIEW SENSOR SCAN", rgba_pack(150, 220, 150)},
      {"VIEW SENSOR WIRE", rgba_pack(150, 220, 150)}, {"VIEW LIT", rgba_pack(150, 220, 150)},
      {"LIGHTS ON", rgba_pack(255, 240, 200)}};
  EXPECT_EQ(got, want);
}

TEST_F(Loop, UnreadableScriptIsForgotten) {
  Log_Capture log;
  app.script = dir.file("nope.txt");
  g.settings = settings_defaults();
  ASSERT_TRUE(game_create_records(g, app));
  run(3);
  EXPECT_TRUE(app.script.empty());
  EXPECT_TRUE(app.running);
  std::vector<std::string> err = log.stderr_lines();
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].rfind("ERROR: cannot read script ", 0), 0u);
}

TEST(LoopCues, CruiseCuesOnPhaseChanges) {
  using P = Cruise_Phase;
  Flight_Events ev;
  P cue = P::Off;
  struct Step {
    P phase;
    int sounds;  // sounds queued by this change
    Sfx sfx;
    float volume;
  } steps[] = {{P::Charging, 0, {}, 0}, {P::Cruising, 1, Sfx::Go, 0.7f}, {P::Cruising, 0, {}, 0},
               {P::Off, 1, Sfx::Dock, 0.5f},  {P::Cruising, 1, Sfx::Go, 0.7f}, {P::Charging, 0, {}, 0},
               {P::Off, 0, {}, 0}};
  for (const Step& s : steps) {
    ev.clear();
    cruise_cue_update(s.phase, cue, ev);
    ASSERT_EQ(static_cast<int>(ev.sounds.size()), s.sounds) << static_cast<int>(s.phase);
    if (s.sounds) {
      EXPECT_EQ(ev.sounds[0].sfx, s.sfx);
      EXPECT_FLOAT_EQ(ev.sounds[0].volume, s.volume);
    }
    EXPECT_EQ(cue, s.phase);
  }
}

// The window follows the fullscreen setting from the first frame on: with
// `--windowed` and the setting on it opens windowed and the first frame turns
// it fullscreen; the software profile keeps it windowed.
TEST(LoopFullscreen, WindowedStartFollowsTheSettingFromTheFirstFrame) {
  const bool was_software = software_profile;
  for (bool software : {false, true}) {
    SCOPED_TRACE(software ? "software profile" : "GPU");
    software_profile = software;
    Game g;
    App app;
    app.windowed = true;
    g.settings = settings_defaults();
    ASSERT_TRUE(g.settings.fullscreen);
    game_window_opened(g, app);
    EXPECT_FALSE(g.fullscreen_applied);
    game_apply_settings(g);
    EXPECT_EQ(g.fullscreen_applied, !software) << "first frame";
    game_apply_settings(g);
    EXPECT_EQ(g.fullscreen_applied, !software) << "second frame";
    g.settings.fullscreen = false;  // turned off on the settings page
    game_apply_settings(g);
    EXPECT_FALSE(g.fullscreen_applied);
  }
  software_profile = false;
  // A fullscreen start follows the setting when it is turned off.
  Game full;
  App app;
  full.settings = settings_defaults();
  game_window_opened(full, app);
  EXPECT_TRUE(full.fullscreen_applied);
  full.settings.fullscreen = false;
  game_apply_settings(full);
  EXPECT_FALSE(full.fullscreen_applied);
  software_profile = was_software;
}

TEST(LoopToasts, SixSecondsAndFiveAtMost) {
  Game g;
  g.timing.frame_time = 10;
  for (int i = 0; i < 7; ++i) game_toast(g, "T" + std::to_string(i), 0xff00ff00);
  ASSERT_EQ(g.session.connection.link.raised.toasts.size(), 5u);
  EXPECT_EQ(g.session.connection.link.raised.toasts.front().text, "T2");
  EXPECT_DOUBLE_EQ(g.session.connection.link.raised.toasts.back().expires, 16.0);
}

namespace {

std::string fixture(const char* name) {
  std::ifstream f(testing_support::source_dir() + "/tests/data/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> toasts_of(const std::vector<std::string>& err) {
  std::vector<std::string> out;
  for (const std::string& l : err) {
    if (l.rfind("script: toast ", 0) == 0) out.push_back(l.substr(14));
  }
  return out;
}

}  // namespace

TEST_F(Loop, MassLockTakesAndReleasesWithItsToasts) {
  Log_Capture log;
  // Spawned just inside the 4 km lock sphere of a planet of 10 m: locked at
  // once. Turned about and flown away, the lock lets go past 4.6 km.
  ASSERT_TRUE(start("0 turn 180 0\n0 keydown w\n10 quit\n", fixture("flight_mote.json")));
  ASSERT_TRUE(g.session.run.scenes.scene_live);
  EXPECT_EQ(g.session.run.flight.ship.position, (Vec3i{0, 200000, 2500000}));
  g.timing.prev_frame_start_tick = tick;
  run();
  std::vector<std::string> t = toasts_of(log.stderr_lines());
  // Each once: the lock's toasts are raised by the mass lock alone.
  ASSERT_EQ(t.size(), 2u) << ::testing::PrintToString(t);
  EXPECT_EQ(t[0], "MASS LOCK: Mote");
  EXPECT_EQ(t[1], "MASS LOCK RELEASED");
  EXPECT_EQ(g.session.run.flight.lock.reference, -1);
  EXPECT_GT(g.session.run.flight.ship.position.z, 3390000);
}

TEST_F(Loop, TouchdownOnThePadAndLiftOff) {
  Log_Capture log;
  // The spawn lies below the ground of a planet with terrain: the first
  // contact puts the ship on the surface over the pad.
  // Backing off (the nose faces the planet) lifts it off again.
  ASSERT_TRUE(start("0 key t\n1 keydown s\n3 quit\n", fixture("flight_basalt.json")));
  g.settings.keys[static_cast<int>(Action::Gear)] = 23;  // the script's "t"
  g.timing.prev_frame_start_tick = tick;
  run();
  std::vector<std::string> t = toasts_of(log.stderr_lines());
  ASSERT_EQ(t.size(), 4u) << ::testing::PrintToString(t);
  EXPECT_EQ(t[0], "GEAR DOWN");
  EXPECT_EQ(t[1], "MASS LOCK: Basalt");
  EXPECT_EQ(t[2], "TOUCHDOWN - Basalt, on the pad: Basalt Pad");
  EXPECT_EQ(t[3], "LIFT-OFF");
  EXPECT_FALSE(g.session.run.flight.land.landed);
}

TEST_F(Loop, GearUpContactIsRefused) {
  Log_Capture log;
  ASSERT_TRUE(start("1 quit\n", fixture("flight_basalt.json")));
  g.timing.prev_frame_start_tick = tick;
  run();
  std::vector<std::string> t = toasts_of(log.stderr_lines());
  ASSERT_EQ(t.size(), 2u) << ::testing::PrintToString(t);
  EXPECT_EQ(t[1], "GEAR UP - lower the gear to set down");
  EXPECT_FALSE(g.session.run.flight.land.landed);
}

TEST_F(Loop, CruiseChargesCruisesAndStops) {
  Log_Capture log;
  ASSERT_TRUE(start("0 key c\n3.9 key v\n5 key c\n5.001 quit\n", fixture("flight_mote.json")));
  g.timing.prev_frame_start_tick = tick;
  Vec3i start_pos = g.session.run.flight.ship.position;
  int64_t seen_max = 0;
  while (app.running) {
    run(1);
    seen_max = std::max(seen_max, static_cast<int64_t>(g.session.run.flight.cruise.phase));
  }
  EXPECT_EQ(seen_max, 2) << "charged for 4 s, then cruising";
  EXPECT_EQ(g.session.run.flight.cruise.phase, Cruise_Phase::Off);
  EXPECT_TRUE(g.view.external) << "the View key toggled the outside view";
  // One second at 1000 m/s or more along the nose.
  EXPECT_LT(g.session.run.flight.ship.position.z, start_pos.z - 1000000);
  EXPECT_NEAR(length(g.session.run.flight.ship.velocity), 150.0f, 5.0f) << "leaving cruise: 150 m/s along the nose";
}

TEST_F(Loop, QuitEventEndsTheLoopAfterAWholeFrame) {
  ASSERT_TRUE(start("0 keydown w\n"));
  g.timing.prev_frame_start_tick = tick;
  run(30);
  ASSERT_TRUE(app.running);
  Vec3i before = g.session.run.flight.ship.position;
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(app.running);
  EXPECT_NE(g.session.run.flight.ship.position, before) << "the rest of the frame still ran";
}

TEST_F(Loop, ScriptedStartUpConnectThatFailsEndsTheStart) {
  Log_Capture log;
  app.server = "127.0.0.1:1";
  EXPECT_FALSE(start("0 quit\n"));
  EXPECT_TRUE(log.has(spdlog::level::critical, "cannot reach 127.0.0.1:1"));
  // Without a script the address only fills the login field.
  Game g2;
  App app2;
  app2.server = "10.0.0.1:9";
  g2.settings = settings_defaults();
  ASSERT_TRUE(game_create_records(g2, app2));
  EXPECT_EQ(settings_server(g2.settings), "10.0.0.1:9");
  game_shutdown(g2);
}

TEST_F(Loop, SpawnBesideAStationThatHasMovedSinceItWasDeclared) {
  // The station rides an orbiting planet and is declared at the origin, the
  // star's centre. The ship must start beside where the station is now, not
  // in the star.
  const std::string manifest = R"({"schema":1,"name":"Drift",
    "star":{"class":"G","radius_m":696000000,"color":[1,1,1]},
    "planets":[{"name":"Drifter","type":"rock","orbit_m":1.5e11,"phase_rad":0.3,
      "period_s":31557600,"rot_hours":24,"radius_m":1000000,"color":[0.5,0.5,0.5]}],
    "stations":[{"id":"st-d","name":"Drift Port","pos_m":[0,0,0],
      "anchor":{"set":true,"planet":0,"track":true,"nu_off":0.0001,"y_off":0}}]})";
  ASSERT_TRUE(start("", manifest));
  ASSERT_TRUE(g.session.run.scenes.scene_live);
  const System_Scene& s = *g.session.run.scenes.scene;
  const Scene_Body* station = nullptr;
  for (const Scene_Body& b : s.bodies)
    if (b.kind == Body_Kind::Station) station = &b;
  ASSERT_NE(station, nullptr);
  const Vec3d off = m_between(station->position, g.session.run.flight.ship.position);
  EXPECT_NEAR(off.x, 0.0, 1.0);
  EXPECT_NEAR(off.y, 300.0, 1.0);
  EXPECT_NEAR(off.z, 2500.0, 1.0);
  EXPECT_GT(length(m_between(s.star_position, g.session.run.flight.ship.position)), 1e11);
}

// What the console reads each frame comes from the loop's own records.
TEST_F(Loop, CockpitViewTakesTheFlightTargetsAndArchitect) {
  ASSERT_TRUE(start("0.2 quit\n", fixture("flight_mote.json")));
  g.timing.prev_frame_start_tick = tick;
  run();
  ASSERT_TRUE(g.session.run.scenes.scene_live);
  System_Scene& sc = *g.session.run.scenes.scene;
  Scene_Body site;
  site.name = "Forge Nine";
  site.id = "ms-9";
  site.kind = Body_Kind::Machine_Site;
  site.site_state = "rebuilding";
  site.gen = 2;
  site.position = g.session.run.flight.ship.position + Vec3i{0, 0, -30000000};
  sc.bodies.push_back(site);
  g.session.run.flight.throttle = -0.2f;
  g.session.run.flight.assist = false;
  g.session.run.flight.land.gear_down = true;
  g.keys.target_name = site.name;
  g.keys.target_site = site.id;

  Cockpit_View v;
  game_cockpit_fill(g, v);
  EXPECT_EQ(v.ship, &g.session.run.flight.ship);
  EXPECT_EQ(v.scene, &sc);
  EXPECT_TRUE(v.scene_loaded);
  EXPECT_FALSE(v.connected);
  EXPECT_FLOAT_EQ(v.throttle, -0.2f);
  EXPECT_FALSE(v.flight_assist);
  EXPECT_TRUE(v.gear_down);
  EXPECT_EQ(v.mass_lock, "Mote");  // the spawn lies inside its lock sphere
  EXPECT_EQ(v.hull_max, 0.0f);     // offline: no loadout, no bars
  EXPECT_EQ(v.shield_max, 0.0f);
  ASSERT_TRUE(v.has_site);
  EXPECT_EQ(v.site.name, "Forge Nine");
  EXPECT_EQ(v.site.state, "rebuilding");
  EXPECT_EQ(v.site.rebuilt, 2);
  EXPECT_EQ(v.site.position, site.position);
  EXPECT_TRUE(v.target_pilot.empty());  // a site's name is no pilot's
  EXPECT_FALSE(v.architect.on);

  // A ship as the target; the texts keep their storage from frame to frame.
  const char* lock_text = v.mass_lock.data();
  g.keys.target_site.clear();
  g.keys.target_name = "Vex";
  game_cockpit_fill(g, v);
  EXPECT_FALSE(v.has_site);
  EXPECT_EQ(v.target_pilot, "Vex");
  EXPECT_EQ(v.mass_lock.data(), lock_text);

  // Architect: the prop under the beam, and the held one before it.
  g.architect.architect_on = true;
  g.architect.place_model = 1;
  g.session.connection.link.told.props.resize(2);
  g.session.connection.link.told.props[0].id = "p0";
  g.session.connection.link.told.props[0].model = "crystal";
  g.session.connection.link.told.props[0].position = g.session.run.flight.ship.position + Vec3i{0, 0, -500000};
  g.session.connection.link.told.props[1].id = "p1";
  g.session.connection.link.told.props[1].model = "anim_test";
  g.session.connection.link.told.props[1].scale = 3;
  g.session.connection.link.told.props[1].position = g.session.run.flight.ship.position + Vec3i{0, 0, -120000};
  g.architect.hover_prop = 1;
  game_cockpit_fill(g, v);
  EXPECT_TRUE(v.architect.on);
  EXPECT_EQ(v.architect.armed_model, "console_body");
  EXPECT_EQ(v.architect.props_here, 2);
  ASSERT_TRUE(v.architect.has_contact);
  EXPECT_EQ(v.architect.contact_id, "p1");
  EXPECT_EQ(v.architect.contact_model, "anim_test");
  EXPECT_FLOAT_EQ(v.architect.contact_scale, 3);
  EXPECT_NEAR(v.architect.contact_distance, 120.0, 1e-6);
  EXPECT_FALSE(v.architect.holding);
  g.architect.drag_prop_id = "p0";
  game_cockpit_fill(g, v);
  EXPECT_TRUE(v.architect.holding);
  EXPECT_EQ(v.architect.contact_id, "p0");
  EXPECT_NEAR(v.architect.contact_distance, 500.0, 1e-6);
  g.architect.hover_prop = 7;  // stale: the next props view is shorter
  g.architect.drag_prop_id.clear();
  game_cockpit_fill(g, v);
  EXPECT_FALSE(v.architect.has_contact);
}

// The console belongs to the cockpit view alone.
TEST_F(Loop, CockpitShownOnlyInTheCockpitView) {
  ASSERT_TRUE(start("0.1 quit\n", fixture("flight_mote.json")));
  run();
  struct Case {
    const char* name;
    void (*set)(Game&);
    bool shown;
  } cases[] = {
      {"cockpit", [](Game&) {}, true},
      {"outside", [](Game& g) { g.view.external = true; }, false},
      {"system map", [](Game& g) { g.map_open = true; }, false},
      {"surface map", [](Game& g) { g.maps.surface.open = true; }, false},
      {"menu", [](Game& g) { g.shell.open = true; }, false},
      {"bay while docked", [](Game& g) { g.bay.open = g.session.connection.link.system.docked = true; }, false},
      {"bay left open undocked", [](Game& g) { g.bay.open = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(g);
    EXPECT_EQ(game_cockpit_shown(g), c.shown);
    g.view.external = false;
    g.map_open = false;
    g.maps.surface.open = false;
    g.shell.open = false;
    g.bay.open = g.session.connection.link.system.docked = false;
  }
  // With neither a star system nor the demo there is no cube to build it from.
  g.session.run.scenes.scene_live = false;
  g.session.run.scenes.demo_created = false;
  EXPECT_FALSE(game_cockpit_shown(g));
  g.session.run.scenes.scene_live = true;
}

}  // namespace game_loop_test
}  // namespace
