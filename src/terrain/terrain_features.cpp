#include "terrain/terrain_features.h"

#include <algorithm>
#include <cmath>

#include "terrain/terrain_height.h"

namespace {

constexpr uint64_t kPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kZeta = 0x165667b19e3779f9ULL;


struct Jitter_Class {
  uint64_t key;
  double cell;         // cell size c on the unit sphere
  double probability;  // chance that a cell holds a feature
};

struct Jitter_Feature {
  Vec3d centre;  // unit direction
  uint64_t j4, j5;  // the last two hashes of the cell's chain
};

// Visits the features of the 27 cells around the direction's cell (Z
// outermost, X innermost) that lie near the unit sphere, in order; `visit`
// returns false to stop early.
template <typename Visit>
void for_each_feature(uint64_t terrain_seed, const Jitter_Class& cls, Vec3d d, Visit&& visit) {
  const uint64_t class_seed = seed_derive(terrain_seed, cls.key);
  const double f = 1.0 / cls.cell;
  const int64_t cx = i64_floor_sat(d.x * f);
  const int64_t cy = i64_floor_sat(d.y * f);
  const int64_t cz = i64_floor_sat(d.z * f);
  for (int64_t dz = -1; dz <= 1; ++dz) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      for (int64_t dx = -1; dx <= 1; ++dx) {
        // Cell indices wrap as unsigned 64-bit (only NaN or absurd
        // directions come near the ends of the range).
        const uint64_t ux = uint64_t(cx) + uint64_t(dx);
        const uint64_t uy = uint64_t(cy) + uint64_t(dy);
        const uint64_t uz = uint64_t(cz) + uint64_t(dz);
        const double X = double(int64_t(ux)), Y = double(int64_t(uy)), Z = double(int64_t(uz));
        const double ox = X + 0.5, oy = Y + 0.5, oz = Z + 0.5;
        if (!(std::fabs(std::sqrt(ox * ox + oy * oy + oz * oz) - f) <= 0.5)) continue;
        const uint64_t h = seed_derive(seed_derive(seed_derive(class_seed, ux * kPhi), uy * kPsi), uz * kZeta);
        if (!(hash_unit(h) < cls.probability)) continue;
        const uint64_t j1 = seed_derive(h, kPhi);
        const uint64_t j2 = seed_derive(j1, kPsi);
        const uint64_t j3 = seed_derive(j2, kZeta);
        const uint64_t j4 = seed_derive(j3, kPhi);
        const uint64_t j5 = seed_derive(j4, kPsi);
        const Vec3d p{X + 0.25 + 0.5 * hash_unit(j1), Y + 0.25 + 0.5 * hash_unit(j2), Z + 0.25 + 0.5 * hash_unit(j3)};
        if (!visit(Jitter_Feature{normalize_or(p, d), j4, j5})) return;
      }
    }
  }
}

struct Crater_Class {
  Jitter_Class cells;
  double depth_ratio;
};
constexpr Crater_Class kCraterClasses[3] = {
    {{0x7f4a7c15a2b39d11ULL, 0.35, 0.15}, 0.03},   // large
    {{0x3c6ef372fe94f82bULL, 0.045, 0.5}, 0.1},    // medium
    {{0xd1b54a32d192ed03ULL, 0.007, 0.6}, 0.2},    // small
};

struct Basin_Grid {
  Jitter_Class cells;
  double depth_factor;
  double mask_limit;  // no basin where the continent mask is above this
};
constexpr Basin_Grid kBasinGrids[2] = {
    {{0x1f83d9abfb41bd6bULL, 0.02, 0.3}, 0.004, 0.6},
    {{0x5be0cd19137e2179ULL, 0.003, 0.12}, 0.0012, 0.9},
};

}  // namespace

double crater_field(uint64_t seed, Vec3d d, double radius_m, double relief) {
  double s = 0.0;
  for (const Crater_Class& cls : kCraterClasses) {
    const double c = cls.cells.cell;
    for_each_feature(seed, cls.cells, d, [&](const Jitter_Feature& f) {
      const double r = (0.2 + 0.15 * hash_unit(f.j4)) * c;
      const double t = length(d - f.centre) / r;
      if (t < 1.6) {
        const double D = std::min((1.0 - 0.6 * hash_unit(f.j5)) * r * cls.depth_ratio * radius_m, relief);
        double bowl, w;
        if (t < 1.0) {
          bowl = -(1.0 - t * t);
          w = 4.0 * (1.0 - t);
        } else {
          bowl = 0.0;
          w = (t - 1.0) / 0.6;
        }
        const double rim = terrain_smooth(terrain_clamp01(1.0 - w));
        s += D * bowl + 0.35 * D * rim;
      }
      return true;
    });
  }
  return s / (std::fabs(s) / (1.2 * relief) + 1.0);
}

int terrain_basins_near(const Terrain_Params& P, double relief, Vec3d d, Terrain_Basin out[kMaxBasins]) {
  int count = 0;
  for (const Basin_Grid& grid : kBasinGrids) {
    if (count >= kMaxBasins) break;
    const double c = grid.cells.cell;
    for_each_feature(P.seed, grid.cells, d, [&](const Jitter_Feature& f) {
      const Vec3d n = f.centre;
      const double b = (0.15 + 0.2 * hash_unit(f.j4)) * c;
      const double t = length(d - n) / b;
      if (!(t < 1.3)) return true;
      double L = 0.0;
      const double m = terrain_sample(P, relief, n, kDetailNoise, nullptr, L);
      if (m > grid.mask_limit) return true;
      if (P.sea_m != 0.0 && L < P.sea_m + 0.01 * relief) return true;  // must sit above the sea
      // A level rim with no spill-over at four points one radius out.
      const double el = std::sqrt(n.x * n.x + n.z * n.z);
      const Vec3d e = (el < 1e-6) ? Vec3d{1, 0, 0} : Vec3d{-n.z / el, 0.0 / el, n.x / el};
      const Vec3d e2 = cross(n, e);
      const Vec3d rim[4] = {n + e * b, n - e * b, n + e2 * b, n - e2 * b};
      for (const Vec3d& p : rim) {
        double H = 0.0;
        terrain_sample(P, relief, normalize_or(p, n), kDetailNoise, nullptr, H);
        const double rise = H - L;
        if (!(rise >= -0.002 * relief && rise <= 0.02 * relief)) return true;
      }
      out[count++] = Terrain_Basin{n, b, t, L, P.air * grid.depth_factor * relief};
      return count < kMaxBasins;  // further basins are ignored
    });
  }
  return count;
}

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
