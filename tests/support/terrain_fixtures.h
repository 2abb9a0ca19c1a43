// Terrain bodies and direction sets shared by the terrain tests and benchmarks.
#pragma once

#include <cmath>
#include <vector>

#include "core/core_math.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_params.h"

namespace testing_support {

inline Terrain_Params terrain_body(const char* material, uint64_t seed, double radius_m, double air, double craters,
                                   double sea_m) {
  Terrain_Params p;
  p.seed = seed;
  p.material = material;
  p.radius_m = radius_m;
  p.air = air;
  p.crater_strength = craters;
  p.sea_m = sea_m;
  p.has_terrain = true;
  return p;
}

// A rock planet with air, a sea and some craters.
inline Terrain_Params rock_world() { return terrain_body("rock", 12345, 3.2e6, 0.6, 0.4, 300); }
// An airless cratered moon.
inline Terrain_Params airless_moon() { return terrain_body("rock", 777, 8e5, 0, 1, 0); }

// Point i of n evenly spread unit directions (a golden-angle spiral).
inline Vec3d spiral_point(int i, int n) {
  const double y = 1.0 - (i + 0.5) * 2.0 / n;
  const double r = std::sqrt(1.0 - y * y);
  const double a = std::remainder(i * 2.399963229728653, 6.283185307179586);
  return {r * std::cos(a), y, r * std::sin(a)};
}
inline std::vector<Vec3d> spiral(int n) {
  std::vector<Vec3d> out;
  for (int i = 0; i < n; ++i) out.push_back(spiral_point(i, n));
  return out;
}

// Runs check(way) with the terrain's lattice hashing in vector lanes ("lanes",
// scalar on a processor without them) and then forced scalar ("scalar"), and
// allows the lanes again afterwards.
template <typename Check>
void for_each_hashing(Check check) {
  for (const bool lanes : {true, false}) {
    terrain_lanes_allow(lanes);
    check(lanes ? "lanes" : "scalar");
  }
  terrain_lanes_allow(true);
}

inline double lat_of(Vec3d d) { return std::asin(d.y); }
inline double lon_of(Vec3d d) { return std::atan2(d.z, d.x); }

}  // namespace testing_support
