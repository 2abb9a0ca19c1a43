// The cruise drive: a 4 s charge, then flight along the nose at a speed
// governed by the distance to the nearest surface, a descent toward a
// landable target, and arrival.
#pragma once

#include <cstdint>
#include <string_view>

#include "flight/flight_ship.h"

enum class Cruise_Phase : int64_t { Off = 0, Charging = 1, Cruising = 2 };

struct Cruise_State {
  Cruise_Phase phase = Cruise_Phase::Off;
  float charge_timer = 0;       // s spent charging
  double speed = 0;             // m/s; 1000 on entering Cruising
  int64_t target = -1;          // scene body index of the navigation target, -1 none
  double ceiling = 0;           // m/s from the server; 0 = none
  double tau = 0;               // governor time constant from the server, s; 0 = default
  bool descent = false;         // descending toward a landable target
  double governor_speed = 0;    // the governor's target speed of the last step
  double speed_fraction = 0;    // (speed - 1000) / max(governor - 1000, 1), in [0, 1]
  bool waypoint_set = false;    // a surface point of the target is chosen
  double waypoint_lat = 0;      // rad
  double waypoint_lon = 0;      // rad
};

constexpr float kCruiseChargeSeconds = 4.0f;
constexpr double kCruiseMinSpeed = 1000.0;       // m/s
constexpr double kCruiseExitSpeed = 150.0;       // m/s along the nose on leaving cruise
constexpr double kCruiseFloor = 30000.0;         // m/s governor floor away from a descent
constexpr double kCruiseDescentFloor = 1000.0;   // m/s governor floor while descending
constexpr double kCruiseDefaultCeiling = 2e10;   // m/s
constexpr double kCruiseDefaultTau = 8.0;        // s
constexpr double kCruiseNearGround = 12000.0;    // m

// Start-up and the return to the login page: Off, everything zero, no target.
void cruise_reset(Cruise_State& c);

// The server's cruise limits: positive values replace the current ones,
// zero leaves them.
void cruise_apply_limits(Cruise_State& c, double ceiling, double tau);

// One fixed step while charging: the timer grows by 1/60 s and at 4 s the
// drive cruises at 1000 m/s. True on that change.
bool cruise_charge_step(Cruise_State& c);

// The arrival zone of a body of radius R: min(max(0.02 R, 10 km), 20000 km).
double cruise_zone(double radius_m);

// The governor's target speed for a clearance (m): min(ceiling, max(floor,
// clearance / tau)) with the server's or the default ceiling and tau.
double cruise_governor(const Cruise_State& c, double clearance, bool descending);

// Closes 1/30 of the gap between the speed and 1000 + t² (governor - 1000)
// for a throttle t; stores the governor speed and the speed fraction.
void cruise_speed_update(Cruise_State& c, double governor, float throttle);

// Leaving cruise by hand or on arrival: Off, speed 0, and the ship's velocity
// 150 m/s along its nose.
void cruise_exit_along_nose(Cruise_State& c, Ship_State& ship);

struct System_Scene;
struct Flight_Tuning;
struct Flight_Input;

// The Cruise action (called only with a star-system scene, not docked, and
// no race, dive or ghost ride): Off charges, or near a landable target starts
// a descent at once; Charging stops; Cruising stops at 150 m/s along the nose.
void cruise_toggle(Cruise_State& c, Ship_State& ship, const System_Scene& scene);

// What the cruise step needs of the frame: the reference body of the mass
// lock, the frame's game-time step, and the name of the key bound to Cruise
// (the arrival hint tells the pilot to press it again).
struct Cruise_Frame {
  int64_t reference = -1;
  double dt = 0;
  std::string_view cruise_key;
};

// One fixed step while cruising, in place of ship_step: steering with the
// reduced turn rates, the governor, the move along the nose, keeping pace
// with the target, and arrival ("ARRIVED: ..." toast).
void cruise_step(Cruise_State& c, Ship_Def& def, Ship_State& ship, const Flight_Tuning& normal,
                 const Flight_Input& input, const System_Scene& scene, const Cruise_Frame& frame, Flight_Events& events);
