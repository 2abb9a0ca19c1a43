// The flight HUD as the frame loop draws it: one frame over a rock planet,
// read back offscreen on lavapipe with validation on, against the same frame
// without the HUD; a frame the GPU could not take, whose HUD lines must not
// reach the next drawn frame; the link's probes in the same world pass; and
// the system map and the two charts as the loop draws them.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "core/core_assets.h"
#include "game/game.h"
#include "game/game_bay.h"
#include "game/game_loop.h"
#include "game/game_map.h"
#include "terrain/surface_features.h"
#include "ui/map_chart.h"
#include "ui/surface_map.h"
#include "gpu_test_support.h"
#include "net/net_server_msgs.h"
#include "render/renderer.h"
#include "test_support.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_hud_gpu_test {

using testing_support::Gpu_Test;
using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 1280, kH = 720;  // the HUD canvas, one pixel a canvas unit

// A dark rock planet with a moon beside it, nothing moving; far outside the
// galactic disc, so the sky has no bright star points.
constexpr const char* kManifest = R"({"schema": 1, "system_id": "sys-hud", "name": "Hud Test",
  "galactic": [0.0, 60000.0, 0.0],
  "star": {"class": "G", "radius_m": 696000000, "color": [1.0, 0.95, 0.9]},
  "planets": [{"name": "Knuckle", "type": "rock", "orbit_m": 1.5e11, "phase_rad": 0, "period_s": 0,
    "rot_hours": 0, "radius_m": 600000, "color": [0.62, 0.55, 0.48], "terrain_seed": 4242,
    "atmo_density": 0,
    "moons": [{"name": "Pebble", "orbit_m": 3.0e7, "phase_rad": 0, "period_s": 0, "radius_m": 300000,
      "color": [0.5, 0.5, 0.5]}]}]})";

double luma(Rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The largest brightening of `hud` over `plain` in the 3 x 3 pixels around (x, y).
double brightening(const std::vector<uint8_t>& hud, const std::vector<uint8_t>& plain, int x, int y) {
  double best = -1e9;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = std::clamp(x + dx, 0, int(kW) - 1), py = std::clamp(y + dy, 0, int(kH) - 1);
      best = std::max(best, luma(testing_support::pixel_at(hud, kW, uint32_t(px), uint32_t(py))) -
                                luma(testing_support::pixel_at(plain, kW, uint32_t(px), uint32_t(py))));
    }
  return best;
}

// A byte colour with alpha blended over a background pixel.
Rgba over(Rgba top, Rgba under) {
  auto mix = [&](uint8_t a, uint8_t b) { return uint8_t(std::lround((a * top.a + b * (255 - top.a)) / 255.0)); };
  return Rgba{mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 255};
}

// A world point (camera-relative metres) on the canvas.
bool project(const Camera& cam, Vec3d rel, double& x, double& y) {
  const Vec3d v = rotate(conjugate(to_f64(cam.orientation)), rel);
  if (!(v.z < -1e-4)) return false;
  const double t = std::tan(double(cam.fov_deg) * 3.14159265358979323846 / 360.0);
  x = 640 + 640 * (v.x / -v.z / (t * 16.0 / 9.0));
  y = 360 + 360 * (v.y / v.z / t);
  return true;
}

}  // namespace

class Game_Hud_Gpu_Test : public Gpu_Test {
 protected:
  void SetUp() override {
    Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    saved_root_ = assets_root;
    assets_root.clear();  // tests run in the build folder, next to assets/
    saved_headless_ = headless_mode;
    headless_mode = true;  // no surface-texture bake threads
    app_.device = device_;
    ASSERT_TRUE(renderer_init(app_.renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
    app_.manifest = dir_.write("hud.json", kManifest);
    g_.settings = settings_defaults();
    ASSERT_TRUE(game_create_records(g_, app_));
    shell_close(g_.shell);  // in flight, as after LAUNCH
    g_.shell.in_game = true;
    g_.scene_views.orbit_lines = false;  // the world pass queues no lines of its own
    ASSERT_TRUE(g_.session.run.scenes.scene_live);
    started_ = true;
  }
  void TearDown() override {
    if (started_) game_shutdown(g_);  // releases the renderer too
    else renderer_destroy(app_.renderer);
    assets_root = saved_root_;
    headless_mode = saved_headless_;
    SDL_Quit();
    Gpu_Test::TearDown();
  }

  const System_Scene& scene() { return *g_.session.run.scenes.scene; }

  // The ship 20 km over the planet where the moon stands about 11 degrees
  // over the horizon, its nose 4 degrees right of and below the moon, level.
  void pose_over_planet() {
    // A frame first: the mass lock's first update takes no time step, so it
    // locks from the frame after it.
    g_.timing.prev_frame_start_tick = tick_;
    frame_update();
    const Scene_Body& planet = scene().bodies.at(1);
    const Scene_Body& moon = scene().bodies.at(2);
    ASSERT_EQ(planet.kind, Body_Kind::Planet);
    ASSERT_EQ(moon.kind, Body_Kind::Moon);
    const double a = 78.0 * 3.14159265358979323846 / 180.0;
    const Vec3d up{std::cos(a), std::sin(a), 0};
    g_.session.run.flight.ship.position = planet.position + mm_from_m((planet.radius + 20000.0) * up);
    const Vec3d to_moon = normalize(m_between(g_.session.run.flight.ship.position, moon.position));
    const Vec3d right0 = normalize(cross(to_moon, up));
    const Vec3d nose = normalize(to_moon + std::tan(4.0 / 57.29578) * (right0 - cross(right0, to_moon)));
    const Vec3d right = normalize(cross(nose, up));
    g_.session.run.flight.ship.orientation = to_f32(quat_from_columns(right, cross(right, nose), -nose));
    g_.session.run.flight.ship.velocity = Vec3{};
    g_.session.run.flight.ship.angular_velocity = Vec3{};
    g_.session.run.flight.throttle = 0;
  }

  void frame_update() {
    tick_ += 16;
    timing_frame_head(g_.timing, tick_);
    game_frame_update(g_);
  }

  // The frame as the loop draws it, offscreen.
  std::vector<uint8_t> draw(const char* name) {
    Gpu_Texture* target = testing_support::make_target(device_, kW, kH);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    EXPECT_TRUE(game_draw_world(g_, cmd, target, kW, kH));
    EXPECT_TRUE(gpu_submit_command_buffer(cmd));
    std::vector<uint8_t> px = testing_support::read_texture(device_, target, kW, kH);
    gpu_release_texture(device_, target);
    testing_support::dump_ppm_if_asked(px, kW, kH, name);
    return px;
  }

  testing_support::Temp_Dir dir_;
  App app_;
  Game g_;
  uint64_t tick_ = 100000;
  bool started_ = false;
  std::string saved_root_;
  bool saved_headless_ = false;
};

TEST_F(Game_Hud_Gpu_Test, InstrumentsAndSensorRingOverAPlanet) {
  pose_over_planet();
  g_.timing.prev_frame_start_tick = tick_;
  frame_update();
  // The loop's own figures of this frame: the lock and the clearance.
  ASSERT_EQ(g_.session.run.flight.lock.reference, 1);
  ASSERT_GT(g_.ground_clearance, 10000.0);
  ASSERT_FALSE(app_.renderer.lines.empty()) << "the HUD queued its lines before the GPU frame";
  ASSERT_FALSE(g_.overlay.ui.empty());

  // The same frame twice: with the HUD, then with its lines, bars and texts
  // taken away (the status panel's go with them; it stands top left, clear
  // of every spot measured here).
  const Overlay_Batch hud_overlay = g_.overlay;
  const std::vector<uint8_t> hud = draw("game_hud");
  g_.overlay.text.clear();
  g_.overlay.ui.clear();
  app_.renderer.lines.clear();
  const std::vector<uint8_t> plain = draw("game_hud_plain");
  g_.overlay = hud_overlay;
  ASSERT_EQ(hud.size(), size_t(kW) * kH * 4);
  ASSERT_EQ(plain.size(), hud.size());

  // Pitch and heading from the pose the frame drew.
  const Scene_Body& planet = scene().bodies.at(1);
  const Vec3d up = normalize(m_between(planet.position, g_.session.run.flight.ship.position));
  const Vec3d nose = rotate(to_f64(g_.session.run.flight.ship.orientation), Vec3d{0, 0, -1});
  const double pitch = std::asin(std::clamp(dot(up, nose), -1.0, 1.0)) * 57.29578;
  ASSERT_GT(pitch, 3.0);
  ASSERT_LT(pitch, 25.0);
  const Rgba bright{225, 240, 255, 245};

  struct Spot {
    const char* what;
    int x, y;
  };
  const int zero_row = int(std::floor(360 - (0 - pitch) * 5));
  const Spot bars[] = {{"pitch caret", 564, 360}, {"zero bar", 540, zero_row}, {"heading pointer", 640, 139}};
  for (const Spot& s : bars) {
    SCOPED_TRACE(s.what);
    const Rgba under = testing_support::pixel_at(plain, kW, uint32_t(s.x), uint32_t(s.y));
    const Rgba seen = testing_support::pixel_at(hud, kW, uint32_t(s.x), uint32_t(s.y));
    EXPECT_LT(luma(under), 60.0) << "sky behind the bar";
    EXPECT_TRUE(testing_support::near(seen, over(bright, under), 6)) << seen << " over " << under;
  }
  // The zero bar is three pixels high at its row: two rows under it the sky shows.
  EXPECT_LT(brightening(hud, plain, 540, zero_row + 3), 8.0);
  EXPECT_LT(brightening(hud, plain, 564, 366), 8.0) << "the caret ends at row 363";

  // The moon's sensor ring: the midpoints of its 28 segments, projected the
  // way the markers place them (4 m out, radius 4 tan(size)).
  const Scene_Body& moon = scene().bodies.at(2);
  const Vec3d to_moon = m_between(g_.camera.position, moon.position);
  const double dist = length(to_moon);
  const Vec3d dir = to_moon / dist;
  const double size = std::clamp(1.35 * std::atan(moon.radius / dist) * 57.29578, 0.8, 7.0);
  const double radius = 4 * std::tan(size / 57.29578);
  const Vec3d s = normalize(cross(Vec3d{0, 1, 0}, dir)), u = cross(dir, s);
  double mx = 0, my = 0;
  ASSERT_TRUE(project(g_.camera, dir, mx, my));
  EXPECT_GT(std::hypot(mx - 640, my - 360), 40.0) << "the ring stands clear of the boresight";
  int lit = 0;
  for (int k = 0; k < 28; ++k) {
    const double t = (k + 0.5) * 2 * 3.14159265358979323846 / 28;
    double x = 0, y = 0;
    ASSERT_TRUE(project(g_.camera, 4 * dir + radius * 1.0 * (std::cos(t) * s + std::sin(t) * u), x, y));
    if (brightening(hud, plain, int(x), int(y)) > 40.0) ++lit;
  }
  EXPECT_GE(lit, 26) << "ring around (" << mx << ", " << my << ")";
  // Its centre is the moon itself: no ring there.
  EXPECT_LT(brightening(hud, plain, int(mx), int(my)), 8.0);
}

// Pixels of a box of a read-back whose colour passes `hit`.
int count_pixels(const std::vector<uint8_t>& px, int x0, int y0, int w, int h, bool (*hit)(Rgba)) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += hit(testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y)));
  return n;
}

// A full-screen map covers the flight view, status panel and all: with the
// system map or the surface map open no panel is laid out (no interface
// quads at all), the surface map's title and waypoint line read in their own
// amber at the top left, and the naming prompt that N opens there is drawn
// over the chart.
TEST_F(Game_Hud_Gpu_Test, MapsHideThePanelAndTheSurfaceMapShowsTheNamingPrompt) {
  pose_over_planet();
  g_.timing.prev_frame_start_tick = tick_;
  frame_update();
  EXPECT_FALSE(g_.overlay.ui.empty()) << "the panel in flight";

  game_map_open(g_.map_open);
  frame_update();
  EXPECT_TRUE(g_.overlay.ui.empty()) << "no panel over the system map";

  ASSERT_TRUE(surface_map_open(g_.maps.surface, scene(), 1, g_.session.run.flight.ship.position));
  Surface_Map_View& s = g_.maps.surface;
  s.waypoint_set = true;
  s.waypoint_body = 1;
  s.waypoint_lat = s.lat;
  s.waypoint_lon = s.lon;
  naming_open(g_.keys.naming);
  naming_type(g_.keys.naming, "Tall One");
  frame_update();
  EXPECT_TRUE(g_.overlay.ui.empty()) << "no panel over the surface map";
  const std::vector<uint8_t> px = draw("surface_map_prompt");
  ASSERT_EQ(px.size(), size_t(kW) * kH * 4);

  const auto amber = [](Rgba c) { return c.r > 200 && c.g > 150 && c.g < 230 && c.b < 140; };
  const auto prompt_green = [](Rgba c) { return c.g > 200 && c.r < 170 && c.b > 110 && c.b < 220; };
  const auto panel_blue = [](Rgba c) { return std::abs(c.r - 16) <= 6 && std::abs(c.g - 22) <= 6 && std::abs(c.b - 36) <= 8; };
  // "SURFACE  Knuckle" and the waypoint line, where the panel stood.
  EXPECT_GT(count_pixels(px, 24, 24, 200, 22, amber), 150) << "the title";
  EXPECT_GT(count_pixels(px, 24, 96, 400, 22, amber), 300) << "the waypoint line";
  EXPECT_LT(count_pixels(px, 10, 10, 430, 160, panel_blue), 500) << "no panel background";
  // "NAME THIS SYSTEM" at (400, 300), scale 3.
  EXPECT_GT(count_pixels(px, 400, 300, 300, 33, prompt_green), 200) << "the naming prompt";
}

// The share (percent) of the 40 x 40 tiles above the map's captions (y < 600)
// holding a lit pixel.
int lit_tile_percent(const std::vector<uint8_t>& px) {
  int tiles = 0, lit = 0;
  for (uint32_t ty = 0; ty < 600 / 40; ++ty)
    for (uint32_t tx = 0; tx < kW / 40; ++tx) {
      ++tiles;
      bool any = false;
      for (uint32_t y = ty * 40; y < ty * 40 + 40 && !any; ++y)
        for (uint32_t x = tx * 40; x < tx * 40 + 40 && !any; ++x)
          any = luma(testing_support::pixel_at(px, kW, x, y)) > 30.0;
      lit += any;
    }
  return lit * 100 / tiles;
}

// The map through the frame loop's own steps and drawing: the system view's
// star, then zoomed out the star chart's markers and the galaxy chart's cloud
// over the screen with the red marker of the current system at the centre
// (the chart's target). The system is moved into the galactic disc: where the
// fixture stands, 60 kly off it, the galaxy has no stars to chart.
TEST_F(Game_Hud_Gpu_Test, MapStarChartAndGalaxyChartAreDrawnByTheFrameLoop) {
  g_.session.run.scenes.scene->galactic = Vec3d{26000.0, 20.0, 0.0};
  g_.timing.prev_frame_start_tick = tick_;
  game_map_open(g_.map_open);
  frame_update();
  ASSERT_FALSE(g_.maps.view.galaxy_mode);
  const std::vector<uint8_t> system = draw("map_loop_system");
  // The star (body 0) sits at the map's origin, the view's target.
  const auto star_lit = [](Rgba c) { return c.r > 200 && c.g > 150 && int(c.b) + 20 < int(c.r); };
  EXPECT_GT(count_pixels(system, 630, 350, 20, 20, star_lit), 150) << "the star at the centre";

  game_map_wheel(g_.maps, g_.map_open, game_bay_shown(g_), -10.0f);
  frame_update();
  ASSERT_TRUE(g_.maps.view.galaxy_mode);
  ASSERT_FALSE(map_chart_far(g_.maps.view.distance));
  const std::vector<uint8_t> stars = draw("map_loop_star_chart");
  ASSERT_GT(g_.maps.view.chart.field.size(), 2000u);
  EXPECT_GE(lit_tile_percent(stars), 75) << "the star chart's markers";

  game_map_wheel(g_.maps, g_.map_open, game_bay_shown(g_), -20.0f);
  frame_update();
  ASSERT_TRUE(map_chart_far(g_.maps.view.distance));
  const std::vector<uint8_t> cloud = draw("map_loop_galaxy_chart");
  ASSERT_EQ(g_.maps.view.chart.cloud.size(), kChartCloudPoints);
  EXPECT_GE(lit_tile_percent(cloud), 75) << "the galaxy chart's cloud";
  const auto here_red = [](Rgba c) { return c.r > 200 && int(c.r) - int(c.b) > 60; };
  EXPECT_GT(count_pixels(cloud, 638, 358, 5, 5, here_red), 0) << "the current system's marker";
}

// A frame the GPU cannot take (here: no window to present to) drops the lines
// the HUD queued for it; the next drawn frame holds only its own. (From the
// outside view: in the cockpit the world pass adds the console's lines too.)
TEST_F(Game_Hud_Gpu_Test, LinesOfASkippedFrameDoNotReachTheNextFrame) {
  pose_over_planet();
  g_.view.external = true;
  g_.timing.prev_frame_start_tick = tick_;
  uint64_t now = tick_;
  const Loop_Clock clock{[&] { return now; }, [](uint32_t) {}};
  now += 16;
  game_frame(g_, clock);  // steps 1 to 29 queue the HUD, then no swapchain texture
  const size_t left_over = app_.renderer.lines.size();
  EXPECT_EQ(left_over, 0u);

  tick_ = now;
  frame_update();
  const size_t own = app_.renderer.lines.size() - left_over;  // this frame's HUD lines
  ASSERT_GT(own, 100u);
  draw("game_hud_after_skip");
  EXPECT_EQ(app_.renderer.line_vertex_count, uint32_t(own)) << "vertices drawn against this frame's own";
  EXPECT_TRUE(app_.renderer.lines.empty());
}

// Deployed probes of this system stand where the link puts them: a grey box
// and 4 m above it the glowing marker, which keeps a few pixels from far off.
// A probe of another system or one not deployed leaves no mark, and nothing
// of the frame changes beyond the drawn probes.
TEST_F(Game_Hud_Gpu_Test, DeployedProbesOfThisSystemAreDrawn) {
  pose_over_planet();
  g_.timing.prev_frame_start_tick = tick_;
  frame_update();
  g_.session.connection.link.conn.ws.active = true;  // online: the probes come with the link
  g_.session.connection.link.system.system_id = "sys-hud";
  const Camera cam = g_.camera;
  const Vec3d fwd = rotate(to_f64(cam.orientation), Vec3d{0, 0, -1});
  const Vec3d up = rotate(to_f64(cam.orientation), Vec3d{0, 1, 0});
  const Vec3d right = rotate(to_f64(cam.orientation), Vec3d{1, 0, 0});
  const Vec3d near_at = 60.0 * fwd + 3.0 * up;  // camera-relative metres
  const Vec3d far_at = 5e5 * normalize(fwd + 0.14 * right - 0.05 * up);  // the box far below a pixel
  auto probe = [&](const char* id, const char* system, const char* state, Vec3d at) {
    Link_Probe p;
    p.id = id;
    p.system = system;
    p.state = state;
    p.pos_m = m_between(scene().star_position, cam.position) + at;
    return p;
  };
  const std::vector<Link_Probe> shown = {
      probe("near", "sys-hud", "deployed", near_at),
      probe("far", "sys-hud", "deployed", far_at),
      probe("elsewhere", "sys-other", "deployed", 60.0 * fwd - 14.0 * right),
      probe("travelling", "sys-hud", "transit", 60.0 * fwd + 14.0 * right),
  };
  std::vector<Link_Probe> none = shown;
  none[0].system = none[1].system = "sys-other";  // the cockpit's counts stay the same

  // Only the world and the cockpit: the HUD of the update is left out.
  auto world_frame = [&](const std::vector<Link_Probe>& probes, const char* name) {
    g_.session.connection.link.told.probes = probes;
    g_.overlay = Overlay_Batch{};
    app_.renderer.lines.clear();
    return draw(name);
  };
  const std::vector<uint8_t> with = world_frame(shown, "game_probes");
  const std::vector<uint8_t> plain = world_frame(none, "game_probes_plain");
  g_.session.connection.link.conn.ws.active = false;
  ASSERT_EQ(with.size(), size_t(kW) * kH * 4);

  // The canvas box of each drawn probe: its box and its marker's bounds.
  struct Box {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  };
  auto bounds = [&](Vec3d at, double marker) {
    Box b;
    for (int k = 0; k < 16; ++k) {
      const Vec3d corner = k < 8 ? Vec3d{k & 1 ? 3.0 : -3.0, k & 2 ? 1.5 : -1.5, k & 4 ? 5.0 : -5.0}
                                 : Vec3d{0, 4, 0} + marker * Vec3d{k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0,
                                                                   k & 4 ? 1.0 : -1.0};
      double x = 0, y = 0;
      EXPECT_TRUE(project(cam, at + corner, x, y));
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
    return b;
  };
  const Box drawn[] = {bounds(near_at, 1.0), bounds(far_at, 0.5 * std::min(0.005 * length(far_at), 3000.0))};
  for (const Box& b : drawn) {
    EXPECT_GT(b.x0, 440);
    EXPECT_LT(b.x1, 840);
    EXPECT_GT(b.y0, 60);
    EXPECT_LT(b.y1, 480);
  }
  // Through the canopy (the sky between the frame's struts) nothing changed
  // but the drawn probes; the cockpit itself may take the box's shadow.
  size_t changed_elsewhere = 0, changed_inside = 0;
  for (uint32_t y = 60; y < 480; ++y)
    for (uint32_t x = 440; x < 840; ++x) {
      bool inside = false;
      for (const Box& b : drawn) inside = inside || (x + 3 >= b.x0 && x <= b.x1 + 3 && y + 3 >= b.y0 && y <= b.y1 + 3);
      const bool changed = !testing_support::near(testing_support::pixel_at(with, kW, x, y),
                                                  testing_support::pixel_at(plain, kW, x, y), 0);
      (inside ? changed_inside : changed_elsewhere) += changed;
    }
  EXPECT_EQ(changed_elsewhere, 0u) << "pixels changed away from the drawn probes";
  EXPECT_GT(changed_inside, 200u);

  // The box: a plain grey where the plain frame has the dark sky.
  double bx = 0, by = 0;
  ASSERT_TRUE(project(cam, near_at, bx, by));
  const Rgba box = testing_support::pixel_at(with, kW, uint32_t(bx), uint32_t(by));
  EXPECT_GT(luma(box), luma(testing_support::pixel_at(plain, kW, uint32_t(bx), uint32_t(by))) + 20) << box;
  EXPECT_LE(std::max({box.r, box.g, box.b}) - std::min({box.r, box.g, box.b}), 16) << box;
  // The markers, near and far: glowing orange (red over green over blue).
  for (const Vec3d& at : {near_at, far_at}) {
    double mx = 0, my = 0;
    ASSERT_TRUE(project(cam, at + Vec3d{0, 4, 0}, mx, my));
    const Rgba m = testing_support::pixel_at(with, kW, uint32_t(mx), uint32_t(my));
    EXPECT_GE(m.r, 200) << m;
    EXPECT_GT(m.r, m.g) << m;
    EXPECT_GT(int(m.g), int(m.b) + 40) << m;
  }
}

}  // namespace game_hud_gpu_test
}  // namespace
