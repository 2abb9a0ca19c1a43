#include "terrain/terrain_params.h"

#include <algorithm>
#include <cmath>

std::atomic<bool> terrain_craters_off{false};
std::atomic<bool> terrain_water_off{false};

double terrain_relief(std::string_view material, double radius_m) {
  if (material == "ice") return std::clamp(0.0016 * radius_m, 700.0, 9000.0);
  if (material == "rock") return std::clamp(0.0022 * radius_m, 900.0, 14000.0);
  return 0.0;
}

namespace {

// Face coordinate in [-1, 1] to a cell index of the 2^level grid. The last
// fraction is 0.999999, not 1, so the face edge c = 1 stays in the last cell.
uint64_t face_cell(double c, int level) {
  double f = (c + 1.0) / 2.0;
  f = std::max(f, 0.0);
  f = std::min(f, 0.999999);
  return static_cast<uint64_t>(i64_trunc_sat(std::ldexp(f, level)));
}

}  // namespace

Tile_Key tile_key(Vec3d d, int level) {
  level = std::clamp(level, 0, 26);  // u and v hold 26 bits
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int face;
  double a, s, t;
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1;
    a = ax;
    s = (face == 0 ? d.z : -d.z) / a;
    t = d.y / a;
  } else if (ay >= az) {
    face = d.y > 0 ? 2 : 3;
    a = ay;
    s = (face == 2 ? d.z : -d.z) / a;
    t = d.x / a;
  } else {
    face = d.z > 0 ? 4 : 5;
    a = az;
    s = d.y / a;
    t = (face == 4 ? d.x : -d.x) / a;
  }
  return tile_key_pack(uint64_t(face), uint64_t(level), face_cell(s, level), face_cell(t, level));
}

Vec3d face_point(int face, double s, double t) {
  switch (face) {
    case 0: return {1, t, s};
    case 1: return {-1, t, -s};
    case 2: return {t, 1, s};
    case 3: return {t, -1, -s};
    case 4: return {t, s, 1};
    case 5: return {-t, s, -1};
    default: return {0, 0, 0};
  }
}
