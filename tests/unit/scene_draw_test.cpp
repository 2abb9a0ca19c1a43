#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <cstring>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/scene_draw.h"
#include "view/scene_gpu.h"
#include "scene_fixture.h"
#include "world/scene_orbit.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_draw_test {

namespace {

// A planet on the +x axis (epoch placement at phase 0) at `orbit_m`.
std::string planet_json(const std::string& name, double orbit_m, double radius_m, uint64_t seed = 0,
                        const std::string& extra = "") {
  return "{\"name\":\"" + name + "\",\"type\":\"rock\",\"orbit_m\":" + std::to_string(orbit_m) +
         ",\"radius_m\":" + std::to_string(radius_m) + ",\"color\":[0.5,0.5,0.5],\"terrain_seed\":" +
         std::to_string(seed) + extra + "}";
}

std::string system_json(const std::vector<std::string>& planets, const std::string& rest = "") {
  std::string p;
  for (const std::string& s : planets) p += (p.empty() ? "" : ",") + s;
  return "{\"schema\":1,\"name\":\"T\",\"star\":{\"radius_m\":700000000,\"color\":[1,1,1]},\"planets\":[" + p + "]" +
         rest + "}";
}

struct Drawn {
  Renderer renderer;
  Render_Frame frame;
};

Camera camera_at(Vec3i p) {
  Camera c;
  c.position = p;
  c.orientation = Quat{0, 0, 0, 1};
  c.fov_deg = 65;
  c.near = 0.05f;
  return c;
}

void draw(Built_Scene& b, const Camera& cam, Drawn& d, double t = 0, bool sphere_only = false) {
  d.renderer.draws.clear();
  d.frame = Render_Frame{};
  d.frame.width = 640;
  d.frame.height = 360;
  d.frame.lighting = b.gpu.lighting;
  d.frame.shadow_range = 1000;
  system_scene_draw(b.scene, b.gpu, d.renderer, d.frame, cam, t, sphere_only);
}

float col_len(const Mat4& m, int c) {
  return std::sqrt(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] + m.m[c * 4 + 2] * m.m[c * 4 + 2]);
}

// Draws whose uniform scale is `size` metres (within a part in 10^5).
int64_t draws_of_size(const Drawn& d, float size) {
  return std::count_if(d.renderer.draws.begin(), d.renderer.draws.end(), [&](const Mesh_Draw& m) {
    return std::fabs(col_len(m.model, 0) - size) <= size * 1e-5f && std::fabs(col_len(m.model, 1) - size) <= size * 1e-5f;
  });
}

// Sets the process-wide frame step for one test and puts it back after.
struct Frame_Step_Guard {
  float was = frame_dt;
  explicit Frame_Step_Guard(float step) { frame_dt = step; }
  ~Frame_Step_Guard() { frame_dt = was; }
  Frame_Step_Guard(const Frame_Step_Guard&) = delete;
  Frame_Step_Guard& operator=(const Frame_Step_Guard&) = delete;
};

}  // namespace

TEST(SceneDraw, EclipsersAreTheEightNearestPlanetsAndMoons) {
  // Nine planets on +x at 1..9 Gm; the camera at 5.4 Gm is farthest from the
  // first, which must be the one left out even though it came first.
  std::vector<std::string> planets;
  for (int k = 1; k <= 9; ++k) planets.push_back(planet_json("P" + std::to_string(k), k * 1e9, 1000.0 * k));
  Built_Scene b(system_json(planets));
  ASSERT_TRUE(b.ok);
  Drawn d;
  draw(b, camera_at(Vec3i{5'400'000'000'000, 0, 0}), d);
  ASSERT_EQ(d.frame.lighting.eclipser_count, 8);
  std::vector<float> radii;
  for (int i = 0; i < 8; ++i) radii.push_back(d.frame.lighting.eclipsers[i].radius);
  std::sort(radii.begin(), radii.end());
  EXPECT_EQ(radii, (std::vector<float>{2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}));
  // The replaced slot holds the newcomer's camera-relative centre.
  for (int i = 0; i < 8; ++i) {
    const Eclipser& e = d.frame.lighting.eclipsers[i];
    EXPECT_NEAR(e.center[0], double(e.radius) / 1000 * 1e9 - 5.4e9, 1e3) << i;
  }

  // Fewer than nine: every one, in body order.
  planets.resize(3);
  Built_Scene small(system_json(planets));
  draw(small, camera_at(Vec3i{}), d);
  ASSERT_EQ(d.frame.lighting.eclipser_count, 3);
  EXPECT_EQ(d.frame.lighting.eclipsers[0].radius, 1000);
  EXPECT_EQ(d.frame.lighting.eclipsers[2].radius, 3000);
}

TEST(SceneDraw, SunAngularRadiusAndDirections) {
  Built_Scene b(system_json({planet_json("A", 1e11, 6e6)}));
  ASSERT_TRUE(b.ok);
  Drawn d;
  // Within a metre of the star's centre: no angular size.
  draw(b, camera_at(Vec3i{0, 0, 500}), d);
  EXPECT_EQ(d.frame.lighting.sun_angular_radius, 0.0f);
  EXPECT_EQ(d.frame.sky.sun_angular_radius, 0.0f);

  // From 10^10 m along +z: 7e8 / 1e10, and the sun seen toward -z.
  draw(b, camera_at(Vec3i{0, 0, 10'000'000'000'000}), d);
  EXPECT_FLOAT_EQ(d.frame.lighting.sun_angular_radius, 0.07f);
  EXPECT_FLOAT_EQ(d.frame.lighting.sun_dir[2], 1.0f);  // light travels away from the star: +z
  EXPECT_FLOAT_EQ(b.gpu.lighting.sun_dir[2], 1.0f);
  EXPECT_FLOAT_EQ(d.frame.sky.sun_toward[2], -1.0f);
  // The star's draw keeps the sun direction it found; the planet (on +x) is
  // lit along star -> planet.
  ASSERT_EQ(d.renderer.draws.size(), 2u);
  EXPECT_FLOAT_EQ(d.renderer.draws[1].sun_dir.x, 1.0f);
  EXPECT_NEAR(d.renderer.draws[1].sun_dir.z, 0.0f, 1e-6f);
}

TEST(SceneDraw, NearFarSwitchAtTwoAndAHalfRadii) {
  const double R = 1e6;
  Built_Scene b(system_json({planet_json("Rocky", 1e11, R, 4242)}));
  ASSERT_TRUE(b.ok);
  const Vec3i P = b.scene.bodies[1].position;
  Drawn d;
  struct Case {
    double dist_r;
    bool sphere_only;
    bool want_sphere;
  };
  const Case cases[] = {{2.4, false, false}, {2.5, false, true}, {2.4, true, true}, {10, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist_r);
    draw(b, camera_at(P + Vec3i{0, 0, int64_t(c.dist_r * R * 1000)}), d, 0, c.sphere_only);
    EXPECT_EQ(draws_of_size(d, float(2 * R)), c.want_sphere ? 1 : 0);
    // Near, the terrain's own patches stand in (terrain-style wire draws).
    const auto patches = std::count_if(d.renderer.draws.begin(), d.renderer.draws.end(),
                                       [](const Mesh_Draw& m) { return m.wire; });
    EXPECT_EQ(patches > 0, !c.want_sphere);
  }
  // Without terrain the planet is a sphere however near.
  b.scene.manifest.planets[0].terrain_seed = 0;
  draw(b, camera_at(P + Vec3i{0, 0, int64_t(1.5 * R * 1000)}), d);
  EXPECT_EQ(draws_of_size(d, float(2 * R)), 1);
}

TEST(SceneDraw, AtmosphereAndTerrainBodyWithinSixRadii) {
  const double R = 1e6;
  Built_Scene b(system_json({planet_json("Airy", 1e11, R, 99, ",\"atmo_density\":0.8,\"atmo_tint\":[0.1,0.2,0.9]")}));
  ASSERT_TRUE(b.ok);
  const Vec3i P = b.scene.bodies[1].position;
  Drawn d;
  draw(b, camera_at(P + Vec3i{0, 0, int64_t(5.9 * R * 1000)}), d);
  const Scene_Lighting& L = d.frame.lighting;
  EXPECT_TRUE(L.atmo_present);
  EXPECT_FLOAT_EQ(L.atmo_radius, float(R));
  EXPECT_FLOAT_EQ(L.atmo_density, 0.8f);
  EXPECT_FLOAT_EQ(L.atmo_color[2], 0.9f);
  EXPECT_FLOAT_EQ(L.atmo_scale_height, 8500.0f);
  EXPECT_FLOAT_EQ(L.atmo_center[2], float(-5.9 * R));
  EXPECT_TRUE(L.terrain_present);
  EXPECT_EQ(L.terrain_air, 1.0);  // the planet's own air: density 0.8 over 0.6, at most 1
  EXPECT_EQ(L.terrain_relief, terrain_relief("rock", float(R)));
  EXPECT_FLOAT_EQ(L.terrain_radius, float(R));

  draw(b, camera_at(P + Vec3i{0, 0, int64_t(6.1 * R * 1000)}), d);
  EXPECT_FALSE(d.frame.lighting.atmo_present);
  EXPECT_EQ(d.frame.lighting.atmo_radius, 0.0f);
  EXPECT_FALSE(d.frame.lighting.terrain_present);
}

TEST(SceneDraw, MachineSiteStateOutranksKind) {
  struct Case {
    const char* kind;
    const char* state;
    size_t draws;
    Vec4 first_tint;
    float last_emissive;  // at t = 0 the pulse is 0.6
  };
  const Case cases[] = {
      {"foundry", "destroyed", 3, {0.07f, 0.077f, 0.07f, 1}, 0.6f},
      {"depot", "rebuilding", 4, {0.10f, 0.11f, 0.10f, 1}, 1.2f},
      {"foundry", "standing", 3, {0.10f, 0.11f, 0.10f, 1}, 2.2f},
      {"depot", "standing", 3, {0.10f, 0.11f, 0.10f, 1}, 1.8f},
      {"stronghold", "", 6, {0.10f, 0.11f, 0.10f, 1}, 3.0f},
      {"Depot", "standing", 3, {0.10f, 0.11f, 0.10f, 1}, 2.6f},  // kinds match exactly: a mast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.state);
    Built_Scene b(system_json({}, std::string(",\"machine_sites\":[{\"id\":\"x\",\"kind\":\"") + c.kind +
                                      "\",\"tier\":1,\"pos_m\":[1e9,0,0],\"state\":\"" + c.state + "\"}]"));
    ASSERT_TRUE(b.ok);
    Drawn d;
    draw(b, camera_at(Vec3i{1'000'000'000'000, 0, 10'000'000}), d);
    ASSERT_EQ(d.renderer.draws.size(), 1 + c.draws);  // the star first
    const Mesh_Draw& first = d.renderer.draws[1];
    EXPECT_FLOAT_EQ(first.tint.x, c.first_tint.x);
    EXPECT_FLOAT_EQ(first.tint.y, c.first_tint.y);
    EXPECT_FLOAT_EQ(d.renderer.draws.back().emissive_strength, c.last_emissive);
  }
}

TEST(SceneDraw, BeaconAndPadLightSizesFollowDistance) {
  struct Case {
    double d;
    float beacon, light;
  };
  const Case cases[] = {{1000, 30, 4}, {100000, 600, 400}, {150000, 900, 600}, {1e7, 4000, 600}, {0, 30, 4}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(facility_beacon_size(c.d), c.beacon) << c.d;
    EXPECT_FLOAT_EQ(pad_light_size(c.d), c.light) << c.d;
  }
  // The drawn beacon: the third draw of a facility, seen from 100 km.
  Built_Scene b(system_json({}, ",\"facilities\":[{\"id\":\"f\",\"name\":\"F\",\"pos_m\":[1e9,0,0],\"sealed\":true}]"));
  ASSERT_TRUE(b.ok);
  Drawn d;
  draw(b, camera_at(Vec3i{1'000'000'000'000, 0, 100'000'000}), d);
  ASSERT_EQ(d.renderer.draws.size(), 1u + 5u);  // star; body, tower, beacon, two seals
  EXPECT_FLOAT_EQ(col_len(d.renderer.draws[3].model, 0), 600.0f);
  EXPECT_FLOAT_EQ(d.renderer.draws[3].tint.z, 1.0f);  // sealed: blue
}

TEST(SceneDraw, PadStandsOnItsBodyOrUpright) {
  EXPECT_EQ(rotate(pad_up_rotation({0, 1, 0}), Vec3{0, 1, 0}), (Vec3{0, 1, 0}));
  const Vec3 cases[] = {{1, 0, 0}, {0, 0, -1}, {0.6f, 0.8f, 0}, {0, -1, 0}};
  for (Vec3 u : cases) {
    u = normalize(u);
    const Vec3 up = rotate(pad_up_rotation(u), Vec3{0, 1, 0});
    EXPECT_NEAR(up.x, u.x, 1e-5f);
    EXPECT_NEAR(up.y, u.y, 1e-5f);
    EXPECT_NEAR(up.z, u.z, 1e-5f);
  }
  // Nearly straight down snaps to the half turn about z.
  const Quat half = pad_up_rotation(normalize(Vec3{0.001f, -0.9999995f, 0}));
  EXPECT_EQ(half.z, -1.0f);
  EXPECT_EQ(half.w, std::cos(kPiF / 2));

  const std::string pads = ",\"pads\":[{\"id\":\"p\",\"name\":\"Pad\",\"planet\":0,\"moon\":0,\"radius_m\":100}]";
  Built_Scene b(system_json({planet_json("A", 1e9, 1e6)}, pads));
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.scene.bodies.size(), 3u);
  Scene_Body& pad = b.scene.bodies[2];
  const Vec3i P = b.scene.bodies[1].position;
  auto disc_up = [&](Vec3i pad_at) {
    pad.position = pad_at;
    Drawn d;
    draw(b, camera_at(pad_at + Vec3i{0, 0, 50'000}), d);
    EXPECT_EQ(d.renderer.draws.size(), 2u + 4u);
    const Mat4& m = d.renderer.draws[2].model;
    return normalize(Vec3{m.m[4], m.m[5], m.m[6]});
  };
  // On the planet's +x side: up is +x.
  Vec3 up = disc_up(P + Vec3i{1'000'000'000, 0, 0});
  EXPECT_NEAR(up.x, 1.0f, 1e-5f);
  // At the body's centre, or on a body that does not exist: upright.
  up = disc_up(P);
  EXPECT_EQ(up, (Vec3{0, 1, 0}));
  b.scene.manifest.pads[0].planet = 7;
  up = disc_up(P + Vec3i{1'000'000'000, 0, 0});
  EXPECT_EQ(up, (Vec3{0, 1, 0}));
  // Beyond 400 km a pad is not drawn at all.
  pad.position = P + Vec3i{1'000'000'000, 0, 0};
  Drawn d;
  draw(b, camera_at(pad.position + Vec3i{0, 0, 400'001'000}), d);
  EXPECT_EQ(d.renderer.draws.size(), 2u);
}

// A facility beside a pad stands on the ground as its pad does: every part is
// turned with the pad's rotation and sits at its offset turned the same way.
// One whose pad cannot be found keeps the upright drawing.
TEST(SceneDraw, FacilityBesideAPadTurnsWithIt) {
  const std::string rest =
      ",\"pads\":[{\"id\":\"p\",\"planet\":0,\"lat_rad\":0,\"lon_rad\":1.0,\"radius_m\":100}],"
      "\"facilities\":[{\"name\":\"F\",\"pad\":\"p\",\"sealed\":true},"
      "{\"name\":\"G\",\"pad\":\"nowhere\",\"pos_m\":[1e9,2e6,0],\"sealed\":true}]";
  Built_Scene b(system_json({planet_json("A", 1e9, 1e6, 0, ",\"rot_hours\":5,\"tilt_rad\":0.3")}, rest));
  ASSERT_TRUE(b.ok);
  System_Scene& s = b.scene;
  system_scene_update(s, kSceneEpoch + 5000);
  // Bodies: star, A, F, G, the pad.
  ASSERT_EQ(s.bodies.size(), 5u);
  const Scene_Body& pad = s.bodies[4];
  const Scene_Body& F = s.bodies[2];
  const Vec3 u = to_f32(normalize(m_between(s.bodies[1].position, pad.position)));
  EXPECT_LT(std::fabs(u.y), 0.5f);  // on the equator: far from the +y pole
  const Quat q = pad_up_rotation(u);

  Drawn d;
  draw(b, camera_at(pad.position + mm_from_m(to_f64(u) * 2000.0)), d);
  // Star, planet, F (5 draws: sealed), G (5), the pad (4).
  ASSERT_EQ(d.renderer.draws.size(), 2u + 5u + 5u + 4u);
  const float R = F.radius;
  const Vec3 offsets[5] = {{0, 0, 0}, {0, 0.4f * R, 0}, {0, 0.9f * R, 0}, {0.5f * R, 0.3f * R, 0},
                           {-0.5f * R, 0.3f * R, 0}};
  auto column = [](const Mat4& m, int c) { return Vec3{m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]}; };
  const Vec3 pad_up = normalize(column(d.renderer.draws[12].model, 1));  // the pad's disc
  const Vec3 centre = column(d.renderer.draws[2].model, 3);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Mat4& m = d.renderer.draws[size_t(2 + k)].model;
    // Local +y is the pad's up; local +x and +z turn with it.
    const Vec3 y = normalize(column(m, 1));
    EXPECT_NEAR(dot(y, u), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(y, pad_up), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(normalize(column(m, 0)), rotate(q, Vec3{1, 0, 0})), 1.0f, 1e-5f);
    // The offset from the facility's centre, seen in the pad's frame.
    const Vec3 local = rotate(conjugate(q), column(m, 3) - centre);
    EXPECT_NEAR(local.x, offsets[k].x, 0.02f);
    EXPECT_NEAR(local.y, offsets[k].y, 0.02f);
    EXPECT_NEAR(local.z, offsets[k].z, 0.02f);
  }
  // G names no pad: upright, its offsets along the world axes.
  const Vec3 g_centre = column(d.renderer.draws[7].model, 3);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Mat4& m = d.renderer.draws[size_t(7 + k)].model;
    EXPECT_EQ(normalize(column(m, 1)), (Vec3{0, 1, 0}));
    EXPECT_EQ(normalize(column(m, 0)), (Vec3{1, 0, 0}));
    const Vec3 off = column(m, 3) - g_centre;
    const float G_R = s.bodies[3].radius;
    EXPECT_NEAR(off.x, offsets[k].x / R * G_R, 0.5f);
    EXPECT_NEAR(off.y, offsets[k].y / R * G_R, 0.5f);
    EXPECT_NEAR(off.z, offsets[k].z / R * G_R, 0.5f);
  }
}

TEST(SceneDraw, OrbitLines) {
  // One planet with one moon: 256 + 96 lines, each closed on itself.
  const std::string moon = ",\"moons\":[{\"name\":\"M\",\"orbit_m\":1e8,\"radius_m\":1e5}]";
  Built_Scene b(system_json({planet_json("A", 1e11, 1e6, 0, moon)}));
  ASSERT_TRUE(b.ok);
  Renderer r;
  scene_orbit_lines_draw(b.scene, r, camera_at(Vec3i{}), 0);
  ASSERT_EQ(r.lines.size(), 2u * (256 + 96));
  auto pos = [&](size_t i) { return Vec3{r.lines[i].pos[0], r.lines[i].pos[1], r.lines[i].pos[2]}; };
  EXPECT_EQ(pos(0), pos(2 * 256 - 1));
  EXPECT_NEAR(pos(0).x, 1e11f, 1e4f);
  EXPECT_FLOAT_EQ(r.lines[0].colour[3], 0.42f);
  EXPECT_FLOAT_EQ(r.lines[2 * 256].colour[3], 0.35f);
  // At t <= 0 the moon circle is centred on the epoch point (phase 0: +x).
  const Vec3 m0 = pos(2 * 256);
  EXPECT_NEAR(m0.x, 1e11f + 1e8f, 1e4f);
}

TEST(SceneDraw, SameViewFarFromTheOriginGivesIdenticalDraws) {
  // Every body offset is made whole millimetres before the origin is added,
  // and every draw is camera-relative: the demo system built at 0 and at
  // 3 AU + 13 mm, seen from the same offset, queues the same bytes, also
  // after the bodies have moved. Each draw builds the terrain it shows
  // before it returns (no frame step: another test may have left one set),
  // so what is drawn never depends on when the terrain workers finish.
  const Frame_Step_Guard no_frame_step(0.0f);
  const std::string text = fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json").value_or("");
  const Vec3i far{448793612100013, 0, 0};
  Built_Scene a(text), b(text, far);
  ASSERT_TRUE(a.ok && b.ok);
  for (double t : {0.0, 1.8e9 + 0.25}) {
    SCOPED_TRACE(t);
    if (t > 0) {
      system_scene_update(a.scene, t);
      system_scene_update(b.scene, t);
    }
    for (const Vec3i offset : {Vec3i{0, 7'000'000'000, 28'000'000'000}, Vec3i{-1'200'000'000, 3, 9}}) {
      const Vec3i planet_a = a.scene.bodies[1].position;
      const Vec3i planet_b = b.scene.bodies[1].position;
      ASSERT_EQ(planet_b - planet_a, far);
      Drawn da, db;
      draw(a, camera_at(planet_a + offset), da, t);
      draw(b, camera_at(planet_b + offset), db, t);
      ASSERT_EQ(da.renderer.draws.size(), db.renderer.draws.size());
      for (size_t i = 0; i < da.renderer.draws.size(); ++i) {
        const Mesh_Draw& x = da.renderer.draws[i];
        const Mesh_Draw& y = db.renderer.draws[i];
        EXPECT_EQ(std::memcmp(x.model.m, y.model.m, sizeof x.model.m), 0) << i;
        EXPECT_EQ(x.sun_dir, y.sun_dir) << i;
      }
      const Scene_Lighting& la = da.frame.lighting;
      const Scene_Lighting& lb = db.frame.lighting;
      EXPECT_EQ(std::memcmp(la.eclipsers, lb.eclipsers, sizeof la.eclipsers), 0);
      EXPECT_EQ(std::memcmp(la.atmo_center, lb.atmo_center, sizeof la.atmo_center), 0);
      EXPECT_EQ(std::memcmp(&da.frame.sky, &db.frame.sky, sizeof da.frame.sky), 0);
    }
  }
}

// What a frame of a dive queues for its machines: a few are all drawn, a
// thousand cost no more than the nearest few dozen in view.

namespace {

// The camera at the level's origin looking along -z.
struct Dive_Frame {
  Renderer renderer;
  Render_Frame frame;
  Scene_Gpu scene;
  Dive_Frame() {
    frame.width = 1280;
    frame.height = 720;
    frame.view_proj = camera_projection(70, 0.05f, 1280, 720) * camera_view(Quat{0, 0, 0, 1});
  }
  // The z (camera-relative metres) of every machine body queued, in order.
  std::vector<float> machine_bodies() const {
    std::vector<float> z;
    for (const Mesh_Draw& d : renderer.draws)
      if (d.tint.x == 0.35f && d.tint.y == 0.33f && d.tint.z == 0.36f) z.push_back(d.model.at(2, 3));
    return z;
  }
};

struct Machines_Case {
  const char* what;
  int ahead;   // machines 10 m apart along -z from 10 m
  int behind;  // machines 5 m apart along +z from 5 m (nearer, but out of view)
  std::vector<float> drawn;  // the z of the machine bodies the frame queues
};

std::vector<float> machines_ahead_to(int n) {
  std::vector<float> z;
  for (int k = 1; k <= n; ++k) z.push_back(-10.0f * float(k));
  return z;
}

}  // namespace

TEST(Dive_Draw, AFrameQueuesEveryMachineOfASmallDiveAndTheNearestInViewOfAHugeOne) {
  std::vector<float> few = {-10, -20, -30, 5, 10};
  std::vector<Machines_Case> cases = {
      {"three ahead, two behind: all drawn, seen or not", 3, 2, few},
      {"as many as a frame draws: all", 60, 4, {}},
      {"a thousand: the nearest in view", 512, 512, machines_ahead_to(int(kDiveMachinesDrawnMax))},
  };
  cases[1].drawn = machines_ahead_to(60);
  cases[1].drawn.insert(cases[1].drawn.end(), {5, 10, 15, 20});
  for (const Machines_Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dive dive;
    dive.active = true;
    const auto machine_at = [&dive](Vec3 at) {
      Dive_Machine m;
      m.position = at;
      m.alive = true;
      dive.machines.push_back(m);
    };
    for (int k = 1; k <= c.ahead; ++k) machine_at(Vec3{0, 0, -10.0f * float(k)});
    for (int k = 1; k <= c.behind; ++k) machine_at(Vec3{0, 0, 5.0f * float(k)});
    Dive_Frame f;
    dive_draw(dive, f.renderer, f.frame, Vec3i{}, f.scene);
    const std::vector<float> got = f.machine_bodies();
    ASSERT_EQ(got.size(), c.drawn.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.drawn[i], 0.01f) << i;
    // Three draws a machine, one for the entry marker.
    EXPECT_EQ(f.renderer.draws.size(), 3 * c.drawn.size() + 1);
  }
}

}  // namespace scene_draw_test
}  // namespace
