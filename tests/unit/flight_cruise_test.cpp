#include <gtest/gtest.h>

#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_alloc.h"
#include "flight/flight_cruise.h"
#include "flight_fixture.h"
#include "world/scene_surface.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_cruise_test {

using namespace flight_fixture;

TEST(CruiseDrive, ChargeTakesExactly240Steps) {
  Cruise_State c;
  c.phase = Cruise_Phase::Charging;
  int steps = 0;
  while (!cruise_charge_step(c)) {
    ASSERT_EQ(c.phase, Cruise_Phase::Charging);
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_EQ(steps + 1, 240);
  EXPECT_EQ(c.phase, Cruise_Phase::Cruising);
  EXPECT_EQ(c.speed, 1000.0);
  EXPECT_FALSE(cruise_charge_step(c));  // only while charging
}

TEST(CruiseDrive, GovernorTargetSpeed) {
  struct Case {
    const char* what;
    double ceiling, tau, clearance;
    bool descending;
    double expect;
  } cases[] = {
      {"far from every body", 0, 0, 1e12, false, 2e10},   // 1.25e11 capped
      {"near: the floor", 0, 0, 1e5, false, 30000},
      {"mid range", 0, 0, 8e8, false, 1e8},
      {"descending floor", 0, 0, 4000, true, 1000},
      {"server cap", 3e6, 0, 1e12, false, 3e6},
      {"server tau", 0, 2, 1e8, false, 5e7},
  };
  for (const Case& c : cases) {
    Cruise_State s;
    s.ceiling = c.ceiling;
    s.tau = c.tau;
    EXPECT_DOUBLE_EQ(cruise_governor(s, c.clearance, c.descending), c.expect) << c.what;
  }
  // A cap of 0 from the server leaves the previous one in place.
  Cruise_State s;
  cruise_apply_limits(s, 3e6, 5);
  cruise_apply_limits(s, 0, 0);
  EXPECT_EQ(s.ceiling, 3e6);
  EXPECT_EQ(s.tau, 5);
}

TEST(CruiseDrive, SpeedFollowsThrottleSquared) {
  const double governor = 2e6;
  struct Case {
    float throttle;
    double settles_at;
  } cases[] = {{0.0f, 1000}, {0.5f, 1000 + 0.25 * (governor - 1000)}, {1.0f, governor}};
  for (const Case& c : cases) {
    Cruise_State s;
    s.phase = Cruise_Phase::Cruising;
    s.speed = 50000;
    cruise_speed_update(s, governor, c.throttle);
    // Each step closes 1/30 of the gap.
    EXPECT_NEAR(s.speed, 50000 + (c.settles_at - 50000) / 30, 1e-3 * std::abs(c.settles_at));
    for (int i = 0; i < 2000; ++i) cruise_speed_update(s, governor, c.throttle);
    EXPECT_NEAR(s.speed, c.settles_at, 1e-6 * c.settles_at) << c.throttle;
    EXPECT_EQ(s.governor_speed, governor);
    EXPECT_NEAR(s.speed_fraction, (c.settles_at - 1000) / (governor - 1000), 1e-6);
  }
}

TEST(CruiseDrive, ZoneAndExit) {
  EXPECT_EQ(cruise_zone(1e5), 10000.0);    // floor
  EXPECT_EQ(cruise_zone(6e6), 120000.0);   // 2 %
  EXPECT_EQ(cruise_zone(7e9), 2e7);        // cap
  Cruise_State c;
  c.phase = Cruise_Phase::Cruising;
  c.speed = 1e6;
  Ship_State s;
  s.orientation = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);  // nose along -x
  cruise_exit_along_nose(c, s);
  EXPECT_EQ(c.phase, Cruise_Phase::Off);
  EXPECT_EQ(c.speed, 0.0);
  EXPECT_NEAR(s.velocity.x, -150.0f, 1e-3f);
  EXPECT_NEAR(s.velocity.z, 0.0f, 1e-3f);
  cruise_reset(c);
  EXPECT_EQ(c.target, -1);
}

namespace {

// A ship `altitude` m above the sphere of body `b`, its nose pointing at the
// body's centre.
Ship_State facing(const System_Scene& scene, int64_t b, Vec3d from_dir, double altitude) {
  Ship_State s;
  s.position = above(scene, b, from_dir, altitude);
  // The nose (-z) toward the centre: turn -z onto -from_dir.
  Vec3 want = to_f32(-normalize(from_dir));
  Vec3 axis = cross(Vec3{0, 0, -1}, want);
  float angle = std::acos(std::clamp(dot(Vec3{0, 0, -1}, want), -1.0f, 1.0f));
  s.orientation = length(axis) > 1e-6f ? quat_axis_angle(axis, angle) : Quat{};
  return s;
}

}  // namespace

TEST(CruiseToggle, PressesFromOff) {
  auto scene = make_scene();
  Cruise_State c;
  Ship_State s = facing(*scene, kFlat, {1, 0, 0}, 5e6);
  const Cruise_Phase expect[] = {Cruise_Phase::Charging, Cruise_Phase::Off, Cruise_Phase::Charging};
  for (Cruise_Phase e : expect) {
    cruise_toggle(c, s, *scene);
    EXPECT_EQ(c.phase, e);
  }
  EXPECT_EQ(c.charge_timer, 0.0f);
  // Out of cruise by hand: 150 m/s along the nose.
  c.phase = Cruise_Phase::Cruising;
  c.speed = 3e6;
  cruise_toggle(c, s, *scene);
  EXPECT_EQ(c.phase, Cruise_Phase::Off);
  EXPECT_EQ(c.speed, 0.0);
  EXPECT_NEAR(dot(s.velocity, rotate(s.orientation, Vec3{0, 0, -1})), 150.0f, 1e-3f);
}

TEST(CruiseToggle, NearALandableTargetStartsTheDescentAtOnce) {
  // Flat: R 1000 km, zone 20 km; within 30 km of the ground the drive skips
  // the charge.
  struct Case {
    int64_t target;
    double altitude;
    Cruise_Phase phase;
  } cases[] = {
      {kFlat, 25000, Cruise_Phase::Cruising},
      {kFlat, 35000, Cruise_Phase::Charging},
      {kMarsh, 1000, Cruise_Phase::Charging},   // refused: atmosphere too dense
      {kStation, 100, Cruise_Phase::Charging},
      {-1, 100, Cruise_Phase::Charging},
  };
  for (const Case& c : cases) {
    auto scene = make_scene();
    Cruise_State cr;
    cr.target = c.target;
    Ship_State s = facing(*scene, c.target >= 0 ? c.target : kFlat, {0, 1, 0}, c.altitude);
    cruise_toggle(cr, s, *scene);
    EXPECT_EQ(cr.phase, c.phase) << c.target << " at " << c.altitude;
    if (c.phase == Cruise_Phase::Cruising) {
      EXPECT_TRUE(cr.descent);
      EXPECT_EQ(cr.speed, 1000.0);
    }
  }
}

TEST(CruiseStep, MovesAlongTheNoseAtTheCruiseSpeed) {
  auto scene = make_scene();
  Ship_Def def = ship_def_default();
  Cruise_State c;
  c.phase = Cruise_Phase::Cruising;
  c.speed = 1000;
  // Far out above the system, nose along -z; full throttle.
  Ship_State s;
  s.position = body(*scene, kStar).position + mm_from_m(Vec3d{0, 2e12, 0});
  s.remainder = {0.5f, 0.5f, 0.5f};
  Flight_Input in;
  in.translation = {0.7f, 0, -1};  // strafing does nothing in cruise
  Flight_Events ev;
  const Vec3i start = s.position;
  cruise_step(c, def, s, flight_tuning_normal(), in, *scene, {}, ev);
  // Clearance 2e12 - 7e8 m: the governor is capped at 2e10 m/s.
  EXPECT_EQ(c.governor_speed, 2e10);
  EXPECT_NEAR(c.speed, 1000 + (2e10 - 1000) / 30, 1e3);  // 1/30 of the gap closed
  EXPECT_EQ(s.position.x, start.x);
  EXPECT_EQ(s.position.z - start.z, -i64_trunc_sat(c.speed * double(kFixedStep) * 1000.0));
  EXPECT_EQ(s.remainder, (Vec3{0, 0, 0}));
  EXPECT_NEAR(s.velocity.z, -float(std::min(c.speed, 1e9)), 1.0f);
  EXPECT_TRUE(ev.toasts.empty());

  // Steering turns the ship at the reduced rates; thrust does not push it.
  Cruise_State c2;
  c2.phase = Cruise_Phase::Cruising;
  c2.speed = 1000;
  Ship_State t;
  t.position = s.position;
  Flight_Input yaw;
  yaw.rotation = {0, 1, 0};
  for (int i = 0; i < 600; ++i) cruise_step(c2, def, t, flight_tuning_normal(), yaw, *scene, {}, ev);
  EXPECT_NEAR(t.angular_velocity.y, 0.35f, 0.02f);
}

TEST(CruiseStep, Arrival) {
  struct Case {
    const char* what;
    int64_t target;
    double altitude;
    double speed;
    const char* toast;  // nullptr: still cruising
    const char* key = "C";  // the name of the key bound to Cruise
  } cases[] = {
      // Not landable: arrive in the zone, with the reason as the suffix.
      {"dense air", kMarsh, 30000, 30000, "ARRIVED: Marsh - ATMOSPHERE 1.20 - HULL RATED TO 1.00"},
      {"gas giant", kGiant, 500000, 30000, "ARRIVED: Giant"},
      {"station", kStation, 5000, 30000, "ARRIVED: Outpost"},
      {"not yet in the zone", kGiant, 2e6, 30000, nullptr},
      // Landable, coming in fast from beyond the descent range.
      // The hint names the key bound to Cruise by its current name.
      {"landable: cruise down next", kRocky, 193000, 5e6, "ARRIVED: Rocky - C again to cruise down"},
      {"landable, Cruise rebound", kRocky, 193000, 5e6, "ARRIVED: Rocky - Keypad Enter again to cruise down",
       "Keypad Enter"},
      // Descending: arrive near the ground, with no suffix.
      {"descent", kFlat, 10000, 1000, "ARRIVED: Flat"},
      {"descent, still high", kFlat, 15000, 1000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scene = make_scene();
    Ship_Def def = ship_def_default();
    Cruise_State cr;
    cr.phase = Cruise_Phase::Cruising;
    cr.speed = c.speed;
    cr.target = c.target;
    Ship_State s = facing(*scene, c.target, {0, 1, 0}, c.altitude);
    Flight_Input in;
    in.translation = {0, 0, -1};
    Flight_Events ev;
    cruise_step(cr, def, s, flight_tuning_normal(), in, *scene, Cruise_Frame{-1, 0, c.key}, ev);
    if (!c.toast) {
      EXPECT_EQ(cr.phase, Cruise_Phase::Cruising);
      EXPECT_TRUE(ev.toasts.empty());
      continue;
    }
    EXPECT_EQ(cr.phase, Cruise_Phase::Off);
    EXPECT_EQ(cr.speed, 0.0);
    EXPECT_NEAR(length(s.velocity), 150.0f, 1e-3f);
    ASSERT_EQ(ev.toasts.size(), 1u);
    EXPECT_EQ(ev.toasts[0].text, c.toast);
    EXPECT_EQ(ev.toasts[0].colour, rgba_pack(150, 220, 150));
  }
}

TEST(CruiseStep, SurfaceWaypointMustBeNear) {
  for (double lon : {0.005, 0.2}) {  // 5 km and 200 km from below the ship
    auto scene = make_scene();
    Ship_Def def = ship_def_default();
    Cruise_State cr;
    cr.phase = Cruise_Phase::Cruising;
    cr.speed = 1000;
    cr.target = kFlat;
    cr.waypoint_set = true;
    cr.waypoint_lat = 0.3;
    cr.waypoint_lon = lon;
    Ship_State s;
    s.position = surface_point(*scene, kFlat, 0.3, 0.0, 10000);
    Flight_Events ev;
    cruise_step(cr, def, s, flight_tuning_normal(), Flight_Input{}, *scene, {}, ev);
    EXPECT_EQ(cr.phase == Cruise_Phase::Off, lon < 0.01) << lon;
  }
}

TEST(CruiseStep, KeepsPaceWithAMovingTarget) {
  auto scene = make_scene();
  Ship_Def def = ship_def_default();
  Scene_Body& giant = scene->bodies[kGiant];
  Scene_Body& rocky = scene->bodies[kRocky];
  giant.prev_position = giant.position - Vec3i{600000000, 0, 0};  // 600 km this frame
  rocky.prev_position = rocky.position - Vec3i{0, 0, 120000000};  // the reference moved 120 km
  Cruise_State cr;
  cr.phase = Cruise_Phase::Cruising;
  cr.speed = 1000;
  cr.target = kGiant;
  Ship_State s;
  s.position = body(*scene, kStar).position + mm_from_m(Vec3d{0, 3e12, 0});
  s.orientation = quat_axis_angle(Vec3{1, 0, 0}, kPiF / 2);  // nose along +y
  const Vec3i start = s.position;
  Flight_Events ev;
  // A frame of 0.5 s of game time: each step takes 1/30 of the frame's motion.
  cruise_step(cr, def, s, flight_tuning_normal(), Flight_Input{}, *scene, {kRocky, 0.5, "C"}, ev);
  Vec3i moved = s.position - start;
  EXPECT_EQ(moved.x, 600000000 / 30);
  EXPECT_EQ(moved.z, -120000000 / 30);
}

TEST(CruiseStep, AServerCapBeyondAnyRealSpeedStopsTheShipAtTheEndOfTheRange) {
  // A cap of 1e300 m/s with a tiny time constant lets the speed reach the cap
  // at once; a step then spans more millimetres than a position can hold.
  auto scene = make_scene();
  Ship_Def def = ship_def_default();
  Cruise_State c;
  c.phase = Cruise_Phase::Cruising;
  c.speed = 1e300;
  cruise_apply_limits(c, 1e300, 1e-300);
  Ship_State s;
  s.position = body(*scene, kStar).position + mm_from_m(Vec3d{0, 2e12, 0});
  s.orientation = quat_axis_angle(Vec3{0, 1, 0}, -kPiF / 2);  // nose along +x
  const Vec3i start = s.position;
  Flight_Input in;
  in.translation = {0, 0, -1};
  Flight_Events ev;
  cruise_step(c, def, s, flight_tuning_normal(), in, *scene, {}, ev);
  EXPECT_EQ(s.position.x, INT64_MAX);
  EXPECT_EQ(s.position.y, start.y);
  cruise_step(c, def, s, flight_tuning_normal(), in, *scene, {}, ev);
  EXPECT_EQ(s.position.x, INT64_MAX);
  // Leaving cruise there, the normal step keeps the ship at the end too.
  cruise_exit_along_nose(c, s);
  ship_step(def, s, flight_tuning_normal(), in);
  EXPECT_EQ(s.position.x, INT64_MAX);
}

}  // namespace flight_cruise_test
}  // namespace
