// The system view's drawing without a device: orbit points on the map scale,
// gate beads, and what one map3d_draw queues (ring dashes and their colours,
// the moon ring, world texts) for good and for out-of-range indices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "ui/map3d.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map3d_draw_test {

namespace {

constexpr double kAu = 1.4959786e11;
constexpr double kPiD = 3.14159265358979323846;
const float kRadius1Au = float(9.0 * std::log10(41.0));

TEST(Map3dOrbitPoint, RadiusFollowsTheMapScaleAndThePlaneIsTilted) {
  struct Case {
    const char* what;
    double a, e, incl, argp, node, v;
    float radius;  // expected distance from the origin
  };
  const Case cases[] = {
      {"1 AU circle", kAu, 0, 0, 0, 0, 0.0, kRadius1Au},
      {"1 AU circle, tilted and turned", kAu, 0, 0.7, 1.1, -2.0, 2.5, kRadius1Au},
      {"0.1 AU circle", 0.1 * kAu, 0, 0, 0, 0, 1.0, float(9.0 * std::log10(5.0))},
      {"ellipse at periapsis", kAu, 0.5, 0, 0, 0, 0.0, float(9.0 * std::log10(1.0 + 40.0 * 0.5))},
      {"ellipse at apoapsis", kAu, 0.5, 0, 0, 0, kPiD, float(9.0 * std::log10(1.0 + 40.0 * 1.5))},
      // The map draws the orbit the flight flies: any e inside (-1, 1).
      {"negative e: far point first", kAu, -0.5, 0, 0, 0, 0.0, float(9.0 * std::log10(1.0 + 40.0 * 1.5))},
      {"negative e: near point", kAu, -0.5, 0, 0, 0, kPiD, float(9.0 * std::log10(1.0 + 40.0 * 0.5))},
      {"e above 0.999 at apoapsis", kAu, 0.9995, 0, 0, 0, kPiD, float(9.0 * std::log10(1.0 + 40.0 * 1.9995))},
      {"no orbit", 0, 0, 0, 0, 0, 0.3, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Man_Planet p;
    p.orbit_m = c.a, p.ecc = c.e, p.incl_rad = c.incl, p.argp_rad = c.argp, p.node_rad = c.node;
    EXPECT_NEAR(length(map3d_orbit_point(p, c.v)), c.radius, 1e-4f);
  }
  EXPECT_NEAR(kRadius1Au, 14.515f, 1e-3f);

  // A circle on its side (90 degrees, node 0): a quarter turn on, the point
  // stands straight above the star; unturned it lies on +x.
  Man_Planet side;
  side.orbit_m = kAu;
  side.incl_rad = kPiD / 2;
  const Vec3 top = map3d_orbit_point(side, kPiD / 2), start = map3d_orbit_point(side, 0);
  EXPECT_NEAR(top.y, kRadius1Au, 1e-4f);
  EXPECT_NEAR(std::hypot(top.x, top.z), 0.0f, 1e-4f);
  EXPECT_NEAR(start.x, kRadius1Au, 1e-4f);
}

TEST(Map3dGateBeads, DottedLineAwayFromTheStar) {
  const Vec3 g{0, 0, -10};
  for (int k = 0; k < kMapGateBeads; ++k) {
    const Vec3 b = map3d_gate_bead(g, k);
    EXPECT_NEAR(b.z, -10.0f - (0.8f + 0.9f * float(k)), 1e-5f) << k;
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
  }
  // A gate on the star has no direction: all 14 beads at its own place.
  for (int k = 0; k < kMapGateBeads; ++k) EXPECT_TRUE(map3d_gate_bead(Vec3{}, k) == Vec3{}) << k;
}

TEST(Map3dLighting, SunFromAboveNoPointLights) {
  Scene_Lighting l;
  l.light_count = 3;
  map3d_lighting(l);
  EXPECT_EQ(l.light_count, 0);
  EXPECT_FALSE(l.shadows);
  EXPECT_NEAR(std::sqrt(l.sun_dir[0] * l.sun_dir[0] + l.sun_dir[1] * l.sun_dir[1] + l.sun_dir[2] * l.sun_dir[2]), 1.0f,
              1e-6f);
  EXPECT_LT(l.sun_dir[1], -0.8f);  // the light falls from above
  EXPECT_FLOAT_EQ(l.sun_intensity, 0.8f);
}

Scene_Body make_body(Body_Kind kind, const std::string& name, Vec3d m) {
  Scene_Body b;
  b.kind = kind;
  b.name = name;
  b.position = mm_from_m(m);
  return b;
}

// The star, two planets with their orbits in the manifest, a moon of the
// first and a gate; the view looks at the first planet.
struct Drawn_System {
  System_Scene scene;
  Map3d_Positions pos;
  Map3d_View view;
  Renderer renderer;
  Render_Frame frame;
  Overlay_Batch overlay;
  Drawn_System() {
    Man_Planet a, b;
    a.name = "Ferro", a.orbit_m = kAu;
    b.name = "Zephyr", b.orbit_m = 3 * kAu, b.ecc = 0.2;
    scene.manifest.planets = {a, b};
    scene.bodies = {make_body(Body_Kind::Star, "Sol", {}), make_body(Body_Kind::Planet, "Ferro", {kAu, 0, 0}),
                    make_body(Body_Kind::Moon, "Ferro I", {kAu, 0, 4e8}),
                    make_body(Body_Kind::Planet, "Zephyr", {-3.6 * kAu, 0, 0}),
                    make_body(Body_Kind::Gate, "Gate", {0, 0, 5e9})};
    map3d_positions_update(pos, scene);
    view.target = pos.pos[1];
    view.distance = 12;
  }
  void draw(int64_t nav, bool current) {
    renderer.lines.clear();
    overlay.world_text_items.clear();
    overlay.world_text.clear();
    Map3d_Draw_Input in;
    in.scene = &scene;
    in.positions = &pos;
    in.nav_target = nav;
    in.current = current;
    in.ship_position = mm_from_m(Vec3d{kAu, 1e9, 0});
    map3d_draw(renderer, frame, overlay, view, in);
  }
  // Vertices of each colour: orange highlight, plain blue.
  void count(int& orange, int& blue) const {
    orange = blue = 0;
    for (const Line_Vertex& v : renderer.lines) (v.colour[0] > 1.0f ? orange : blue)++;
  }
};

TEST(Map3dDraw, RingsAndMoonRingFollowTheSelection) {
  struct Case {
    const char* what;
    int64_t selected, hovered, nav;
    int orange, blue;  // line vertices
    bool moon_ring;
  };
  const int ring = 96 * 2;
  const Case cases[] = {
      {"nothing selected", -1, -1, -1, 0, 2 * ring, false},
      {"planet selected", 1, 3, 4, ring, ring, false},
      {"its moon selected", 2, -1, -1, ring + 64, ring, true},
      {"star selected", 0, -1, -1, 0, 2 * ring, false},
      {"indices past the scene", 99, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 0,
       2 * ring, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drawn_System s;
    s.view.selected = c.selected;
    s.view.hovered = c.hovered;
    s.draw(c.nav, true);
    int orange = 0, blue = 0;
    s.count(orange, blue);
    EXPECT_EQ(orange, c.orange);
    EXPECT_EQ(blue, c.blue);
    if (c.moon_ring) {
      // The last 64 vertices circle the planet at 1.1, level with it.
      const Vec3 centre = s.pos.pos[1] - map3d_camera(s.view).eye;
      for (size_t i = s.renderer.lines.size() - 64; i < s.renderer.lines.size(); ++i) {
        const float* p = s.renderer.lines[i].pos;
        EXPECT_NEAR(std::hypot(p[0] - centre.x, p[2] - centre.z), kMapMoonOffset, 1e-4f);
        EXPECT_NEAR(p[1], centre.y, 1e-4f);
      }
    }
  }
}

TEST(Map3dDraw, PinTextOnlyForTheCurrentSceneAndStalePositionsAreSafe) {
  Drawn_System s;
  s.draw(-1, false);
  const size_t preview_texts = s.overlay.world_text_items.size();
  EXPECT_GT(preview_texts, 0u) << "labels";
  s.draw(-1, true);
  EXPECT_EQ(s.overlay.world_text_items.size(), preview_texts + 1) << "\"YOU ARE HERE\"";

  // Positions of a smaller scene (a frame late after a switch): only the
  // bodies both lists hold are read, whatever the indices say.
  s.pos.pos.resize(2);
  s.pos.moon_planet.resize(2);
  s.view.selected = 2;
  s.view.hovered = 4;
  s.draw(3, true);
  int orange = 0, blue = 0;
  s.count(orange, blue);
  EXPECT_EQ(orange, 0);
  EXPECT_EQ(blue, 2 * 96 * 2);

  // An empty position list draws nothing at all.
  s.pos.pos.clear();
  s.draw(-1, true);
  EXPECT_TRUE(s.renderer.lines.empty());
  EXPECT_TRUE(s.overlay.world_text_items.empty());
}

// The labels drawn are handed back with their boxes, and a point inside a
// box picks the body it names; an empty scene hands back none.
TEST(Map3dDraw, DrawnLabelsAreWhatThePointerPicks) {
  Drawn_System s;
  std::vector<Map3d_Label_Box> drawn{{7, 0, 0, 1, 1}};
  Map3d_Draw_Input in;
  in.scene = &s.scene;
  in.positions = &s.pos;
  in.current = false;
  in.labels_drawn = &drawn;
  map3d_draw(s.renderer, s.frame, s.overlay, s.view, in);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.size(), s.overlay.world_text_items.size());
  s.view.labels = drawn;
  for (const Map3d_Label_Box& l : drawn) {
    ASSERT_GE(l.body, 0);
    ASSERT_LT(l.body, int64_t(s.scene.bodies.size()));
    EXPECT_EQ(map3d_pick(s.view, s.scene, s.pos, l.x + 2, l.y + l.h / 2), l.body) << s.scene.bodies[size_t(l.body)].name;
  }
  in.positions = nullptr;
  map3d_draw(s.renderer, s.frame, s.overlay, s.view, in);
  EXPECT_TRUE(drawn.empty());
}

}  // namespace

}  // namespace map3d_draw_test
}  // namespace
