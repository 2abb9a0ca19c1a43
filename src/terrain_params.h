// The inputs that make one planet's or moon's ground what it is, and the two
// integer keys of terrain maps and quadtree cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct Terrain_Flat {
  double lat_rad = 0;
  double lon_rad = 0;
  double radius_m = 0;
};

// Value record, copied freely. It owns its material text, so a worker holding
// a copy never depends on the manifest it was made from.
struct Terrain_Params {
  uint64_t seed = 0;
  std::string material;  // planet type as written ("rock", "ice", ...); "rock" for moons; empty without terrain
  double radius_m = 0;
  double crater_strength = 0;
  double air = 0;
  double sea_m = 0;
  Terrain_Flat flats[4];
  int64_t flat_count = 0;
  bool has_terrain = false;
};

using Body_Key = uint64_t;  // planet p: p << 6; moon j of it: (p << 6) + j + 1
using Tile_Key = uint64_t;  // face << 58 | level << 52 | v << 26 | u

inline Body_Key body_key_planet(int64_t p) { return static_cast<uint64_t>(p) << 6; }
inline Body_Key body_key_moon(int64_t p, int64_t j) { return (static_cast<uint64_t>(p) << 6) + static_cast<uint64_t>(j) + 1; }

// Process-wide switches that only the headless render checks flip (terrain
// workers may read them while they do).
extern std::atomic<bool> terrain_craters_off;
extern std::atomic<bool> terrain_water_off;
