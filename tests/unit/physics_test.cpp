#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flight/flight_alloc.h"
#include "flight/flight_pads.h"
#include "flight/flight_ship.h"
#include "flight/physics.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace physics_test {

namespace {

const Vec3i kOrigin{5000000000, -120000, 777};

Ship_State ship_at(Vec3d offset_m, Vec3 velocity) {
  Ship_State s;
  s.position = kOrigin + mm_from_m(offset_m);
  s.velocity = velocity;
  return s;
}

// Manual flight with nothing held: the thrusters stay off.
Flight_Input no_input() { return Flight_Input{}; }

}  // namespace

TEST(RacePhysics, ForceScaleMakesThrustGiveTheShipsOwnAcceleration) {
  struct Case {
    Ship_Def def;
    float scale;
  } cases[] = {{ship_def_default(), 6.0f}, {ship_def_mule(), 120000.0f / 14000.0f}};
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.def.name));
    Race_Physics rp;
    Ship_State s = ship_at({0, 0, 0}, {});
    s.orientation = quat_axis_angle(Vec3{0, 1, 0}, 0.7f);
    ASSERT_TRUE(race_physics_init(rp, c.def, s, kOrigin, {}));
    EXPECT_NEAR(rp.force_scale, c.scale, 1e-5f);
    EXPECT_EQ(race_physics_body_count(rp), 1);  // no rocks: the ship alone

    // One step of full forward thrust: the same velocity change as the
    // ship's own step gives.
    Flight_Input in;
    in.translation = {0, 0, -1};
    Ship_State own = s;
    Ship_Def own_def = c.def;
    ship_step(own_def, own, flight_tuning_dive(), in);
    race_physics_step(rp, c.def, s, flight_tuning_dive(), in, kOrigin);
    EXPECT_NEAR(s.velocity.x, own.velocity.x, 1e-4f);
    EXPECT_NEAR(s.velocity.z, own.velocity.z, 1e-4f);
    EXPECT_GT(length(s.velocity), 0.5f);
    race_physics_destroy(rp);
    EXPECT_FALSE(rp.ready);
    EXPECT_EQ(rp.force_scale, 0.0f);
    EXPECT_EQ(rp.ship_body, 0);
  }
}

TEST(RacePhysics, NoInputKeepsVelocityConstantWithoutGravity) {
  Ship_Def def = ship_def_default();
  Race_Physics rp;
  Ship_State s = ship_at({10, 20, 30}, {3, -2, 5});
  s.angular_velocity = {0, 0.2f, 0};
  ASSERT_TRUE(race_physics_init(rp, def, s, kOrigin, {}));
  for (int i = 0; i < 600; ++i) race_physics_step(rp, def, s, flight_tuning_dive(), no_input(), kOrigin);
  EXPECT_NEAR(s.velocity.x, 3.0f, 1e-4f);
  EXPECT_NEAR(s.velocity.y, -2.0f, 1e-4f);
  EXPECT_NEAR(s.velocity.z, 5.0f, 1e-4f);
  EXPECT_NEAR(s.angular_velocity.y, 0.2f, 1e-4f);  // the spin too (ship frame, about its own y)
  // 10 s later, 10 m further along each metre per second.
  Vec3d moved = m_between(kOrigin, s.position);
  EXPECT_NEAR(moved.x, 10 + 30, 0.01);
  EXPECT_NEAR(moved.y, 20 - 20, 0.01);
  EXPECT_NEAR(moved.z, 30 + 50, 0.01);
  EXPECT_EQ(s.remainder, (Vec3{0, 0, 0}));
}

TEST(RacePhysics, ShipBouncesOffAStaticRock) {
  Ship_Def def = ship_def_default();
  Race_Physics rp;
  // Nose first at 20 m/s toward a rock 60 m ahead.
  Ship_State s = ship_at({0, 0, 0}, {0, 0, -20});
  const Physics_Rock rock{{0, 0, -60}, 10};
  ASSERT_TRUE(race_physics_init(rp, def, s, kOrigin, {&rock, 1}));
  EXPECT_EQ(race_physics_body_count(rp), 2);
  for (int i = 0; i < 240; ++i) race_physics_step(rp, def, s, flight_tuning_dive(), no_input(), kOrigin);
  // The rock did not move; the ship came back at 0.35 of its speed.
  EXPECT_NEAR(s.velocity.z, 0.35f * 20.0f, 0.35f);
  EXPECT_NEAR(s.velocity.x, 0.0f, 0.05f);
  EXPECT_NEAR(s.velocity.y, 0.0f, 0.05f);
  EXPECT_GT(m_between(kOrigin, s.position).z, -46.0);  // never inside the rock's surface
}

TEST(RacePhysics, SecondJoinReplacesTheFirstWorld) {
  Ship_Def def = ship_def_default();
  Race_Physics rp;
  Ship_State s = ship_at({}, {});
  std::vector<Physics_Rock> first(5, Physics_Rock{{0, 0, -500}, 5});
  std::vector<Physics_Rock> second(2, Physics_Rock{{0, 0, 500}, 5});
  ASSERT_TRUE(race_physics_init(rp, def, s, kOrigin, first));
  EXPECT_EQ(race_physics_body_count(rp), 6);
  ASSERT_TRUE(race_physics_init(rp, def, s, kOrigin, second));
  EXPECT_EQ(race_physics_body_count(rp), 3);
  EXPECT_TRUE(physics_global_init());  // initialised once and stays so
}

TEST(RacePhysics, BodyLimitAlwaysLeavesRoomForTheShip) {
  Ship_Def def = ship_def_default();
  Race_Physics rp;
  Ship_State s = ship_at({}, {0, 0, -10});
  std::vector<Physics_Rock> rocks;
  for (int i = 0; i < 1100; ++i) rocks.push_back({{double(i % 40) * 100 + 1000, double(i / 40) * 100, 0}, 5});
  testing_support::Log_Capture log;
  ASSERT_TRUE(race_physics_init(rp, def, s, kOrigin, rocks));
  EXPECT_EQ(race_physics_body_count(rp), kPhysicsMaxBodies);
  // One warning, saying how many rocks were left out (1100 less the 1023
  // beside the ship).
  const std::vector<testing_support::Log_Capture::Entry> logs = log.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, spdlog::level::warn);
  EXPECT_NE(logs[0].text.find("77"), std::string::npos) << logs[0].text;
  race_physics_step(rp, def, s, flight_tuning_dive(), no_input(), kOrigin);
  EXPECT_NEAR(m_between(kOrigin, s.position).z, -10.0 / 60.0, 1e-3);  // the ship is in the world
}

TEST(RacePhysics, FailuresLeaveTheRaceWithoutPhysics) {
  Ship_Def def = ship_def_default();
  const Ship_State s = ship_at({}, {1, 0, 0});
  // Each failure logs one warning that names the step that failed, so the
  // two read differently.
  struct Case {
    Physics_Fault fault;
    const char* cause;
  } cases[] = {
      {Physics_Fault::World_Create, "create"},
      {Physics_Fault::Global_Init, "init"},
  };
  std::vector<std::string> warnings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Race_Physics rp;
    Ship_State ship = s;
    ASSERT_TRUE(race_physics_init(rp, def, ship, kOrigin, {}));  // an earlier race's world...
    testing_support::Log_Capture log;
    physics_fault_for_tests = c.fault;
    EXPECT_FALSE(race_physics_init(rp, def, ship, kOrigin, {}));
    const std::vector<testing_support::Log_Capture::Entry> logs = log.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, spdlog::level::warn);
    EXPECT_NE(logs[0].text.find("physics"), std::string::npos) << logs[0].text;
    EXPECT_NE(logs[0].text.find(c.cause), std::string::npos) << logs[0].text;
    warnings.push_back(logs[0].text);
    // ...is gone, and nothing of a world is left behind.
    EXPECT_FALSE(rp.ready);
    EXPECT_EQ(rp.force_scale, 0.0f);
    EXPECT_EQ(rp.ship_body, 0);
    EXPECT_EQ(race_physics_body_count(rp), 0);
    // A step without a world leaves the ship to the normal flight step.
    race_physics_step(rp, def, ship, flight_tuning_dive(), no_input(), kOrigin);
    EXPECT_EQ(ship.position, s.position);
    // The next join tries again and succeeds.
    EXPECT_TRUE(race_physics_init(rp, def, ship, kOrigin, {}));
    EXPECT_TRUE(rp.ready);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0], warnings[1]);
}

}  // namespace physics_test
}  // namespace
