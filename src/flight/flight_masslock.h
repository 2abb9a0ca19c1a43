// The reference body: which body the ship is locked to, carrying the ship
// along with it and turning it with its spin near the surface, and the air,
// wind and drag of a planet with an atmosphere.
#pragma once

#include <cstdint>
#include <limits>

#include "core/core_math.h"
#include "flight/flight_ship.h"

struct System_Scene;
struct Scene_Body;
struct Cruise_State;
struct Landing_State;
enum class Cruise_Phase : int64_t;

struct Mass_Lock {
  int64_t reference = -1;     // scene body index, -1 none
  bool tracking = false;      // last_body_position was recorded in an earlier frame
  Vec3i last_body_position;   // mm
  bool no_rebase = false;     // the next lock is taken without rebasing the velocity
  // Game time of the last update, s; none before the first. The game clock
  // is wall-clock seconds: a start at 0 would make the first update a step of
  // decades, and its drag would hand a ship at rest nearly all of the wind.
  double prev_game_time = std::numeric_limits<double>::quiet_NaN();
  double dt = 0;              // game time since the previous frame, s
  double air_density = 0;     // kg/m³ at the ship, 0 outside air
  double heating = 0;         // rho |v_rel|² 1.6e-5, 0 outside air
  float air_factor = 0;       // 0.6 clamp(rho / 1.225, 0, 1), for the engine sound
};

// What the frame loop knows that the mass lock depends on.
struct Mass_Lock_Context {
  bool docked = false;         // docked with a dock body
  bool docked_at_pad = false;  // ... and that dock place is a pad
  bool activity = false;       // a dive or a race is running
  Cruise_Phase cruise{};
  bool landed = false;
};

// Lock sphere of a body (m): planets 400 R, moons 60 R, stations and
// facilities 200 km unless a pad stands beside them; 0 for no lock.
double influence_radius(const Scene_Body& body);

// Once per frame before the link update and the fixed steps. A lock that has
// not been updated yet takes no time step (dt 0) on its first update.
void mass_lock_update(Mass_Lock& lock, Ship_State& ship, const System_Scene& scene, double game_time,
                      const Mass_Lock_Context& ctx, Flight_Events& events);

// Drops the reference body without a toast; the next lock does not rebase.
void mass_lock_drop(Mass_Lock& lock);

// Air density at altitude `alt` (m above the sphere) over a planet whose
// manifest density is `atmo_density`: 1.225 atmo e^(-max(alt, 0) / 8500),
// none above 100 km.
double air_density_at(double atmo_density, double alt);

// The wind at the ship over a planet (world frame, m/s), fixed to its
// surface; zero within 1 m of the centre.
Vec3 planet_wind(const Scene_Body& body, uint64_t terrain_seed, double atmo_density, Vec3i ship);

// Air drag over one frame of `dt` seconds: removes k v_rel from the velocity,
// k = min(rho 6e-4 |v_rel| dt, 0.9). Returns |v_rel|.
float apply_drag(Vec3& velocity, Vec3 wind, double rho, double dt);

// A new scene replaces the old: every body index the flight keeps (reference
// body, landed body, navigation target and its surface waypoint) belonged to
// the old one and is let go, so nothing is carried, re-seated or steered by
// a different body of the new list.
void flight_scene_replaced(Mass_Lock& lock, Landing_State& land, Cruise_State& cruise);
