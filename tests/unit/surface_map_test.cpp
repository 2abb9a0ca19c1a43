#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "core/settings.h"
#include "flight/flight_cruise.h"
#include "game/game_keys.h"
#include "net/net_link.h"
#include "render/renderer.h"
#include "scene_fixture.h"
#include "terrain/terrain_height.h"
#include "ui/hud.h"
#include "ui/surface_map.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace surface_map_test {

namespace {

constexpr int64_t kStar = 0, kRocky = 1, kPebble = 2, kOutpost = 4;

// Two pads on the same latitude and longitude, one on the planet and one on
// its moon: each chart must show only its own.
const char* kChartJson = R"({
  "schema": 1, "name": "Chart", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [
    {"name": "Rocky", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 7, "rot_hours": 24,
     "tilt_rad": 0.2, "moons": [{"name": "Pebble", "orbit_m": 4e8, "radius_m": 5e5, "terrain_seed": 11}]},
    {"name": "Giant", "type": "gas", "orbit_m": 7e11, "radius_m": 5e7, "terrain_seed": 3}
  ],
  "stations": [{"id": "st1", "name": "Outpost", "pos_m": [1.5e11, 0, 3e7]}],
  "pads": [
    {"id": "pa", "name": "PAD ALPHA", "planet": 0, "moon": 0, "lat_rad": 0.1, "lon_rad": 0.2, "radius_m": 200},
    {"id": "pb", "name": "PAD BETA", "planet": 0, "moon": 1, "lat_rad": 0.1, "lon_rad": 0.2, "radius_m": 150}
  ]
})";

constexpr float kFov = 65.0f;
constexpr double kLimit = 1.5706963267948966;

bool same_colour(const Line_Vertex& v, const Vec4& c) {
  return v.colour[0] == c.x && v.colour[1] == c.y && v.colour[2] == c.z && v.colour[3] == c.w;
}

class Surface_Map : public ::testing::Test {
 protected:
  Built_Scene built{kChartJson};
  System_Scene& scene = built.scene;
  Surface_Map_View view;
  Cruise_State cruise;
  Link link;
  Renderer renderer;
  std::vector<Hud_Text> texts;

  double radius(int64_t b) const { return double(scene.bodies[size_t(b)].radius); }
  Vec3i centre(int64_t b) const { return scene.bodies[size_t(b)].position; }
  Vec3i far_away() const { return centre(kStar); }

  void open_over(int64_t body, double lat, double lon, double distance) {
    ASSERT_TRUE(surface_map_open(view, scene, body, far_away()));
    view.lat = lat;
    view.lon = lon;
    view.distance = distance;
  }
  Camera camera() const { return surface_map_camera(view, scene, kFov); }

  // One chart frame with the mouse at (x, y); the texts and lines it made.
  bool chart(float x = 640, float y = 360, bool click = false, const Link* online = nullptr,
             Vec3i ship = Vec3i{}) {
    texts.clear();
    renderer.lines.clear();
    Hud_Canvas canvas{&renderer, nullptr, &texts};
    return surface_map_chart(view, canvas, scene, camera(), ship == Vec3i{} ? far_away() : ship, x, y, click,
                             online);
  }
  const Hud_Text* text_at(float x, float y) const {
    for (const Hud_Text& t : texts)
      if (t.x == x && t.y == y) return &t;
    return nullptr;
  }
  bool any_text(const std::string& needle) const {
    for (const Hud_Text& t : texts)
      if (t.text.find(needle) != std::string::npos) return true;
    return false;
  }
  int64_t lines_of(const Vec4& colour) const {
    int64_t n = 0;
    for (size_t i = 0; i + 1 < renderer.lines.size(); i += 2) n += same_colour(renderer.lines[i], colour);
    return n;
  }
  Surface_Map_Input held(float rotate, double dt) const {
    Surface_Map_Input in;
    in.rotate = rotate;
    in.dt = dt;
    in.cursor_x = 640;
    in.cursor_y = 360;
    return in;
  }
  std::string last_toast() const { return link.raised.toasts.empty() ? "" : link.raised.toasts.back().text; }
};

// ---- opening

TEST_F(Surface_Map, OpensCentredOnTheShipOnlyWithinThreeRadii) {
  const double R = radius(kRocky);
  const double lat = 0.4, lon = -2.0;
  struct Case {
    double radii;
    bool on_ship;
  } cases[] = {{4.0, false}, {2.0, true}, {1.01, true}, {3.5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radii);
    Surface_Map_View v;
    v.heading = 1.0f;
    const Vec3i ship = surface_point_over(scene.bodies[kRocky], lat, lon, 0, (c.radii - 1) * R);
    ASSERT_TRUE(surface_map_open(v, scene, kRocky, ship));
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.body, kRocky);
    EXPECT_DOUBLE_EQ(v.distance, 2.6 * R);
    EXPECT_EQ(v.heading, 0.0f);
    EXPECT_NEAR(v.lat, c.on_ship ? lat : 0.0, 1e-6);
    EXPECT_NEAR(v.lon, c.on_ship ? lon : 0.0, 1e-6);
  }
}

TEST_F(Surface_Map, OpensOnPlanetsAndMoonsOnly) {
  view.waypoint_set = true;
  view.waypoint_body = kRocky;
  for (int64_t bad : {int64_t(-1), kStar, kOutpost, int64_t(scene.bodies.size()), INT64_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(surface_map_open(view, scene, bad, far_away()));
    EXPECT_FALSE(view.open);
    EXPECT_EQ(view.body, -1);
  }
  EXPECT_TRUE(surface_map_open(view, scene, kPebble, centre(kPebble)));  // at the centre: (0, 0)
  EXPECT_EQ(view.lat, 0.0);
  EXPECT_EQ(view.lon, 0.0);
  EXPECT_TRUE(view.waypoint_set);  // the waypoint outlives reopening
  EXPECT_EQ(view.waypoint_body, kRocky);
}

TEST_F(Surface_Map, YKeyOpensSetsTheNavTargetRefusesAndCloses) {
  surface_map_key(view, &scene, true, kStar, far_away(), cruise, link, 1.0);
  EXPECT_FALSE(view.open);
  EXPECT_EQ(last_toast(), "SURFACE MAP - select a planet or moon first");
  EXPECT_EQ(link.raised.toasts.back().colour, rgba_pack(255, 200, 90, 255));
  surface_map_key(view, &scene, false, kRocky, far_away(), cruise, link, 1.0);  // map not up: nothing
  EXPECT_FALSE(view.open);
  EXPECT_EQ(link.raised.toasts.size(), 1u);
  surface_map_key(view, &scene, true, kRocky, far_away(), cruise, link, 1.0);
  EXPECT_TRUE(view.open);
  EXPECT_EQ(cruise.target, kRocky);
  surface_map_key(view, &scene, true, kRocky, far_away(), cruise, link, 1.0);
  EXPECT_FALSE(view.open);
  EXPECT_EQ(view.body, kRocky);  // kept while closed
}

// ---- input

TEST_F(Surface_Map, WheelZoomStaysBetween1000mAnd2Point6Radii) {
  const double R = radius(kRocky);
  struct Case {
    double from;
    float wheel;
    double want;
  } cases[] = {{2.6 * R, 1, 2.6 * R * 0.78}, {2.6 * R, -3, 2.6 * R}, {5000, 50, 1000}, {1200, 1, 1000},
               {2.2 * R, -1, 2.6 * R},       {2.0 * R, 0, 2.0 * R}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wheel);
    open_over(kRocky, 0.3, 0.3, c.from);
    Surface_Map_Input in = held(0, 0);
    in.wheel = c.wheel;
    in.cursor_x = 0;  // the corner: in space from far out
    in.cursor_y = 0;
    surface_map_update(view, scene, camera(), in, kFov);
    EXPECT_DOUBLE_EQ(view.distance, c.want);
  }
}

TEST_F(Surface_Map, ZoomPullsTheCentreOnlyOverTheGroundBelow1Point5Radii) {
  const double R = radius(kRocky);
  struct Case {
    double from;
    float x, y;
    bool pulled;
  } cases[] = {
      {1.2 * R, 900, 500, true},    // on the ground, new distance 0.94 R
      {2.6 * R, 700, 400, false},   // on the ground, new distance 2.03 R
      {1.9 * R, 0, 0, false},       // new distance 1.48 R, the corner is in space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from / R);
    open_over(kRocky, 0.2, 3.0, c.from);
    double hit_lat = 0, hit_lon = 0;
    const bool hit = surface_pick(view, scene, camera(), c.x, c.y, hit_lat, hit_lon);
    EXPECT_EQ(hit, c.x != 0);
    Surface_Map_Input in = held(0, 0);
    in.wheel = 1;
    in.cursor_x = c.x;
    in.cursor_y = c.y;
    surface_map_update(view, scene, camera(), in, kFov);
    EXPECT_DOUBLE_EQ(view.distance, c.from * 0.78);
    if (c.pulled) {
      EXPECT_NEAR(view.lat, 0.2 + 0.22 * (hit_lat - 0.2), 1e-9);
      EXPECT_NEAR(view.lon, 3.0 + 0.22 * (hit_lon - 3.0), 1e-9);
      EXPECT_NE(view.lat, 0.2);
    } else {
      EXPECT_EQ(view.lat, 0.2);
      EXPECT_EQ(view.lon, 3.0);
    }
  }
}

TEST_F(Surface_Map, PanWrapsTheAntimeridianAndStopsAtThePoles) {
  const double R = radius(kRocky);
  struct Case {
    double lat, lon;
    float dx, dy;
    double want_lat, want_lon;
  } cases[] = {
      // 720 px of drag moves the centre by the view distance.
      {0, 3.1, -720, 0, 0, 3.1 + 0.1 - 2 * kPi},   // east past 180 degrees comes back near -180
      {0, -3.1, 720, 0, 0, -3.1 - 0.1 + 2 * kPi},  // and west
      {1.5, 0, 0, 720, kLimit, 0},                  // north past the pole stops
      {-1.5, 0, 0, -720, -kLimit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lon);
    open_over(kRocky, c.lat, c.lon, 0.1 * R);
    Surface_Map_Input in = held(0, 0);
    in.left_down = true;
    in.dx = c.dx;
    in.dy = c.dy;
    surface_map_update(view, scene, camera(), in, kFov);
    EXPECT_EQ(view.lat, c.want_lat);
    EXPECT_NEAR(view.lon, c.want_lon, 1e-12);
    EXPECT_GT(view.lon, -kPi);
    EXPECT_LE(view.lon, kPi);
  }
}

TEST_F(Surface_Map, LongitudeLimitIsHalfOpenAtMinusPi) {
  for (double lon : {kPi, -kPi, 3 * kPi}) {
    open_over(kRocky, 0, lon, 0.1 * radius(kRocky));
    surface_map_update(view, scene, camera(), held(0, 0), kFov);
    EXPECT_EQ(view.lon, kPi);
  }
}

TEST_F(Surface_Map, RotationKeysTurnAt1Point6RadPerSecondAndHReturnsNorth) {
  open_over(kRocky, 0, 0, radius(kRocky));
  for (int i = 0; i < 60; ++i) surface_map_update(view, scene, camera(), held(-1, 1.0 / 60), kFov);
  // -1.6 rad, kept as its equal in [0, 2 pi).
  EXPECT_NEAR(view.heading, 2 * kPi - 1.6, 1e-5);
  EXPECT_GE(view.heading, 0.0f);
  chart();
  ASSERT_NE(text_at(24, 48), nullptr);
  EXPECT_NE(text_at(24, 48)->text.find("HDG 268"), std::string::npos) << text_at(24, 48)->text;

  surface_map_north_up(view);
  EXPECT_EQ(view.heading, 0.0f);
  chart();
  EXPECT_NE(text_at(24, 48)->text.find("HDG 000"), std::string::npos);

  surface_map_update(view, scene, camera(), held(1, 1.0), kFov);
  EXPECT_NEAR(view.heading, 1.6, 1e-6);
  chart();
  EXPECT_NE(text_at(24, 48)->text.find("HDG 092"), std::string::npos);

  // Many turns stay inside one.
  for (int i = 0; i < 100; ++i) surface_map_update(view, scene, camera(), held(-1, 1.0), kFov);
  EXPECT_GE(view.heading, 0.0f);
  EXPECT_LT(view.heading, float(2 * kPi));

  // A heading set from outside the input step still prints 000..359.
  view.heading = -7.0f;
  chart();
  EXPECT_NE(text_at(24, 48)->text.find("HDG 320"), std::string::npos) << text_at(24, 48)->text;
}

// The chart shows east (growing longitude, read "E") right of its centre and
// north above it; the heading turns the top of the chart from north toward
// east. Labels stand where their places are shown.
TEST_F(Surface_Map, EastToTheRightNorthUpAndTheHeadingTurnsTowardEast) {
  const double R = radius(kRocky);
  open_over(kRocky, 0.2, 0.0, 0.05 * R);
  chart(900, 360);
  ASSERT_NE(text_at(24, 72), nullptr);
  EXPECT_NE(text_at(24, 72)->text.find("E   GROUND "), std::string::npos) << text_at(24, 72)->text;
  chart(380, 360);
  EXPECT_NE(text_at(24, 72)->text.find("W   GROUND "), std::string::npos) << text_at(24, 72)->text;

  struct Case {
    float heading;
    float x, y;                  // a point 200 px from the centre
    int dlat, dlon;              // the signs of its latitude and longitude from the centre's, 0: about the same
  } cases[] = {
      {0, 840, 360, 0, 1},       // right: east
      {0, 440, 360, 0, -1},      // left: west
      {0, 640, 160, 1, 0},       // up: north
      {float(kPi / 2), 640, 160, 0, 1},   // east at the top
      {float(kPi / 2), 840, 360, -1, 0},  // and south to the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heading << " at " << c.x << ", " << c.y);
    open_over(kRocky, 0.2, 0.0, 0.05 * R);
    view.heading = c.heading;
    double lat = 0, lon = 0;
    ASSERT_TRUE(surface_pick(view, scene, camera(), c.x, c.y, lat, lon));
    const double step = 200.0 * view.distance / 720.0 / R;  // rad, 200 px
    auto sign = [&](double d) { return std::fabs(d) < 0.1 * step ? 0 : d > 0 ? 1 : -1; };
    EXPECT_EQ(sign(lat - 0.2), c.dlat) << lat;
    EXPECT_EQ(sign((lon - 0.0) * std::cos(0.2)), c.dlon) << lon;
  }

  // PAD ALPHA lies east of a centre just west of it: its label right of the centre.
  open_over(kRocky, 0.1, 0.2 - 2000 / radius(kRocky), 20000);
  chart();
  bool seen = false;
  for (const Hud_Text& t : texts)
    if (t.text == "PAD ALPHA") {
      seen = true;
      EXPECT_GT(t.x, 640) << t.x;
    }
  EXPECT_TRUE(seen);
}

// A drag carries the ground with the pointer at any heading: the ground
// point under the pointer when the drag starts is under it when it ends.
TEST_F(Surface_Map, DragCarriesTheGroundWithThePointer) {
  const double R = radius(kRocky);
  for (float heading : {0.0f, 0.7f, 2.4f, 4.2f}) {
    SCOPED_TRACE(heading);
    open_over(kRocky, 0.3, 1.0, 0.01 * R);
    view.heading = heading;
    double lat0 = 0, lon0 = 0;
    ASSERT_TRUE(surface_pick(view, scene, camera(), 700, 330, lat0, lon0));
    Surface_Map_Input in = held(0, 0);
    in.left_down = true;
    in.dx = 45;
    in.dy = -30;
    surface_map_update(view, scene, camera(), in, kFov);
    double lat1 = 0, lon1 = 0;
    ASSERT_TRUE(surface_pick(view, scene, camera(), 745, 300, lat1, lon1));
    const double moved = std::hypot(45.0, 30.0) * view.distance / 720.0;  // m the pointer travelled
    const double off = R * std::hypot(lat1 - lat0, (lon1 - lon0) * std::cos(lat0));
    EXPECT_LT(off, 0.02 * moved) << "the ground slid " << off << " m against a drag of " << moved << " m";
  }
}

// ---- waypoint

TEST_F(Surface_Map, ShortClickSetsTheWaypointAndHandsItToTheCruise) {
  EXPECT_TRUE(surface_map_click(true, 5.9f));
  EXPECT_FALSE(surface_map_click(true, 6.0f));  // a 6 px drag is no click
  EXPECT_FALSE(surface_map_click(false, 0.0f));

  open_over(kRocky, 0.3, 1.0, 0.2 * radius(kRocky));
  EXPECT_FALSE(chart(700, 300, surface_map_click(true, 6.0f)));
  EXPECT_FALSE(view.waypoint_set);
  EXPECT_TRUE(view.hover_valid);
  EXPECT_NE(text_at(24, 96), nullptr);
  EXPECT_EQ(text_at(24, 96)->text, "click the ground to set a waypoint");

  ASSERT_TRUE(chart(700, 300, surface_map_click(true, 2.0f)));
  EXPECT_TRUE(view.waypoint_set);
  EXPECT_EQ(view.waypoint_body, kRocky);
  EXPECT_EQ(view.waypoint_lat, view.hover_lat);
  EXPECT_EQ(view.waypoint_lon, view.hover_lon);
  EXPECT_DOUBLE_EQ(view.waypoint_height,
                   scene_ground_height(scene, scene.bodies[kRocky], view.waypoint_lat, view.waypoint_lon));
  EXPECT_NE(view.waypoint_height, 0.0);

  surface_map_waypoint_handover(view, scene, cruise, link, 2.0);
  EXPECT_EQ(cruise.target, kRocky);
  EXPECT_TRUE(cruise.waypoint_set);
  EXPECT_EQ(cruise.waypoint_lat, view.waypoint_lat);
  EXPECT_EQ(cruise.waypoint_lon, view.waypoint_lon);
  // Cruise is C (K attacks).
  EXPECT_EQ(last_toast(), "WAYPOINT SET on Rocky - C cruises there");

  chart();
  EXPECT_EQ(text_at(24, 96)->text.rfind("WAYPOINT  ", 0), 0u);
  EXPECT_NE(text_at(24, 96)->text.find(" away  -  C cruises there, U clears"), std::string::npos);
  EXPECT_EQ(lines_of(Vec4{1.0f, 0.78f, 0.35f, 0.9f}), 2);  // the cross
}

TEST_F(Surface_Map, ClickInSpaceSetsNothing) {
  open_over(kRocky, 0, 0, 2.6 * radius(kRocky));
  EXPECT_FALSE(chart(5, 5, true));
  EXPECT_FALSE(view.hover_valid);
  EXPECT_FALSE(view.waypoint_set);
  EXPECT_EQ(text_at(24, 72), nullptr);  // no ground line
}

TEST_F(Surface_Map, UClearsAWaypointAndDoesNothingWithoutOne) {
  cruise.waypoint_set = true;  // a cruise destination from elsewhere stays
  EXPECT_FALSE(surface_map_clear_waypoint(view, cruise, link, 1.0));
  EXPECT_TRUE(cruise.waypoint_set);
  EXPECT_TRUE(link.raised.toasts.empty());

  view.waypoint_set = true;
  view.waypoint_body = kRocky;
  EXPECT_TRUE(surface_map_clear_waypoint(view, cruise, link, 1.0));
  EXPECT_FALSE(view.waypoint_set);
  EXPECT_EQ(view.waypoint_body, -1);
  EXPECT_FALSE(cruise.waypoint_set);
  EXPECT_EQ(last_toast(), "WAYPOINT CLEARED");
  EXPECT_EQ(link.raised.toasts.back().colour, rgba_pack(200, 200, 200, 255));
}

// ---- grid

TEST_F(Surface_Map, GridStepTable) {
  const double deg = kPi / 180;
  struct Case {
    double wanted, want_deg;
  } cases[] = {
      {1 * deg, 1},       {std::nextafter(1 * deg, 0.0), 0.5}, {45 * deg, 30}, {30 * deg, 30},
      {0.3 * deg, 0.25},  {0.0015 * deg, 0.001},              {0.0, 0.001},   {1e-12, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_deg);
    EXPECT_EQ(surface_grid_step(c.wanted), c.want_deg * deg);
  }
  EXPECT_EQ(surface_grid_step_coarser(0.001 * deg), 0.002 * deg);
  EXPECT_EQ(surface_grid_step_coarser(10 * deg), 15 * deg);
  EXPECT_EQ(surface_grid_step_coarser(30 * deg), 30 * deg);
}

TEST_F(Surface_Map, GridTextFollowsTheWantedStep) {
  // A radius and distance whose distance / R / 5 is exactly one degree in
  // radians, and the next distance below it.
  const double R = radius(kRocky);
  const double one = kPi / 180;
  const double d = one * 5 * R;
  ASSERT_EQ(d / R / 5, one);
  const double below = std::nextafter(d, 0.0);
  ASSERT_LT(below / R / 5, one);
  open_over(kRocky, 0.1, 0.1, d);
  chart();
  EXPECT_NE(text_at(24, 48)->text.find("GRID 1 deg"), std::string::npos) << text_at(24, 48)->text;
  view.distance = below;
  chart();
  EXPECT_NE(text_at(24, 48)->text.find("GRID 30.0'"), std::string::npos) << text_at(24, 48)->text;
}

TEST_F(Surface_Map, GridLineFamiliesStayBoundedAtThePole) {
  const double R = radius(kRocky);
  struct Case {
    double lat;
  } cases[] = {{kLimit}, {-kLimit}, {1.5}, {0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lat);
    open_over(kRocky, c.lat, 0.5, 1000);
    const double step = surface_grid_step(1000 / R / 5);
    const double B = std::min(0.75 * 1000 / std::max(R * std::cos(c.lat), 1.0), kPi);
    const double lon_step = surface_grid_family_step(step, 0.5, B);
    EXPECT_LE(surface_grid_line_count(lon_step, 0.5, B), kSurfaceGridFamilyMax);
    if (c.lat == 0.0) {
      EXPECT_EQ(lon_step, step);  // nothing to bound there
    }
    chart();
    const int64_t grid = lines_of(Vec4{0.59f, 0.76f, 0.88f, 0.35f});
    EXPECT_GT(grid, 0);
    EXPECT_LE(grid, 2 * kSurfaceGridFamilyMax * 24);
  }
  // Unbounded, the pole at 1 km would make tens of thousands of meridians.
  const double B = std::min(0.75 * 1000 / std::max(R * std::cos(kLimit), 1.0), kPi);
  EXPECT_GT(surface_grid_line_count(surface_grid_step(1000 / R / 5), 0.5, B), 10000);
}

// The meridians keep the step GRID prints up to two degrees from the pole,
// where the table's step still leaves them a few pixels apart: every one of
// the family is drawn, as are the parallels.
TEST_F(Surface_Map, MeridiansKeepThePrintedStepNearThePole) {
  const double R = radius(kRocky);
  const double deg = kPi / 180;
  const double d = 0.05 * deg * 5 * R * 1.01;  // a step of 0.05 degrees (3 arc minutes)
  for (const double lat_deg : {80.0, 84.0, 86.0, 88.0}) {
    SCOPED_TRACE(lat_deg);
    const double lat = lat_deg * deg;
    open_over(kRocky, lat, 0.5, d);
    const double step = surface_grid_step(d / R / 5);
    ASSERT_EQ(step, 0.05 * deg);
    const double A = std::min(0.75 * d / R, kPi / 2);
    const double B = std::min(0.75 * d / std::max(R * std::cos(lat), 1.0), kPi);
    ASSERT_LT(lat + A, kPi / 2);  // no parallel at the pole to skip
    const int64_t lines = surface_grid_line_count(step, lat, A) + surface_grid_line_count(step, 0.5, B);
    chart();
    EXPECT_EQ(lines_of(Vec4{0.59f, 0.76f, 0.88f, 0.35f}), lines * 24);
    EXPECT_NE(text_at(24, 48)->text.find("GRID 3.0'"), std::string::npos) << text_at(24, 48)->text;
  }
}

TEST_F(Surface_Map, GridFloatsAboveTheGround) {
  open_over(kRocky, 0.2, 0.2, 20000);
  const Camera cam = camera();
  chart();
  const Scene_Body& b = scene.bodies[kRocky];
  int64_t checked = 0;
  for (const Line_Vertex& v : renderer.lines) {
    if (!same_colour(v, Vec4{0.59f, 0.76f, 0.88f, 0.35f})) continue;
    const Vec3i at = cam.position + mm_from_m(Vec3d{v.pos[0], v.pos[1], v.pos[2]});
    double lat = 0;
    const double lon = body_lat_lon(b, at, lat);
    const double up = length(m_between(b.position, at)) - radius(kRocky) - scene_ground_height(scene, b, lat, lon);
    EXPECT_NEAR(up, 40.0, 0.5);  // 0.002 x 20 km
    if (++checked == 50) break;
  }
  EXPECT_EQ(checked, 50);
}

// The grid's ground heights are kept between frames: a frame that reuses them,
// one after the view crossed a grid step, and one after another body was
// charted draw exactly the lines a fresh view draws.
TEST_F(Surface_Map, GridReusedBetweenFramesDrawsTheSameLines) {
  auto grid_lines = [&] {
    std::vector<Line_Vertex> out;
    for (const Line_Vertex& v : renderer.lines)
      if (same_colour(v, Vec4{0.59f, 0.76f, 0.88f, 0.35f})) out.push_back(v);
    return out;
  };
  auto same = [](const std::vector<Line_Vertex>& a, const std::vector<Line_Vertex>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      for (int k = 0; k < 3; ++k)
        if (a[i].pos[k] != b[i].pos[k]) return false;
    return true;
  };
  const struct {
    int64_t body;
    double lat, lon, distance;
  } steps[] = {{kRocky, 0.2, 0.2, 20000}, {kRocky, 0.2, 0.2, 20000}, {kRocky, 0.25, 0.31, 20000},
               {kRocky, 0.25, 0.31, 90000}, {kPebble, 0.25, 0.31, 90000}, {kRocky, 1.5, -3.1, 1000}};
  open_over(kRocky, 0.2, 0.2, 20000);
  for (const auto& st : steps) {
    view.lat = st.lat;
    view.lon = st.lon;
    view.distance = st.distance;
    view.body = st.body;
    chart();
    const std::vector<Line_Vertex> kept = grid_lines();
    view.grid.valid = false;
    chart();
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(same(kept, grid_lines())) << st.lat << " " << st.lon << " " << st.distance;
  }
}

// ---- coverage, features, pads

TEST_F(Surface_Map, CoverageLine) {
  open_over(kRocky, 0, 0, radius(kRocky));
  chart();
  ASSERT_NE(text_at(640, 48), nullptr);
  EXPECT_EQ(text_at(640, 48)->text, "REGISTERED  none - fly low (20/10/5 km) or probe it");
  EXPECT_EQ(text_at(640, 48)->colour, rgba_pack(255, 200, 90, 255));

  Coverage* cov = coverage_for(scene, kRocky);
  ASSERT_NE(cov, nullptr);
  chart();
  EXPECT_EQ(text_at(640, 48)->text, "REGISTERED  0%   UNFILED 0 cells");
  EXPECT_EQ(text_at(640, 48)->colour, rgba_pack(255, 200, 90, 255));

  mark(*cov, tile_key_pack(2, 3, 5, 1));  // 16 level-5 cells: 0.26 %
  chart();
  EXPECT_EQ(text_at(640, 48)->text, "REGISTERED  0%   UNFILED 1 cells");
  EXPECT_EQ(text_at(640, 48)->colour, rgba_pack(120, 255, 170, 255));

  cov->whole_body = true;
  chart();
  EXPECT_EQ(text_at(640, 48)->text, "REGISTERED  whole body (probed)");
}

class Surface_Map_Features : public Surface_Map {
 protected:
  const Surface_Feature& feature0() { return surface_features(scene, kRocky).at(0); }
  void over_feature0() { open_over(kRocky, feature0().lat_rad, feature0().lon_rad, 50000); }
  std::string label0() const { return std::string(feature_kind_label()) + "  "; }
  const char* feature_kind_label() const {
    return surface_features(const_cast<System_Scene&>(scene), kRocky).at(0).kind == "peak" ? "PEAK" : "BASIN";
  }
  int64_t glyph_lines() const {
    return lines_of(Vec4{1.0f, 0.85f, 0.5f, 0.9f}) + lines_of(Vec4{0.6f, 0.8f, 1.0f, 0.9f});
  }
};

TEST_F(Surface_Map_Features, NoneShownWithoutCoverage) {
  ASSERT_FALSE(surface_features(scene, kRocky).empty());
  over_feature0();
  chart();
  EXPECT_FALSE(any_text("PEAK"));
  EXPECT_FALSE(any_text("BASIN"));
  EXPECT_EQ(glyph_lines(), 0);
}

TEST_F(Surface_Map_Features, ShownOnlyWhereCovered) {
  over_feature0();
  Coverage* cov = coverage_for(scene, kRocky);
  const Vec3d dir = terrain_dir(feature0().lat_rad, feature0().lon_rad);
  // Another cell of level 6 does not cover it; its own level-6 cell (an
  // ancestor of its level-10 cell) does.
  const Tile_Key own = tile_key(dir, 6);
  mark(*cov, tile_key_pack(tile_key_face(own), 6, tile_key_u(own) ^ 1, tile_key_v(own)));
  EXPECT_FALSE(surface_feature_covered(cov->cells, feature0().lat_rad, feature0().lon_rad));
  chart();
  EXPECT_FALSE(any_text(label0()));
  mark(*cov, own);
  EXPECT_TRUE(surface_feature_covered(cov->cells, feature0().lat_rad, feature0().lon_rad));
  chart();
  EXPECT_TRUE(any_text(label0()));
  EXPECT_EQ(glyph_lines(), 3);
  // A level-11 cell under it is finer than the feature's cell: not enough.
  Coverage fine;
  mark(fine, tile_key(dir, 11));
  EXPECT_FALSE(surface_feature_covered(fine.cells, feature0().lat_rad, feature0().lon_rad));
  mark(fine, tile_key(dir, 0));
  EXPECT_TRUE(surface_feature_covered(fine.cells, feature0().lat_rad, feature0().lon_rad));
}

TEST_F(Surface_Map_Features, ClaimedFeatureGetsTheStarPrefixAndTheNamingHint) {
  over_feature0();
  coverage_for(scene, kRocky)->whole_body = true;
  const std::string code = body_frame_code(scene.bodies[kRocky]);
  const std::string id = feature0().id;
  link.told.ground_names = {{code, id, "", false}};  // somebody else's
  chart(640, 360, false, &link);
  EXPECT_TRUE(any_text(label0()));
  EXPECT_FALSE(any_text("* "));
  EXPECT_FALSE(any_text("N to name"));

  link.told.ground_names = {{"m0.0", id, "", true}, {code, id, "", true}};
  chart(640, 360, false, &link);
  EXPECT_TRUE(any_text("* " + label0()));
  for (const Hud_Text& t : texts)
    if (t.text.rfind("* ", 0) == 0) {
      EXPECT_EQ(t.colour, rgba_pack(120, 255, 170, 235));
    }
  EXPECT_TRUE(any_text("N to name (0)"));
  chart(640, 360, false, nullptr);  // offline: no prefix
  EXPECT_FALSE(any_text("* "));

  ground_names_fold(scene, {{code, id, "Tall One", true}});
  chart(640, 360, false, &link);
  EXPECT_TRUE(any_text("* Tall One  "));
  EXPECT_FALSE(any_text("N to name"));
}

TEST_F(Surface_Map_Features, NavCycleSelectsTheFirstClaimedUnnamedFeatureOfThisBody) {
  over_feature0();
  const std::string code = body_frame_code(scene.bodies[kRocky]);
  const std::vector<Surface_Feature>& f = surface_features(scene, kRocky);
  ASSERT_GE(f.size(), 3u);
  link.told.ground_names = {{"m0.0", f[0].id, "", true},   // another body
                       {code, f[0].id, "Named", true}, // named already
                       {code, f[0].id, "", false},     // not ours
                       {code, "f99", "", true},        // no such feature
                       {code, f[2].id, "", true},
                       {code, f[1].id, "", true}};
  EXPECT_TRUE(surface_map_select_claimed(view, scene, link));
  EXPECT_EQ(view.selected_feature, 2);
  EXPECT_FALSE(surface_map_select_claimed(view, scene, link));  // one already selected
  EXPECT_EQ(view.selected_feature, 2);
  surface_map_clear_feature(view);
  EXPECT_EQ(view.selected_feature, -1);
  link.told.ground_names.resize(4);
  EXPECT_FALSE(surface_map_select_claimed(view, scene, link));
  EXPECT_EQ(view.selected_feature, -1);
}

// The prompt that N opens on a claimed feature names what it names ("NAME
// THIS PEAK" or "NAME THIS BASIN", the system when no feature is selected),
// stands clear of that feature's label (lower down when the label is at its
// usual place), and no other label of the chart is drawn over it.
TEST_F(Surface_Map_Features, NamingPromptSaysWhatItNamesAndPrintsOverNothing) {
  const std::string code = body_frame_code(scene.bodies[kRocky]);
  const std::string kind = feature_kind_label();
  link.told.ground_names = {{code, feature0().id, "", true}};
  struct Case {
    const char* what;
    double distance;   // m; the view centred on the feature
    int64_t selected;
    bool surveyed;     // the features are on the chart
    std::string title;
    float title_y;
  } cases[] = {
      // The feature stands at the centre of the canvas, where the prompt would.
      {"feature in the way", 50000, 0, true, "NAME THIS " + kind, 470},
      {"nothing selected", 50000, -1, true, "NAME THIS SYSTEM", 300},
      {"feature not on the chart", 50000, 0, false, "NAME THIS " + kind, 300},
      // Far out: many features, their labels all about.
      {"wide view", 2.0 * radius(kRocky), 0, true, "NAME THIS " + kind, 470},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_over(kRocky, feature0().lat_rad, feature0().lon_rad, c.distance);
    scene.coverage.clear();
    if (c.surveyed) coverage_for(scene, kRocky)->whole_body = true;
    view.selected_feature = c.selected;
    texts.clear();
    renderer.lines.clear();
    Hud_Canvas canvas{&renderer, nullptr, &texts, {}, 0, 0};
    surface_map_chart(view, canvas, scene, camera(), far_away(), 640, 360, false, &link, {},
                      Surface_Naming{true, "Tall One"});
    const Hud_Text* title = nullptr;
    std::vector<const Hud_Text*> prompt;
    for (const Hud_Text& t : texts) {
      if (t.text.rfind("NAME THIS ", 0) == 0) title = &t;
      if (t.text.rfind("NAME THIS ", 0) == 0 || t.text == "> Tall One_" || t.text.rfind("2-28 chars", 0) == 0)
        prompt.push_back(&t);
    }
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, c.title);
    EXPECT_EQ(title->x, 400);
    EXPECT_EQ(title->y, c.title_y);
    EXPECT_EQ(title->scale, 3.0f);
    ASSERT_EQ(prompt.size(), 3u);
    if (c.selected >= 0 && c.surveyed) {
      EXPECT_TRUE(any_text("* " + label0())) << "the named feature's label";
    }
    for (const Hud_Text* p : prompt)
      for (const Hud_Text& t : texts) {
        if (std::find(prompt.begin(), prompt.end(), &t) != prompt.end()) continue;
        const Ui_Box a = hud_text_box(*p), b = hud_text_box(t);
        EXPECT_FALSE(hud_box_overlaps(a.x, a.y, a.width, a.height, b)) << p->text << " over " << t.text;
      }
  }
  // Closed, there is no prompt.
  chart(640, 360, false, &link);
  EXPECT_FALSE(any_text("NAME THIS"));
}

TEST_F(Surface_Map, PadsOnlyOnTheirOwnBody) {
  const Vec4 pad{0.4f, 1.0f, 0.5f, 0.9f};
  open_over(kRocky, 0.1, 0.2, 5000);
  chart();
  EXPECT_TRUE(any_text("PAD ALPHA"));
  EXPECT_FALSE(any_text("PAD BETA"));
  EXPECT_EQ(lines_of(pad), 24);

  open_over(kPebble, 0.1, 0.2, 5000);
  chart();
  EXPECT_TRUE(any_text("PAD BETA"));
  EXPECT_FALSE(any_text("PAD ALPHA"));
  EXPECT_EQ(lines_of(pad), 24);
}

TEST_F(Surface_Map, ParkedShipsWithOutsideNumbersStayDefined) {
  open_over(kRocky, 0.0, 0.0, radius(kRocky));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string code = body_frame_code(scene.bodies[kRocky]);
  link.told.parked = {{"NAN", code, {nan, nan, nan}},
                 {"HUGE", code, {1e300, -1e300, 1e300}},
                 {"NEAR", code, {radius(kRocky) + 100, 0, 0}},
                 {"ELSEWHERE", "m0.0", {radius(kRocky) + 100, 0, 0}}};
  chart(640, 360, false, &link);
  EXPECT_TRUE(any_text("NEAR"));
  EXPECT_FALSE(any_text("ELSEWHERE"));
}

TEST_F(Surface_Map, FixedTexts) {
  open_over(kRocky, 0.2, -0.3, 0.5 * radius(kRocky));
  chart(640, 360);
  ASSERT_NE(text_at(24, 24), nullptr);
  EXPECT_EQ(text_at(24, 24)->text, "SURFACE  Rocky");
  ASSERT_NE(text_at(24, 72), nullptr);
  EXPECT_EQ(text_at(24, 72)->text.rfind("11.", 0), 0u) << text_at(24, 72)->text;  // near 0.2 rad north
  EXPECT_NE(text_at(24, 72)->text.find("N  17."), std::string::npos) << text_at(24, 72)->text;
  EXPECT_NE(text_at(24, 72)->text.find("W   GROUND "), std::string::npos);
  EXPECT_EQ(text_at(24, 690)->text,
            "wheel zoom  drag pan  QE rotate  H north-up  Y or M back to the system map");
  for (const Hud_Text& t : texts) EXPECT_EQ(t.scale, 2.0f);
}

// The chart names the keys bound now: Cruise on Keypad Enter, the roll keys
// on the arrows, Lights on Keypad 5, Map on Right Shift; with y and u taken
// by bindings their hints go. A long body name wraps the title, the lines
// below keep clear of it, and every text ends on the canvas.
TEST_F(Surface_Map, TextsNameTheBoundKeysAndFitTheCanvas) {
  Settings s = settings_defaults();
  s.keys[int(Action::Cruise)] = SDL_SCANCODE_KP_ENTER;
  s.keys[int(Action::Roll_Left)] = SDL_SCANCODE_LEFT;
  s.keys[int(Action::Roll_Right)] = SDL_SCANCODE_RIGHT;
  s.keys[int(Action::Lights)] = SDL_SCANCODE_KP_5;
  s.keys[int(Action::Map)] = SDL_SCANCODE_RSHIFT;
  const Key_Hints keys = key_hints_of(s);
  open_over(kRocky, 0.3, 1.0, 0.2 * radius(kRocky));
  texts.clear();
  Hud_Canvas canvas{&renderer, nullptr, &texts};
  ASSERT_TRUE(surface_map_chart(view, canvas, scene, camera(), far_away(), 700, 300, true, nullptr, keys));
  surface_map_waypoint_handover(view, scene, cruise, link, 2.0, keys);
  EXPECT_EQ(last_toast(), "WAYPOINT SET on Rocky - Keypad Enter cruises there");
  texts.clear();
  surface_map_chart(view, canvas, scene, camera(), far_away(), 700, 300, false, nullptr, keys);
  ASSERT_NE(text_at(24, 96), nullptr);
  EXPECT_TRUE(text_at(24, 96)->text.ends_with(" away  -  Keypad Enter cruises there, U clears")) << text_at(24, 96)->text;
  ASSERT_NE(text_at(24, 690), nullptr);
  EXPECT_EQ(text_at(24, 690)->text,
            "wheel zoom  drag pan  Left/Right rotate  Keypad 5 north-up  Y or Right Shift back to the system map");

  s.keys[int(Action::Jump)] = SDL_SCANCODE_Y;
  s.keys[int(Action::Gear)] = SDL_SCANCODE_U;
  std::string name = "Rocky";
  for (int i = 0; i < 6; ++i) name += " Long Named World";  // 107 bytes
  scene.bodies[kRocky].name = name;
  texts.clear();
  surface_map_chart(view, canvas, scene, camera(), far_away(), 700, 300, false, nullptr, key_hints_of(s));
  for (const Hud_Text& t : texts) EXPECT_LE(t.x + 12.0f * float(t.text.size()), 1280.0f) << t.text;
  ASSERT_NE(text_at(24, 24), nullptr);
  ASSERT_NE(text_at(24, 48), nullptr) << "the title's second row";
  EXPECT_EQ(text_at(24, 24)->text + " " + text_at(24, 48)->text, "SURFACE  " + scene.bodies[kRocky].name);
  ASSERT_NE(text_at(24, 72), nullptr);
  EXPECT_EQ(text_at(24, 72)->text.rfind("FIELD ", 0), 0u) << text_at(24, 72)->text;
  ASSERT_NE(text_at(640, 72), nullptr) << "the coverage line beside the field line";
  ASSERT_NE(text_at(24, 96), nullptr);
  EXPECT_NE(text_at(24, 96)->text.find("   GROUND "), std::string::npos) << "the hover line";
  ASSERT_NE(text_at(24, 120), nullptr);
  EXPECT_TRUE(text_at(24, 120)->text.ends_with(" away  -  Keypad Enter cruises there")) << text_at(24, 120)->text;
  EXPECT_EQ(text_at(24, 690)->text,
            "wheel zoom  drag pan  Left/Right rotate  Keypad 5 north-up  Right Shift back to the system map");
}

TEST_F(Surface_Map, DrawSetsSpheresOnlyWhileFarOutAndClearsAfter) {
  Render_Frame frame;
  frame.width = 640;
  frame.height = 360;
  frame.lighting = built.gpu.lighting;
  Overlay_Batch overlay;
  open_over(kRocky, 0, 0, 2.6 * radius(kRocky));
  EXPECT_FALSE(surface_map_draw(view, renderer, frame, overlay, scene, built.gpu, camera(), far_away(), 0, 5, 5, true,
                                nullptr));
  EXPECT_FALSE(renderer.draws.empty());
  EXPECT_FALSE(renderer.lines.empty());  // the chart over the scene
  EXPECT_TRUE(frame.mirror_x);           // shown east to the right
  // Above one radius the planet is a sphere even where its terrain would
  // stand in (the camera within 2.5 radii of the centre); the next draw from
  // below one radius shows the terrain's patches again.
  struct Case {
    double distance_r;
    bool want_patches;
  };
  const Case cases[] = {{1.2, false}, {0.5, true}, {1.2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance_r);
    view.distance = c.distance_r * radius(kRocky);
    renderer.draws.clear();
    surface_map_draw(view, renderer, frame, overlay, scene, built.gpu, camera(), far_away(), 0, 5, 5, false, nullptr);
    const auto patches = std::count_if(renderer.draws.begin(), renderer.draws.end(),
                                       [](const Mesh_Draw& m) { return m.wire; });
    EXPECT_EQ(patches > 0, c.want_patches);
  }
  text_free(overlay);
}

}  // namespace

}  // namespace surface_map_test
}  // namespace
