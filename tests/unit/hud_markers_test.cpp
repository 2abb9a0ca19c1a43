// Sensor labels, the target marker and the detour marker over fixture scenes:
// which bodies get markers and labels, where labels land, and what the line
// list and the recorded texts hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "flight/flight_collide.h"
#include "flight_fixture.h"
#include "hud_fixture.h"
#include "net/net_link.h"
#include "core/settings.h"
#include "flight/flight_cruise.h"
#include "ui/hud_markers.h"
#include "ui/hud_nav.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "world/remote_poses.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace hud_markers_test {

namespace {

using namespace flight_fixture;
using namespace hud_fixture;

constexpr double kDeg = 3.14159265358979323846 / 180.0;
const Vec3i kEye{0, 0, 0};

// The direction `off_deg` off the -z axis, turned `around_deg` about it
// (0 = to the right, 90 = up).
Vec3d off_axis(double off_deg, double around_deg) {
  const double o = off_deg * kDeg, a = around_deg * kDeg;
  return {std::sin(o) * std::cos(a), std::sin(o) * std::sin(a), -std::cos(o)};
}

Scene_Body make_body(const std::string& name, Body_Kind kind, Vec3d dir, double distance_m, float radius) {
  Scene_Body b;
  b.name = name;
  b.kind = kind;
  b.position = mm_from_m(normalize(dir) * distance_m);
  b.radius = radius;
  return b;
}

const Hud_Marker* find_marker(const Hud_Marker_List& list, const std::string& name) {
  for (int i = 0; i < list.count; ++i)
    if (list.markers[size_t(i)].label.compare(0, name.size() + 1, name + " ") == 0) return &list.markers[size_t(i)];
  return nullptr;
}

const Hud_Text* find_text(const std::vector<Hud_Text>& texts, const std::string& prefix) {
  for (const Hud_Text& t : texts)
    if (t.text.compare(0, prefix.size(), prefix) == 0) return &t;
  return nullptr;
}

bool same_colour(const Line_Vertex& v, const Vec4& c) {
  return v.colour[0] == c.x && v.colour[1] == c.y && v.colour[2] == c.z && v.colour[3] == c.w;
}

TEST(HudMarkers, SixtyFourCandidatesAtMostInBodyOrder) {
  System_Scene scene;
  for (int i = 0; i < 70; ++i)
    scene.bodies.push_back(make_body("B" + std::to_string(i), Body_Kind::Star, off_axis(0.2 * (i % 10) + 3, 36 * i),
                                     1e6 + i, 10));
  const Camera cam = camera_at(kEye, {0, 0, -1});
  struct Row {
    int64_t nav;
    bool has_64, has_65;
  } rows[] = {{-1, true, false}, {5, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nav);
    Hud_Marker_List list;
    hud_markers_select(list, scene, cam, r.nav, Hud_Sensors{}, false);
    EXPECT_EQ(list.count, 64);
    EXPECT_EQ(find_marker(list, "B63") != nullptr, r.has_64);
    EXPECT_EQ(find_marker(list, "B64") != nullptr, r.has_65);
    EXPECT_EQ(find_marker(list, "B5") == nullptr, r.nav == 5);  // the nav target has its own marker
  }
}

TEST(HudMarkers, LabelBudgetTakesFocusedFirstThenPriority) {
  System_Scene scene;
  // Ten bodies in near range spread 4..13 degrees off axis (nearer the centre
  // ranks higher at equal size), then two small focused ones.
  for (int i = 0; i < 10; ++i)
    scene.bodies.push_back(make_body("N" + std::to_string(i), Body_Kind::Planet, off_axis(4 + i, 30 * i), 1e9, 5e6));
  scene.bodies.push_back(make_body("F0", Body_Kind::Moon, off_axis(1.0, 0), 1e9, 10));
  scene.bodies.push_back(make_body("F1", Body_Kind::Moon, off_axis(1.5, 180), 1e9, 10));
  const Camera cam = camera_at(kEye, {0, 0, -1});
  struct Row {
    int64_t max_labels;
    int shown;
  } rows[] = {{0, 9}, {-3, 9}, {9, 9}, {3, 3}, {40, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.max_labels);
    Hud_Sensors sensors;
    sensors.max_labels = r.max_labels;
    Hud_Marker_List list;
    hud_markers_select(list, scene, cam, -1, sensors, false);
    ASSERT_EQ(list.count, 12);
    EXPECT_TRUE(list.markers[0].focused);
    EXPECT_TRUE(list.markers[1].focused);
    EXPECT_EQ(list.markers[0].label.substr(0, 2), "F0");  // equal priorities keep body order
    int shown = 0;
    for (int i = 0; i < list.count; ++i) {
      const Hud_Marker& m = list.markers[size_t(i)];
      if (i > 0) {
        EXPECT_GE(list.markers[size_t(i - 1)].priority, m.priority);
      }
      EXPECT_TRUE(m.label_wanted);
      EXPECT_EQ(m.label_shown, i < r.shown) << i;
      shown += m.label_shown;
    }
    EXPECT_EQ(shown, r.shown);
  }
  // Among the unfocused, the one nearest the axis ranks first.
  Hud_Marker_List list;
  hud_markers_select(list, scene, cam, -1, Hud_Sensors{}, false);
  EXPECT_EQ(list.markers[2].label.substr(0, 3), "N0 ");
  EXPECT_EQ(list.markers[11].label.substr(0, 3), "N9 ");
}

TEST(HudMarkers, RangeAndFocusRulesDecideTheLabel) {
  const double au = kMetresPerAu;
  struct Row {
    const char* what;
    Body_Kind kind;
    double off_deg, distance, radius;
    bool marked, labelled, focused, marked_with_locators;
  } rows[] = {
      {"planet 60 AU inside inner angle", Body_Kind::Planet, 5, 60 * au, 6e6, false, false, false, true},
      {"star 60 AU inside inner angle", Body_Kind::Star, 5, 60 * au, 7e8, true, true, false, true},
      {"planet 40 AU inside inner angle", Body_Kind::Planet, 5, 40 * au, 6e6, true, true, false, true},
      {"moon 2 AU", Body_Kind::Moon, 5, 2 * au, 5e5, true, true, false, true},
      {"moon 4 AU", Body_Kind::Moon, 5, 4 * au, 5e5, false, false, false, true},
      {"station 29 AU", Body_Kind::Station, 5, 29 * au, 100, true, true, false, true},
      {"gate 31 AU", Body_Kind::Gate, 5, 31 * au, 100, false, false, false, true},
      {"site 99 AU", Body_Kind::Machine_Site, 5, 99 * au, 100, true, true, false, true},
      {"planet 60 AU in the focus angle", Body_Kind::Planet, 1.5, 60 * au, 6e6, true, true, true, true},
      {"planet disc over the centre", Body_Kind::Planet, 5, 0.6 * au, 0.1 * au, true, true, true, true},
      {"planet 0.4 AU outside the inner angle", Body_Kind::Planet, 12, 0.4 * au, 6e6, true, true, false, true},
      {"planet 0.6 AU outside the inner angle", Body_Kind::Planet, 12, 0.6 * au, 6e6, false, false, false, true},
      {"star outside the look cone", Body_Kind::Star, 25, 0.1 * au, 7e8, false, false, false, false},
  };
  const Camera cam = camera_at(kEye, {0, 0, -1});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    System_Scene scene;
    scene.bodies.push_back(make_body("X", r.kind, off_axis(r.off_deg, 90), r.distance, float(r.radius)));
    for (bool locators : {false, true}) {
      Hud_Marker_List list;
      hud_markers_select(list, scene, cam, -1, Hud_Sensors{}, locators);
      const bool marked = locators ? r.marked_with_locators : r.marked;
      ASSERT_EQ(list.count, marked ? 1 : 0) << locators;
      if (!marked) continue;
      EXPECT_EQ(list.markers[0].label_shown, r.labelled);
      EXPECT_EQ(list.markers[0].focused, r.focused);
    }
  }
}

TEST(HudMarkers, OverlappingLabelsStackTwentyPixelsAndStopAt650) {
  // Twelve bodies in near range at nearly one screen point low on the canvas.
  System_Scene scene;
  for (int i = 0; i < 12; ++i)
    scene.bodies.push_back(make_body("S" + std::to_string(i), Body_Kind::Star, off_axis(18 + 0.01 * i, -90), 1e9, 10));
  const Camera cam = camera_at(kEye, {0, 0, -1});
  Hud_Sensors sensors;
  sensors.max_labels = 12;
  Hud_Marker_List list;
  hud_markers_select(list, scene, cam, -1, sensors, false);
  ASSERT_EQ(list.count, 12);
  hud_markers_place(list, cam, {});
  const float anchor = list.markers[0].screen[1] - 10;
  ASSERT_GT(anchor, 500);
  int visible = 0;
  for (int i = 0; i < list.count; ++i) {
    const Hud_Marker& m = list.markers[size_t(i)];
    SCOPED_TRACE(i);
    // Each starts at its own place, a fraction of a pixel below the one
    // before, and steps 20 px down past each label above it.
    EXPECT_NEAR(m.label_pos[1], m.screen[1] - 10 + 20 * i, 0.01);
    EXPECT_EQ(m.label_visible, m.label_pos[1] < 650);
    EXPECT_EQ(m.leader, m.label_visible && i > 0);
    visible += m.label_visible;
  }
  EXPECT_EQ(visible, int((650 - anchor) / 20) + 1);

  // Only visible labels reach the canvas, each over four outline copies.
  Renderer renderer;
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{&renderer, nullptr, &texts};
  hud_markers_draw(canvas, cam, list, false);
  EXPECT_EQ(texts.size(), size_t(5 * visible));
  for (const Hud_Text& t : texts) EXPECT_LT(t.y, 651);

  // The target's text rows keep their area free: a label over a row steps
  // down 20 px at a time until it is clear of it.
  System_Scene one;
  one.bodies.push_back(make_body("Lone", Body_Kind::Star, off_axis(3, 0), 1e9, 10));
  hud_markers_select(list, one, cam, -1, Hud_Sensors{}, false);
  ASSERT_EQ(list.count, 1);
  const Hud_Label_Row row{list.markers[0].screen[0], list.markers[0].screen[1] - 5, 400};
  hud_markers_place(list, cam, std::span(&row, 1));
  EXPECT_FLOAT_EQ(list.markers[0].label_pos[1], list.markers[0].screen[1] - 10 + 2 * 20);
}

// A label over one placed before it, or over a target row, steps 20 px down
// from where it stands and is tested again, at most 16 times: it does not
// jump to just below what it overlaps.
TEST(HudMarkers, AnOverlappingLabelStepsTwentyPixelsDownAndTestsAgain) {
  const Camera cam = camera_at(kEye, {0, 0, -1});
  // A marker whose label, with nothing in the way, stands at (200, y).
  auto marker = [](float y) {
    Hud_Marker m;
    m.screen[0] = 150;
    m.screen[1] = y + 10;
    m.size = 0.8f;
    m.label_width = 120;
    m.label_wanted = m.label_shown = true;
    return m;
  };
  struct Case {
    const char* what;
    std::vector<float> starts;      // the labels' own places, in placing order
    std::vector<Hud_Label_Row> rows;
    std::vector<float> ys;          // where they end
  } cases[] = {
      {"apart they stay", {100, 120}, {}, {100, 120}},
      {"5 px below another: 20 px down", {100, 105}, {}, {100, 125}},
      {"15 px above another: twice 20 px down", {100, 85}, {}, {100, 125}},
      {"on a row 5 px below: down until clear of it", {100}, {{150, 105, 300}}, {140}},
      {"a step onto a later label steps again", {100, 125, 95}, {}, {100, 125, 155}},
      {"the 17th of one place stops after 16 moves", std::vector<float>(17, 100), {},
       {100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420}},
      {"the 18th stops at 16 moves, still over the 17th", std::vector<float>(18, 100), {},
       {100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hud_Marker_List list;
    for (float y : c.starts) list.markers[size_t(list.count++)] = marker(y);
    hud_markers_place(list, cam, c.rows);
    ASSERT_EQ(size_t(list.count), c.ys.size());
    const float ring = float(std::tan(0.8 * kDeg) / std::tan(35 * kDeg) * 360);
    for (int i = 0; i < list.count; ++i) {
      const Hud_Marker& m = list.markers[size_t(i)];
      EXPECT_NEAR(m.label_pos[0], 150 + ring + 10, 1e-3) << i;
      EXPECT_FLOAT_EQ(m.label_pos[1], c.ys[size_t(i)]) << i;
      EXPECT_TRUE(m.label_visible) << i;
      EXPECT_EQ(m.leader, std::fabs(m.label_pos[1] - c.starts[size_t(i)]) > 15) << i;
    }
  }
}

TEST(HudMarkers, TargetBehindGivesEdgeArrowAndBorderLabel) {
  struct Row {
    const char* what;
    Vec3d toward;
    float ax, ay;  // expected border point
  } rows[] = {
      {"straight behind", {0, 0, 1}, 640, 360 + 360 * 0.84f},
      {"behind, to the left", {-1, 0, 1}, 640 - 576, 360},
      {"in front, far right", {1, 0, -0.1}, 640 + 576, 360},
      {"behind, above", {0, 1, 1}, 640, 360 - 360 * 0.84f},
  };
  const Camera cam = camera_at(kEye, {0, 0, -1});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Renderer renderer;
    std::vector<Hud_Text> texts;
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    hud_target_marker(canvas, cam, mm_from_m(normalize(r.toward) * 1000.0), "Home", 0, "");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Home 1000 m");
    // 60 px left of the arrow, unless that runs past the canvas's right edge
    // (the 11 bytes take 132 px): then it ends 2 px inside it.
    EXPECT_NEAR(texts[0].x, std::min(r.ax - 60, 1278.0f - 132), 0.5);
    EXPECT_LE(texts[0].x + 132, 1280);
    EXPECT_NEAR(texts[0].y, r.ay - 8, 0.5);
    EXPECT_EQ(texts[0].colour, rgba_pack(255, 200, 90, 255));
    ASSERT_EQ(renderer.lines.size(), 4u);  // the chevron's two sides, no brackets
    for (const Line_Vertex& v : renderer.lines)
      EXPECT_NEAR(std::sqrt(v.pos[0] * v.pos[0] + v.pos[1] * v.pos[1] + v.pos[2] * v.pos[2]), 4.0, 0.1);
  }
}

TEST(HudMarkers, TargetHiddenByAPlanetIsBlockedWithADetour) {
  auto scene = make_scene();
  const Scene_Body& giant = body(*scene, kGiant);
  const Scene_Body& outpost = body(*scene, kStation);
  // The ship beyond the giant, on the far side from the station.
  const Vec3d away = normalize(m_between(outpost.position, giant.position));
  const Vec3i ship = giant.position + mm_from_m(away * (3.0 * giant.radius));
  const int64_t blocker = path_blocker(*scene, ship, outpost.position, kStation);
  ASSERT_EQ(blocker, int64_t(kGiant));
  const Detour detour = detour_waypoint(*scene, blocker, ship, outpost.position);
  ASSERT_TRUE(detour.found);

  const Camera cam = camera_at(ship, m_between(ship, outpost.position));
  Renderer renderer;
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{&renderer, nullptr, &texts};
  hud_target_marker(canvas, cam, outpost.position, outpost.name, outpost.radius, giant.name);
  const size_t target_lines = renderer.lines.size();
  hud_orbit_marker(canvas, cam, detour.waypoint, giant.name);

  const Hud_Text* label = find_text(texts, "Outpost ");
  const Hud_Text* behind = find_text(texts, "BEHIND ");
  const Hud_Text* around = find_text(texts, "AROUND ");
  ASSERT_TRUE(label && behind && around);
  EXPECT_EQ(behind->text, "BEHIND Giant");
  EXPECT_EQ(around->text, "AROUND Giant");
  EXPECT_EQ(behind->colour, rgba_pack(255, 90, 70, 255));
  EXPECT_EQ(around->colour, rgba_pack(255, 90, 70, 255));
  // The target sits on the view axis: its label and warning beside the centre.
  EXPECT_NEAR(label->x, 640 + 18, 0.5);
  EXPECT_NEAR(label->y, 360 - 8, 0.5);
  EXPECT_NEAR(behind->x, 640 + 18, 0.5);
  EXPECT_NEAR(behind->y, 360 + 30, 0.5);

  // Brackets (8 arms) in the marker colour and the red X (2 lines) over them.
  const Vec4 marker{1.0f, 0.78f, 0.35f, 0.9f}, red{1.0f, 0.32f, 0.25f, 0.95f};
  ASSERT_EQ(target_lines, 2u * (8 + 2));
  size_t amber = 0, x_lines = 0;
  for (size_t i = 0; i < target_lines; ++i) {
    amber += same_colour(renderer.lines[i], marker);
    x_lines += same_colour(renderer.lines[i], red);
  }
  EXPECT_EQ(amber, 16u);
  EXPECT_EQ(x_lines, 4u);
  const Line_Vertex& x0 = renderer.lines[16];
  const Line_Vertex& x1 = renderer.lines[17];
  const float dx = x1.pos[0] - x0.pos[0], dy = x1.pos[1] - x0.pos[1], dz = x1.pos[2] - x0.pos[2];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 2 * 0.05237 * std::sqrt(2.0), 1e-3);
  // The detour marker draws in the blocked colour, away from the target.
  EXPECT_GT(renderer.lines.size(), target_lines);
  for (size_t i = target_lines; i < renderer.lines.size(); ++i) EXPECT_TRUE(same_colour(renderer.lines[i], red));
  EXPECT_FALSE(around->x == label->x && around->y == label->y);
}

TEST(HudMarkers, SensorLimitsFromTheLoadoutOnlineDefaultsOtherwise) {
  const Hud_Sensors offline = hud_sensors_of(nullptr);
  EXPECT_EQ(offline.lookat_deg, 20);
  EXPECT_EQ(offline.max_labels, 9);
  Link link;  // online, no loadout yet: every figure is 0 and takes its default
  const Hud_Sensors empty = hud_sensors_of(&link);
  EXPECT_EQ(empty.planet_range_au, 50);
  EXPECT_EQ(empty.max_labels, 9);
  link.loadout.hud_lookat_deg = 30;
  link.loadout.hud_inner_deg = -1;
  link.loadout.hud_focus_deg = 4;
  link.loadout.hud_near_range_au = 2;
  link.loadout.hud_moon_range_au = std::numeric_limits<float>::quiet_NaN();
  link.loadout.hud_planet_range_au = 80;
  link.loadout.hud_install_range_au = 10;
  link.loadout.hud_max_labels = 3;
  const Hud_Sensors s = hud_sensors_of(&link);
  EXPECT_EQ(s.lookat_deg, 30);
  EXPECT_EQ(s.inner_deg, 8);
  EXPECT_EQ(s.focus_deg, 4);
  EXPECT_EQ(s.near_range_au, 2);
  EXPECT_EQ(s.moon_range_au, 3);
  EXPECT_EQ(s.planet_range_au, 80);
  EXPECT_EQ(s.install_range_au, 10);
  EXPECT_EQ(s.max_labels, 3);
}

TEST(HudMarkers, HostilePosesAndRadiiGiveNoNaNVertex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float fnan = float(nan), finf = float(inf);
  Camera good = camera_at(kEye, {0, 0, -1});
  struct Row {
    const char* what;
    Quat orientation;
    float fov;
  } rows[] = {
      {"sane", good.orientation, 70},
      {"NaN orientation", Quat{fnan, 0, 0, 1}, 70},
      {"inf orientation", Quat{finf, 0, 0, 1}, 70},
      {"zero orientation", Quat{0, 0, 0, 0}, 70},
      {"NaN fov", good.orientation, fnan},
      {"inf fov", good.orientation, finf},
      {"zero fov", good.orientation, 0},
      {"180 fov", good.orientation, 180},
  };
  System_Scene scene;
  for (double radius : {nan, inf, -inf, -5.0, 0.0, 1e30})
    scene.bodies.push_back(make_body("H", Body_Kind::Planet, off_axis(0.5, 0), 1e6, float(radius)));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Camera cam = good;
    cam.orientation = r.orientation;
    cam.fov_deg = r.fov;
    Renderer renderer;
    std::vector<Hud_Text> texts;
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    Hud_Marker_List list;
    hud_markers_select(list, scene, cam, -1, Hud_Sensors{nan, inf, -1, nan, 0, inf, nan, -7}, true);
    hud_markers_place(list, cam, {});
    hud_markers_draw(canvas, cam, list, true);
    for (double radius : {nan, inf, -inf})
      for (Vec3d at : {Vec3d{0, 0, -100}, Vec3d{0, 0, 100}, Vec3d{0, 0, 0}}) {
        hud_target_marker(canvas, cam, mm_from_m(at), "T", radius, "B");
        hud_orbit_marker(canvas, cam, mm_from_m(at), "B");
      }
    hud_edge_arrow(canvas, cam, nan, inf, Vec4{1, 1, 1, 1});
    for (const Line_Vertex& v : renderer.lines)
      for (float f : {v.pos[0], v.pos[1], v.pos[2]}) ASSERT_TRUE(std::isfinite(f));
    for (const Hud_Text& t : texts) {
      EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y)) << t.text;
      EXPECT_EQ(t.text.find("nan"), std::string::npos) << t.text;
    }
  }
}

// The direction from kEye (looking down -z, 70 degrees high) to the canvas
// point (x, y).
Vec3d toward_canvas(const Camera& cam, float x, float y) {
  const double t = std::tan(double(cam.fov_deg) * kDeg / 2);
  return normalize(Vec3d{(x - 640.0) / 640.0 * t * 16.0 / 9.0, -(y - 360.0) / 360.0 * t, -1});
}

// The status panel as the in-flight layout places it, linked into a system
// with a law state (the panel a docked or flying pilot sees).
Ui_Box laid_out_panel() {
  clay_ui_init();
  Link link;
  link.system.system_id = "sys-1";
  link.told.has_law = true;
  link.loadout.hull_name = "Mule";
  const Cruise_State cruise;
  const Ship_State ship;
  Ui_Actions act;
  Overlay_Batch overlay;
  const std::optional<Ui_Box> box = ui_status_panel_box(
      ui_ingame_layout(Ui_Frame_Input{.link_up = true, .cruise = &cruise, .link = &link, .ship = &ship}, act, overlay));
  clay_ui_destroy();
  EXPECT_TRUE(box.has_value());
  return box.value_or(Ui_Box{});
}

// Every text the HUD draws beside a marker keeps off the status panel and
// ends inside the 1280 x 720 canvas; where it already does, it stays at its
// place beside the marker.
TEST(HudMarkers, LabelsKeepOffTheStatusPanelAndInsideTheCanvas) {
  const Ui_Box panel = laid_out_panel();
  ASSERT_GT(panel.height, 200);
  const Camera cam = camera_at(kEye, {0, 0, -1});
  const Settings settings = settings_defaults();
  enum Kind { Target, Blocked, Around, Remote, Eta, Sensor };
  struct Case {
    const char* what;
    Kind kind;
    float x, y;       // the marker's canvas point
    float label_x;    // where its first text lies when nothing is in the way; < 0: moved
  } cases[] = {
      {"target in the clear", Target, 700, 500, 718},
      {"target under the panel", Target, 200, 150, -1},
      {"target at the right edge", Target, 1210, 500, -1},
      {"blocked target under the panel", Blocked, 120, 300, -1},
      {"detour under the panel", Around, 300, 60, -1},
      {"targeted pilot under the panel", Remote, 150, 200, -1},
      {"targeted pilot at the right edge", Remote, 1270, 420, -1},
      {"arrival clock under the panel", Eta, 250, 250, -1},
      {"arrival clock in the clear", Eta, 700, 500, 726},
      {"sensor label under the panel", Sensor, 100, 120, -1},
      {"sensor label at the right edge", Sensor, 1250, 500, -1},
  };
  const std::string long_name = "Kessler-Varga Prime";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer renderer;
    std::vector<Hud_Text> texts;
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    canvas.keep_out = panel;
    const Vec3d dir = toward_canvas(cam, c.x, c.y);
    const Vec3i at = mm_from_m(dir * 2.0e6);
    switch (c.kind) {
      case Target: hud_target_marker(canvas, cam, at, long_name, 1000, ""); break;
      case Blocked: hud_target_marker(canvas, cam, at, long_name, 1000, "Ferro Major"); break;
      case Around: hud_orbit_marker(canvas, cam, at, "Ferro Major"); break;
      case Remote: {
        const Remote_Pose ship{.id = {}, .name = "WARDEN Long Watch", .position = at, .rotation = {}, .docked = false};
        hud_remote_ships(canvas, cam, std::span(&ship, 1), "WARDEN Long Watch");
        break;
      }
      case Eta: {
        System_Scene scene;
        scene.bodies.push_back(make_body(long_name, Body_Kind::Planet, dir, 2.0e6, 1000));
        Cruise_State cruise;
        cruise.phase = Cruise_Phase::Cruising;
        cruise.target = 0;
        cruise.speed = 1000;
        hud_approach(canvas, scene, cam, kEye, cruise, false, settings);
        break;
      }
      case Sensor: {
        System_Scene scene;
        scene.bodies.push_back(make_body(long_name, Body_Kind::Star, dir, 1e9, 10));
        // A loadout with a wide look cone reaches the canvas's corners.
        Hud_Sensors wide;
        wide.lookat_deg = 80;
        Hud_Marker_List list;
        hud_markers_select(list, scene, cam, -1, wide, false);
        ASSERT_EQ(list.count, 1);
        hud_markers_place(list, cam, {}, panel);
        EXPECT_TRUE(list.markers[0].label_visible);
        hud_markers_draw(canvas, cam, list, false);
        break;
      }
    }
    ASSERT_FALSE(texts.empty());
    for (const Hud_Text& t : texts) {
      SCOPED_TRACE(t.text);
      const float w = 12 * float(t.text.size()), h = 22;
      EXPECT_GE(t.x, 0);
      EXPECT_LE(t.x + w, 1280);
      EXPECT_GE(t.y, 0);
      EXPECT_LE(t.y + h, 720);
      const bool on_panel = t.x < panel.x + panel.width && panel.x < t.x + w && t.y < panel.y + panel.height &&
                            panel.y < t.y + h;
      EXPECT_FALSE(on_panel) << t.x << "," << t.y;
    }
    if (c.label_x >= 0) {
      EXPECT_FLOAT_EQ(texts[0].x, c.label_x);
    }
  }
}

// A label moved off its ring is joined to it by a leader that crosses no
// text: neither the label itself (one the canvas's right edge put left of
// its ring is joined on its right) nor a text drawn before it (a toast),
// whose way across makes the label not shown.
TEST(HudMarkers, ALeaderCrossesNoText) {
  const Camera cam = camera_at(kEye, {0, 0, -1});
  const double t = std::tan(35 * kDeg);
  const auto canvas_of = [&](const float* p) {
    return std::array<float, 2>{float(640 + 640 * (p[0] / -p[2]) / (t * 16 / 9)),
                                float(360 - 360 * (p[1] / -p[2]) / t)};
  };
  struct Case {
    const char* what;
    float x;                       // both rings' canvas x, at y 300 (labels of 252 px)
    std::optional<Ui_Box> taken;   // a text drawn before the labels
    bool second_shown;
  } cases[] = {
      {"in the clear, joined on its left", 600, std::nullopt, true},
      {"left of its ring at the canvas's edge, joined on its right", 1020, std::nullopt, true},
      {"a toast across its leader's way", 600, Ui_Box{604, 316, 4, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two rings at one point: the second label stacks 20 px below the first.
    Hud_Marker_List list;
    for (int i = 0; i < 2; ++i) {
      Hud_Marker& m = list.markers[size_t(list.count++)];
      const Vec3d dir = toward_canvas(cam, c.x, 300);
      m.dir[0] = float(dir.x);
      m.dir[1] = float(dir.y);
      m.dir[2] = float(dir.z);
      m.screen[0] = c.x;
      m.screen[1] = 300;
      m.size = 0.8f;
      m.label = "Kessler-Varga Prime " + std::to_string(i);
      m.label_width = 12.0f * float(m.label.size());
      m.label_wanted = m.label_shown = true;
    }
    Hud_Taken taken;
    if (c.taken) hud_taken_add(taken, *c.taken);
    hud_markers_place(list, cam, {}, std::nullopt, &taken);
    ASSERT_TRUE(list.markers[0].label_visible);
    EXPECT_EQ(list.markers[1].label_visible, c.second_shown);
    EXPECT_EQ(list.markers[1].leader, c.second_shown);
    Renderer renderer;
    std::vector<Hud_Text> texts;
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    hud_markers_draw(canvas, cam, list, false);
    // No drawn line comes into a label's box or the toast's.
    std::vector<Ui_Box> boxes;
    for (const Hud_Text& text : texts) boxes.push_back(hud_text_box(text));
    if (c.taken) boxes.push_back(*c.taken);
    ASSERT_EQ(renderer.lines.size() % 2, 0u);
    for (size_t i = 0; i < renderer.lines.size(); i += 2) {
      const std::array<float, 2> a = canvas_of(renderer.lines[i].pos), b = canvas_of(renderer.lines[i + 1].pos);
      for (const Ui_Box& box : boxes) {
        bool enters = false;
        for (int k = 0; k <= 64 && !enters; ++k) {
          const float x = a[0] + (b[0] - a[0]) * float(k) / 64, y = a[1] + (b[1] - a[1]) * float(k) / 64;
          enters = x > box.x && x < box.x + box.width && y > box.y && y < box.y + box.height;
        }
        EXPECT_FALSE(enters) << "a line from (" << a[0] << ", " << a[1] << ") to (" << b[0] << ", " << b[1]
                             << ") enters (" << box.x << ", " << box.y << ", " << box.width << ", " << box.height
                             << ")";
      }
    }
  }
}

}  // namespace

}  // namespace hud_markers_test
}  // namespace
