#include <gtest/gtest.h>

#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_alloc.h"
#include "flight/flight_collide.h"
#include "flight/flight_cruise.h"
#include "flight_fixture.h"
#include "flight/flight_landing.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_landing_test {

using namespace flight_fixture;

namespace {

// Resets the run's ratings around each test that sets them.
struct Ratings {
  Ratings(double grips) { landing_grips_rating = grips; }
  ~Ratings() {
    landing_grips_rating = 0;
    landing_hull_rating = 1.0;
  }
};

Man_Planet planet(const char* type, uint64_t seed, double radius, double atmo) {
  Man_Planet p;
  p.kind = type;
  p.terrain_seed = seed;
  p.radius_m = radius;
  p.atmo_density = atmo;
  return p;
}

}  // namespace

TEST(LandingGear, ManualToggleSaysWhichWay) {
  Landing_State land;
  Flight_Events ev;
  gear_toggle(land, ev);
  gear_toggle(land, ev);
  EXPECT_FALSE(land.gear_down);
  ASSERT_EQ(ev.toasts.size(), 2u);
  EXPECT_EQ(ev.toasts[0].text, "GEAR DOWN");
  EXPECT_EQ(ev.toasts[0].colour, rgba_pack(150, 220, 150));
  EXPECT_EQ(ev.toasts[1].text, "GEAR UP");
  EXPECT_EQ(ev.toasts[1].colour, rgba_pack(200, 200, 210));
  ASSERT_EQ(ev.sounds.size(), 2u);
  EXPECT_EQ(ev.sounds[0].sfx, Sfx::Dock);
  EXPECT_EQ(ev.sounds[0].volume, 0.4f);
}

TEST(LandingGear, AutomaticGearFollowsChangesOnly) {
  struct Frame {
    bool wanted, setting, shell;
    bool gear;          // gear after the frame
    const char* toast;  // nullptr: no toast and no sound
  } frames[] = {
      {false, true, false, false, nullptr},
      {true, true, false, true, "GEAR DOWN - station approach"},  // approach: lowered once
      {true, true, false, true, nullptr},                         // still near: nothing
      {false, true, true, false, nullptr},                        // menu open: silent change
      {true, false, false, false, nullptr},                       // setting off: no change at all
      {true, true, false, false, nullptr},                        // the decision did not change since
      {false, true, false, false, "GEAR UP"},                     // leaving raises it
  };
  Landing_State land;
  int i = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(i++);
    Flight_Events ev;
    auto_gear_update(land, f.wanted, f.setting, f.shell, ev);
    EXPECT_EQ(land.gear_down, f.gear);
    if (f.toast) {
      ASSERT_EQ(ev.toasts.size(), 1u);
      EXPECT_EQ(ev.toasts[0].text, f.toast);
      EXPECT_EQ(ev.toasts[0].colour, rgba_pack(150, 220, 150));
      ASSERT_EQ(ev.sounds.size(), 1u);
      EXPECT_EQ(ev.sounds[0].volume, 0.3f);
    } else {
      EXPECT_TRUE(ev.toasts.empty());
      EXPECT_TRUE(ev.sounds.empty());
    }
  }
}

TEST(LandingRatings, GripsTextOnlyWithARating) {
  landing_grips_rating = 0;
  EXPECT_EQ(grips_rating_text(), "");
  landing_grips_rating = -1;
  EXPECT_EQ(grips_rating_text(), "");
  landing_grips_rating = 1.5;
  EXPECT_EQ(grips_rating_text(), "  (grips rated 1.50)");
  landing_grips_rating = 0;
}

TEST(LandingRatings, LandedSpawnLowersTheGearAndStopsTheLever) {
  Landing_State land;
  Landed_Anchor a;
  a.body = 3;
  a.distance = 6000008.05;
  float lever = 0.6f;
  landing_spawn_landed(land, a, lever);
  EXPECT_TRUE(land.landed);
  EXPECT_TRUE(land.gear_down);
  EXPECT_EQ(land.anchor.body, 3);
  EXPECT_EQ(lever, 0.0f);
}

TEST(LandingVerdict, Planets) {
  // Surface gravity of a rock planet of 6000 km: 0.94 g.
  struct Case {
    Man_Planet p;
    double grips;
    const char* text;
    bool allowed;
  } cases[] = {
      {planet("gas", 3, 5e7, 0), 0, "NO - gas giant, crush depth", false},
      {planet("rock", 0, 6e6, 0), 0, "NO - no surface data", false},
      {planet("rock", 7, 6e6, 0), 0, "YES - airless", true},
      {planet("rock", 7, 6e6, 1.2), 0, "NO - atmosphere 1.20 exceeds hull rating 1.00", false},
      {planet("rock", 7, 6e6, 0.8), 0, "YES - atmosphere 0.80, hull rated to 1.00", true},
      {planet("rock", 7, 6e6, 1.0), 0, "YES - atmosphere 1.00, hull rated to 1.00", true},
      {planet("rock", 7, 6e6, 0), 0.5, "NO - gravity 0.94 g exceeds grips rating 0.50", false},
      {planet("rock", 7, 6e6, 0), 1.0, "YES - airless", true},
      {planet("ice", 7, 6e6, 0), 0.5, "YES - airless", true},  // ice is lighter: 0.43 g
      {planet("rock", 7, 6e7, 0), 0, "YES - airless", true},   // 9.4 g: no rating, no limit
  };
  for (const Case& c : cases) {
    Landing_Verdict v = landing_verdict_planet(c.p, 1.0, c.grips);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.allowed, c.allowed) << c.text;
  }
}

TEST(LandingVerdict, BodiesOfTheScene) {
  auto scene = make_scene();
  struct Case {
    int64_t body;
    const char* text;
    bool allowed;
    const char* warning;
  } cases[] = {
      {kRocky, "YES - airless", true, ""},
      {kPebble, "YES - airless", true, ""},
      {kDust, "NO - no surface data", false, ""},
      {kFlat, "YES - atmosphere 0.80, hull rated to 1.00", true, ""},
      {kGiant, "NO - gas giant, crush depth", false, ""},
      {kMarsh, "NO - atmosphere 1.20 exceeds hull rating 1.00", false, "ATMOSPHERE 1.20 - HULL RATED TO 1.00"},
      {kStar, "", false, ""},
      {kStation, "", false, ""},
      {kPad, "", false, ""},
      {-1, "", false, ""},
      {kBodyCount, "", false, ""},
  };
  for (const Case& c : cases) {
    Landing_Verdict v = landing_verdict(*scene, c.body);
    EXPECT_EQ(v.text, c.text) << c.body;
    EXPECT_EQ(v.allowed, c.allowed) << c.body;
    EXPECT_EQ(landing_warning(*scene, c.body), c.warning) << c.body;
  }
  // With grips rated 0.02 g, the 0.036 g moon is too heavy and says so.
  Ratings r(0.02);
  EXPECT_EQ(landing_verdict(*scene, kPebble).text, "NO - gravity 0.04 g exceeds grips rating 0.02");
  EXPECT_EQ(landing_warning(*scene, kPebble), "GRAVITY 0.04 g - GRIPS RATED TO 0.02");
  EXPECT_EQ(landing_verdict(*scene, kRocky).text, "NO - gravity 0.94 g exceeds grips rating 0.02");
  // A planet whose manifest entry is gone has no surface data.
  scene->bodies[kRocky].index = 42;
  EXPECT_EQ(landing_verdict(*scene, kRocky).text, "NO - no surface data");
}

TEST(LandingAltitude, GroundWaterAndSphere) {
  auto scene = make_scene();
  // Flat: terrain without relief, the ground is the sphere.
  EXPECT_NEAR(altitude_agl(*scene, kFlat, above(*scene, kFlat, {1, 2, 3}, 1234.5)), 1234.5, 2e-3);
  // Marsh: the sea 50 km above the radius is the surface.
  EXPECT_NEAR(altitude_agl(*scene, kMarsh, above(*scene, kMarsh, {0, 0, 1}, 60000)), 10000, 1e-3);
  EXPECT_NEAR(body_altitude(*scene, kMarsh, above(*scene, kMarsh, {0, 0, 1}, 60000)), 10000, 1e-3);
  EXPECT_EQ(body_altitude(*scene, kMarsh, above(*scene, kMarsh, {0, 0, 1}, 100)), 0.0);  // under water: 0
  // Without terrain: the height above the sphere.
  EXPECT_NEAR(body_altitude(*scene, kStation, above(*scene, kStation, {0, 1, 0}, 250)), 250, 1e-3);
  EXPECT_NEAR(body_altitude(*scene, kGiant, above(*scene, kGiant, {0, 1, 0}, 5e6)), 5e6, 1e-2);
  // At the centre and for bad indices: 0.
  EXPECT_EQ(altitude_agl(*scene, kFlat, body(*scene, kFlat).position), 0.0);
  EXPECT_EQ(body_altitude(*scene, -1, body(*scene, kFlat).position), 0.0);
  EXPECT_EQ(altitude_agl(*scene, kBodyCount, body(*scene, kFlat).position), 0.0);
}

namespace {

struct Touchdown_Run {
  std::unique_ptr<System_Scene> scene = make_scene();
  Landing_State land;
  Ship_State ship;
  Cruise_State cruise;
  float lever = 0.4f;
  Flight_Events ev;

  // A ground contact on `b` at (lat, lon), 8.05 m up, with the given impact
  // and the speed left after the push-out.
  void contact(int64_t b, double lat, double lon, float impact, float speed_after, double game_time) {
    ship.position = surface_point(*scene, b, lat, lon, 8.05);
    ship.velocity = {speed_after, 0, 0};
    Collision_Hit hit;
    hit.hit = true;
    hit.impact = impact;
    hit.name = body(*scene, b).name;
    hit.body = b;
    touchdown_check(land, ship, hit, *scene, game_time, cruise, lever, ev);
  }
};

}  // namespace

TEST(Touchdown, GentleContactWithGearDownLands) {
  struct Case {
    float impact, speed;
    bool lands;
  } cases[] = {{8.9f, 5.9f, true}, {9.0f, 5.9f, false}, {8.9f, 6.0f, false}, {0.0f, 0.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impact);
    Touchdown_Run run;
    run.land.gear_down = true;
    run.contact(kPebble, 0.3, -0.4, c.impact, c.speed, 1000);
    EXPECT_EQ(run.land.landed, c.lands);
    if (!c.lands) {
      EXPECT_TRUE(run.ev.toasts.empty());  // a firm contact is only a collision
      continue;
    }
    EXPECT_EQ(run.lever, 0.0f);
    EXPECT_EQ(run.ship.velocity, (Vec3{0, 0, 0}));
    EXPECT_EQ(run.land.anchor.body, kPebble);
    ASSERT_EQ(run.ev.toasts.size(), 1u);
    EXPECT_EQ(run.ev.toasts[0].text, "TOUCHDOWN - Pebble");
    EXPECT_EQ(run.ev.toasts[0].colour, rgba_pack(150, 220, 150));
    ASSERT_GE(run.ev.sounds.size(), 1u);
    EXPECT_EQ(run.ev.sounds[0].sfx, Sfx::Dock);
    EXPECT_EQ(run.ev.sounds[0].volume, 0.6f);
  }
}

TEST(Touchdown, RefusalsAreRateLimited) {
  Touchdown_Run run;
  // Gear up: one hint, then silence for 4 s of game time.
  const double times[] = {1000, 1002, 1004.0, 1004.5, 1006};
  const bool said[] = {true, false, false, true, false};
  for (int i = 0; i < 5; ++i) {
    run.ev.clear();
    run.contact(kPebble, 0.3, -0.4, 2, 1, times[i]);
    EXPECT_FALSE(run.land.landed);
    ASSERT_EQ(run.ev.toasts.size(), said[i] ? 1u : 0u) << times[i];
    if (said[i]) {
      EXPECT_EQ(run.ev.toasts[0].text, "GEAR UP - lower the gear to set down");
      EXPECT_EQ(run.ev.toasts[0].colour, rgba_pack(255, 200, 90));
    }
  }
  // Gear down on a body that refuses: the verdict, sharing the same limit.
  run.land.gear_down = true;
  run.ev.clear();
  run.contact(kDust, 0, 0, 2, 1, 1007);
  EXPECT_TRUE(run.ev.toasts.empty());  // 2.5 s after the last hint
  run.contact(kDust, 0, 0, 2, 1, 1009);
  ASSERT_EQ(run.ev.toasts.size(), 1u);
  EXPECT_EQ(run.ev.toasts[0].text, "NO LANDING - NO - no surface data");
  EXPECT_FALSE(run.land.landed);
}

TEST(Touchdown, PadUnderTheShipIsNamed) {
  const double R = 1e6;  // Flat's radius
  struct Case {
    int64_t body;
    double lat, lon;
    const char* toast;
  } cases[] = {
      {kFlat, 0.1 + 10 / R, 0.2, "TOUCHDOWN - Flat, on the pad: Landing One"},  // 10 m from the centre
      {kFlat, 0.1 + 20 / R, 0.2, "TOUCHDOWN - Flat"},                           // 20 m: off the 15 m pad
      {kPebble, 0.0, 0.0, "TOUCHDOWN - Pebble, on the pad: Moon Pad"},
      {kRocky, 0.0, 0.0, "TOUCHDOWN - Rocky"},  // the moon's pad is not on the planet
  };
  for (const Case& c : cases) {
    Touchdown_Run run;
    run.land.gear_down = true;
    run.contact(c.body, c.lat, c.lon, 1, 1, 1000);
    ASSERT_TRUE(run.land.landed) << c.toast;
    ASSERT_FALSE(run.ev.toasts.empty());
    EXPECT_EQ(run.ev.toasts[0].text, c.toast);
  }
}

TEST(Touchdown, PadMoonNumberFromTheManifestIsComparedWithoutOverflow) {
  // Any 64-bit moon number may come in; the lowest names the planet itself.
  struct Case {
    int64_t body;
    const char* toast;
  } cases[] = {
      {kPebble, "TOUCHDOWN - Pebble"},
      {kRocky, "TOUCHDOWN - Rocky, on the pad: Moon Pad"},
  };
  for (const Case& c : cases) {
    Touchdown_Run run;
    run.scene->manifest.pads[1].moon = INT64_MIN;
    run.land.gear_down = true;
    run.contact(c.body, 0.0, 0.0, 1, 1, 1000);
    ASSERT_FALSE(run.ev.toasts.empty());
    EXPECT_EQ(run.ev.toasts[0].text, c.toast);
  }
}

TEST(Touchdown, LandedShipRidesItsSpinningBody) {
  Touchdown_Run run;
  run.land.gear_down = true;
  run.ship.orientation = quat_axis_angle(Vec3{1, 0, 0}, 0.3f);
  run.contact(kFlat, 0.7, -1.1, 1, 1, 1000);
  ASSERT_TRUE(run.land.landed);
  const Scene_Body& flat = body(*run.scene, kFlat);
  double lat0 = 0, lon0 = body_lat_lon(flat, run.ship.position, lat0);
  const double r0 = distance_m(flat.position, run.ship.position);
  // Hours of game time later (Flat turns every 10 h) the ship is still on
  // the same spot, at the same height, with the same attitude to the ground.
  const Quatd rel0 = conjugate(body_orientation(flat)) * to_f64(run.ship.orientation);
  for (double t = 1767225600.0 + 3000; t < 1767225600.0 + 40000; t += 3000) {
    system_scene_update(*run.scene, t);
    run.ship.velocity = {5, 5, 5};
    ASSERT_TRUE(landed_repose(run.land, run.ship, *run.scene));
    double lat = 0, lon = body_lat_lon(flat, run.ship.position, lat);
    EXPECT_NEAR(lat, lat0, 2e-9);
    EXPECT_NEAR(lon, lon0, 2e-9);
    EXPECT_NEAR(distance_m(flat.position, run.ship.position), r0, 2e-3);
    EXPECT_EQ(run.ship.velocity, (Vec3{0, 0, 0}));
    Quatd rel = conjugate(body_orientation(flat)) * to_f64(run.ship.orientation);
    EXPECT_NEAR(std::fabs(rel.x * rel0.x + rel.y * rel0.y + rel.z * rel0.z + rel.w * rel0.w), 1.0, 1e-6);
  }
  // A landed body that is no longer a planet or moon: not landed any more.
  run.scene->bodies[kFlat].frame = Body_Frame::Station;
  EXPECT_FALSE(landed_repose(run.land, run.ship, *run.scene));
  EXPECT_FALSE(run.land.landed);
}

TEST(Touchdown, LiftOff) {
  struct Case {
    float lever;
    Vec3 axes;
    Cruise_Phase cruise;
    bool lifts;
  } cases[] = {
      {0.05f, {}, Cruise_Phase::Off, false},
      {0.06f, {}, Cruise_Phase::Off, true},
      {-0.06f, {}, Cruise_Phase::Off, true},
      {0, {0.2f, -0.2f, -1}, Cruise_Phase::Off, false},  // forward alone (no assist lever) stays
      {0, {0.21f, 0, 0}, Cruise_Phase::Off, true},
      {0, {0, -0.3f, 0}, Cruise_Phase::Off, true},
      {0, {}, Cruise_Phase::Charging, true},
  };
  for (const Case& c : cases) {
    Touchdown_Run run;
    run.land.gear_down = true;
    run.contact(kFlat, 0.7, -1.1, 1, 1, 1000);
    ASSERT_TRUE(run.land.landed);
    run.ev.clear();
    Flight_Input in;
    in.translation = c.axes;
    liftoff_check(run.land, run.ship, c.lever, in, c.cruise, run.scene.get(), run.ev);
    EXPECT_EQ(run.land.landed, !c.lifts) << c.lever;
    if (!c.lifts) continue;
    Vec3 up = to_f32(normalize(m_between(body(*run.scene, kFlat).position, run.ship.position)));
    EXPECT_NEAR(dot(run.ship.velocity, up), 3.0f, 1e-4f);
    ASSERT_EQ(run.ev.toasts.size(), 1u);
    EXPECT_EQ(run.ev.toasts[0].text, "LIFT-OFF");
  }
  // A landed body that is gone: straight up along world y.
  Touchdown_Run run;
  run.land.landed = true;
  run.land.anchor.body = 77;
  liftoff_check(run.land, run.ship, 1, Flight_Input{}, Cruise_Phase::Off, run.scene.get(), run.ev);
  EXPECT_EQ(run.ship.velocity, (Vec3{0, 3, 0}));
}

TEST(LandingGear, AutomaticDecisionNearStations) {
  auto scene = make_scene();
  struct Case {
    double distance;
    float speed;
    bool docked;
    bool wanted;
  } cases[] = {
      {3900, 39, false, true},  {3900, 41, false, false}, {4000, 10, false, false},
      {1e7, 10, true, true},    {1e7, 10, false, false},
  };
  for (const Case& c : cases) {
    Ship_State s;
    s.position = above(*scene, kStation, {0, 0, 1}, c.distance - 400);
    s.velocity = {c.speed, 0, 0};
    EXPECT_EQ(auto_gear_wanted(c.docked, scene.get(), s), c.wanted) << c.distance << " " << c.speed;
  }
  Ship_State s;
  EXPECT_FALSE(auto_gear_wanted(false, nullptr, s));
  EXPECT_TRUE(auto_gear_wanted(true, nullptr, s));
}

// A ship exactly at a body's centre (a bad spawn, a teleport) meets only
// defined results: nothing divides by a zero distance.
TEST(Degenerate, ShipAtABodysCentre) {
  auto scene = make_scene();
  const Vec3i centre = body(*scene, kFlat).position;
  Landing_State land;
  land.gear_down = true;
  Ship_State ship;
  ship.position = centre;
  Collision_Hit hit;
  hit.hit = true;
  hit.body = kFlat;
  Cruise_State cruise;
  float lever = 0;
  Flight_Events ev;
  touchdown_check(land, ship, hit, *scene, 1000, cruise, lever, ev);
  EXPECT_FALSE(land.landed);  // no ground to stand on at the centre
  EXPECT_EQ(altitude_agl(*scene, kFlat, centre), 0.0);

  land.landed = true;
  land.anchor.body = kFlat;
  liftoff_check(land, ship, 1, Flight_Input{}, Cruise_Phase::Off, scene.get(), ev);
  EXPECT_EQ(ship.velocity, (Vec3{0, 0, 0}));

  collision_pass(*scene, ship, ship.position, {}, hit);
  EXPECT_TRUE(std::isfinite(ship.velocity.x) && std::isfinite(ship.remainder.x));
  Detour d = detour_waypoint(*scene, kFlat, centre, centre);
  EXPECT_FALSE(d.found);
}

}  // namespace flight_landing_test
}  // namespace
