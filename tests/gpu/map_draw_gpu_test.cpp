// The system map of the fixture system drawn offscreen through the renderer
// with the map lighting, 1280 x 720 on lavapipe with validation on: the
// star's marker, the selected body's tint, orbit ring dashes, label text and
// the ship's pin (drawn for the current scene, not for a preview), measured
// on the read-back pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "gpu_test_support.h"
#include "headless/headless.h"
#include "render/renderer.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "ui/map3d.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_draw_gpu_test {

using testing_support::Renderer_Gpu_Test;
using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr double kAu = 1.4959786e11;

struct Px {
  double x = 0, y = 0;
  bool front = false;
};

}  // namespace

class Map_Draw_Gpu_Test : public Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_headless_ = headless_mode;
    headless_mode = true;  // no surface-texture bake threads
    ASSERT_TRUE(scene_view_from_bytes(scene_, scene_gpu_, device_, scene_fixture_text(), {}, false));
    built_ = true;
    map3d_positions_update(pos_, scene_);
  }
  void TearDown() override {
    if (built_) scene_view_destroy(scene_, scene_gpu_, device_);
    text_free(overlay_);
    headless_mode = saved_headless_;
    Renderer_Gpu_Test::TearDown();
  }

  int64_t body_named(const std::string& name) const {
    for (size_t i = 0; i < scene_.bodies.size(); ++i)
      if (scene_.bodies[i].name == name) return int64_t(i);
    ADD_FAILURE() << name;
    return -1;
  }

  // One map frame as the loop draws it: the render camera at the map eye
  // (mm) with the view's orientation, the map lighting, then the overlay.
  std::vector<uint8_t> draw(const Map3d_View& view, const Map3d_Draw_Input& in) {
    const Map3d_Camera mc = map3d_camera(view);
    Camera cam;
    cam.position = Vec3i{std::llround(double(mc.eye.x) * 1000.0), std::llround(double(mc.eye.y) * 1000.0),
                         std::llround(double(mc.eye.z) * 1000.0)};
    cam.orientation = mc.q;
    cam.fov_deg = kMapFovDeg;
    cam.near = 0.05f;
    Scene_Lighting lighting;
    map3d_lighting(lighting);
    overlay_.text.clear();
    overlay_.ui.clear();
    overlay_.world_text.clear();
    overlay_.world_text_items.clear();
    const auto draw_map = [&](Render_Frame& f) {
      map3d_draw(renderer_, f, overlay_, view, in);
      view_proj_ = f.view_proj;
      eye_ = mc.eye;
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting,
                                             Vec4{0.01f, 0.012f, 0.02f, 1.0f}, &overlay_, draw_map);
  }

  // A map point on the frame just drawn.
  Px project(Vec3 map_point) const {
    const Vec3 p = map_point - eye_;
    const Vec4 c = view_proj_ * Vec4{p.x, p.y, p.z, 1.0f};
    Px out;
    out.front = c.w > 0.01f;
    if (out.front) {
      out.x = (c.x / c.w * 0.5 + 0.5) * kW;
      out.y = (0.5 - c.y / c.w * 0.5) * kH;
    }
    return out;
  }

  Map3d_Draw_Input input(bool current) const {
    Map3d_Draw_Input in;
    in.scene = &scene_;
    in.scene_gpu = &scene_gpu_;
    in.positions = &pos_;
    in.current = current;
    in.ship_position = ship_;
    return in;
  }

  System_Scene scene_;
  Scene_Gpu scene_gpu_;
  Map3d_Positions pos_;
  Overlay_Batch overlay_;
  Mat4 view_proj_;
  Vec3 eye_;
  Vec3i ship_ = mm_from_m(Vec3d{-0.5 * kAu, 0, 0.2 * kAu});
  bool built_ = false;
  bool saved_headless_ = false;
};

namespace {

Rgba at(const std::vector<uint8_t>& px, double x, double y) {
  const int ix = std::clamp(int(std::lround(x)), 0, int(kW) - 1), iy = std::clamp(int(std::lround(y)), 0, int(kH) - 1);
  return testing_support::pixel_at(px, kW, uint32_t(ix), uint32_t(iy));
}

// Pixels within `r` of (x, y) that pass `test`.
template <class Test>
int count_near(const std::vector<uint8_t>& px, double x, double y, int r, Test&& test) {
  int n = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int ix = int(std::lround(x)) + dx, iy = int(std::lround(y)) + dy;
      if (ix < 0 || iy < 0 || ix >= int(kW) || iy >= int(kH)) continue;
      if (test(testing_support::pixel_at(px, kW, uint32_t(ix), uint32_t(iy)))) ++n;
    }
  return n;
}

// Pixels in a canvas rectangle that pass `test`.
template <class Test>
int count_in(const std::vector<uint8_t>& px, double x0, double y0, double x1, double y1, Test&& test) {
  int n = 0;
  for (int y = std::max(0, int(y0)); y < std::min(int(kH), int(y1)); ++y)
    for (int x = std::max(0, int(x0)); x < std::min(int(kW), int(x1)); ++x)
      if (test(testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y)))) ++n;
  return n;
}

bool blue_dash(Rgba c) { return c.b > 60 && c.b > c.r + 30; }
bool orange_dash(Rgba c) { return c.r > 150 && c.r > c.b + 60; }
bool text_colour(Rgba c, Rgba want) { return testing_support::near(c, want, 40); }

}  // namespace

TEST_F(Map_Draw_Gpu_Test, SystemMapMarkersRingsLabelsAndPin) {
  const int64_t zephyr = body_named("Zephyr");
  const int64_t glacia = body_named("Glacia");
  ASSERT_GE(zephyr, 0);
  ASSERT_GE(glacia, 0);
  Map3d_View view;  // the opening view: the whole system from above
  view.selected = zephyr;
  const std::vector<uint8_t> shot = draw(view, input(true));
  EXPECT_TRUE(testing_support::write_bmp(shot, kW, kH, testing_support::build_dir() + "/map_system.bmp"));
  testing_support::dump_ppm_if_asked(shot, kW, kH, "map_system");

  // The star: its glowing marker at the origin, warm white-yellow.
  const Px star = project(Vec3{});
  ASSERT_TRUE(star.front);
  const Rgba sc = at(shot, star.x - 6, star.y + 3);
  EXPECT_GT(sc.r, 200) << sc;
  EXPECT_GT(sc.r, sc.b + 40) << sc;
  EXPECT_GE(sc.r, sc.g) << sc;
  EXPECT_GT(sc.g, sc.b) << sc;

  // The selected planet takes the highlight tint; unselected it is blue.
  Map3d_View plain = view;
  plain.selected = -1;
  const std::vector<uint8_t> unselected = draw(plain, input(true));
  const Px zp = project(pos_.pos[size_t(zephyr)]);
  ASSERT_TRUE(zp.front);
  const Rgba sel = at(shot, zp.x - 4, zp.y + 2), was = at(unselected, zp.x - 4, zp.y + 2);
  EXPECT_TRUE(orange_dash(sel) && sel.g > sel.b + 40) << sel;
  EXPECT_GT(was.b, was.r + 30) << was;

  // Ring dashes: every dash's middle is drawn, blue for Glacia, orange for
  // the selected planet's ring.
  const Man_Planet* g_orbit = scene_body_planet(scene_, scene_.bodies[size_t(glacia)]);
  const Man_Planet* z_orbit = scene_body_planet(scene_, scene_.bodies[size_t(zephyr)]);
  ASSERT_TRUE(g_orbit && z_orbit);
  int g_lit = 0, z_lit = 0, in_view = 0, z_in_view = 0;
  auto shown = [](Px p) { return p.front && p.x >= 0 && p.x < kW && p.y >= 0 && p.y < kH; };
  for (int k = 0; k < 96; ++k) {
    const double mid = (k + 0.275) * 2 * 3.14159265358979323846 / 96;
    const Px g = project(map3d_orbit_point(*g_orbit, mid)), z = project(map3d_orbit_point(*z_orbit, mid));
    if (shown(g)) {
      ++in_view;
      if (count_near(shot, g.x, g.y, 1, blue_dash) > 0) ++g_lit;
    }
    if (shown(z)) {
      ++z_in_view;
      if (count_near(shot, z.x, z.y, 1, orange_dash) > 0) ++z_lit;
    }
  }
  EXPECT_GE(in_view, 80);
  EXPECT_GE(g_lit, in_view - 4);
  EXPECT_GE(z_in_view, 60);
  EXPECT_GE(z_lit, z_in_view - 4);
  // Between two dashes of Glacia's far side: the background.
  {
    const Px gap = project(map3d_orbit_point(*g_orbit, 3.14159265358979323846 + (0.55 + 0.225) * 2 * 3.14159265358979323846 / 96));
    ASSERT_TRUE(gap.front);
    EXPECT_EQ(count_near(shot, gap.x, gap.y, 0, blue_dash), 0);
  }

  // Labels: each placed label's text shows inside its rectangle.
  std::vector<Map3d_Label> cands, placed;
  map3d_label_candidates(view, scene_, pos_, -1, cands);
  map3d_place_labels(cands, placed);
  ASSERT_GE(placed.size(), 5u);
  bool glacia_seen = false;
  for (const Map3d_Label& l : placed) {
    if (l.body != glacia) continue;
    glacia_seen = true;
    EXPECT_FALSE(l.leader);
    const Rgba want{190, 205, 225, 255};
    EXPECT_GT(count_in(shot, l.x, l.y, l.x + l.w, l.y + l.h, [&](Rgba c) { return text_colour(c, want); }), 20);
  }
  EXPECT_TRUE(glacia_seen);
  {
    // The selected planet's label is in the selection colour.
    bool seen = false;
    for (const Map3d_Label& l : placed) {
      if (l.body != zephyr) continue;
      seen = true;
      const Rgba want{255, 210, 90, 255};
      EXPECT_GT(count_in(shot, l.x, l.y, l.x + l.w, l.y + l.h, [&](Rgba c) { return text_colour(c, want); }), 15);
    }
    EXPECT_TRUE(seen);
  }

  // The pin over the ship: red head and stem, "YOU ARE HERE" beside it; a
  // preview of the same system shows none of it.
  const Map3d_Camera mc = map3d_camera(view);
  const Vec3 p = map3d_units(m_between(scene_.bodies[0].position, ship_));
  const float d = length(p - mc.eye);
  const Px head = project(p + mc.up * (0.03f * d));
  const Px stem = project(p + mc.up * (0.0165f * d));
  const Px text = project(p + mc.up * (0.03f * d) + mc.right * (0.012f * d));
  ASSERT_TRUE(head.front && stem.front && text.front);
  auto red = [](Rgba c) { return c.r > 200 && c.g < 170 && c.b < 160 && c.r > c.g + 60; };
  const Rgba pin_text{255, 150, 130, 255};
  auto pin_text_px = [&](Rgba c) { return text_colour(c, pin_text) && c.r > c.g + 50; };
  const double text_w = 12 * 6 * 0.002 / (2 * 0.6370703 / 720) + 4;  // px, with a margin
  EXPECT_GT(count_near(shot, head.x, head.y, 1, red), 5);
  // The stem is about a pixel wide here: reddened at least.
  auto reddish = [](Rgba c) { return c.r > 90 && c.r > c.g + 40 && c.r > c.b + 40; };
  EXPECT_GT(count_near(shot, stem.x, stem.y, 1, reddish), 0);
  EXPECT_GT(count_in(shot, text.x - 2, text.y - 2, text.x + text_w, text.y + 16, pin_text_px), 40);

  const std::vector<uint8_t> preview = draw(view, input(false));
  EXPECT_EQ(count_near(preview, head.x, head.y, 2, red), 0);
  EXPECT_EQ(count_near(preview, stem.x, stem.y, 1, reddish), 0);
  EXPECT_EQ(count_in(preview, text.x - 2, text.y - 2, text.x + text_w, text.y + 16, pin_text_px), 0);
  // Everything else of the frame is the same.
  EXPECT_GE(count_in(preview, 0, 0, kW, kH, blue_dash), count_in(shot, 0, 0, kW, kH, blue_dash) - 40);
}

// The beads that point away from the star beside each gate are drawn with
// the scene's cube, fourteen small ones, in the gate's violet.
TEST_F(Map_Draw_Gpu_Test, GateBeadsAreCubes) {
  Map3d_View view;
  draw(view, input(true));
  const Map3d_Camera mc = map3d_camera(view);
  int gates = 0;
  for (size_t i = 0; i < scene_.bodies.size(); ++i) {
    if (scene_.bodies[i].kind != Body_Kind::Gate) continue;
    ++gates;
    SCOPED_TRACE(scene_.bodies[i].name);
    for (int k = 0; k < kMapGateBeads; ++k) {
      const Vec3 bead = map3d_gate_bead(pos_.pos[i], k) - mc.eye;
      int found = 0;
      for (const Mesh_Instanced_Draw& d : renderer_.instanced_draws)
        for (uint32_t j = d.first; j < d.first + d.count; ++j) {
          const Mat4& m = renderer_.instances[j].model;
          const Vec3 at{m.at(0, 3), m.at(1, 3), m.at(2, 3)};
          if (length(at - bead) > 1e-4f || std::fabs(m.at(0, 0) - 0.09f) > 1e-6f) continue;
          ++found;
          EXPECT_EQ(d.mesh.index_buffer, scene_gpu_.cube_mesh.index_buffer) << "bead " << k;
          EXPECT_NEAR(renderer_.instances[j].tint_emission[0], 0.75f, 1e-6f);
          EXPECT_NEAR(renderer_.instances[j].tint_emission[3], 1.2f, 1e-6f);
        }
      EXPECT_EQ(found, 1) << "bead " << k;
    }
  }
  EXPECT_GE(gates, 1);
}

}  // namespace map_draw_gpu_test
}  // namespace
