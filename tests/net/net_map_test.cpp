// The map of a game connected to our game server (tools/peers/game_server.py),
// in a real window under Xvfb on the software Vulkan driver. The test acts as
// the pilot's hands (pointer, wheel and keys through the X test extension):
// it opens the map once the welcome is in, wheels out to the star chart, and
// takes each step once the screen or the server's record shows that the last
// one took. What the game sent is read from the server's record;
// the screen texts from the window's pixels at their text rows.
#include <gtest/gtest.h>
#include <SDL.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game_server_peer.h"
#include "platform/fs.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "ui/map3d.h"
#include "world/galaxy.h"
#include "world/scene_manifest.h"
#include "world/scene_orbit.h"
#include "x_screen.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_map_test {

using json = nlohmann::json;
using testing_support::Temp_Dir;
using testing_support::Window_Shot;

namespace {

// The script only makes a scripted run of it (in flight at once, toasts on
// standard error) and ends it at the latest: the map is opened once the
// welcome is in, and everything after is driven by what the game shows.
constexpr const char* kScript = "240 quit\n";
constexpr int kWheelOut = 10;

// The system the game is welcomed into: a star, a rock planet and a gate,
// standing still.
json home_manifest() {
  return json::parse(R"({"schema":1,"system_id":"sys-home","name":"Quarry","galactic":[26000.0,20.0,0.0],
    "galactic_id":"mw:2600,2,0:7","seed":7,"base_security":0.8,
    "star":{"name":"Quarry","class":"K","radius_m":5e8,"color":[1,0.85,0.7],"temp_k":4800},
    "planets":[{"name":"Basalt","type":"rock","orbit_m":1.2e11,"phase_rad":0.0,"period_s":0,"rot_hours":30,
      "radius_m":2000000,"color":[0.5,0.5,0.55],"terrain_seed":3}],
    "gates":[{"to_system":"sys-far","to_name":"Far Reach","pos_m":[-9.0e10,0,6.0e10]}]})");
}

// A peek answer's manifest: a small charted system or an uncharted one.
json far_manifest(const std::string& name, bool uncharted) {
  json m = json::parse(R"({"schema":1,"system_id":"sys-far","galactic":[26003.0,21.0,2.0],
    "star":{"name":"Far","class":"G","radius_m":7e8,"color":[1,1,0.9]},
    "planets":[{"name":"Cinder","type":"rock","orbit_m":8e10,"phase_rad":1.0,"period_s":0,"radius_m":3e6,
      "color":[0.6,0.4,0.3]}]})");
  m["name"] = name;
  if (uncharted) {
    m["uncharted"] = true;
    m.erase("planets");
  }
  return m;
}

json wait_for(const std::string& t, int count = 1) { return {{"do", "wait_for"}, {"t", t}, {"count", count}}; }
json peek_answer(const std::string& manifest_text) {
  return {{"do", "send"}, {"json", {{"t", "peek"}, {"system", "sys-far"}, {"manifest_json", manifest_text}}}};
}
json welcome_steps() {
  return {wait_for("hello"),
          {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-home"}, {"manifest_json", home_manifest().dump()}}}}};
}

using Server = testing_support::Game_Server;

// ---- where things are on the screen

constexpr int kCanvasW = 1280, kCanvasH = 720;

// A point of map space (map units; light years on the chart, from its
// centre) on the 1280 x 720 canvas, as the map camera sees it.
bool canvas_point(const Map3d_View& view, Vec3 p, float& x, float& y) {
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3 v = p - cam.eye;
  const float depth = dot(v, cam.forward);
  if (!(depth > 0.1f)) return false;
  const float t = std::tan(kMapFovDeg * 3.14159265f / 360.0f);
  const float nx = dot(v, cam.right) / depth / (t * 16.0f / 9.0f);
  const float ny = dot(v, cam.up) / depth / t;
  x = (nx + 1.0f) * 0.5f * kCanvasW;
  y = (1.0f - ny) * 0.5f * kCanvasH;
  return x > 60 && x < kCanvasW - 60 && y > 60 && y < 560;  // clear of the caption rows
}

// The ray through a canvas point, as the map's pickers cast it.
Vec3 canvas_ray(const Map3d_View& view, float x, float y) {
  const Map3d_Camera cam = map3d_camera(view);
  const float t = std::tan(kMapFovDeg * 3.14159265f / 360.0f);
  return rotate(cam.q, normalize(Vec3{(2.0f * x / kCanvasW - 1.0f) * t * 16.0f / 9.0f, (1.0f - 2.0f * y / kCanvasH) * t, -1.0f}));
}

// The view after the script's wheel: the chart at its entry.
Map3d_View chart_view() {
  Map3d_View v;
  for (int i = 0; i < kWheelOut; ++i) v.distance = std::clamp(v.distance / 0.85f, kMapDistanceMin, kMapDistanceMax);
  v.galaxy_mode = true;
  return v;
}

struct Star_Point {
  float x = 0, y = 0;
  std::string id;
};

// A field star of the chart the script opens that a click on its canvas
// point picks: the one nearest a point right of the centre, not the home
// star itself.
Star_Point chart_star_point() {
  Manifest m;
  std::string error;
  EXPECT_TRUE(manifest_parse(home_manifest().dump(), m, error)) << error;
  const Vec3d home = manifest_galactic(m);
  Map3d_View view = chart_view();
  map3d_galaxy_refresh(view.chart, home, view.distance);
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3d eye{home.x + cam.eye.x, home.y + cam.eye.y, home.z + cam.eye.z};
  Star_Point best;
  double best_d = 1e30;
  for (size_t i = 0; i < view.chart.field.size(); ++i) {
    const Galaxy_Star& s = view.chart.field[i];
    const Vec3d rel{s.x - home.x, s.y - home.y, s.z - home.z};
    if (length(rel) < 1.0) continue;
    float x, y;
    if (!canvas_point(view, to_f32(rel), x, y)) continue;
    x = std::round(x);
    y = std::round(y);
    const Vec3 ray = canvas_ray(view, x, y);
    if (map_chart_pick(view.chart, eye, Vec3d{ray.x, ray.y, ray.z}, view.distance) != int64_t(i)) continue;
    const double d = std::hypot(x - 840.0, y - 300.0);
    if (d < best_d) {
      best_d = d;
      best = {x, y, galaxy_star_id(s)};
    }
  }
  EXPECT_FALSE(best.id.empty()) << "no pickable star on the chart";
  return best;
}

// A body's marker of the home system on the canvas, with the map's camera
// orbiting `target` at the map's opening distance.
bool body_point(const std::string& name, Vec3 target, float& x, float& y) {
  Built_Scene built(home_manifest().dump());
  if (!built.ok) return false;
  system_scene_update(built.scene, 0);
  Map3d_Positions pos;
  map3d_positions_update(pos, built.scene);
  for (size_t i = 0; i < built.scene.bodies.size(); ++i) {
    if (built.scene.bodies[i].name != name) continue;
    Map3d_View view;
    view.target = target;
    Vec3 p;
    if (!map3d_body_pos(pos, int64_t(i), p) || !canvas_point(view, p, x, y)) return false;
    return map3d_pick_body(view, pos, x, y) == int64_t(i);
  }
  return false;
}

Vec3 body_map_pos(const std::string& name) {
  Built_Scene built(home_manifest().dump());
  system_scene_update(built.scene, 0);
  Map3d_Positions pos;
  map3d_positions_update(pos, built.scene);
  Vec3 p;
  for (size_t i = 0; i < built.scene.bodies.size(); ++i)
    if (built.scene.bodies[i].name == name) map3d_body_pos(pos, int64_t(i), p);
  return p;
}

// ---- screen texts: the rows the captions are drawn at, by their colours

struct Text_Row {
  int x, y, w, h;
  uint8_t r, g, b;
};
// Caption lines: pen x 12, scale 2 (22 pixels high from the pen's y).
constexpr Text_Row kChartLine{12, 614, 700, 24, 255, 200, 90};        // selection line of the star chart
constexpr Text_Row kUnchartedLine{12, 590, 700, 24, 235, 160, 80};
constexpr Text_Row kPreviewLine{12, 614, 700, 24, 170, 220, 255};
constexpr Text_Row kMapLine{12, 638, 700, 24, 255, 200, 90};          // "MAP ..." of the system view
constexpr Text_Row kHelpLine{12, 662, 1200, 24, 110, 119, 135};       // (140, 152, 172) at alpha 200 over black
constexpr Text_Row kMassDrive{340, 248, 400, 36, 120, 200, 255};      // scale 3
constexpr Text_Row kSurfaceTitle{24, 22, 500, 30, 255, 200, 90};      // "SURFACE  <body>"
constexpr Text_Row kSurfaceHover{24, 70, 500, 30, 216, 231, 245};     // the ground under the pointer, alpha 245
constexpr int kLit = 40;  // text pixels of a drawn line; an absent one has none

int lit(const Window_Shot& s, const Text_Row& row) {
  return testing_support::count_colour(s, row.x, row.y, row.w, row.h, row.r, row.g, row.b, 12);
}

std::string shot_path(const std::string& name) { return testing_support::build_dir() + "/" + name; }

testing_support::Watch_Result run_game(Server& server, const Temp_Dir& home, const std::string& script,
                                       const std::function<bool(std::string_view)>& step) {
  return testing_support::run_online_game(server, home, script, step);
}

bool has_toast(std::string_view err, const std::string& text) {
  return err.find("script: toast " + text + "\n") != std::string_view::npos;
}

using testing_support::Steps;

// The welcome taken (its toast), then M opens the map.
Steps::Step open_the_map() {
  return {"the welcome", [](std::string_view err) { return has_toast(err, "ENTERED sys-home"); },
          [] { testing_support::x_key_tap("m"); }};
}

// The screen shows `row` lit (or, with `on` false, dark).
std::function<bool(std::string_view)> screen_has(const Text_Row& row, bool on = true, Window_Shot* keep = nullptr) {
  return [row, on, keep](std::string_view) {
    Window_Shot s = testing_support::shoot_game_window();
    if (!s.ok() || (lit(s, row) >= kLit) != on) return false;
    if (keep) *keep = std::move(s);
    return true;
  };
}

// The map stands still: four shots, each at least 0.4 s after the last, show
// the same picture (the status panel, the toasts and the caption rows left
// out), as once the glide to a picked body has ended.
std::function<bool(std::string_view)> settled() {
  struct State {
    std::vector<uint32_t> last;
    int same = 0;
    std::chrono::steady_clock::time_point at{};
  };
  auto st = std::make_shared<State>();
  return [st](std::string_view) {
    const auto now = std::chrono::steady_clock::now();
    if (now - st->at < std::chrono::milliseconds(400)) return false;
    st->at = now;
    const Window_Shot s = testing_support::shoot_game_window();
    if (!s.ok()) return false;
    std::vector<uint32_t> view;
    for (int y = 60; y < std::min(s.h, 560); ++y)
      for (int x = 460; x < s.w; ++x) view.push_back(s.at(x, y));
    st->same = view == st->last ? st->same + 1 : 0;
    st->last = std::move(view);
    return st->same >= 3;
  };
}

// Two clicks on the star whose releases the X server spaces `gap_ms` apart:
// each lands in frames of its own while frames are shorter than the gap,
// both within the double click's 0.45 s.
void double_click(const Star_Point& star, int gap_ms = 250) {
  testing_support::x_double_click(int(star.x), int(star.y), gap_ms);
}

// The map shows the star or body at canvas point (x, y) as the one under the
// pointer: its label in the hover colour beside it. The game has then taken
// the pointer's move, and a click there picks it.
std::function<bool(std::string_view)> hovered_at(float x, float y) {
  return [x, y](std::string_view) {
    const Window_Shot s = testing_support::shoot_game_window();
    return s.ok() && testing_support::count_colour(s, int(x) - 40, int(y) - 60, 240, 80, 235, 250, 255, 16) > 15;
  };
}

// The game's frame pace as the server's record shows it: the position
// reports come one each half second of flight time, and a frame counts 0.1 s
// of it at most, so reports 0.8 s apart or closer mean frames of 0.16 s or
// less on average. Short now: the last two spacings that short, and the last
// report new within a second of the test's own clock (no frame stalled
// since).
struct Frame_Pace {
  size_t reports = 0;
  std::chrono::steady_clock::time_point newest{};
  bool short_now(const Server& server) {
    std::vector<double> at;
    const std::string text = fs_util::read_file(server.record_path).value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const json line = json::parse(text.substr(start, end - start), nullptr, false);
      if (!line.is_object() || line.value("kind", "") != "text") continue;
      const json m = json::parse(line.value("text", ""), nullptr, false);
      if (m.is_object() && m.value("t", "") == "pos") at.push_back(line.value("at", 0.0));
    }
    const auto now = std::chrono::steady_clock::now();
    if (at.size() != reports) {
      reports = at.size();
      newest = now;
    }
    const size_t k = at.size();
    return k >= 3 && at[k - 1] - at[k - 2] <= 0.8 && at[k - 2] - at[k - 3] <= 0.8 &&
           now - newest <= std::chrono::seconds(1);
  }
};

// Waits for the n-th peek. The double click goes in once the frames are
// short (each click then lands in a frame of its own, both within the
// double click's 0.45 s); one that a slow frame still split or merged is
// given again when they are short once more, 4 s after the last at the
// earliest, long after any pair of its clicks has expired. Frames that stay
// long for 12 s get a try all the same, with another spacing each time
// (frames of any length up to the double click's limit then meet one that
// fits).
std::function<bool(std::string_view)> peeked(const Server& server, const Star_Point& star, size_t n) {
  struct State {
    std::optional<std::chrono::steady_clock::time_point> last;  // the last try, or the start of the wait
    int tries = 0;
    Frame_Pace pace;
  };
  auto st = std::make_shared<State>();
  return [&server, star, n, st](std::string_view) {
    if (server.texts("peek").size() >= n) return true;
    const bool paced = st->pace.short_now(server);
    const auto now = std::chrono::steady_clock::now();
    if (!st->last) st->last = now;
    const auto since = now - *st->last;
    if (paced && (st->tries == 0 || since > std::chrono::seconds(4))) {
      double_click(star);
    } else if (since > std::chrono::seconds(12)) {
      constexpr int kGaps[] = {150, 300, 400};
      double_click(star, kGaps[st->tries % 3]);
    } else {
      return false;
    }
    ++st->tries;
    st->last = std::chrono::steady_clock::now();
    return false;
  };
}

// Waits for what a Return asks for (a peek, the chart back). A key the game
// never saw (a loaded X server can lose one) is given again once the game
// has sent three position reports since the last one and it has still not
// come: the frames those reports end have handled the key and drawn what it
// did, and the link is one ordered stream, so a peek the key brought would
// be in the record before them (the reports are read first for that reason).
std::function<bool(std::string_view)> after_return(const Server& server, std::function<bool(std::string_view)> ready) {
  struct State {
    Frame_Pace pace;
    std::optional<size_t> reports_at_key;
  };
  auto st = std::make_shared<State>();
  return [&server, ready = std::move(ready), st](std::string_view err) {
    st->pace.short_now(server);
    if (ready(err)) return true;
    if (!st->reports_at_key) {
      st->reports_at_key = st->pace.reports;
    } else if (st->pace.reports >= *st->reports_at_key + 3) {
      testing_support::x_key_tap("Return");
      st->reports_at_key = st->pace.reports;
    }
    return false;
  };
}

}  // namespace

// Double click on a chart star: one peek for it; the answer's preview is
// shown; back on the chart J sends the mass jump to that star and closes
// the map; the server's transit snapshots bring the mass-drive screen.
TEST(MapGameServer, ChartDoubleClickPeeksPreviewsAndMassJumps) {
  if (testing_support::ran_under_virtual_display()) return;
  const Star_Point star = chart_star_point();
  ASSERT_FALSE(star.id.empty());
  const json transit = {{"to", star.id}, {"to_name", "Far Reach"}, {"from_ly", {26000, 20, 0}},
                        {"to_ly", {26003, 21, 2}}, {"progress", 0.5}, {"left_s", 12.0}, {"ly", 3.7}};
  json steps = welcome_steps();
  steps.push_back(wait_for("peek"));
  steps.push_back(peek_answer(far_manifest("Far Reach", false).dump()));
  steps.push_back(wait_for("mass_jump"));
  steps.push_back({{"do", "snapshots"}, {"first_tick", 1}, {"count", 200}, {"every", 0.25}, {"transit", transit}});
  Server server(json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_Shot preview, drive;
  Steps s;
  s.list = {
      open_the_map(),
      {"the system view", screen_has(kMapLine), [] { testing_support::x_wheel(-kWheelOut); }},
      {"the star chart", screen_has(kChartLine), [&] { testing_support::x_move(int(star.x), int(star.y)); }},
      {"the star under the pointer", hovered_at(star.x, star.y), nullptr},
      {"the peek", peeked(server, star, 1), nullptr},
      {"the preview", screen_has(kPreviewLine, true, &preview), [&] { testing_support::x_key_tap("Return"); }},
      {"back on the chart", screen_has(kPreviewLine, false), [&] { testing_support::x_key_tap("j"); }},
      {"the mass jump", [&](std::string_view) { return !server.texts("mass_jump").empty(); }, nullptr},
      {"the mass drive screen", screen_has(kMassDrive, true, &drive), nullptr},
  };
  const testing_support::Watch_Result r = run_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  save_shot(preview, shot_path("net_map_preview.bmp"));
  save_shot(drive, shot_path("net_map_mass_drive.bmp"));

  const std::vector<json> peeks = server.texts("peek");
  ASSERT_EQ(peeks.size(), 1u) << "one peek for the double click";
  EXPECT_EQ(peeks[0], json({{"t", "peek"}, {"to", star.id}}));
  const std::vector<json> jumps = server.texts("mass_jump");
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0], json({{"t", "mass_jump"}, {"to", star.id}}));
  EXPECT_TRUE(server.texts("jump").empty());
  if (preview.ok()) {
    EXPECT_LT(lit(preview, kUnchartedLine), kLit) << "a charted system";
  }
  if (drive.ok()) {
    // The map closed with the jump: no captions under the transit screen.
    EXPECT_LT(lit(drive, kHelpLine), kLit);
    EXPECT_LT(lit(drive, kChartLine), kLit);
  }
}

// In the system view: a click on the gate selects it and J sends the jump
// through it; a click on the rock planet, y, and a click on its surface map
// set the waypoint with its toast.
TEST(MapGameServer, GateJumpAndSurfaceWaypoint) {
  if (testing_support::ran_under_virtual_display()) return;
  float px, py, gx, gy;
  ASSERT_TRUE(body_point("Basalt", Vec3{}, px, py)) << "the planet is not clickable at the map's opening";
  // After the planet's click the camera glides to it.
  const Vec3 planet = body_map_pos("Basalt");
  std::string gate_name;
  {
    Built_Scene built(home_manifest().dump());
    ASSERT_TRUE(built.ok);
    for (const Scene_Body& b : built.scene.bodies)
      if (b.kind == Body_Kind::Gate) gate_name = b.name;
  }
  ASSERT_FALSE(gate_name.empty());
  ASSERT_TRUE(body_point(gate_name, planet, gx, gy)) << "the gate is not clickable from the planet";

  json steps = welcome_steps();
  steps.push_back(wait_for("jump"));
  Server server(json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_Shot surface;
  const auto toast = [](const std::string& text) {
    return [text](std::string_view err) { return has_toast(err, text); };
  };
  Steps s;
  s.list = {
      open_the_map(),
      {"the system view", screen_has(kMapLine), [&] { testing_support::x_move(int(px), int(py)); }},
      {"the planet under the pointer", hovered_at(px, py), [&] { testing_support::x_click(int(px), int(py)); }},
      {"the planet selected", toast("MAP: Basalt"), [&] { testing_support::x_key_tap("y"); }},
      {"the surface map", screen_has(kSurfaceTitle), [] { testing_support::x_move(640, 360); }},
      {"the ground under the pointer", screen_has(kSurfaceHover), [] { testing_support::x_click(640, 360); }},
      {"the waypoint", toast("WAYPOINT SET on Basalt - C cruises there"), [&] {
         surface = testing_support::shoot_game_window();
         testing_support::x_key_tap("y");
       }},
      {"the system view again", screen_has(kHelpLine), nullptr},
      {"the glide to the planet ended", settled(), [&] { testing_support::x_move(int(gx), int(gy)); }},
      {"the gate under the pointer", hovered_at(gx, gy), [&] { testing_support::x_click(int(gx), int(gy)); }},
      {"the gate selected", toast("MAP: " + gate_name), [&] { testing_support::x_key_tap("j"); }},
      {"the jump", [&](std::string_view) { return !server.texts("jump").empty(); }, nullptr},
  };
  const testing_support::Watch_Result r = run_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  save_shot(surface, shot_path("net_map_surface.bmp"));
  const std::vector<json> jumps = server.texts("jump");
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0], json({{"t", "jump"}, {"to", "sys-far"}}));
  EXPECT_TRUE(server.texts("mass_jump").empty());
  EXPECT_TRUE(server.texts("peek").empty());
}

// Hostile peek answers: not JSON and schema 2 are refused with the
// builder's message and leave the chart as it was (the next Return peeks
// again); a name with "%n" and control bytes is drawn as plain text in an
// uncharted preview; an answer over 4 MiB ends the link, and the game goes
// on without a crash.
TEST(MapGameServer, HostilePeekAnswersAreRefused) {
  if (testing_support::ran_under_virtual_display()) return;
  const Star_Point star = chart_star_point();
  ASSERT_FALSE(star.id.empty());
  Temp_Dir data;
  // Over the frame limit once wrapped in the message.
  json big = far_manifest("Big", false);
  big["pad"] = std::string(4194304, 'x');
  const std::string odd_name = std::string("Odd %n%s%x ") + '\x01' + '\x1b' + "[2J" + '\x7f' + " End";
  json steps = welcome_steps();
  steps.push_back(wait_for("peek", 1));
  steps.push_back(peek_answer("{this is not json"));
  steps.push_back(wait_for("peek", 2));
  steps.push_back(peek_answer(R"({"schema":2,"name":"Later","star":{"radius_m":7e8}})"));
  steps.push_back(wait_for("peek", 3));
  steps.push_back(peek_answer(far_manifest(odd_name, true).dump()));
  steps.push_back(wait_for("peek", 4));
  steps.push_back({{"do", "send"},
                   {"json", {{"t", "peek"}, {"system", "sys-far"}}},
                   {"manifest", data.write("big.json", big.dump())}});
  Server server(json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_Shot uncharted;
  const auto peeks = [&](size_t n) { return [&server, n](std::string_view) { return server.texts("peek").size() >= n; }; };
  const auto err_has = [](const std::string& text) {
    return [text](std::string_view err) { return err.find(text) != std::string_view::npos; };
  };
  const auto enter = [] { testing_support::x_key_tap("Return"); };
  Steps s;
  s.list = {
      open_the_map(),
      {"the system view", screen_has(kMapLine), [] { testing_support::x_wheel(-kWheelOut); }},
      {"the star chart", screen_has(kChartLine), [&] { testing_support::x_move(int(star.x), int(star.y)); }},
      {"the star under the pointer", hovered_at(star.x, star.y), nullptr},
      {"peek 1", peeked(server, star, 1), nullptr},
      {"the parse error", err_has("ERROR: manifest parse"), enter},
      {"peek 2", after_return(server, peeks(2)), nullptr},
      {"the schema error", err_has("ERROR: manifest schema 2 (want 1)"), enter},
      {"peek 3", after_return(server, peeks(3)), nullptr},
      {"the uncharted preview", screen_has(kUnchartedLine, true, &uncharted), enter},
      {"back on the chart", after_return(server, screen_has(kPreviewLine, false)), enter},
      {"peek 4", after_return(server, peeks(4)), nullptr},
      {"the link lost", [](std::string_view err) { return has_toast(err, "LINK LOST"); }, nullptr},
  };
  const testing_support::Watch_Result r = run_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  save_shot(uncharted, shot_path("net_map_uncharted.bmp"));
  if (uncharted.ok()) {
    EXPECT_GE(lit(uncharted, kPreviewLine), kLit) << "the PREVIEW line with the odd name";
  }
  // Every peek names a chart star (which star a click picks the first test
  // checks; here a loaded machine may land a repeated click beside it).
  const std::vector<json> sent = server.texts("peek");
  ASSERT_FALSE(sent.empty());
  for (const json& p : sent) {
    EXPECT_EQ(p.value("t", ""), "peek");
    EXPECT_EQ(p.value("to", "").rfind("mw:", 0), 0u) << p;
  }
  // Nothing of the name reached the log as a format.
  EXPECT_EQ(r.err.find("Odd %n"), std::string::npos);
}

}  // namespace net_map_test
}  // namespace
