// A small star system for the flight tests, and helpers to place the ship
// relative to its bodies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/core_math.h"
#include "flight/flight_ship.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"

namespace flight_fixture {

// Body indices of the fixture system, in scene order: the star, each planet
// followed by its moons, then stations, gates, machine sites, facilities and
// pads.
enum Body : int64_t {
  kStar = 0,
  kRocky,      // "rock", radius 6000 km, airless, spins once a day
  kPebble,     //   its moon: radius 500 km, terrain
  kDust,       //   its moon without terrain
  kFlat,       // "flat" (terrain without relief: ground at the radius), 1000 km, air 0.8, spins
  kGiant,      // "gas", 50000 km
  kMarsh,      // "rock", 2000 km, air 1.2, a sea 50 km above the radius
  kStation,    // "Outpost", beside Rocky
  kGate,
  kSite,       // machine site, radius 300 + 200 x 2 = 700
  kWreck,      // machine site, destroyed
  kFacility,   // no pad: locks within 200 km
  kPadFacility,  // stands beside a pad: never locks
  kPad,        // on Flat at (0.1, 0.2) rad, radius 15 m
  kMoonPad,    // on Pebble
  kBodyCount,
};

inline const char* kSystemJson = R"({
  "schema": 1, "name": "Fixture", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [
    {"name": "Rocky", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 7, "rot_hours": 24,
     "moons": [{"name": "Pebble", "orbit_m": 4e8, "radius_m": 5e5, "terrain_seed": 11},
               {"name": "Dust", "orbit_m": 6e8, "radius_m": 2e5}]},
    {"name": "Flat", "type": "flat", "orbit_m": 2.5e11, "phase_rad": 1.0, "radius_m": 1e6, "terrain_seed": 5,
     "atmo_density": 0.8, "rot_hours": 10, "tilt_rad": 0.3, "tilt_lon_rad": 0.5},
    {"name": "Giant", "type": "gas", "orbit_m": 7e11, "phase_rad": 2.0, "radius_m": 5e7, "terrain_seed": 3},
    {"name": "Marsh", "type": "rock", "orbit_m": 1e12, "phase_rad": 3.0, "radius_m": 2e6, "terrain_seed": 9,
     "atmo_density": 1.2, "sea_m": 50000}
  ],
  "belts": [{"orbit_m": 4e11, "width_m": 1e9, "seed": 77, "count": 3}],
  "stations": [{"id": "st1", "name": "Outpost", "pos_m": [1.5e11, 0, 3e7]}],
  "gates": [{"to_system": "far", "to_name": "Far Gate", "pos_m": [0, 0, 9e11]}],
  "machine_sites": [{"id": "m1", "kind": "depot", "tier": 2, "pos_m": [0, 5e10, 0], "state": "standing"},
                    {"id": "m2", "kind": "mast", "tier": 2, "pos_m": [0, -5e10, 0], "state": "destroyed"}],
  "facilities": [{"id": "f1", "name": "Works", "pos_m": [0, 0, -4e11]},
                 {"id": "f2", "name": "Pad Works", "pos_m": [0, 0, -5e11], "pad": "p1"}],
  "pads": [{"id": "p1", "name": "Landing One", "planet": 1, "moon": 0, "lat_rad": 0.1, "lon_rad": 0.2, "radius_m": 15},
           {"id": "p2", "name": "Moon Pad", "planet": 0, "moon": 1, "lat_rad": 0.0, "lon_rad": 0.0, "radius_m": 40}]
})";

inline const Vec3i kOrigin{1000000000000, -2000000000, 3000000000000};

// Builds the fixture (or another manifest) without a GPU device and moves
// every body to game time `t`.
inline std::unique_ptr<System_Scene> make_scene(const char* json = kSystemJson, double t = 1767225600.0) {
  auto scene = std::make_unique<System_Scene>();
  EXPECT_TRUE(system_scene_from_bytes(*scene, false, json, kOrigin, false));
  system_scene_update(*scene, t);
  system_scene_update(*scene, t);  // previous positions equal: bodies at rest this frame
  return scene;
}

inline const Scene_Body& body(const System_Scene& s, int64_t i) { return s.bodies[size_t(i)]; }

// The world position `altitude` metres above the sphere of body i along the
// world direction `dir`.
inline Vec3i above(const System_Scene& s, int64_t i, Vec3d dir, double altitude) {
  const Scene_Body& b = body(s, i);
  return b.position + mm_from_m(normalize(dir) * (double(b.radius) + altitude));
}

inline double distance_m(Vec3i a, Vec3i b) { return length(m_between(a, b)); }

}  // namespace flight_fixture
