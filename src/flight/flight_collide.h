// Keeping the ship out of solid things: ground contact on bodies with
// terrain, sphere tests with a skin, the collision passes of a step and what
// an impact does; and the path functions the cruise drive and HUD use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/core_math.h"
#include "flight/flight_ship.h"

struct Cruise_State;
struct Scene_Body;
struct System_Scene;
struct Terrain_Params;

// The contact report of one step.
struct Collision_Hit {
  bool hit = false;     // some push-out happened (also with zero impact)
  float impact = 0;     // m/s: the largest inward speed removed by one push-out
  std::string name;     // the collider of that impact
  int64_t body = -1;    // scene body index of the last ground contact, -1 none
};

constexpr double kSkin = 8.0;                 // m kept between the ship and a surface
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

struct Ground_Contact {
  bool contact = false;
  float impact = 0;  // m/s of inward speed removed
};

// Ground test of one terrain body at `probe` (the ship position, or a point
// standing in for it): within 8.02 m of the ground (or of water above it) the
// ship is put 8.05 m above that point, its remainder zeroed and its inward
// velocity removed.
Ground_Contact ground_contact(Ship_State& ship, const Scene_Body& body, const Terrain_Params& params, Vec3i probe);

// The relief margin of a body with terrain: the relief scale of its material
// and radius (0 for materials without relief).
double relief_margin(const Terrain_Params& params);

// Another player's ship at its current pose, as the collision passes see it.
struct Collider_Ship {
  Vec3i position;
  std::string_view name;
};

// The collision passes of one step (at most three): every scene body (ground
// of bodies with terrain, spheres for the rest), the belt rocks and the other
// ships (not docked ones). `previous` is the position at the start of the step.
void collision_pass(const System_Scene& scene, Ship_State& ship, Vec3i previous,
                    std::span<const Collider_Ship> ships, Collision_Hit& hit);

// The first star, planet or moon (other than `skip`) whose core blocks the
// straight path, or -1.
int64_t path_blocker(const System_Scene& scene, Vec3i from, Vec3i to, int64_t skip);

struct Detour {
  bool found = false;
  Vec3i waypoint;  // mm
};
// A tangent waypoint around body `body_index` from the ship at `ship` toward
// `target`, on the target's side of the body.
Detour detour_waypoint(const System_Scene& scene, int64_t body_index, Vec3i ship, Vec3i target);
