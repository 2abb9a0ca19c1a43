// The inputs that make one planet's or moon's ground what it is, and the two
// integer keys of terrain maps and quadtree cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/core_math.h"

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

// Tile_Key fields; each is masked to its width so no field bleeds into another.
constexpr int kTileMaxLevel = 19;
inline Tile_Key tile_key_pack(uint64_t face, uint64_t level, uint64_t u, uint64_t v) {
  return (face & 63u) << 58 | (level & 63u) << 52 | (v & 0x3FFFFFFu) << 26 | (u & 0x3FFFFFFu);
}
inline uint64_t tile_key_face(Tile_Key k) { return k >> 58; }
inline uint64_t tile_key_level(Tile_Key k) { return (k >> 52) & 63u; }
inline uint64_t tile_key_v(Tile_Key k) { return (k >> 26) & 0x3FFFFFFu; }
inline uint64_t tile_key_u(Tile_Key k) { return k & 0x3FFFFFFu; }

// Relief scale in metres: "ice" clamp(0.0016 r, 700, 9000), "rock"
// clamp(0.0022 r, 900, 14000), anything else 0 (no relief: heights are 0).
double terrain_relief(std::string_view material, double radius_m);

// The quadtree cell holding a body-frame direction at a level (0..19). The
// direction need not be unit length: only its ratios count. A zero or NaN
// direction gives cell (0, 0) of some face, never an undefined conversion.
Tile_Key tile_key(Vec3d direction, int level);

// The cube point of face coordinates s, t in [-1, 1] (not normalised); the
// inverse of tile_key's face table. A face outside 0..5 gives the zero vector.
Vec3d face_point(int face, double s, double t);

// Process-wide switches that only the headless render checks flip (terrain
// workers may read them while they do).
extern std::atomic<bool> terrain_craters_off;
extern std::atomic<bool> terrain_water_off;
