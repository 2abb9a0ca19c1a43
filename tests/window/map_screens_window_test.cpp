// The map screens and the start of a system in a real window under Xvfb on
// the software Vulkan driver, looked at as a player would: a system of a
// star alone starts with the star ahead as a disc, not a white screen; and,
// against our game server, the star chart and system map with their help
// lines, and the surface map with a waypoint and the naming prompt that N
// opens on a claimed peak. The screenshots are left in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game_server_peer.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "ui/map3d.h"
#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "x_screen.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_screens_window_test {

using json = nlohmann::json;
using testing_support::Temp_Dir;
using testing_support::Window_Shot;

namespace {

bool has_toast(std::string_view err, const std::string& text) {
  return err.find("script: toast " + text + "\n") != std::string_view::npos;
}

std::string shot_path(const std::string& name) { return testing_support::build_dir() + "/" + name; }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Share of the window's pixels that are near white.
double white_share(const Window_Shot& s) {
  int n = 0;
  for (uint32_t c : s.px) n += (c >> 16 & 0xff) > 200 && (c >> 8 & 0xff) > 200 && (c & 0xff) > 170;
  return s.px.empty() ? 0.0 : double(n) / double(s.px.size());
}

// Pixels of a box within `tol` of a colour.
int lit(const Window_Shot& s, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, int tol = 14) {
  return testing_support::count_colour(s, x, y, w, h, r, g, b, tol);
}

}  // namespace

// Offline from a manifest of a star alone (and of nothing but the schema):
// once the flight runs, the star stands ahead as a disc (or a point) and the
// rest of the screen is space, not the star's glaring surface.
TEST(MapScreensWindow, AStarAloneStartsWithTheStarAheadAsADisc) {
  if (testing_support::ran_under_virtual_display()) return;
  struct Case {
    const char* name;
    const char* manifest;
    bool disc;
  } cases[] = {
      {"star_alone", R"({"schema":1,"name":"Lone","galactic":[0.0,60000.0,0.0],
        "star":{"class":"G","radius_m":7e8,"color":[1.0,0.92,0.8],"temp_k":5600}})", true},
      {"schema_only", R"({"schema":1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir home;
    // The gear on a key the script can press: its toast says the flight runs.
    home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
    const std::string manifest = home.write("system.json", c.manifest);
    const std::string script = home.write("script.txt", "1 key t\n240 quit\n");
    Window_Shot shot;
    const testing_support::Watch_Result r = testing_support::watch_program(
        testing_support::game_binary(), {"--windowed", "--manifest=" + manifest, "--script=" + script},
        {"HOME=" + home.path()}, testing_support::build_dir(),
        [&](std::string_view err) {
          if (!has_toast(err, "GEAR DOWN")) return false;
          pause_ms(500);
          shot = testing_support::shoot_game_window();
          return shot.ok();
        },
        std::chrono::seconds(300));
    EXPECT_TRUE(r.seen) << (r.killed ? "killed at the limit" : "the game ended first") << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
    ASSERT_TRUE(shot.ok());
    testing_support::save_shot(shot, shot_path(std::string("map_") + c.name + ".bmp"));
    const double white = white_share(shot);
    std::printf("%s: %.3f of the window near white\n", c.name, white);
    EXPECT_LT(white, 0.15) << "the star fills the screen";
    // Straight ahead (the window's centre, the ship 200 m above the line to
    // the star): the star itself.
    const int cx = shot.w / 2, cy = shot.h / 2;
    int bright = 0;
    for (int y = cy - 60; y <= cy + 60; ++y)
      for (int x = cx - 60; x <= cx + 60; ++x) {
        const uint32_t p = shot.at(x, y);
        bright += (p >> 16 & 0xff) > 200 && (p >> 8 & 0xff) > 190;
      }
    if (c.disc)
      EXPECT_GT(bright, 121 * 121 / 2) << "a disc ahead";
    else
      EXPECT_GT(bright, 4) << "a point ahead";
  }
}

namespace {

// The system the game is welcomed into: a star and a rock planet with
// terrain, standing still. The ship starts 2.5 km above the planet's ground.
json maps_manifest() {
  return json::parse(R"({"schema":1,"system_id":"sys-maps","name":"Quarry","galactic":[26000.0,20.0,0.0],
    "galactic_id":"mw:2600,2,0:7","seed":7,"base_security":0.8,
    "star":{"name":"Quarry","class":"K","radius_m":5e8,"color":[1,0.85,0.7],"temp_k":4800},
    "planets":[{"name":"Basalt","type":"rock","orbit_m":1.2e11,"phase_rad":0.0,"period_s":0,"rot_hours":30,
      "radius_m":2000000,"color":[0.5,0.5,0.55],"terrain_seed":3}]})");
}

constexpr int kCanvasW = 1280, kCanvasH = 720;

// Where the planet's marker is on the canvas at the map's opening view.
bool planet_point(float& x, float& y) {
  Built_Scene built(maps_manifest().dump());
  if (!built.ok) return false;
  system_scene_update(built.scene, 0);
  Map3d_Positions pos;
  map3d_positions_update(pos, built.scene);
  Vec3 p;
  if (!map3d_body_pos(pos, 1, p)) return false;
  const Map3d_View view;
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3 v = p - cam.eye;
  const float depth = dot(v, cam.forward);
  if (!(depth > 0.1f)) return false;
  const float t = std::tan(kMapFovDeg * 3.14159265f / 360.0f);
  x = std::round((dot(v, cam.right) / depth / (t * 16.0f / 9.0f) + 1.0f) * 0.5f * kCanvasW);
  y = std::round((1.0f - dot(v, cam.up) / depth / t) * 0.5f * kCanvasH);
  return map3d_pick(view, built.scene, pos, x, y) == 1;
}

// The first surface feature of the planet: the one the server says the
// pilot claimed first and nobody has named.
std::string claimed_feature() {
  Built_Scene built(maps_manifest().dump());
  if (!built.ok) return {};
  const std::vector<Surface_Feature>& f = surface_features(built.scene, 1);
  return f.empty() ? std::string() : f[0].id;
}

}  // namespace

// Online with Cruise bound to Keypad 5 and a drive in the law state: the
// star chart's help line (its drive figure wrapped onto a second row), back
// to the system view, the planet picked, its surface map, a waypoint whose
// toast names Keypad 5, and N opening the naming prompt for the claimed peak
// over the surface map (no status panel over any of them).
TEST(MapScreensWindow, ChartSystemMapAndSurfaceMapWithTheNamingPrompt) {
  if (testing_support::ran_under_virtual_display()) return;
  float px = 0, py = 0;
  ASSERT_TRUE(planet_point(px, py)) << "the planet is not clickable at the map's opening";
  const std::string feature = claimed_feature();
  ASSERT_FALSE(feature.empty()) << "the planet has no surface feature";
  const json ground = {{"names", {{{"body", "p0"}, {"feature", feature}, {"name", ""}, {"mine", true}}}}};
  const json law = {{"mode", "open"}, {"credits", 1200}, {"drive_ly", 12}, {"drive_speed", 0.5},
                    {"fuel", 30},     {"fuel_per_ly", 2}};
  const json steps = {
      {{"do", "wait_for"}, {"t", "hello"}},
      {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-maps"}, {"manifest_json", maps_manifest().dump()}}}},
      {{"do", "send"}, {"json", {{"t", "ground"}, {"data_json", ground.dump()}}}},
      {{"do", "snapshots"}, {"first_tick", 1}, {"every", 0.5}, {"law", law}},
  };
  testing_support::Game_Server server(json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "bind.Cruise=Keypad 5\n");
  Window_Shot chart, system, surface;
  // Caption rows at pen x 12: the star chart's selection line stands a row
  // higher than the system view's map line, its help line taking two rows.
  const auto amber_at = [](const Window_Shot& s, int y) { return lit(s, 12, y - 2, 400, 24, 255, 200, 90) >= 40; };
  const auto screen = [](Window_Shot* keep, const std::function<bool(const Window_Shot&)>& on) {
    return [keep, on](std::string_view) {
      Window_Shot s = testing_support::shoot_game_window();
      if (!s.ok() || !on(s)) return false;
      *keep = std::move(s);
      return true;
    };
  };
  const auto toast = [](const std::string& text) {
    return [text](std::string_view err) { return has_toast(err, text); };
  };
  Window_Shot scratch;
  // The planet's label beside its marker in the hover colour: the map has
  // taken the pointer's move, and a click there picks it.
  const auto planet_hovered = [&](const Window_Shot& w) {
    return lit(w, int(px) - 40, int(py) - 60, 240, 80, 235, 250, 255, 16) > 15;
  };
  // Each step once the game shows it is ready for it: the welcome in, the
  // map or its screen drawn, the target under the pointer.
  testing_support::Steps s;
  s.list = {
      {"the welcome", toast("ENTERED sys-maps"), [] { testing_support::x_key_tap("m"); }},
      {"the system view", screen(&scratch, [&](const Window_Shot& w) { return amber_at(w, 640); }),
       [] { testing_support::x_wheel(-10); }},
      {"the star chart with its drive line",
       screen(&chart, [&](const Window_Shot& w) { return amber_at(w, 592) && !amber_at(w, 640); }),
       [] { testing_support::x_key_tap("Return"); }},
      {"the system view again",
       screen(&system, [&](const Window_Shot& w) { return amber_at(w, 640) && !amber_at(w, 592); }),
       [&] { testing_support::x_move(int(px), int(py)); }},
      {"the planet under the pointer", screen(&scratch, planet_hovered),
       [&] { testing_support::x_click(int(px), int(py)); }},
      {"the planet picked", toast("MAP: Basalt"), [] { testing_support::x_key_tap("y"); }},
      {"the surface map", screen(&surface, [](const Window_Shot& w) { return lit(w, 24, 22, 300, 26, 255, 200, 90) >= 40; }),
       [] { testing_support::x_move(640, 360); }},
      // The line of the ground under the pointer (its colour at alpha 245).
      {"the ground under the pointer",
       screen(&scratch, [](const Window_Shot& w) { return lit(w, 24, 70, 500, 30, 216, 231, 245, 12) >= 40; }),
       [] { testing_support::x_click(640, 360); }},
      {"the waypoint", toast("WAYPOINT SET on Basalt - Keypad 5 cruises there"),
       [] { testing_support::x_key_tap("n"); }},
      // Its title where it stands: at y 300, or lower down when the named
      // feature's label is there.
      {"the naming prompt", screen(&surface, [](const Window_Shot& w) {
         return lit(w, 400, 300, 300, 34, 120, 255, 170, 30) >= 100 ||
                lit(w, 400, 470, 300, 34, 120, 255, 170, 30) >= 100;
       }),
       nullptr},
  };
  const testing_support::Watch_Result r = testing_support::run_online_game(server, home, "240 quit\n", std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  testing_support::save_shot(chart, shot_path("map_star_chart.bmp"));
  testing_support::save_shot(system, shot_path("map_system_view.bmp"));
  testing_support::save_shot(surface, shot_path("map_surface_prompt.bmp"));
  if (surface.ok()) {
    // The surface map's waypoint line in its amber, where the status panel
    // would have covered it.
    EXPECT_GE(lit(surface, 24, 94, 500, 24, 255, 200, 90), 100) << "the waypoint line";
  }
}

}  // namespace map_screens_window_test
}  // namespace
