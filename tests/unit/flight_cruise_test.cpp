#include <gtest/gtest.h>

#include "flight_cruise.h"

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
