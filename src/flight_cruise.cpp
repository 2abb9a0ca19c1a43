/*
 * Takes the cruise drive from charging to cruising and eases its speed towards a goal set by the
 * throttle and the governor. The governor's result is passed into the speed update, so it has to
 * be computed first.
 */
#include "flight_cruise.h"

#include <algorithm>
#include <cmath>

void cruise_reset(Cruise_State& c) { c = Cruise_State{}; }

void cruise_apply_limits(Cruise_State& c, double ceiling, double tau) {
  if (ceiling > 0) c.ceiling = ceiling;
  if (tau > 0) c.tau = tau;
}

bool cruise_charge_step(Cruise_State& c) {
  if (c.phase != Cruise_Phase::Charging) return false;
  c.charge_timer += kFixedStep;
  // 240 steps of 1/60 s add up to a hair under 4 s in floating point; half a
  // step of slack makes the charge take exactly 4 s rather than one step more.
  if (c.charge_timer + 0.5f * kFixedStep < kCruiseChargeSeconds) return false;
  c.phase = Cruise_Phase::Cruising;
  c.speed = kCruiseMinSpeed;
  return true;
}

double cruise_zone(double radius_m) { return std::min(std::max(0.02 * radius_m, 10000.0), 2e7); }

double cruise_governor(const Cruise_State& c, double clearance, bool descending) {
  double ceiling = c.ceiling > 0 ? c.ceiling : kCruiseDefaultCeiling;
  double floor = descending ? kCruiseDescentFloor : kCruiseFloor;
  double tau = c.tau > 0 ? c.tau : kCruiseDefaultTau;
  // The ceiling is applied last and so wins even over the floor.
  return std::min(ceiling, std::max(floor, clearance / tau));
}

void cruise_speed_update(Cruise_State& c, double governor, float throttle) {
  double t = throttle;
  // The throttle counts squared: at 0.5 the goal is the minimum speed plus a quarter of the range
  // up to the governor.
  double goal = t * t * (std::max(governor, kCruiseMinSpeed) - kCruiseMinSpeed) + kCruiseMinSpeed;
  c.speed += (goal - c.speed) * double(1.0f / 30.0f);
  c.governor_speed = governor;
  // The divisor is at least 1, which avoids dividing by zero when the governor is at the minimum.
  c.speed_fraction = std::clamp((c.speed - kCruiseMinSpeed) / std::max(governor - kCruiseMinSpeed, 1.0), 0.0, 1.0);
}

void cruise_exit_along_nose(Cruise_State& c, Ship_State& ship) {
  c.phase = Cruise_Phase::Off;
  c.speed = 0;
  ship.velocity = rotate(ship.orientation, Vec3{0, 0, -1}) * float(kCruiseExitSpeed);
}
