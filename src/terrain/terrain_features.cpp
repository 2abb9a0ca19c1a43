/*
 * Finds the water surface at a point from the body's sea level and the lake basins around it, and
 * lays it over the terrain height.
 */
#include "terrain/terrain_features.h"

#include <algorithm>
#include <cmath>

#include "terrain/terrain_height.h"

// crater_field and terrain_basins_near live beside the noise terrain in
// terrain_height.cpp: they share its per-thread sampler and caches.

bool water_level_at(const Terrain_Params& P, double lat_rad, double lon_rad, double& level_out) {
  if (P.material != "rock") {
    level_out = 0.0;
    return false;
  }
  double level = P.sea_m;
  bool water = P.sea_m != 0.0;
  if (P.air > 0.0) {
    Terrain_Basin basins[kMaxBasins];
    const int count = terrain_basins_near(P, terrain_relief(P.material, P.radius_m), terrain_dir(lat_rad, lon_rad), basins);
    for (int i = 0; i < count; ++i) {
      // Basins are reported out to 1.3 radii, but only t below 1 is under the lake. Without a sea
      // the first lake counts whatever its level, so one at -300 m is not lost to the starting 0.
      if (basins[i].t < 1.0 && (!water || basins[i].level_m > level)) {
        level = basins[i].level_m;
        water = true;
      }
    }
  }
  level_out = level;
  return water;
}

double ground_level(const Terrain_Params& params, double lat_rad, double lon_rad) {
  double h = terrain_height_at(params, lat_rad, lon_rad);
  double level = 0;
  if (water_level_at(params, lat_rad, lon_rad, level) && level > h) h = level;
  return h;
}
