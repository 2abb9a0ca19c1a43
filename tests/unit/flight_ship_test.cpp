#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "flight/flight_alloc.h"
#include "flight_fixture.h"
#include "flight/flight_pads.h"
#include "flight/flight_ship.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_ship_test {

namespace {

// Manual flight with no input: the thrusters stay off and only the external
// acceleration acts.
Flight_Input coasting(Vec3 gravity = {}) {
  Flight_Input in;
  in.external_accel = gravity;
  return in;
}

float condition_of(const Ship_Def& def, std::string_view name) {
  for (const Thruster& t : def.thrusters)
    if (t.name == name) return t.condition;
  return -1;
}

}  // namespace

TEST(ShipDefs, FreshHullsAreIntactAndIdle) {
  Ship_Def hulls[2] = {ship_def_default(), ship_def_mule()};
  EXPECT_EQ(hulls[0].name, "sparrow");
  EXPECT_EQ(hulls[0].thrusters.size(), 16u);
  EXPECT_EQ(hulls[0].mass, 8000.0f);
  EXPECT_EQ(hulls[1].name, "mule");
  EXPECT_EQ(hulls[1].thrusters.size(), 24u);
  EXPECT_EQ(hulls[1].mass, 14000.0f);
  // Pad 2's first thruster: "grip y+" at the second pad's position.
  EXPECT_EQ(hulls[1].thrusters[6].name, "grip y+");
  EXPECT_EQ(hulls[1].thrusters[6].position, (Vec3{3.2f, 0, -3.8f}));
  for (Ship_Def& def : hulls) {
    for (const Thruster& t : def.thrusters) {
      EXPECT_EQ(t.throttle, 0.0f);
      EXPECT_EQ(t.condition, 1.0f);
      EXPECT_NEAR(length(t.direction), 1.0f, 1e-6f);
    }
    ship_def_destroy(def);
    EXPECT_TRUE(def.thrusters.empty());
  }
}

TEST(ShipDefs, DamageKeysToggleByExactName) {
  Ship_Def def = ship_def_default();
  const std::string_view f1[] = {"main_l"};
  const std::string_view f2[] = {"up_fl", "up_fr", "up_al", "up_ar"};
  thrusters_toggle(def, f1);
  EXPECT_EQ(condition_of(def, "main_l"), 0.0f);
  EXPECT_EQ(condition_of(def, "main_r"), 1.0f);
  thrusters_toggle(def, f1);
  EXPECT_EQ(condition_of(def, "main_l"), 1.0f);
  thrusters_toggle(def, f2);
  for (std::string_view n : f2) EXPECT_EQ(condition_of(def, n), 0.0f);
  // A damaged-but-working thruster counts as intact and is knocked out.
  def.thrusters[0].condition = 0.4f;
  thrusters_toggle(def, f1);
  EXPECT_EQ(def.thrusters[0].condition, 0.0f);
  // A negative condition is not above 0: restored.
  def.thrusters[0].condition = -1.0f;
  thrusters_toggle(def, f1);
  EXPECT_EQ(def.thrusters[0].condition, 1.0f);

  // On the mule the keys match nothing; names repeat there and flip together.
  Ship_Def mule = ship_def_mule();
  thrusters_toggle(mule, f1);
  for (const Thruster& t : mule.thrusters) EXPECT_EQ(t.condition, 1.0f);
  const std::string_view grip[] = {"grip fwd", "no such"};
  thrusters_toggle(mule, grip);
  int off = 0;
  for (const Thruster& t : mule.thrusters) off += t.condition == 0.0f;
  EXPECT_EQ(off, 4);
}

TEST(ShipDefs, HullFollowsTheLoadoutExactly) {
  Ship_Def def = ship_def_default();
  bool is_mule = false;
  struct Step {
    bool has_loadout;
    const char* hull;
    bool rebuilt;
    const char* name;
  } steps[] = {
      {false, "", false, "sparrow"},       // no loadout yet
      {true, "Mule", false, "sparrow"},    // letter case differs
      {true, "mule ", false, "sparrow"},   // trailing space
      {true, "mule", true, "mule"},
      {true, "mule", false, "mule"},       // same hull again: nothing rebuilt
      {true, "hauler", true, "sparrow"},   // any other identifier
      {true, "mule", true, "mule"},
      {false, "mule", true, "sparrow"},    // loadout gone
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.hull);
    def.thrusters[0].throttle = 0.5f;  // marks the record: a rebuild resets it
    EXPECT_EQ(ship_hull_select(def, is_mule, s.has_loadout, s.hull), s.rebuilt);
    EXPECT_EQ(def.name, s.name);
    EXPECT_EQ(is_mule, std::string_view(s.name) == "mule");
    EXPECT_EQ(def.thrusters[0].throttle, s.rebuilt ? 0.0f : 0.5f);
  }
}

TEST(ShipStep, RestingShipKeepsItsExactPosition) {
  Ship_Def def = ship_def_default();
  Ship_State s;
  s.position = {123456789012345, -987654321, 42};
  const Vec3i start = s.position;
  for (int i = 0; i < 10000; ++i) ship_step(def, s, flight_tuning_normal(), coasting());
  EXPECT_EQ(s.position, start);
  EXPECT_EQ(s.remainder, (Vec3{0, 0, 0}));
}

TEST(ShipStep, SubMillimetreRemainderKeepsSlowMotionExact) {
  struct Case {
    float velocity;      // m/s along x
    int steps;
    int64_t expect_mm;
  } cases[] = {
      {0.06f, 1, 1},       // exactly 1 mm per step
      {0.06f, 600, 600},
      {-0.03f, 1, -1},     // floor goes toward minus infinity...
      {-0.03f, 2, -1},     // ...and the remainder pays it back
      {-0.03f, 600, -300},
  };
  Ship_Def def = ship_def_default();
  for (const Case& c : cases) {
    Ship_State s;
    s.velocity = {c.velocity, 0, 0};
    for (int i = 0; i < c.steps; ++i) {
      ship_step(def, s, flight_tuning_normal(), coasting());
      ASSERT_GE(s.remainder.x, 0.0f);
      ASSERT_LT(s.remainder.x, 1.0f);
    }
    EXPECT_EQ(s.position.x, c.expect_mm) << c.velocity << " x " << c.steps;
  }
  // 0.025 mm a step still adds up: 15 mm in 10 s, within f32 rounding of
  // the remainder.
  for (float v : {0.0015f, -0.0015f}) {
    Ship_State s;
    s.velocity = {v, 0, 0};
    for (int i = 0; i < 600; ++i) ship_step(def, s, flight_tuning_normal(), coasting());
    EXPECT_NEAR(double(s.position.x) + s.remainder.x, v * 10000.0, 1e-3) << v;
  }
}

TEST(ShipStep, HugeVelocityStepsIn64Bits) {
  // A collision ends cruise at up to 1e9 m/s: 1.67e10 mm in one step.
  Ship_Def def = ship_def_default();
  Ship_State s;
  s.velocity = {1e9f, -1e9f, 0};
  ship_step(def, s, flight_tuning_normal(), coasting());
  EXPECT_EQ(s.position.x, int64_t(1e9f * 1000.0f / 60.0f));
  EXPECT_GT(s.position.x, int64_t(1) << 33);
  EXPECT_EQ(s.position.y, -s.position.x);
}

TEST(ShipStep, FreeFallMatchesTheAnalyticResult) {
  // 10 s from rest under 9.8 m/s². The step integrates velocity first
  // (semi-implicit Euler), which runs ahead of g t²/2 by g dt t / 2 = 0.82 m;
  // the tolerance is that bias plus 1 cm.
  Ship_Def def = ship_def_default();
  Ship_State s;
  const float g = 9.8f;
  for (int i = 0; i < 600; ++i) ship_step(def, s, flight_tuning_normal(), coasting({0, -g, 0}));
  const double t = 10.0, dt = 1.0 / 60.0;
  double fallen = -double(s.position.y) / 1000.0;
  EXPECT_NEAR(fallen, 0.5 * g * t * t, 0.5 * g * dt * t + 0.01);
  EXPECT_NEAR(s.velocity.y, -g * t, 1e-3);
  EXPECT_EQ(s.position.x, 0);
  EXPECT_EQ(s.position.z, 0);
}

TEST(ShipStep, AttitudeIntegration) {
  Ship_Def def = ship_def_default();
  // No spin: the orientation is left bit for bit, even when not unit length.
  Ship_State s;
  s.orientation = {0.1f, 0.2f, 0.3f, 0.9f};
  Quat before = s.orientation;
  ship_step(def, s, flight_tuning_normal(), coasting());
  EXPECT_EQ(std::memcmp(&before, &s.orientation, sizeof before), 0);

  // A steady yaw of 0.5 rad/s for 2 s turns the nose by 1 rad (about +y:
  // the nose -z swings toward -x).
  Ship_State y;
  y.angular_velocity = {0, 0.5f, 0};
  for (int i = 0; i < 120; ++i) ship_step(def, y, flight_tuning_normal(), coasting());
  Vec3 nose = rotate(y.orientation, Vec3{0, 0, -1});
  EXPECT_NEAR(nose.x, -std::sin(1.0f), 1e-4f);
  EXPECT_NEAR(nose.z, -std::cos(1.0f), 1e-4f);

  // The turn is applied on the ship side: pitching a ship that is already
  // yawed by 90 degrees pitches about its own x axis.
  Ship_State p;
  p.orientation = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);
  p.angular_velocity = {0.5f, 0, 0};
  for (int i = 0; i < 60; ++i) ship_step(def, p, flight_tuning_normal(), coasting());
  Vec3 right = rotate(p.orientation, Vec3{1, 0, 0});
  EXPECT_NEAR(right.x, 0.0f, 1e-5f);
  EXPECT_NEAR(right.z, -1.0f, 1e-5f);
}

TEST(ShipStep, ThrustActsAlongTheShipsAxes) {
  // Full forward thrust on a ship yawed 90 degrees accelerates it along -x.
  Ship_Def def = ship_def_default();
  Ship_State s;
  s.orientation = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);
  Flight_Input in;
  in.translation = {0, 0, -1};
  ship_step(def, s, flight_tuning_normal(), in);
  EXPECT_NEAR(s.velocity.x, -520000.0f / 8000.0f / 60.0f, 1e-3f);
  EXPECT_NEAR(s.velocity.z, 0.0f, 1e-3f);
}

TEST(FixedSteps, AccumulatorRunsWholeStepsOnly) {
  // A long stall is clamped to 0.1 s: at most six steps.
  float acc = 0;
  EXPECT_LE(fixed_steps_take(acc, 2.0f), 6);
  EXPECT_GE(fixed_steps_take(acc, 2.0f), 5);
  // A short frame runs nothing and the time is kept for the next frame.
  acc = 0;
  EXPECT_EQ(fixed_steps_take(acc, 0.01f), 0);
  EXPECT_EQ(fixed_steps_take(acc, 0.01f), 1);
  // 120 frames a second: a step every second frame; 30: two a frame.
  acc = 0;
  int steps = 0;
  for (int i = 0; i < 120; ++i) {
    int n = fixed_steps_take(acc, 1.0f / 120.0f);
    EXPECT_EQ(n, i % 2) << i;
    steps += n;
  }
  EXPECT_EQ(steps, 60);
  acc = 0;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(fixed_steps_take(acc, 1.0f / 30.0f), 2) << i;
  EXPECT_GE(acc, 0.0f);
}

TEST(Gravity, SurfaceValueAndInnerCap) {
  const double R = 6000000;
  const Vec3i centre{1000000000, 0, 0};
  auto at = [&](double d_m) { return Vec3i{centre.x, centre.y + int64_t(d_m * 1000), centre.z}; };
  Vec3 g = gravity_toward(centre, R, kGravRock, at(R));
  EXPECT_NEAR(g.y, -1.5375792204709403e-6 * 6e6, 1e-4);  // about 9.23 m/s², toward the centre
  EXPECT_EQ(g.x, 0.0f);
  // Twice the radius: a quarter.
  EXPECT_NEAR(gravity_toward(centre, R, kGravRock, at(2 * R)).y, g.y / 4, 1e-5);
  // Inside half the radius it stays at four times the surface value.
  EXPECT_NEAR(gravity_toward(centre, R, kGravRock, at(0.5 * R)).y, 4 * g.y, 1e-3);
  EXPECT_NEAR(gravity_toward(centre, R, kGravRock, at(0.1 * R)).y, 4 * g.y, 1e-3);
  // Within 1 m of the centre, or for a body without radius: nothing.
  EXPECT_EQ(gravity_toward(centre, R, kGravRock, at(0.9)), (Vec3{0, 0, 0}));
  EXPECT_EQ(gravity_toward(centre, 0, kGravRock, at(10)), (Vec3{0, 0, 0}));
  // Material factors.
  EXPECT_EQ(planet_grav_factor("gas"), kGravGas);
  EXPECT_EQ(planet_grav_factor("ice"), kGravIce);
  EXPECT_EQ(planet_grav_factor("rock"), kGravRock);
  EXPECT_EQ(planet_grav_factor("Gas"), kGravRock);
}

TEST(Gravity, BodiesOfTheScene) {
  using namespace flight_fixture;
  auto scene = make_scene();
  struct Case {
    int64_t body;
    double factor;  // (4/3) pi G rho, 0: no gravity
  } cases[] = {
      {kRocky, kGravRock}, {kPebble, kGravIce}, {kGiant, kGravGas}, {kStar, 0}, {kStation, 0}, {kPad, 0},
      {-1, 0}, {kBodyCount, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const int64_t i = (c.body >= 0 && c.body < kBodyCount) ? c.body : kRocky;
    Ship_State s;
    s.position = above(*scene, i, {0, 0, 1}, 0);  // on the sphere
    Vec3 g = body_gravity(*scene, c.body, s);
    const double surface = c.factor * double(body(*scene, i).radius);
    EXPECT_NEAR(length(g), surface, 1e-5 * surface + 1e-9);
    if (c.factor > 0) {
      EXPECT_LT(g.z, 0.0f);  // toward the centre
    }
  }
  // A planet whose manifest entry is gone pulls nothing.
  scene->bodies[kRocky].index = 99;
  Ship_State s;
  s.position = above(*scene, kRocky, {1, 0, 0}, 0);
  EXPECT_EQ(body_gravity(*scene, kRocky, s), (Vec3{0, 0, 0}));
}

TEST(Gravity, SurfaceGravityInG) {
  using namespace flight_fixture;
  auto scene = make_scene();
  EXPECT_NEAR(surface_gravity_g(*scene, kRocky).g, 6e6 * kGravRock / 9.80665, 1e-12);
  EXPECT_TRUE(surface_gravity_g(*scene, kRocky).found);
  EXPECT_NEAR(surface_gravity_g(*scene, kPebble).g, 5e5 * kGravIce / 9.80665, 1e-12);
  EXPECT_NEAR(surface_gravity_g(*scene, kGiant).g, 5e7 * kGravGas / 9.80665, 1e-12);
  for (int64_t i : {int64_t(kStar), int64_t(kStation), int64_t(kGate), int64_t(kPad), int64_t(-1), int64_t(kBodyCount)})
    EXPECT_FALSE(surface_gravity_g(*scene, i).found) << i;
  scene->bodies[kPebble].moon = 5;  // moon index outside the planet's list
  EXPECT_FALSE(surface_gravity_g(*scene, kPebble).found);
}

TEST(Gravity, OnlyOnlineAndFreeFlying) {
  using namespace flight_fixture;
  auto scene = make_scene();
  Ship_State s;
  s.position = above(*scene, kRocky, {1, 0, 0}, 1000);
  const Vec3 pull = body_gravity(*scene, kRocky, s);
  ASSERT_GT(length(pull), 9.0f);
  struct Case {
    const char* what;
    Gravity_Context ctx;
    bool pulls;
  } cases[] = {
      {"online, flying", {true, false, false, false, kRocky}, true},
      {"offline", {false, false, false, false, kRocky}, false},
      {"docked", {true, true, false, false, kRocky}, false},
      {"landed", {true, false, true, false, kRocky}, false},
      {"in an activity", {true, false, false, true, kRocky}, false},
      {"no reference body", {true, false, false, false, -1}, false},
  };
  for (const Case& c : cases) {
    Vec3 g = flight_gravity(scene.get(), c.ctx, s);
    EXPECT_EQ(g, c.pulls ? pull : Vec3{}) << c.what;
  }
  EXPECT_EQ(flight_gravity(nullptr, cases[0].ctx, s), (Vec3{}));
}

}  // namespace flight_ship_test
}  // namespace
