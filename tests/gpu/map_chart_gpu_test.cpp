// The star chart and the galaxy chart drawn offscreen at 1280 x 720 on
// lavapipe with validation on, read back and measured: markers where the
// field stars project and nothing elsewhere, the current system's pin,
// labels, the cloud over the screen in the far zoom, and the hovered star.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/core_log.h"
#include "gpu_test_support.h"
#include "render/renderer.h"
#include "scene_fixture.h"
#include "ui/map3d.h"
#include "world/galaxy_names.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_chart_gpu_test {

using testing_support::Renderer_Gpu_Test;
using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 1280, kH = 720;  // the map canvas, one pixel a canvas unit

double luma(Rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The brightest pixel within `k` of (x, y).
double peak(const std::vector<uint8_t>& px, int x, int y, int k) {
  double best = 0;
  for (int yy = std::max(y - k, 0); yy <= std::min(y + k, int(kH) - 1); ++yy)
    for (int xx = std::max(x - k, 0); xx <= std::min(x + k, int(kW) - 1); ++xx)
      best = std::max(best, luma(testing_support::pixel_at(px, kW, uint32_t(xx), uint32_t(yy))));
  return best;
}

// The frame loop's map lighting.
Scene_Lighting map_lighting() {
  Scene_Lighting l;
  l.ambient[0] = 0.1f, l.ambient[1] = 0.11f, l.ambient[2] = 0.13f;
  l.sun_dir[0] = -0.46499056f, l.sun_dir[1] = -0.81373346f, l.sun_dir[2] = -0.34874293f;
  l.sun_color[0] = 0.9f, l.sun_color[1] = 0.9f, l.sun_color[2] = 1.0f;
  l.sun_intensity = 0.8f;
  return l;
}

struct Drawn {
  std::vector<uint8_t> px;
  int64_t hovered = -1;
  size_t text_items = 0;
  std::vector<World_Text_Item> items;
  Mat4 view_proj;
  size_t queued = 0;         // instances and single draws
  bool all_finite = true;    // every queued matrix
};

bool finite(const Mat4& m) {
  return std::all_of(std::begin(m.m), std::end(m.m), [](float v) { return std::isfinite(v); });
}

// A projected disc: where a marker of the chart lands on the canvas.
struct Disc {
  float x, y, r;
};

}  // namespace

class Map_Chart_Gpu_Test : public Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    qlog::logger().set_level(spdlog::level::warn);
    saved_headless_ = headless_mode;
    headless_mode = true;
    scene_ = std::make_unique<System_Scene>();
    ASSERT_TRUE(scene_view_from_bytes(*scene_, scene_gpu_, device_, scene_fixture_text(), Vec3i{}, false));
    home_ = scene_->galactic;
    view_.galaxy_mode = true;
    view_.target = {};
  }
  void TearDown() override {
    if (device_) gpu_wait_for_idle(device_);
    if (scene_) scene_view_destroy(*scene_, scene_gpu_, device_);
    scene_.reset();
    text_free(overlay_);
    headless_mode = saved_headless_;
    Renderer_Gpu_Test::TearDown();
  }

  // The render camera the frame loop sets for the map: the view's eye as
  // millimetres (one unit drawn as one metre) and its orientation.
  Camera render_camera() const {
    const Map3d_Camera mc = map3d_camera(view_);
    Camera c;
    c.position = mm_from_m(to_f64(mc.eye));
    c.orientation = mc.q;
    c.fov_deg = kMapFovDeg;
    c.near = 0.05f;
    return c;
  }

  // One chart frame; `with_text` false draws it without the overlay, to
  // tell the markers from the labels.
  Drawn draw(float cx, float cy, bool cursor_valid, bool with_text = true) {
    Drawn out;
    overlay_.text.clear();
    overlay_.ui.clear();
    overlay_.world_text.clear();
    overlay_.world_text_items.clear();
    const auto draw_chart = [&](Render_Frame& f) {
      out.hovered = map3d_galaxy_draw(view_, renderer_, f, overlay_, *scene_, scene_gpu_, home_, cx, cy, cursor_valid);
      out.items = overlay_.world_text_items;
      out.queued = renderer_.instances.size() + renderer_.draws.size();
      for (const Mesh_Instance_Block& b : renderer_.instances) out.all_finite = out.all_finite && finite(b.model);
      for (const Mesh_Draw& d : renderer_.draws) out.all_finite = out.all_finite && finite(d.model);
      for (const World_Text_Item& i : out.items) out.all_finite = out.all_finite && finite(i.matrix);
      out.view_proj = f.view_proj;
    };
    out.px =
        testing_support::render_offscreen(device_, renderer_, kW, kH, render_camera(), map_lighting(),
                                          Vec4{0.0f, 0.0f, 0.0f, 1.0f}, with_text ? &overlay_ : nullptr, draw_chart);
    return out;
  }

  // Where a galactic point lands on the canvas, and how wide a sphere of
  // diameter `size` there is, in pixels.
  bool project(Vec3d galactic, double size, Disc& d) const {
    const Map3d_Camera mc = map3d_camera(view_);
    const Vec3 rel = to_f32(galactic - (home_ + to_f64(mc.eye)));
    if (!map3d_project(mc, rel, d.x, d.y)) return false;
    d.r = float(0.5 * size * 360.0 / (0.6370703 * std::max(double(length(rel)), 1e-6)));
    return true;
  }

  bool inside(const Disc& d, float margin) const {
    return d.x >= margin && d.y >= margin && d.x < kW - margin && d.y < kH - margin;
  }

  Overlay_Batch overlay_;
  std::unique_ptr<System_Scene> scene_;
  Scene_Gpu scene_gpu_;
  Vec3d home_;
  Map3d_View view_;
  bool saved_headless_ = false;
};

namespace {

// The canvas point of a world-text item's origin.
bool item_origin(const Mat4& matrix, float& x, float& y) {
  const Vec4 c = matrix * Vec4{0, 0, 0, 1};
  if (!(c.w > 0)) return false;
  x = (c.x / c.w * 0.5f + 0.5f) * kW;
  y = (0.5f - c.y / c.w * 0.5f) * kH;
  return true;
}

}  // namespace

TEST_F(Map_Chart_Gpu_Test, StarChartDrawsMarkersPinAndLabels) {
  view_.distance = 40.0f;
  const Drawn full = draw(-1, -1, false);
  const Drawn bare = draw(-1, -1, false, false);
  EXPECT_EQ(full.hovered, -1) << "no valid cursor, no hovered star";
  EXPECT_TRUE(full.all_finite);
  ASSERT_TRUE(testing_support::write_bmp(full.px, kW, kH, testing_support::build_dir() + "/map_star_chart.bmp"));
  const Map_Chart& chart = view_.chart;
  ASSERT_TRUE(chart.field_built);
  ASSERT_GT(chart.field.size(), 2000u);
  const double unit = map_chart_unit(chart.field_stride, view_.distance);

  // Every star whose marker is at least two pixels wide shows as a lit spot.
  std::vector<Disc> discs;
  int wide = 0, lit = 0;
  for (size_t i = 0; i < chart.field.size(); ++i) {
    const Galaxy_Star& s = chart.field[i];
    const bool core = chart.field_core[i] >= 0;
    const double size = (core ? 2.2 : chart_class_look(s.star_class).size) * unit;
    Disc d;
    if (!project({s.x, s.y, s.z}, size, d)) continue;
    discs.push_back(d);
    if (!inside(d, 4) || d.r < 1.0f) continue;
    ++wide;
    lit += peak(bare.px, int(d.x), int(d.y), 1) > 20.0;
  }
  ASSERT_GT(wide, 300);
  EXPECT_GE(lit, wide * 97 / 100) << lit << " of " << wide << " markers lit";

  // The pin over the current system: its head is a red glow.
  Disc head;
  const Map3d_Camera mc = map3d_camera(view_);
  const double hd = length(to_f64(mc.eye));
  ASSERT_TRUE(project(home_ + to_f64(mc.up) * (0.03 * hd), 0.009 * hd, head));
  ASSERT_TRUE(inside(head, 8));
  const Rgba pin = testing_support::pixel_at(bare.px, kW, uint32_t(head.x), uint32_t(head.y));
  EXPECT_GT(pin.r, 200) << pin;
  EXPECT_GT(int(pin.r) - int(pin.b), 60) << pin;
  discs.push_back(head);
  Disc foot;
  ASSERT_TRUE(project(home_, 0.0, foot));
  discs.push_back(Disc{foot.x, foot.y, head.r});
  discs.push_back(Disc{(foot.x + head.x) / 2, (foot.y + head.y) / 2, std::fabs(foot.y - head.y) / 2 + head.r});

  // Nowhere else is anything drawn: away from every marker the frame is black.
  int away = 0, stray = 0;
  for (uint32_t y = 0; y < kH; y += 3)
    for (uint32_t x = 0; x < kW; x += 3) {
      const bool near_marker = std::any_of(discs.begin(), discs.end(), [&](const Disc& d) {
        const float dx = float(x) - d.x, dy = float(y) - d.y, r = d.r + 3.0f;
        return dx * dx + dy * dy <= r * r;
      });
      if (near_marker) continue;
      ++away;
      stray += luma(testing_support::pixel_at(bare.px, kW, x, y)) > 12.0;
    }
  ASSERT_GT(away, 20000);
  EXPECT_LE(stray, away / 500) << stray << " stray lit pixels of " << away;

  // Labels: "YOU ARE HERE" and at most 14 star labels, each written where
  // its item starts and nowhere in the frame without text.
  ASSERT_GE(full.items.size(), 4u);
  EXPECT_LE(full.items.size(), 15u);
  for (const World_Text_Item& item : full.items) {
    float x = 0, y = 0;
    ASSERT_TRUE(item_origin(item.matrix, x, y));
    EXPECT_GT(item.vertex_count, 0);
    int changed = 0;
    for (int yy = int(y); yy < int(y) + 14; ++yy)
      for (int xx = int(x); xx < int(x) + 40; ++xx) {
        if (xx < 0 || yy < 0 || xx >= int(kW) || yy >= int(kH)) continue;
        changed += luma(testing_support::pixel_at(full.px, kW, uint32_t(xx), uint32_t(yy))) >
                   luma(testing_support::pixel_at(bare.px, kW, uint32_t(xx), uint32_t(yy))) + 40.0;
      }
    EXPECT_GT(changed, 10) << "text at " << x << "," << y;
  }
}

// A cursor on a projected star returns it; a cursor that is not valid, or
// the far zoom, returns -1.
TEST_F(Map_Chart_Gpu_Test, CursorOnAStarHoversIt) {
  view_.distance = 40.0f;
  draw(-1, -1, false, false);  // builds the field
  const Map_Chart& chart = view_.chart;
  const double unit = map_chart_unit(chart.field_stride, view_.distance);
  const Map3d_Camera mc = map3d_camera(view_);
  const Vec3d eye = home_ + to_f64(mc.eye);

  // Stars to aim at: the nearest core star in view, the nearest plain star,
  // and one about half way out; each must not lie under an earlier marker.
  auto covered_by_earlier = [&](size_t i) {
    const Vec3d vi = normalize(Vec3d{chart.field[i].x, chart.field[i].y, chart.field[i].z} - eye);
    for (size_t j = 0; j < i; ++j) {
      const Galaxy_Star& s = chart.field[j];
      const Vec3d v = Vec3d{s.x, s.y, s.z} - eye;
      const double p = length(v);
      const double reach = chart_class_look(s.star_class).size * unit / p + 0.002;
      if (std::acos(std::clamp(dot(vi, v / p), -1.0, 1.0)) < reach) return true;
    }
    return false;
  };
  struct Aim {
    const char* what;
    double want_distance;
    bool core;
  } aims[] = {{"near core star", 0, true}, {"near star", 0, false}, {"half-way star", 35, false}};
  for (const Aim& a : aims) {
    SCOPED_TRACE(a.what);
    int64_t best = -1;
    double best_gap = 1e30;
    for (size_t i = 0; i < chart.field.size(); ++i) {
      const Galaxy_Star& s = chart.field[i];
      if ((chart.field_core[i] >= 0) != a.core) continue;
      Disc d;
      if (!project({s.x, s.y, s.z}, 0, d) || !inside(d, 60)) continue;
      const double gap = std::fabs(length(Vec3d{s.x, s.y, s.z} - eye) - a.want_distance);
      if (gap < best_gap && !covered_by_earlier(i)) {
        best_gap = gap;
        best = int64_t(i);
      }
    }
    ASSERT_GE(best, 0);
    const Galaxy_Star& s = chart.field[size_t(best)];
    Disc d;
    ASSERT_TRUE(project({s.x, s.y, s.z}, 0, d));
    const Drawn hit = draw(d.x, d.y, true, false);
    EXPECT_EQ(hit.hovered, best) << "cursor at " << d.x << "," << d.y;
  }
  EXPECT_EQ(draw(-1, -1, false, false).hovered, -1);
  view_.distance = 420.0f;
  EXPECT_EQ(draw(640, 360, true, false).hovered, -1) << "nothing is picked in the far zoom";
}

TEST_F(Map_Chart_Gpu_Test, GalaxyChartCoversTheScreenWithTheCloud) {
  view_.distance = 5000.0f;
  const Drawn full = draw(640, 360, true);
  const Drawn bare = draw(640, 360, true, false);
  EXPECT_EQ(full.hovered, -1);
  ASSERT_TRUE(testing_support::write_bmp(full.px, kW, kH, testing_support::build_dir() + "/map_galaxy.bmp"));
  const Map_Chart& chart = view_.chart;
  ASSERT_TRUE(chart.cloud_built);
  ASSERT_EQ(chart.cloud.size(), kChartCloudPoints);

  // Most of the cloud is in view, and each point at least a pixel wide is a lit spot.
  int in_view = 0, wide = 0, lit = 0;
  for (const Chart_Cloud_Point& p : chart.cloud) {
    Disc d;
    if (!project({p.x, p.y, p.z}, (p.arm * 0.5 + 0.8) * view_.distance * 0.0022, d)) continue;
    if (!inside(d, 4)) continue;
    ++in_view;
    if (d.r < 0.5f) continue;
    ++wide;
    lit += peak(bare.px, int(d.x), int(d.y), 1) > 30.0;
  }
  EXPECT_GT(in_view, 5000);
  ASSERT_GT(wide, 800);
  EXPECT_GE(lit, wide * 95 / 100) << lit << " of " << wide;

  // The cloud spreads over a fair share of the screen: lit 40 x 40 tiles.
  int tiles = 0, lit_tiles = 0;
  for (uint32_t ty = 0; ty < kH / 40; ++ty)
    for (uint32_t tx = 0; tx < kW / 40; ++tx) {
      ++tiles;
      bool any = false;
      for (uint32_t y = ty * 40; y < ty * 40 + 40 && !any; ++y)
        for (uint32_t x = tx * 40; x < tx * 40 + 40 && !any; ++x)
          any = luma(testing_support::pixel_at(bare.px, kW, x, y)) > 30.0;
      lit_tiles += any;
    }
  EXPECT_GE(lit_tiles * 100, tiles * 75) << lit_tiles << " of " << tiles << " tiles";

  // The current system's marker is a red glow, with its text.
  Disc here;
  ASSERT_TRUE(project(home_, 0, here));
  ASSERT_TRUE(inside(here, 8));
  const Rgba at = testing_support::pixel_at(bare.px, kW, uint32_t(here.x), uint32_t(here.y));
  EXPECT_GT(at.r, 200) << at;
  EXPECT_GT(int(at.r) - int(at.b), 60) << at;
  ASSERT_FALSE(full.items.empty());
  float tx = 0, ty = 0;
  ASSERT_TRUE(item_origin(full.items[0].matrix, tx, ty));
  EXPECT_NEAR(tx, here.x, 2.0f);
  EXPECT_LT(ty, here.y) << "the text sits above the marker";
}

// A view that is not a number anywhere queues nothing and hovers nothing.
TEST_F(Map_Chart_Gpu_Test, ViewsThatAreNotNumbersDrawNothing) {
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* what;
    float distance;
    Vec3 target;
  } cases[] = {
      {"distance NaN", nan, {}},
      {"target infinite", 40.0f, {inf, 0, 0}},
      {"far target NaN", 5000.0f, {0, nan, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_ = Map3d_View{};
    view_.galaxy_mode = true;
    view_.distance = c.distance;
    view_.target = c.target;
    const Drawn d = draw(640, 360, true);
    EXPECT_EQ(d.hovered, -1);
    EXPECT_EQ(d.queued, 0u);
    EXPECT_TRUE(d.items.empty());
    EXPECT_FALSE(view_.chart.field_built);
    EXPECT_FALSE(view_.chart.cloud_built);
  }
  // And a sound view afterwards draws in full.
  view_ = Map3d_View{};
  view_.galaxy_mode = true;
  view_.distance = 40.0f;
  const Drawn d = draw(-1, -1, false);
  EXPECT_GT(d.queued, 1000u);
  EXPECT_TRUE(d.all_finite);
}

// The selected star in the field is framed by four green bars, 0.02 of its
// eye distance out on each side.
TEST_F(Map_Chart_Gpu_Test, SelectedStarIsFramed) {
  view_.distance = 40.0f;
  draw(-1, -1, false, false);  // builds the field
  const Map_Chart& chart = view_.chart;
  const Map3d_Camera mc = map3d_camera(view_);
  const Vec3d eye = home_ + to_f64(mc.eye);
  // A plain star about 30 ly out, well inside the canvas.
  int64_t pick = -1;
  for (size_t i = 0; i < chart.field.size() && pick < 0; ++i) {
    const Galaxy_Star& s = chart.field[i];
    Disc d;
    const double e = length(Vec3d{s.x, s.y, s.z} - eye);
    if (chart.field_core[i] < 0 && e > 25 && e < 35 && project({s.x, s.y, s.z}, 0, d) && inside(d, 100))
      pick = int64_t(i);
  }
  ASSERT_GE(pick, 0);
  ASSERT_TRUE(map_chart_select(view_.chart, pick, home_, scene_->manifest));
  const Drawn framed = draw(-1, -1, false, false);
  const Galaxy_Star& s = chart.field[size_t(pick)];
  const Vec3d at{s.x, s.y, s.z};
  const double e = length(at - eye);
  const Vec3d sides[] = {to_f64(mc.right), to_f64(mc.right) * -1.0, to_f64(mc.up), to_f64(mc.up) * -1.0};
  for (const Vec3d& side : sides) {
    Disc bar;
    ASSERT_TRUE(project(at + side * (0.02 * e), 0, bar));
    Rgba best;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const Rgba c = testing_support::pixel_at(framed.px, kW, uint32_t(int(bar.x) + dx), uint32_t(int(bar.y) + dy));
        if (c.g > best.g) best = c;
      }
    EXPECT_GT(int(best.g) - int(best.r), 60) << best << " at " << bar.x << "," << bar.y;
    EXPECT_GT(int(best.g) - int(best.b), 40) << best;
  }
  // Without the selection the bars are gone.
  view_.chart.selected.valid = false;
  const Drawn plain = draw(-1, -1, false, false);
  Disc bar;
  ASSERT_TRUE(project(at + to_f64(mc.right) * (0.02 * e), 0, bar));
  const Rgba c = testing_support::pixel_at(plain.px, kW, uint32_t(bar.x), uint32_t(bar.y));
  EXPECT_FALSE(int(c.g) - int(c.r) > 60 && int(c.g) - int(c.b) > 40) << c;
}

}  // namespace map_chart_gpu_test
}  // namespace
