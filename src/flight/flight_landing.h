// Setting down on planets and moons: the landing verdicts and warnings, the
// altitude functions, touchdown, the landed ship riding its body, lift-off
// and the landing gear.
#pragma once

#include <cstdint>
#include <string>

#include "core/core_math.h"
#include "flight/flight_ship.h"

struct System_Scene;
struct Man_Planet;
struct Collision_Hit;
struct Cruise_State;
struct Flight_Input;
enum class Cruise_Phase : int64_t;

// The densest atmosphere (in manifest `atmo_density` units) the hull can
// enter; fixed.
extern double landing_hull_rating;
// Surface gravity (g) the grips can hold, from the loadout; 0 or less means
// no limit. 0 until a loadout arrives.
extern double landing_grips_rating;

// A landed ship's pose relative to its body.
struct Landed_Anchor {
  int64_t body = -1;         // scene body index, -1 none
  double distance = 0;       // m from the body centre to the ship
  Vec3d direction;           // unit, body axes (y = the body's pole)
  Quat local_orientation;    // ship orientation relative to the body rotation
};

struct Landing_State {
  bool landed = false;
  Landed_Anchor anchor;
  double last_refusal_time = 0;  // game time of the last "NO LANDING" or "GEAR UP" toast
  bool gear_down = false;
  bool auto_gear_prev = false;   // the automatic gear decision of the last frame
};

// "  (grips rated %.2f)", empty when the grips rating is 0 or less.
std::string grips_rating_text();

// The Gear action: flips the gear, plays Dock at 0.4 and says which way.
void gear_toggle(Landing_State& land, Flight_Events& events);

// The automatic gear, once per frame: `wanted` is this frame's decision.
// When the setting is on and the decision changed since the last frame the
// gear follows it, with sound and toast unless the menu shell is open. The
// decision is remembered every frame whatever the setting.
void auto_gear_update(Landing_State& land, bool wanted, bool setting_on, bool shell_open, Flight_Events& events);

// A landed spawn from the server: landed, gear down, throttle lever 0.
void landing_spawn_landed(Landing_State& land, const Landed_Anchor& anchor, float& throttle);

struct Landing_Verdict {
  std::string text;
  bool allowed = false;
};

// Whether a body may be landed on, and why (texts for the HUD, the map card
// and the toasts). Empty and not allowed for an index outside the body list
// and for anything but planets and moons.
Landing_Verdict landing_verdict(const System_Scene& scene, int64_t body_index);
Landing_Verdict landing_verdict_planet(const Man_Planet& planet, double hull_rating, double grips_rating);
// What is wrong with a body for this hull, empty when nothing is.
std::string landing_warning(const System_Scene& scene, int64_t body_index);

// Height above the ground or water of a body with terrain (m); 0 within 1 m
// of its centre and for an index outside the body list.
double altitude_agl(const System_Scene& scene, int64_t body_index, Vec3i position);
// altitude_agl for a body with terrain, else the height above its sphere;
// never below 0; 0 for an index outside the body list.
double body_altitude(const System_Scene& scene, int64_t body_index, Vec3i position);

// After the collision passes of a step: a gentle ground contact with the gear
// down on a landable body is a touchdown; a refused one says why (at most
// once every 4 s of game time). Then the contact's consequences
// (collision_response). `game_time` is the scene clock in seconds.
void touchdown_check(Landing_State& land, Ship_State& ship, const Collision_Hit& hit, const System_Scene& scene,
                     double game_time, Cruise_State& cruise, float& throttle, Flight_Events& events);

// Each frame while landed: the ship rides its body (position, orientation,
// no motion). When the landed body is no longer a planet or moon of the
// scene the ship is not landed any more; false then.
bool landed_repose(Landing_State& land, Ship_State& ship, const System_Scene& scene);

// Each frame while landed: throttle lever, strafe or vertical input, or the
// cruise drive lifts the ship off at 3 m/s away from the body's centre.
// `scene` may be null (no star-system scene).
void liftoff_check(Landing_State& land, Ship_State& ship, float throttle, const Flight_Input& input,
                   Cruise_Phase cruise, const System_Scene* scene, Flight_Events& events);

// The automatic gear decision: down when docked while online, or near a
// station (slower than 40 m/s, some station within 4000 m) with a scene.
bool auto_gear_wanted(bool docked_online, const System_Scene* scene, const Ship_State& ship);
