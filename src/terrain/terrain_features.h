// Craters, lake basins and water: seeded fields cut into the noise terrain.
// Each size class divides space into cubes of its cell size (on the unit
// sphere); a cell near the sphere may hold one feature, jittered within the
// middle half of the cell. All pure functions, safe on any thread.
#pragma once

#include <cstdint>

#include "core/core_math.h"
#include "terrain/terrain_params.h"

constexpr int kMaxBasins = 8;

// A lake basin near a queried direction.
struct Terrain_Basin {
  Vec3d centre;         // unit direction
  double radius = 0;    // unit-sphere units
  double t = 0;         // |direction - centre| / radius of the queried direction
  double level_m = 0;   // terrain height at the centre
  double depth_m = 0;   // air x depth factor x relief
};

// Crater relief in metres at a unit direction (negative in bowls, positive on
// rims), softly limited below 1.2 x relief in magnitude.
double crater_field(uint64_t seed, Vec3d dir, double radius_m, double relief_m);

// The basins (at most 8) whose rim zone (1.3 radii) reaches the direction,
// written to out[0 .. count - 1]; returns the count.
int terrain_basins_near(const Terrain_Params& params, double relief_m, Vec3d dir, Terrain_Basin out[kMaxBasins]);

// Whether the point has a water surface (the sea, or the highest lake basin
// covering it), its height in metres relative to the body radius written to
// `level_out` (0 when there is none). Only "rock" bodies have water.
bool water_level_at(const Terrain_Params& params, double lat_rad, double lon_rad, double& level_out);

// The surface a ship rests on at (lat, lon): the terrain height, raised to
// the water level where there is water above it (m over the radius).
double ground_level(const Terrain_Params& params, double lat_rad, double lon_rad);
