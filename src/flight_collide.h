// Keeping the ship out of solid things: ground contact on bodies with
// terrain, sphere tests with a skin, the collision passes of a step and what
// an impact does; and the path functions the cruise drive and HUD use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core_math.h"
#include "flight_ship.h"

struct Cruise_State;

// The contact report of one step.
struct Collision_Hit {
  bool hit = false;     // some push-out happened (also with zero impact)
  float impact = 0;     // m/s: the largest inward speed removed by one push-out
  std::string name;     // the collider of that impact
  int64_t body = -1;    // scene body index of the last ground contact, -1 none
};

constexpr double kSkin = 8.0;                 // m kept between the ship and a surface
constexpr double kGroundRest = 8.05;          // m above the ground after a push-out
constexpr double kGroundBand = 8.02;          // m: contact below this height
constexpr double kSphereReachExtra = 64.0;    // m added to sphere search radii
constexpr double kRemoteShipRadius = 12.0;    // m
constexpr int kCollisionPasses = 3;

void collision_hit_reset(Collision_Hit& hit);

// One sphere of radius `radius` at `centre`, tested against the step from
// `previous` to the ship's position with an 8 m skin. On a push-out the ship
// is placed at 1.002 (radius + 8) from the centre, its inward velocity
// removed and `hit` updated. True when the impact is above 0.
bool sphere_collide(Ship_State& ship, Vec3i previous, Vec3i centre, float radius, double reach,
                    std::string_view name, Collision_Hit& hit);

// What a step's contact does, once per step after the passes: the clank, the
// collision toast, and above 20 m/s the throttle lever to 0 and the end of
// cruise.
void collision_response(const Collision_Hit& hit, Cruise_State& cruise, float& throttle, Flight_Events& events);
