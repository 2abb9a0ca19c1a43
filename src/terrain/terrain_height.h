// The ground of every planet and moon with terrain: seeded value-noise layers
// on a domain-warped direction, shaped by sea level, cut by rivers, craters and
// lake basins and levelled around landing pads. Everything is 64-bit float and
// depends only on the arguments, so patch workers, bake threads, flight and
// the maps (and the game server) all see the same ground, bit for bit.
//
// Directions are unit vectors in the body's own frame: +Y north, longitude 0
// along +X, u = (cos lat cos lon, sin lat, cos lat sin lon).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/core_math.h"
#include "core/core_rand.h"
#include "terrain/terrain_params.h"

// The SplitMix64 output step on s XOR k (wrapping 64-bit): the seed chain of
// every noise layer, crater and basin field.
constexpr uint64_t seed_derive(uint64_t s, uint64_t k) { return splitmix64(s ^ k); }

// Helpers of the terrain formulas: S(t) = t^2 (3 - 2t), clamp to [0, 1], and
// a 64-bit hash as a uniform value in [0, 1): (g >> 11) x 2^-53.
inline double terrain_smooth(double t) { return t * t * (3.0 - 2.0 * t); }
inline double terrain_clamp01(double t) { return std::min(std::max(t, 0.0), 1.0); }
inline double hash_unit(uint64_t g) { return double(g >> 11) * (1.0 / 9007199254740992.0); }

// Seeded 3D value noise in [-1, 1): quintic-faded trilinear blend of hashed
// lattice corner values.
double value_noise3(uint64_t seed, double x, double y, double z);

// Whether lattice corners are hashed, and the cells of crater and basin
// fields tested, in vector lanes: on processors with AVX2 unless forbidden.
// The results are the same bits either way.
bool terrain_lanes_active();
// Forbids (false) or allows again (true, the start) the lane hashing, for
// the whole process. Only tests and benchmarks forbid it, to run the scalar
// hashing on a processor that has lanes.
void terrain_lanes_allow(bool allow);
// Whether the lanes multiply and convert 64-bit values in one step: on
// processors with AVX-512 DQ and VL, while the lanes are active and unless
// forbidden. The results are the same bits either way.
bool terrain_wide_lanes_active();
// Forbids (false) or allows again (true, the start) the wide lanes, for the
// whole process; the lanes then take their AVX2 steps. Only tests and
// benchmarks forbid them.
void terrain_wide_lanes_allow(bool allow);

// Finishing steps of terrain_sample.
constexpr int64_t kDetailNoise = 0;   // noise, sea shaping and craters
constexpr int64_t kDetailBasins = 1;  // ... and lake basins
constexpr int64_t kDetailFull = 2;    // ... and landing-pad flats (any other value too)

// Height in metres above the body radius at unit direction `dir`, written to
// `height_out`; returns the continent mask in [0, 1]. `relief_m` is
// terrain_relief of the params. The crater value goes to `*crater_out` when it
// is given and the crater strength is above 0 (callers zero it beforehand).
double terrain_sample(const Terrain_Params& params, double relief_m, Vec3d dir, int64_t detail, double* crater_out,
                      double& height_out);

// Body-frame unit direction of a latitude and longitude.
inline Vec3d terrain_dir(double lat_rad, double lon_rad) {
  return {std::cos(lat_rad) * std::cos(lon_rad), std::sin(lat_rad), std::cos(lat_rad) * std::sin(lon_rad)};
}

// Terrain height (m) at a latitude and longitude, full detail; 0 for a body
// whose material has no relief.
double terrain_height_at(const Terrain_Params& params, double lat_rad, double lon_rad);

// The same sample with its crater shading factor
// clamp(1 + 1.6 crater x strength / relief, 0.55, 1.5); the height goes to
// `height_out`. Without relief: height 0, factor 1.
float terrain_shade_at(const Terrain_Params& params, double lat_rad, double lon_rad, double& height_out);
