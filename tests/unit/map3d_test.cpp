// The system map's view: map units, moon placement, picking, the input step
// (orbit, pans, zoom, chart switch, hover, clicks, glides), the label placer,
// and hostile body data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ui/map3d.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map3d_test {

namespace {

constexpr double kAu = 1.4959786e11;
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

Vec3i mm(double x, double y, double z) { return mm_from_m(Vec3d{x, y, z}); }

Scene_Body body(Body_Kind kind, const std::string& name, Vec3i pos, int64_t index = 0) {
  Scene_Body b;
  b.kind = kind;
  b.name = name;
  b.position = pos;
  b.index = index;
  b.radius = 1000;
  return b;
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A small system: the star, a planet at 1 AU with a moon, a station.
struct Small_System {
  System_Scene scene;
  Map3d_Positions pos;
  Small_System() {
    scene.bodies.push_back(body(Body_Kind::Star, "Sol", {}));
    scene.bodies.push_back(body(Body_Kind::Planet, "Ferro", mm(kAu, 0, 0)));
    scene.bodies.push_back(body(Body_Kind::Moon, "Ferro I", mm(kAu, 0, 3.84e8)));
    scene.bodies.push_back(body(Body_Kind::Station, "Anchor", mm(0.1 * kAu, 0, 0)));
    map3d_positions_update(pos, scene);
  }
};

// The view looking straight at `p` from the start angles.
Map3d_View view_at(Vec3 p) {
  Map3d_View v;
  v.target = p;
  return v;
}

Map3d_Input at_centre() {
  Map3d_Input in;
  in.mouse_x = 640;
  in.mouse_y = 360;
  in.drawn_w = 1280;
  in.drawn_h = 720;
  in.dt = 1.0f / 60;
  return in;
}

}  // namespace

TEST(Map3dUnits, LogCompressedDistances) {
  struct Case {
    Vec3d metres;
    Vec3 expect;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{0.5, 0, 0}, {0, 0, 0}},
      {{kAu, 0, 0}, {14.5148f, 0, 0}},
      {{0, 0, -0.1 * kAu}, {0, 0, -6.2892f}},
      {{kAu / std::sqrt(2.0), kAu / std::sqrt(2.0), 0}, {10.2636f, 10.2636f, 0}},
      {{std::nan(""), 0, 0}, {0, 0, 0}},
      {{std::numeric_limits<double>::infinity(), 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vec3 m = map3d_units(c.metres);
    EXPECT_NEAR(m.x, c.expect.x, 2e-3) << c.metres.x;
    EXPECT_NEAR(m.y, c.expect.y, 2e-3) << c.metres.y;
    EXPECT_NEAR(m.z, c.expect.z, 2e-3) << c.metres.z;
  }
  // Huge but finite distances stay finite.
  EXPECT_TRUE(finite(map3d_units({1e300, -1e300, 1e300})));
}

TEST(Map3dPositions, StarAtOriginAndBodiesRelativeToIt) {
  // The star away from the world origin: positions are taken from it.
  System_Scene scene;
  const Vec3i star = mm(5e12, -3e11, 7e10);
  scene.bodies.push_back(body(Body_Kind::Star, "S", star));
  scene.bodies.push_back(body(Body_Kind::Planet, "P", star + mm(kAu, 0, 0)));
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  Vec3 p;
  ASSERT_TRUE(map3d_body_pos(pos, 0, p));
  EXPECT_EQ(p, (Vec3{0, 0, 0}));
  ASSERT_TRUE(map3d_body_pos(pos, 1, p));
  EXPECT_NEAR(p.x, 14.5148f, 2e-3);
  for (int64_t bad : {int64_t(-1), int64_t(2), kI64Max, kI64Min}) {
    EXPECT_FALSE(map3d_body_pos(pos, bad, p));
    EXPECT_EQ(p, (Vec3{0, 0, 0}));
  }
}

TEST(Map3dPositions, MoonSitsBesideItsNearestPlanet) {
  System_Scene scene;
  scene.bodies.push_back(body(Body_Kind::Star, "S", {}));
  scene.bodies.push_back(body(Body_Kind::Planet, "A", mm(kAu, 0, 0), 0));
  scene.bodies.push_back(body(Body_Kind::Moon, "A I", mm(kAu, 0, 3.84e8), 0));        // plain moon, +z
  scene.bodies.push_back(body(Body_Kind::Moon, "A II", mm(kAu, 0, 0), 0));            // on its planet
  scene.bodies.push_back(body(Body_Kind::Planet, "B", mm(2 * kAu, 0, 0), 1));
  scene.bodies.push_back(body(Body_Kind::Moon, "B I", mm(1.1 * kAu, 0, 0), 1));       // nearer A than B
  scene.bodies.push_back(body(Body_Kind::Planet, "C", mm(kAu, 2e9, 0), 2));
  scene.bodies.push_back(body(Body_Kind::Moon, "tie", mm(kAu, 1e9, 0), 2));           // A and C equally near
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  struct Case {
    int64_t moon, planet;
    Vec3 offset;
  } cases[] = {
      {2, 1, {0, 0, 1.1f}},
      {3, 1, {0, 0, 0}},
      {5, 1, {1.1f, 0, 0}},
      {7, 1, {0, 1.1f, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pos.moon_planet[size_t(c.moon)], c.planet) << c.moon;
    const Vec3 d = pos.pos[size_t(c.moon)] - pos.pos[size_t(c.planet)];
    EXPECT_NEAR(d.x, c.offset.x, 1e-5) << c.moon;
    EXPECT_NEAR(d.y, c.offset.y, 1e-5) << c.moon;
    EXPECT_NEAR(d.z, c.offset.z, 1e-5) << c.moon;
  }

  // Without any planet a moon keeps its own place.
  System_Scene lone;
  lone.bodies.push_back(body(Body_Kind::Star, "S", {}));
  lone.bodies.push_back(body(Body_Kind::Moon, "M", mm(kAu, 0, 0)));
  map3d_positions_update(pos, lone);
  EXPECT_EQ(pos.moon_planet[1], -1);
  EXPECT_NEAR(pos.pos[1].x, 14.5148f, 2e-3);
}

TEST(Map3dPositions, LargeManifestMatchesAFullScan) {
  // 1,000 planets and 3,000 moons scattered widely: the ordered sweep must
  // find the same planet (first of equals) as looking at every planet.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> wide(-3e12, 3e12), near(-5e9, 5e9);
  System_Scene scene;
  scene.bodies.push_back(body(Body_Kind::Star, "S", {}));
  std::vector<Vec3d> planets;
  for (int p = 0; p < 1000; ++p) {
    const Vec3d at{wide(rng), wide(rng) * 0.05, wide(rng)};
    planets.push_back(at);
    scene.bodies.push_back(body(Body_Kind::Planet, "p", mm(at.x, at.y, at.z), p));
    for (int m = 0; m < 3; ++m) {
      // Every third moon lands far from its own planet.
      const Vec3d off = m == 2 ? Vec3d{wide(rng), 0, wide(rng)} : Vec3d{near(rng), near(rng), near(rng)};
      const Vec3d mp = at + off;
      scene.bodies.push_back(body(Body_Kind::Moon, "m", mm(mp.x, mp.y, mp.z), p));
    }
  }
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (scene.bodies[i].kind != Body_Kind::Moon) continue;
    const Vec3i moon = scene.bodies[i].position;
    int64_t want = -1;
    double best = 0;
    for (size_t j = 0; j < scene.bodies.size(); ++j) {
      if (scene.bodies[j].kind != Body_Kind::Planet) continue;
      const Vec3d d = m_between(moon, scene.bodies[j].position);
      const double d2 = dot(d, d);
      if (want < 0 || d2 < best) {
        best = d2;
        want = int64_t(j);
      }
    }
    ASSERT_EQ(pos.moon_planet[i], want) << i;
    EXPECT_NEAR(length(pos.pos[i] - pos.pos[size_t(want)]), 1.1f, 1e-4) << i;
  }
}

TEST(Map3dPick, NearestBodyWithinTheCone) {
  Small_System s;
  const Vec3 planet = s.pos.pos[1];
  struct Case {
    const char* what;
    Map3d_View view;
    float cx, cy;
    int64_t expect;
  } cases[] = {
      {"centre on the planet", view_at(planet), 640, 360, 1},
      {"3 px off still hits", view_at(planet), 643, 360, 1},
      {"far off misses", view_at(planet), 640 + 80, 360, -1},
      {"corner misses", view_at(planet), 0, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(map3d_pick_body(c.view, s.pos, c.cx, c.cy), c.expect) << c.what;

  // A body nearer the eye than 0.5 is skipped.
  Map3d_View close = view_at(planet);
  close.distance = 0.4f;
  EXPECT_NE(map3d_pick_body(close, s.pos, 640, 360), 1);

  // The moon 1.1 from the planet, seen from 34 away, lies inside the cone
  // too: looking at the moon, the moon (smaller angle) wins.
  EXPECT_EQ(map3d_pick_body(view_at(s.pos.pos[2]), s.pos, 640, 360), 2);

  Map3d_Positions empty;
  EXPECT_EQ(map3d_pick_body(Map3d_View{}, empty, 640, 360), -1);
}

// A pad and a facility stand on a planet's ground: on the map they sit inside
// the planet's marker, a hair from its centre. Wherever the pointer is on the
// planet's disc, or on its label, the planet is what a click takes.
TEST(Map3dPick, WhatIsUnderThePointer) {
  System_Scene scene;
  scene.bodies.push_back(body(Body_Kind::Star, "Sol", {}));
  scene.bodies.push_back(body(Body_Kind::Planet, "Ferro", mm(kAu, 0, 0)));
  const Vec3d up = normalize(Vec3d{0.3, 0.9, 0.2});
  scene.bodies.push_back(body(Body_Kind::Pad, "Ferro Pad", mm(kAu + 6e6 * up.x, 6e6 * up.y, 6e6 * up.z)));
  scene.bodies.push_back(body(Body_Kind::Facility, "Dig", mm(kAu - 6e6, 0, 0)));
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  const Map3d_View view = view_at(pos.pos[1]);
  // The planet's disc (radius 0.45 units, 34 units out) is about 7.5 px across
  // the canvas from its centre: points 5 px out all round lie on it.
  for (int k = 0; k < 8; ++k) {
    const float a = float(k) * kPiF / 4;
    const float cx = 640 + 5 * std::cos(a), cy = 360 + 5 * std::sin(a);
    EXPECT_EQ(map3d_pick(view, scene, pos, cx, cy), 1) << "at " << cx << ", " << cy;
    Map3d_View v = view;
    Map3d_Input click = at_centre();
    click.mouse_x = cx;
    click.mouse_y = cy;
    click.left_click = true;
    const Map3d_Input_Result r = map_view_input(v, scene, pos, click);
    EXPECT_EQ(v.selected, 1) << "at " << cx << ", " << cy;
    EXPECT_EQ(r.toast, "MAP: Ferro");
  }
  // The label as drawn, away from every marker, picks its body; once the
  // labels are gone the same point is empty space.
  Map3d_View labelled = view;
  labelled.labels.push_back({1, 700, 300, 57, 24.9f});
  EXPECT_EQ(map3d_pick(labelled, scene, pos, 730, 310), 1);
  EXPECT_EQ(map3d_pick(labelled, scene, pos, 760, 310), -1);
  labelled.labels.clear();
  EXPECT_EQ(map3d_pick(labelled, scene, pos, 730, 310), -1);
  // A label of a body the scene does not have picks nothing by itself.
  labelled.labels.push_back({9, 700, 300, 57, 24.9f});
  EXPECT_EQ(map3d_pick(labelled, scene, pos, 730, 310), -1);
  // Off every disc but near a marker the nearest marker still wins.
  EXPECT_EQ(map3d_pick(view, scene, pos, 640 + 12, 360), map3d_pick_body(view, pos, 640 + 12, 360));
  System_Scene empty;
  Map3d_Positions none;
  EXPECT_EQ(map3d_pick(Map3d_View{}, empty, none, 640, 360), -1);
}

TEST(Map3dInput, StartValues) {
  const Map3d_View v;
  EXPECT_FLOAT_EQ(v.yaw, 0.6f);
  EXPECT_FLOAT_EQ(v.pitch, 0.7f);
  EXPECT_FLOAT_EQ(v.distance, 34.0f);
  EXPECT_EQ(v.selected, -1);
  EXPECT_EQ(v.hovered, -1);
  EXPECT_FALSE(v.galaxy_mode);
  EXPECT_FALSE(v.focusing);
}

TEST(Map3dInput, ShortReleaseSelectsLongDragOrbits) {
  struct Case {
    float travel;
    bool selects;
  } cases[] = {{0, true}, {3, true}, {5, true}, {6, false}, {40, false}};
  for (const Case& c : cases) {
    Small_System s;
    Map3d_View v = view_at(s.pos.pos[1]);
    // The drag, left held: turns the camera; nothing hovers meanwhile.
    Map3d_Input drag = at_centre();
    drag.left_down = true;
    drag.dx = c.travel;
    drag.drag_distance = c.travel;
    map_view_input(v, s.scene, s.pos, drag);
    EXPECT_FLOAT_EQ(v.yaw, 0.6f - c.travel * 0.008f);
    EXPECT_EQ(v.hovered, -1);
    // The release. Back at the start angles so only the travel decides.
    v.yaw = 0.6f;
    Map3d_Input up = at_centre();
    up.left_click = true;
    up.drag_distance = c.travel;
    const Map3d_Input_Result r = map_view_input(v, s.scene, s.pos, up);
    EXPECT_EQ(r.map_click, c.selects) << c.travel;
    EXPECT_EQ(v.selected, c.selects ? 1 : -1) << c.travel;
    EXPECT_EQ(v.focusing, c.selects) << c.travel;
    EXPECT_EQ(r.toast, c.selects ? "MAP: Ferro" : "") << c.travel;
  }
}

TEST(Map3dInput, ZoomStepsAndClamps) {
  struct Case {
    float start, steps, expect;
    bool chart;
  } cases[] = {
      {34, 4, 17.748f, false},   // 34 x 0.85^4
      {34, -1, 40.0f, false},
      {34, 1e6f, 3, false},
      {4, 3, 3, false},
      {34, -1e6f, 60000, true},
      {59000, -5, 60000, true},
      {34, kNaNf, 34, false},    // no wheel at all
      {34, kInff, 34, false},
  };
  for (const Case& c : cases) {
    Small_System s;
    Map3d_View v;
    v.distance = c.start;
    Map3d_Input in = at_centre();
    in.zoom_steps = c.steps;
    map_view_input(v, s.scene, s.pos, in);
    EXPECT_NEAR(v.distance, c.expect, 0.01f) << c.start << " " << c.steps;
    EXPECT_EQ(v.galaxy_mode, c.chart) << c.start << " " << c.steps;
  }
}

TEST(Map3dInput, PastOneFiftyOpensTheChartWithTheTargetReset) {
  struct Case {
    float start, steps;
    bool chart;
  } cases[] = {{150, 0, false}, {151, 0, true}, {140, -1, true}};
  for (const Case& c : cases) {
    Small_System s;
    Map3d_View v = view_at(s.pos.pos[1]);
    v.distance = c.start;
    v.focusing = true;
    v.focus = s.pos.pos[3];
    v.chart.field_built = v.chart.cloud_built = true;
    Map3d_Input in = at_centre();
    in.zoom_steps = c.steps;
    const Map3d_Input_Result r = map_view_input(v, s.scene, s.pos, in);
    EXPECT_EQ(v.galaxy_mode, c.chart) << c.start;
    EXPECT_EQ(r.chart_opened, c.chart) << c.start;
    if (!c.chart) continue;
    EXPECT_EQ(v.target, (Vec3{0, 0, 0}));
    EXPECT_FALSE(v.focusing);
    EXPECT_FALSE(v.chart.field_built);
    EXPECT_FALSE(v.chart.cloud_built);
    // In the chart nothing of the system hovers or is picked by a click.
    Map3d_Input click = at_centre();
    click.left_click = true;
    v.selected = -1;
    const Map3d_Input_Result rc = map_view_input(v, s.scene, s.pos, click);
    EXPECT_TRUE(rc.map_click);
    EXPECT_EQ(rc.picked, -1);
    EXPECT_EQ(v.selected, -1);
    EXPECT_EQ(v.hovered, -1);
  }
}

TEST(Map3dInput, PitchStopsAtTheLimit) {
  struct Case {
    float dy, expect;
  } cases[] = {{-10000, 1.5f}, {10000, -1.5f}, {25, 0.5f}};
  for (const Case& c : cases) {
    Small_System s;
    Map3d_View v;
    for (int i = 0; i < 3; ++i) {
      Map3d_Input in = at_centre();
      in.left_down = true;
      in.dy = c.dy / 3;
      map_view_input(v, s.scene, s.pos, in);
    }
    EXPECT_NEAR(v.pitch, c.expect, 1e-5) << c.dy;
  }
}

TEST(Map3dInput, KeysPanAlongTheViewMiddleDragLevel) {
  Small_System s;
  // W: along where the camera looks, pitch included, distance x 0.9 per s.
  Map3d_View v;
  v.focusing = true;
  v.focus = {5, 5, 5};
  const Vec3 forward = map3d_camera(v).forward;
  Map3d_Input w = at_centre();
  w.thrust_fwd = true;
  w.dt = 0.1f;
  map_view_input(v, s.scene, s.pos, w);
  EXPECT_FALSE(v.focusing);
  const Vec3 want = forward * (34 * 0.9f * 0.1f);
  EXPECT_NEAR(v.target.x, want.x, 1e-4);
  EXPECT_NEAR(v.target.y, want.y, 1e-4);
  EXPECT_NEAR(v.target.z, want.z, 1e-4);
  EXPECT_LT(std::abs(want.y), length(want));  // the pitch tilts the move
  EXPECT_GT(std::abs(want.y), 0.1f);

  // R raises straight up.
  Map3d_View r;
  Map3d_Input up = at_centre();
  up.thrust_up = true;
  up.dt = 0.1f;
  map_view_input(r, s.scene, s.pos, up);
  EXPECT_NEAR(r.target.y, 34 * 0.9f * 0.1f, 1e-4);

  // Middle drag: a level slide of distance x 0.0022 per pixel.
  Map3d_View m;
  m.focusing = true;
  Map3d_Input mid = at_centre();
  mid.middle_down = true;
  mid.dx = 30;
  mid.dy = -40;
  map_view_input(m, s.scene, s.pos, mid);
  EXPECT_FALSE(m.focusing);
  EXPECT_FLOAT_EQ(m.target.y, 0.0f);
  EXPECT_NEAR(length(m.target), 50 * 34 * 0.0022f, 1e-4);
  EXPECT_FLOAT_EQ(m.yaw, 0.6f);  // no orbit

  // Left and right together: raise by dy.
  Map3d_View lr;
  Map3d_Input both = at_centre();
  both.left_down = both.right_down = true;
  both.dy = 10;
  map_view_input(lr, s.scene, s.pos, both);
  EXPECT_NEAR(lr.target.y, 10 * 34 * 0.0022f, 1e-5);
  EXPECT_FLOAT_EQ(lr.target.x, 0.0f);
  EXPECT_FLOAT_EQ(lr.yaw, 0.6f);

  // The right button alone does nothing.
  Map3d_View rb;
  Map3d_Input right = at_centre();
  right.right_down = true;
  right.dx = right.dy = 50;
  map_view_input(rb, s.scene, s.pos, right);
  EXPECT_EQ(rb.target, (Vec3{0, 0, 0}));
  EXPECT_FLOAT_EQ(rb.yaw, 0.6f);
  EXPECT_FLOAT_EQ(rb.pitch, 0.7f);
}

TEST(Map3dInput, NoHoverWithLeftOrMiddleHeld) {
  struct Case {
    bool left, middle, right;
    int64_t expect;
  } cases[] = {
      {false, false, false, 1},
      {true, false, false, -1},
      {false, true, false, -1},
      {true, true, false, -1},
      {false, false, true, 1},
  };
  for (const Case& c : cases) {
    Small_System s;
    Map3d_View v = view_at(s.pos.pos[1]);
    v.hovered = 3;
    Map3d_Input in = at_centre();
    in.left_down = c.left;
    in.middle_down = c.middle;
    in.right_down = c.right;
    map_view_input(v, s.scene, s.pos, in);
    EXPECT_EQ(v.hovered, c.expect) << c.left << c.middle << c.right;
  }
}

TEST(Map3dInput, ClickDuringAGlideRetargets) {
  Small_System s;
  Map3d_View v = view_at(s.pos.pos[1]);
  Map3d_Input click = at_centre();
  click.left_click = true;
  map_view_input(v, s.scene, s.pos, click);
  ASSERT_EQ(v.selected, 1);
  ASSERT_TRUE(v.focusing);
  EXPECT_EQ(v.focus, s.pos.pos[1]);

  // Part-way along, the station is clicked: the glide turns to it.
  const Vec3 station = s.pos.pos[3];
  v.target = station + Vec3{0.02f, 0, 0};
  ASSERT_TRUE(v.focusing);
  map_view_input(v, s.scene, s.pos, click);
  EXPECT_EQ(v.selected, 3);
  EXPECT_EQ(v.focus, station);
  // The glide ends on the station.
  for (int i = 0; i < 200 && v.focusing; ++i) map_view_input(v, s.scene, s.pos, at_centre());
  EXPECT_FALSE(v.focusing);
  EXPECT_EQ(v.target, station);

  // A miss keeps the selection.
  Map3d_Input away = click;
  away.mouse_x = 5;
  away.mouse_y = 5;
  const Map3d_Input_Result r = map_view_input(v, s.scene, s.pos, away);
  EXPECT_TRUE(r.map_click);
  EXPECT_EQ(v.selected, 3);
  EXPECT_EQ(r.toast, "");
}

TEST(Map3dInput, PointerScaledOrScriptClick) {
  Small_System s;
  struct Case {
    Map3d_Input in;
    float cx, cy;
  } cases[3];
  cases[0].in = at_centre();
  cases[0].in.mouse_x = 1280;
  cases[0].in.mouse_y = 720;
  cases[0].in.drawn_w = 2560;
  cases[0].in.drawn_h = 1440;
  cases[0].cx = 640;
  cases[0].cy = 360;
  cases[1].in = at_centre();
  cases[1].in.drawn_w = 0;  // a size below 2 counts as 1
  cases[1].in.drawn_h = 1;
  cases[1].in.mouse_x = 1;
  cases[1].in.mouse_y = 0.5f;
  cases[1].cx = 1280;
  cases[1].cy = 360;
  cases[2].in = at_centre();
  cases[2].in.script_click = true;
  cases[2].in.click_x = 100;
  cases[2].in.click_y = 200;
  cases[2].cx = 100;
  cases[2].cy = 200;
  for (const Case& c : cases) {
    Map3d_View v;
    const Map3d_Input_Result r = map_view_input(v, s.scene, s.pos, c.in);
    EXPECT_FLOAT_EQ(r.canvas_x, c.cx);
    EXPECT_FLOAT_EQ(r.canvas_y, c.cy);
  }
}

TEST(Map3dInput, SurfaceMapShownClickPicksNothingBehindIt) {
  Small_System s;
  Map3d_View v = view_at(s.pos.pos[1]);
  Map3d_Input in = at_centre();
  in.left_click = true;
  in.surface_map_shown = true;
  in.zoom_steps = -20;
  const Map3d_Input_Result r = map_view_input(v, s.scene, s.pos, in);
  EXPECT_TRUE(r.map_click);  // the surface map's waypoint click
  EXPECT_EQ(r.picked, -1);
  EXPECT_EQ(v.selected, -1);
  EXPECT_EQ(v.hovered, -1);
  EXPECT_FALSE(v.focusing);
  EXPECT_FALSE(v.galaxy_mode);
  EXPECT_FLOAT_EQ(v.distance, 34.0f);
}

// ---- labels

namespace {

Map3d_Label label(float x, float y, int64_t priority, float dist, int64_t body, float w = 60) {
  Map3d_Label l;
  l.x = l.x0 = x;
  l.y = l.y0 = y;
  l.w = w;
  l.h = kMapLabelHeight;
  l.priority = priority;
  l.dist = dist;
  l.body = body;
  return l;
}

}  // namespace

TEST(Map3dLabels, FourteenByPriorityThenDistance) {
  // 20 labels apart from each other: priorities 1..3 with distances mixed.
  std::vector<Map3d_Label> cands;
  for (int i = 0; i < 20; ++i)
    cands.push_back(label(float(i % 5) * 200, float(i / 5) * 100, 1 + i % 3, float((i * 7) % 20), i));
  std::vector<Map3d_Label> placed;
  map3d_place_labels(cands, placed);
  ASSERT_EQ(placed.size(), 14u);
  for (size_t i = 1; i < placed.size(); ++i) {
    const Map3d_Label& a = placed[i - 1];
    const Map3d_Label& b = placed[i];
    EXPECT_TRUE(a.priority > b.priority || (a.priority == b.priority && a.dist <= b.dist)) << i;
  }
  // Every priority-3 and priority-2 label made it (6 + 7 of them), then the
  // nearest of priority 1.
  int low = 0;
  for (const auto& l : placed) low += l.priority == 1;
  EXPECT_EQ(low, 1);
  EXPECT_EQ(placed.back().body, 0);
  for (const auto& l : placed) EXPECT_FALSE(l.leader);
}

// Every label moved from its first place gets a leader, however short the
// move.
TEST(Map3dLabels, OverlapsPushDownWithLeadersAndDropPastThreeHeights) {
  const float h = kMapLabelHeight;
  struct Case {
    const char* what;
    std::vector<Map3d_Label> cands;
    std::vector<float> ys;      // placed ys, in placing order
    std::vector<bool> leaders;  // in the same order
  } cases[] = {
      {"side by side", {label(100, 100, 3, 5, 0), label(200, 100, 3, 6, 1)}, {100, 100}, {false, false}},
      {"touching edges do not overlap",
       {label(100, 100, 3, 5, 0), label(100, 100 + h, 3, 6, 1)},
       {100, 100 + h},
       {false, false}},
      {"one below the other", {label(100, 100, 3, 5, 0), label(130, 110, 3, 6, 1)}, {100, 100 + h + 1}, {false, true}},
      {"a nudge of 5 px draws a leader",
       {label(100, 100, 3, 5, 0), label(130, 96 + h, 3, 6, 1)},
       {100, 101 + h},
       {false, true}},
      {"so does a move of 0.6 heights",
       {label(100, 100, 3, 5, 0), label(130, 101 + 0.4f * h, 3, 6, 1)},
       {100, 101 + h},
       {false, true}},
      {"a stack of five keeps three",
       {label(100, 100, 5, 1, 0), label(100, 100, 4, 1, 1), label(100, 100, 3, 1, 2), label(100, 100, 2, 1, 3),
        label(100, 100, 1, 1, 4)},
       {100, 100 + h + 1, 100 + 2 * (h + 1)},
       {false, true, true}},
      {"pushed on under the next one in the same scan",
       {label(0, 100, 5, 1, 0, 300), label(100, 100 + h + 1, 4, 1, 1, 50), label(100, 90, 3, 1, 2, 50)},
       {100, 100 + h + 1, 100 + 2 * (h + 1)},
       {false, false, true}},
      {"a move into an earlier label scans again",
       {label(100, 130, 5, 1, 0, 50), label(0, 100, 4, 1, 1, 300), label(100, 90, 3, 1, 2, 50)},
       {130, 100, 130 + h + 1},
       {false, false, true}},
  };
  for (Case& c : cases) {
    std::vector<Map3d_Label> placed;
    map3d_place_labels(c.cands, placed);
    ASSERT_EQ(placed.size(), c.ys.size()) << c.what;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_FLOAT_EQ(placed[i].y, c.ys[i]) << c.what << " " << i;
      EXPECT_EQ(placed[i].leader, c.leaders[i]) << c.what << " " << i;
    }
    // No two placed labels overlap.
    for (size_t i = 0; i < placed.size(); ++i)
      for (size_t j = i + 1; j < placed.size(); ++j) {
        const Map3d_Label& a = placed[i];
        const Map3d_Label& b = placed[j];
        EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << c.what;
      }
  }
}

// Every placed label lies wholly on the 1280 x 720 canvas and off the
// screen's other texts: moved in from a side edge or down from the top, moved
// below a text it meets like below another label, dropped when that takes it
// off the bottom. A label moved any way gets a leader.
TEST(Map3dLabels, StayOnTheCanvasAndOffTheScreensTexts) {
  const Ui_Box captions{12, 592, 1200, 104};
  const Ui_Box card{880, 84, 400, 296};
  struct Case {
    const char* what;
    Map3d_Label cand;
    bool kept;
    float x, y;
    bool leader;
  } cases[] = {
      {"inside stays", label(100, 100, 3, 5, 0), true, 100, 100, false},
      {"past the right edge comes in", label(1250, 40, 3, 5, 0), true, 1220, 40, true},
      {"past the left edge comes in", label(-150, 40, 3, 5, 0), true, 0, 40, true},
      {"above the top comes down", label(100, -30, 3, 5, 0), true, 100, 0, true},
      {"below the bottom goes", label(100, 700, 3, 5, 0), false, 0, 0, false},
      {"over the captions goes below them, off the canvas", label(100, 580, 3, 5, 0), false, 0, 0, false},
      {"over the card's last row moves under it", label(900, 370, 3, 5, 0), true, 900, 381, true},
      {"deep in the card goes", label(900, 200, 3, 5, 0), false, 0, 0, false},
      {"wider than the canvas goes", label(0, 100, 3, 5, 0, 1300), false, 0, 0, false},
  };
  const Ui_Box fixed[] = {captions, card};
  for (const Case& c : cases) {
    std::vector<Map3d_Label> cands{c.cand}, placed;
    map3d_place_labels(cands, placed, fixed);
    ASSERT_EQ(placed.size(), c.kept ? 1u : 0u) << c.what;
    if (!c.kept) continue;
    const Map3d_Label& l = placed[0];
    EXPECT_FLOAT_EQ(l.x, c.x) << c.what;
    EXPECT_FLOAT_EQ(l.y, c.y) << c.what;
    EXPECT_EQ(l.leader, c.leader) << c.what;
    EXPECT_EQ(l.x0, c.cand.x) << c.what;
    EXPECT_EQ(l.y0, c.cand.y) << c.what;
    EXPECT_TRUE(l.x >= 0 && l.y >= 0 && l.x + l.w <= 1280 && l.y + l.h <= 720) << c.what;
  }
}

// A label another text moves keeps off the markers' discs from then on,
// moved below a disc it lands on like below a text (1 px gap) and dropped
// when that takes it more than three heights down; a label at its own
// anchor stays there whatever disc lies under it.
TEST(Map3dLabels, AMovedLabelKeepsOffTheMarkers) {
  const float h = kMapLabelHeight;
  const Ui_Box pin_text{100, 90, 200, 20};  // rows 90 to 110
  struct Case {
    const char* what;
    std::vector<Map3d_Label> cands;
    std::vector<Ui_Box> fixed, discs;
    std::vector<float> ys;      // placed ys, in placing order
    std::vector<bool> leaders;  // in the same order
  } cases[] = {
      {"at its anchor over a disc it stays", {label(150, 100, 3, 5, 0)}, {}, {{140, 105, 30, 30}}, {100}, {false}},
      {"moved by a text onto a disc, on below the disc",
       {label(150, 100, 3, 5, 0)},
       {pin_text},
       {{140, 105, 30, 30}},
       {136},
       {true}},
      {"moved by a text, a disc beside it is no matter",
       {label(150, 100, 3, 5, 0)},
       {pin_text},
       {{100, 105, 49, 30}},
       {111},
       {true}},
      {"moved by a label onto a disc, on below the disc",
       {label(150, 100, 3, 5, 0), label(160, 110, 3, 6, 1)},
       {},
       {{155, 130, 20, 20}},
       {100, 151},
       {false, true}},
      {"a disc pushing it past three heights drops it",
       {label(150, 100, 3, 5, 0)},
       {pin_text},
       {{140, 105, 30, 3 * h}},
       {},
       {}},
  };
  for (Case& c : cases) {
    std::vector<Map3d_Label> placed;
    map3d_place_labels(c.cands, placed, c.fixed, c.discs);
    ASSERT_EQ(placed.size(), c.ys.size()) << c.what;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_FLOAT_EQ(placed[i].y, c.ys[i]) << c.what << " " << i;
      EXPECT_EQ(placed[i].leader, c.leaders[i]) << c.what << " " << i;
      const Ui_Box box{placed[i].x, placed[i].y, placed[i].w, placed[i].h};
      if (placed[i].y != placed[i].y0) {
        EXPECT_FALSE(map3d_box_meets(box, c.discs)) << c.what << " " << i;
      }
    }
  }
}

TEST(Map3dLabels, CandidatesInViewWithPriorities) {
  // Bodies around the target; the camera 25 away.
  System_Scene scene;
  scene.bodies.push_back(body(Body_Kind::Star, "Sol", {}));
  scene.bodies.push_back(body(Body_Kind::Planet, "Ferro", mm(kAu, 0, 0)));
  scene.bodies.push_back(body(Body_Kind::Moon, "Ferro I", mm(kAu, 0, 3.84e8)));
  scene.bodies.push_back(body(Body_Kind::Belt_Rock, "rock", mm(kAu, 1e9, 0)));
  scene.bodies.push_back(body(Body_Kind::Pad, "pad", mm(kAu, -1e9, 0)));
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  Map3d_View v = view_at(pos.pos[1]);
  v.distance = 25;
  v.hovered = 3;
  v.selected = 99;  // outside the scene: counts as none
  std::vector<Map3d_Label> out;
  map3d_label_candidates(v, scene, pos, /*nav_target=*/-7, out);
  // The star is 14.5 from the planet and in view; the moon within 30; the
  // rock only because it is hovered; the pad not at all.
  std::vector<int64_t> bodies;
  for (const auto& l : out) bodies.push_back(l.body);
  EXPECT_EQ(bodies, (std::vector<int64_t>{0, 1, 2, 3}));
  for (const auto& l : out) {
    const int64_t want = l.body == 3 ? 5 : l.body == 0 ? 3 : l.body == 1 ? 2 : 1;
    EXPECT_EQ(l.priority, want) << l.body;
    EXPECT_EQ(l.colour, l.body == 3 ? rgba_pack(235, 250, 255, 255) : rgba_pack(190, 205, 225, 255));
    EXPECT_FLOAT_EQ(l.w, float(l.name.size()) * kMapLabelCharW);
    EXPECT_GE(l.x, -200);
    EXPECT_LE(l.x, 1400);
  }
  // A label's anchor stands above its marker by 0.7 size + 0.15 along the
  // camera's up (size 0.9 for a planet, 1.8 for the star), and projects with
  // the 65-degree camera: x = 640 + 640 (x / -z) / 1.1325694,
  // y = 360 + 360 (y / z) / 0.6370703 in camera space. The planet is the
  // target, 25 straight ahead.
  const Map3d_Camera cam = map3d_camera(v);
  struct Anchor_Case {
    size_t label;
    int64_t body;
    float size;
  } anchors[] = {{1, 1, 0.9f}, {0, 0, 1.8f}};
  for (const Anchor_Case& a : anchors) {
    SCOPED_TRACE(a.body);
    const Vec3 off = out[a.label].anchor - pos.pos[size_t(a.body)];
    EXPECT_NEAR(dot(off, cam.right), 0.0f, 1e-5);
    EXPECT_NEAR(dot(off, cam.up), 0.7f * a.size + 0.15f, 1e-5);
    EXPECT_NEAR(dot(off, cam.forward), 0.0f, 1e-5);
  }
  EXPECT_NEAR(out[1].x, 640, 0.01);
  EXPECT_NEAR(out[1].y, 360 - 360 * (0.78 / 25) / 0.6370703, 0.01);

  // Selected draws gold at priority 5; hovered as well wins the colour.
  struct Colour_Case {
    int64_t selected, hovered;
    uint32_t colour;
  } colours[] = {
      {1, -1, rgba_pack(255, 210, 90, 255)},
      {1, 1, rgba_pack(235, 250, 255, 255)},
  };
  for (const Colour_Case& c : colours) {
    v.selected = c.selected;
    v.hovered = c.hovered;
    map3d_label_candidates(v, scene, pos, -1, out);
    bool seen = false;
    for (const auto& l : out)
      if (l.body == 1) {
        seen = true;
        EXPECT_EQ(l.colour, c.colour);
        EXPECT_EQ(l.priority, 5);
      }
    EXPECT_TRUE(seen);
  }
  v.selected = -1;

  // Pushed out to 40: the plain moon's label goes; with the moon as nav
  // target it stays. Beyond 220 everything goes.
  v.distance = 40;
  v.hovered = -1;
  map3d_label_candidates(v, scene, pos, -1, out);
  for (const auto& l : out) EXPECT_NE(l.body, 2);
  map3d_label_candidates(v, scene, pos, 2, out);
  bool moon = false;
  for (const auto& l : out) moon |= l.body == 2 && l.priority == 5;
  EXPECT_TRUE(moon);
  v.distance = 300;
  map3d_label_candidates(v, scene, pos, 2, out);
  EXPECT_TRUE(out.empty());
}

TEST(Map3dHostile, ExtremePositionsAndBadRadiiStayFinite) {
  System_Scene scene;
  scene.bodies.push_back(body(Body_Kind::Star, "S", {kI64Min, kI64Min, kI64Min}));
  scene.bodies.push_back(body(Body_Kind::Planet, "P", {kI64Max, kI64Max, kI64Max}));
  scene.bodies.push_back(body(Body_Kind::Moon, "M", {kI64Max, kI64Min, 0}));
  scene.bodies.push_back(body(Body_Kind::Moon, "M2", {kI64Max, kI64Max, kI64Max}));
  scene.bodies.push_back(body(Body_Kind::Planet, "Q", {0, 0, 0}));
  scene.bodies.push_back(body(Body_Kind::Gate, "G", {kI64Min, kI64Max, kI64Min}));
  const float radii[] = {kNaNf, kInff, -kInff, 0, -1};
  for (size_t i = 0; i < scene.bodies.size(); ++i) scene.bodies[i].radius = radii[i % 5];
  Map3d_Positions pos;
  map3d_positions_update(pos, scene);
  ASSERT_EQ(pos.pos.size(), scene.bodies.size());
  for (const Vec3& p : pos.pos) EXPECT_TRUE(finite(p));

  // Hostile input numbers leave the view finite; picking and labels run.
  Map3d_View v;
  Map3d_Input in = at_centre();
  in.dx = kNaNf;
  in.dy = kInff;
  in.dt = kNaNf;
  in.zoom_steps = -kInff;
  in.thrust_fwd = true;
  in.left_down = true;
  map_view_input(v, scene, pos, in);
  in.left_down = false;
  in.left_click = true;
  map_view_input(v, scene, pos, in);
  EXPECT_TRUE(finite(v.target));
  EXPECT_TRUE(std::isfinite(v.yaw) && std::isfinite(v.pitch) && std::isfinite(v.distance));
  std::vector<Map3d_Label> cands, placed;
  for (float d : {3.0f, 34.0f, 150.0f}) {
    v.distance = d;
    map3d_label_candidates(v, scene, pos, 1, cands);
    map3d_place_labels(cands, placed);
    for (const auto& l : placed) EXPECT_TRUE(std::isfinite(l.x) && std::isfinite(l.y));
  }
}

}  // namespace map3d_test
}  // namespace
