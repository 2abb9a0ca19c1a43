// Setting down on planets and moons: the landing verdicts and warnings, the
// altitude functions, touchdown, the landed ship riding its body, lift-off
// and the landing gear.
#pragma once

#include <cstdint>
#include <string>

#include "core_math.h"
#include "flight_ship.h"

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
