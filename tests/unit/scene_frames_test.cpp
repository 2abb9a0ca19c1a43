#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "scene_fixture.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_frames_test {

using testing_support::Log_Capture;

TEST(FrameCodes, CodesOfBodies) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  const auto& B = b.scene.bodies;
  struct Case {
    size_t body;
    const char* code;
  };
  const Case cases[] = {{0, ""}, {1, "p0"}, {2, "m0.0"}, {3, "m0.1"}, {5, "m1.0"}, {6, "p2"},  {7, "s0"},
                        {9, "s2"}, {10, ""},  {12, ""},    {16, "f0"},  {18, "f2"},  {19, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(body_frame_code(B[c.body]), c.code) << c.body;
    // Every code finds its own body again.
    if (*c.code) {
      EXPECT_EQ(spawn_frame_find(b.scene, c.code), int64_t(c.body)) << c.code;
    }
  }
}

TEST(FrameCodes, Lookup) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  struct Case {
    const char* code;
    int64_t want;
  };
  const Case cases[] = {
      {"p0", 1},     // the first planet, not the star (frame None)
      {"p1", 4},     {"p3", -1},   {"m0.1", 3},  {"m1.0", 5},  {"m1.1", -1}, {"s1", 8},   {"f1", 17},
      {"m", -1},     {"m3", -1},   {"m3.", -1},  {"m.0", -1},  {"m0.x", -1}, {"m0.1.", -1}, {"", -1},
      {"p", -1},     {"x1", -1},   // unknown letter, though body 1 exists
      {"p01", 4},    {"p 1", -1},  {"p1 ", -1},  {"p+1", -1},  {"p0x1", -1}, {"p-1", -1},
      {"p99999999999999999999", -1},  // does not fit: not a whole integer
      {"P0", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(spawn_frame_find(b.scene, c.code), c.want) << '"' << c.code << '"';
}

TEST(FrameCodes, PadBodies) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  struct Case {
    int64_t planet, moon, want;
  };
  const Case cases[] = {{0, 0, 1}, {0, -2, 1}, {0, 1, 2}, {0, 2, 3}, {0, 3, -1},
                        {1, 1, 5}, {2, 0, 6},  {3, 0, -1}, {-1, 0, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(scene_body_index(b.scene, c.planet, c.moon), c.want) << c.planet << "," << c.moon;

  // A pad on moon 1 of planet 2 is the body with index 2 and moon 0.
  Built_Scene p(R"({"schema":1,"planets":[{},{},{"moons":[{"name":"a"},{"name":"b"}]}]})");
  const int64_t i = scene_body_index(p.scene, 2, 1);
  ASSERT_GE(i, 0);
  EXPECT_EQ(p.scene.bodies[size_t(i)].index, 2);
  EXPECT_EQ(p.scene.bodies[size_t(i)].moon, 0);
  EXPECT_EQ(p.scene.bodies[size_t(i)].name, "a");
}

TEST(Spawn, DefaultPoint) {
  Built_Scene with_station(scene_fixture_text(), Vec3i{1, 2, 3});
  // The first station at its construction position (no update yet).
  const Vec3i want = with_station.scene.bodies[7].position + Vec3i{0, 300000, 2500000};
  EXPECT_EQ(default_spawn_point(with_station.scene), want);
  Built_Scene without(R"({"schema":1,"planets":[{"orbit_m":1e9}]})", Vec3i{1, 2, 3});
  EXPECT_EQ(default_spawn_point(without.scene), (Vec3i{1, 200002, 2500003}));
}

TEST(Spawn, DemoSystemStartsBesideItsStationAtAnyTime) {
  // Offline the clock is the wall clock, and the spawn is taken from the
  // station's declared position before any update: the demo station must be
  // declared where its anchor keeps it, or the ship starts inside the star.
  Built_Scene b(fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json").value_or(""));
  ASSERT_TRUE(b.ok);
  const Vec3i spawn = default_spawn_point(b.scene);
  size_t station = 0;
  while (station < b.scene.bodies.size() && b.scene.bodies[station].kind != Body_Kind::Station) ++station;
  ASSERT_LT(station, b.scene.bodies.size());
  for (double t : {0.0, double(kSceneEpoch), 1.8e9 + 0.25, 4.1e9}) {
    SCOPED_TRACE(t);
    system_scene_update(b.scene, t);
    EXPECT_NEAR(length(m_between(spawn, b.scene.bodies[station].position)), 2517.9, 1.0);
    for (const Scene_Body& body : b.scene.bodies) {
      if (body.kind == Body_Kind::Station || body.kind == Body_Kind::Pad || body.kind == Body_Kind::Facility) continue;
      EXPECT_GT(length(m_between(spawn, body.position)), 1.5 * double(body.radius)) << body.name;
    }
  }
}

namespace {

// The distance from `p` to the nearest surface of a star, planet or moon
// (negative inside one), and the name of that body.
double nearest_surface(const System_Scene& s, Vec3i p, std::string* name = nullptr) {
  double best = 1e300;
  for (const Scene_Body& b : s.bodies) {
    if (b.kind != Body_Kind::Star && b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
    const double d = length(m_between(b.position, p)) - double(b.radius);
    if (d < best) {
      best = d;
      if (name) *name = b.name;
    }
  }
  return best;
}

}  // namespace

// Without a station the ship would start 2.5 km from the star's centre,
// deep inside any real star: it starts above the first planet instead, clear
// of its ground, whenever the scene comes up.
TEST(Spawn, DemoSystemWithoutStationsStartsAboveItsFirstPlanet) {
  auto doc = nlohmann::json::parse(
      fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json").value_or(""), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  doc.erase("stations");
  for (double t : {0.0, double(kSceneEpoch), 1.8e9 + 0.25, 4.1e9}) {
    SCOPED_TRACE(t);
    Built_Scene b(doc.dump());
    ASSERT_TRUE(b.ok);
    system_scene_update(b.scene, t);  // as the game does before taking the spawn point
    const Vec3i spawn = default_spawn_point(b.scene);
    std::string nearest;
    const double clear = nearest_surface(b.scene, spawn, &nearest);
    EXPECT_EQ(nearest, "Tellis Prime");
    // Above the planet's ground, not just its radius: the terrain there
    // stands well clear of the ship.
    const Scene_Body& planet = b.scene.bodies[size_t(b.scene.planet_bodies[0])];
    double lat = 0;
    const double lon = body_lat_lon(planet, spawn, lat);
    const double over_ground = clear - scene_ground_height(b.scene, planet, lat, lon);
    EXPECT_GT(over_ground, 2400.0);
    EXPECT_LT(over_ground, 2600.0);
    // 200 m up and 2.5 km out along +z from the planet's ground, facing it.
    const Vec3d off = m_between(planet.position, spawn);
    EXPECT_NEAR(off.x, 0.0, 0.001);
    EXPECT_NEAR(off.y, 200.0, 0.001);
    EXPECT_GT(off.z, double(planet.radius));
  }
}

TEST(Spawn, NeverInsideAStarPlanetOrMoon) {
  const std::string star = R"("star": {"radius_m": 7e8})";
  struct Case {
    const char* what;
    std::string doc;
    Vec3d want_m;  // from the star, when the point is known exactly
    bool exact;
  };
  const Case cases[] = {
      {"a star too small to fill the view from the offset keeps the star rule",
       R"({"schema": 1, "star": {"radius_m": 600}, "planets": [{"orbit_m": 1e9, "radius_m": 1e6}]})",
       {0, 200, 2500}, true},
      {"no planets: beyond four radii of the star",
       R"({"schema": 1, )" + star + "}", {0, 200, std::sqrt(2.8e9 * 2.8e9 - 200.0 * 200.0) + 2500}, true},
      {"the first planet sits in the star: out of both",
       R"({"schema": 1, )" + star + R"(, "planets": [{"orbit_m": 1e8, "radius_m": 1e6}, {"orbit_m": 1e11}]})",
       {}, false},
      {"a moon right where the ship would start",
       R"({"schema": 1, )" + star + R"(, "planets": [{"orbit_m": 1e11, "radius_m": 1e6,
          "moons": [{"orbit_m": 1.002e6, "phase_rad": 1.5707963267948966, "radius_m": 5e4},
                    {"orbit_m": 1.1e6, "phase_rad": 1.5707963267948966, "radius_m": 9e4}]}]})",
       {}, false},
      {"a planet of no size", R"({"schema": 1, )" + star + R"(, "planets": [{"orbit_m": 1e11}]})", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built_Scene b(c.doc, Vec3i{5, -7, 11});
    ASSERT_TRUE(b.ok);
    system_scene_update(b.scene, kSceneEpoch + 100);
    const Vec3i spawn = default_spawn_point(b.scene);
    EXPECT_GT(nearest_surface(b.scene, spawn), 500.0);
    if (c.exact) {
      EXPECT_EQ(spawn, scene_place(b.scene.star_position, c.want_m));
    }
  }
  // A station keeps the station rule, wherever it is.
  Built_Scene st(R"({"schema": 1, )" + star + R"(, "stations": [{"pos_m": [0, 0, 1e3]}]})");
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(default_spawn_point(st.scene), scene_place(st.scene.bodies[1].position, {0, 300, 2500}));
}

// A system of a star alone starts the ship where the star is a disc ahead,
// not a wall of light: four radii out (2.5 km beyond), looking at it along
// -z; a star of no size or a tiny one keeps the 2.5 km point.
TEST(Spawn, AStarAloneShowsAsADiscAhead) {
  struct Case {
    const char* doc;
    double radius;
  } cases[] = {
      {R"({"schema":1})", 0},
      {R"({"schema":1,"star":{"radius_m":600}})", 600},
      {R"({"schema":1,"star":{"radius_m":7e8}})", 7e8},
      {R"({"schema":1,"star":{"radius_m":1.2e10,"color":[1,0.9,0.8]}})", 1.2e10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Built_Scene b(c.doc, Vec3i{5, -7, 11});
    ASSERT_TRUE(b.ok);
    const Vec3i spawn = default_spawn_point(b.scene);
    const Vec3d to_star = m_between(spawn, b.scene.bodies[0].position);
    const double d = length(to_star);
    if (4 * c.radius < 2500) {
      EXPECT_EQ(spawn, scene_place(b.scene.star_position, {0, 200, 2500}));
      continue;
    }
    EXPECT_NEAR(d, 4 * c.radius + 2500, 1.0);
    // The star's disc: under 15 degrees of radius, straight ahead (-z).
    EXPECT_LT(std::asin(c.radius / d) * 57.29578, 15.0);
    EXPECT_GT(-to_star.z / d, std::cos(1.0 / 57.29578));
  }
}

TEST(Spawn, ServerPose) {
  Pending_Spawn pending;
  std::string fr;
  // No pose: nothing happens.
  Spawn_Now now = spawn_take_server_pose(false, {1, 2, 3}, {}, fr, false, 4, 10.0, pending);
  EXPECT_FALSE(now.apply);
  EXPECT_FALSE(pending.active);

  // Absolute pose at once, rotation normalised.
  now = spawn_take_server_pose(true, {1.0005, -2.5, 3e6}, Quat{0, 0, 0, 2}, fr, false, 4, 10.0, pending);
  EXPECT_TRUE(now.apply);
  EXPECT_EQ(now.position, (Vec3i{1000, -2500, 3000000000}));
  EXPECT_EQ(now.rotation.w, 1.0f);
  EXPECT_FALSE(pending.active);

  // A short or broken quaternion is the identity.
  for (Quat q : {Quat{0.1f, 0.1f, 0.1f, 0.1f}, Quat{NAN, 0, 0, 1}, Quat{INFINITY, 0, 0, 1}, Quat{0, 0, 0, 0}}) {
    Quat r = spawn_rotation(q);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.w, 1.0f);
  }
  const Quat r = spawn_rotation(Quat{0, 0.6f, 0, 0.0f});
  EXPECT_FLOAT_EQ(r.y, 1.0f);

  // Body-relative: becomes pending, taking the frame text over.
  fr = "p0";
  now = spawn_take_server_pose(true, {0, 7e6, 0}, Quat{0, 0, 0, 1}, fr, true, 4, 10.0, pending);
  EXPECT_FALSE(now.apply);
  EXPECT_TRUE(fr.empty());
  ASSERT_TRUE(pending.active);
  EXPECT_EQ(pending.frame, "p0");
  EXPECT_TRUE(pending.landed);
  EXPECT_EQ(pending.deadline, 12.0);

  // Resolved on the first frame a world clock arrives, else after 2 s.
  EXPECT_FALSE(spawn_pending_due(pending, 4, 11.9));
  EXPECT_TRUE(spawn_pending_due(pending, 5, 10.1));
  EXPECT_TRUE(spawn_pending_due(pending, 4, 12.0));
  EXPECT_FALSE(spawn_pending_due(Pending_Spawn{}, 5, 99.0));
}

TEST(Spawn, ResolveAgainstScene) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  system_scene_update(b.scene, kSceneEpoch + 100);
  const Scene_Body& ferro = b.scene.bodies[1];
  {
    Log_Capture cap;
    Pending_Spawn p{true, {0, 0, 7.0e6}, Quat{0, 0, 0, 1}, "p0", true, 0, 0};
    Spawn_Resolved r = spawn_resolve(b.scene, p);
    EXPECT_FALSE(p.active);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.body, 1);
    EXPECT_EQ(r.position, body_pose_to_world(ferro, {0, 0, 7.0e6}, Quat{0, 0, 0, 1}).position);
    ASSERT_TRUE(r.landed);
    EXPECT_EQ(r.up_body, (Vec3d{0, 0, 1}));
    // A terrain body: radius + ground (raised to any water) + 8.05.
    const Terrain_Params tp = terrain_params_for(b.scene, ferro);
    double ground = terrain_height_at(tp, 0.0, kPi / 2), water = 0;
    if (water_level_at(tp, 0.0, kPi / 2, water)) ground = std::max(ground, water);
    EXPECT_DOUBLE_EQ(r.rest_radius, double(ferro.radius) + ground + 8.05);
    EXPECT_NE(ground, 0.0);
    EXPECT_TRUE(cap.has(spdlog::level::info, "spawn: body-frame pose resolved against Ferro (landed)"));
  }
  {
    // No terrain (gas giant): rests at the given distance. A station is never "landed".
    Pending_Spawn p{true, {0, 7.5e7, 0}, Quat{}, "p1", true, 0, 0};
    Spawn_Resolved r = spawn_resolve(b.scene, p);
    EXPECT_TRUE(r.landed);
    EXPECT_DOUBLE_EQ(r.rest_radius, 7.5e7);
    Pending_Spawn q{true, {0, 100, 0}, Quat{}, "s1", true, 0, 0};
    Log_Capture cap;
    r = spawn_resolve(b.scene, q);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.landed);
    EXPECT_TRUE(cap.has(spdlog::level::info, "spawn: body-frame pose resolved against Ring Yard (landed)"));
    // Within 1 m of the centre: no landed state.
    Pending_Spawn c{true, {0, 0.5, 0}, Quat{}, "p0", true, 0, 0};
    EXPECT_FALSE(spawn_resolve(b.scene, c).landed);
  }
  {
    Log_Capture cap;
    Pending_Spawn p{true, {}, Quat{}, "m7.\"x\x1b", false, 0, 0};
    Spawn_Resolved r = spawn_resolve(b.scene, p);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(
        cap.has(spdlog::level::warn, "spawn: frame \"m7.\\\"x\\x1b\" not in this scene; keeping the default spawn"));
  }
}

}  // namespace scene_frames_test
}  // namespace
