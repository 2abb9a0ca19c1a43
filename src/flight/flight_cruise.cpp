/*
 * Runs the cruise drive as a state machine held in Cruise_State. cruise_toggle starts, cancels or
 * ends it, cruise_charge_step carries a finished charge into cruising, and cruise_step flies one
 * fixed step: it turns the ship, measures clearance, eases the speed toward a governed goal, moves
 * the position directly and tests for arrival. Close to a target that allows landing it changes to
 * descent, which has its own speed floor and arrival test. cruise_step does not check the phase,
 * so its caller must run it only while cruising.
 */
#include "flight/flight_cruise.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/core_colour.h"
#include "flight/flight_alloc.h"
#include "flight/flight_landing.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

void cruise_reset(Cruise_State& c) { c = Cruise_State{}; }

// A value of 0 or less keeps the current setting; cruise_governor falls back to a default for any
// setting that is not positive.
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

// Two percent of the radius, held between 10 km and 20,000 km: a radius of 6000 km gives 120 km.
double cruise_zone(double radius_m) { return std::min(std::max(0.02 * radius_m, 10000.0), 2e7); }

double cruise_governor(const Cruise_State& c, double clearance, bool descending) {
  double ceiling = c.ceiling > 0 ? c.ceiling : kCruiseDefaultCeiling;
  double floor = descending ? kCruiseDescentFloor : kCruiseFloor;
  double tau = c.tau > 0 ? c.tau : kCruiseDefaultTau;
  // Allows the speed that would cover the clearance in tau seconds: 1000 km with tau 5 gives 200
  // km/s. It shrinks on approach, so the floor is what lets the ship arrive at all; the ceiling
  // wins over both.
  return std::min(ceiling, std::max(floor, clearance / tau));
}

void cruise_speed_update(Cruise_State& c, double governor, float throttle) {
  double t = throttle;
  // Squaring gives finer control at low throttle: half throttle asks for a quarter of the range
  // above the minimum, and zero still cruises at the minimum.
  double goal = t * t * (std::max(governor, kCruiseMinSpeed) - kCruiseMinSpeed) + kCruiseMinSpeed;
  // Closes 1/30 of the gap per call, so at 60 calls a second the speed follows its goal with a lag
  // of about half a second.
  c.speed += (goal - c.speed) * double(1.0f / 30.0f);
  c.governor_speed = governor;
  // The divisor is at least 1 because the governor can be at or below the minimum speed.
  c.speed_fraction = std::clamp((c.speed - kCruiseMinSpeed) / std::max(governor - kCruiseMinSpeed, 1.0), 0.0, 1.0);
}

void cruise_exit_along_nose(Cruise_State& c, Ship_State& ship) {
  c.phase = Cruise_Phase::Off;
  c.speed = 0;
  ship.velocity = rotate(ship.orientation, Vec3{0, 0, -1}) * float(kCruiseExitSpeed);
}

namespace {

double altitude_over_sphere(const Scene_Body& b, Vec3i ship) {
  return length(m_between(b.position, ship)) - double(b.radius);
}

}  // namespace

void cruise_toggle(Cruise_State& c, Ship_State& ship, const System_Scene& scene) {
  switch (c.phase) {
    case Cruise_Phase::Off:
      if (scene_body_valid(scene, c.target) && landing_verdict(scene, c.target).allowed) {
        const Scene_Body& t = scene.bodies[size_t(c.target)];
        // Low over a target that allows landing, the charge is skipped. The limit is wider than
        // the arrival zone, so a ship that has just arrived can descend at once.
        if (altitude_over_sphere(t, ship.position) < 1.5 * cruise_zone(t.radius)) {
          c.phase = Cruise_Phase::Cruising;
          c.speed = kCruiseMinSpeed;
          c.descent = true;
          return;
        }
      }
      c.phase = Cruise_Phase::Charging;
      c.charge_timer = 0;
      return;
    case Cruise_Phase::Charging:
      c.phase = Cruise_Phase::Off;
      c.speed = 0;
      return;
    case Cruise_Phase::Cruising:
      cruise_exit_along_nose(c, ship);
      return;
  }
}

void cruise_step(Cruise_State& c, Ship_Def& def, Ship_State& ship, const Flight_Tuning& normal,
                 const Flight_Input& input, const System_Scene& scene, const Cruise_Frame& frame, Flight_Events& events) {
  // Steering only: the pilot turns at reduced rates; thrust does not move the
  // ship in cruise.
  Flight_Input steer;
  steer.rotation = input.rotation;
  steer.brake = input.brake;
  steer.assist = true;
  steer.external_accel = input.external_accel;
  // Works on a copy, so the caller's normal turn rates stay as they are.
  Flight_Tuning slow = normal;
  slow.pitch_rate = kCruisePitchRate;
  slow.yaw_rate = kCruiseYawRate;
  slow.roll_rate = kCruiseRollRate;
  ship_turn(def, ship, allocate_thrust(def, ship, slow, steer).torque);

  double clearance = 1e18;
  for (const Scene_Body& b : scene.bodies) clearance = std::min(clearance, altitude_over_sphere(b, ship.position));
  // Below a body's sphere the altitude is negative; the bound keeps the governor's input positive.
  clearance = std::max(clearance, 1.0);

  const bool target = scene_body_valid(scene, c.target);
  bool near_ground = false;
  Vec3i waypoint;
  if (target && landing_verdict(scene, c.target).allowed) {
    const Scene_Body& t = scene.bodies[size_t(c.target)];
    c.descent = altitude_over_sphere(t, ship.position) < 1.5 * cruise_zone(t.radius);
    if (c.descent) {
      const double agl = altitude_agl(scene, c.target, ship.position);
      // Altitude over the sphere ignores terrain, so during descent the height above ground can
      // lower the clearance further.
      clearance = std::min(clearance, std::max(agl, 1.0));
      if (c.waypoint_set) {
        waypoint = surface_point(scene, c.target, c.waypoint_lat, c.waypoint_lon, kCruiseNearGround);
        clearance = std::min(clearance, std::max(length(m_between(ship.position, waypoint)), 1.0));
      }
      near_ground = agl < kCruiseNearGround;
    }
  } else {
    c.descent = false;
  }

  const double governor = cruise_governor(c, clearance, c.descent);
  // Forward is negative z, so the forward stick serves as the cruise throttle and a backward one
  // counts as 0.
  const float throttle = std::clamp(-input.translation.z, 0.0f, 1.0f);
  cruise_speed_update(c, governor, throttle);

  const Vec3 nose = rotate(ship.orientation, Vec3{0, 0, -1});
  // Millimetres moved in this step: 6000 m/s over 1/60 s is 100 m, or 100,000.
  const double step = c.speed * double(kFixedStep) * 1000.0;
  ship.position = ship.position + Vec3i{i64_trunc_sat(step * nose.x), i64_trunc_sat(step * nose.y),
                                        i64_trunc_sat(step * nose.z)};
  // Keep pace with a moving target relative to the reference body.
  if (target && frame.dt > 1e-9) {
    const Scene_Body& t = scene.bodies[size_t(c.target)];
    Vec3d moved = m_between(t.prev_position, t.position);
    if (scene_body_valid(scene, frame.reference)) {
      const Scene_Body& r = scene.bodies[size_t(frame.reference)];
      moved -= m_between(r.prev_position, r.position);
    }
    // The target's relative move covers a whole frame, so it is scaled to one step: 300 m over a
    // 1/30 s frame adds 150 m here.
    ship.position = ship.position + mm_from_m(moved * ((1.0 / 60.0) / frame.dt));
  }
  ship.remainder = {};
  ship.velocity = nose * float(std::min(c.speed, 1e9));

  if (!target) return;
  const Scene_Body& t = scene.bodies[size_t(c.target)];
  const double zone = cruise_zone(t.radius);
  const double tau = c.tau > 0 ? c.tau : kCruiseDefaultTau;
  bool arrived;
  if (!c.descent) {
    // The governor dates from before this step's move and the altitude from after it, so the ship
    // can be inside the zone a step before both tests pass.
    arrived = altitude_over_sphere(t, ship.position) < zone && governor <= std::max(zone / tau, kCruiseFloor) * 1.05;
  } else {
    arrived = near_ground && governor <= std::max(kCruiseNearGround / tau, kCruiseDescentFloor) * 1.05;
    if (c.waypoint_set) arrived = arrived && length(m_between(ship.position, waypoint)) < 18000.0;
  }
  if (!arrived) return;

  const bool descended = c.descent;
  cruise_exit_along_nose(c, ship);
  std::string suffix;
  if (!descended) {
    if (landing_verdict(scene, c.target).allowed) {
      // Arrival leaves the ship within reach of the shortcut in cruise_toggle, so the next toggle
      // starts the descent without a charge.
      suffix = " - " + std::string(frame.cruise_key) + " again to cruise down";
    } else {
      std::string warning = landing_warning(scene, c.target);
      if (!warning.empty()) suffix = " - " + warning;
    }
  }
  events.toast("ARRIVED: " + t.name + suffix, kColourGood);
}
