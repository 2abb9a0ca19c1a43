#include "terrain/terrain_height.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>

#include "terrain/terrain_features.h"

namespace {

constexpr uint64_t kStepPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kStepPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeY = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeZ = 0x165667b19e3779f9ULL;

inline double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

// floor(), bit for bit (the sign of zero included), without a library call:
// below 2^52 the truncation is exact, and anything larger is integral already.
inline double lattice_floor(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;  // integral, infinite or NaN
  const double t = double(int64_t(x));
  if (t == x) return x;
  return t > x ? t - 1.0 : t;
}

// i64_trunc_sat of a floor() result, the saturating call only near the ends.
inline int64_t lattice_index(double fl) {
  if (std::fabs(fl) < 9.2e18) return int64_t(fl);
  return i64_trunc_sat(fl);
}

// The hashed values of the eight corners of lattice cell (ix, iy, iz), at
// [k * 4 + j * 2 + i] for corner (ix + i, iy + j, iz + k). Corner hashes
// share their x and y steps: 2 + 4 + 8 derivations, not 24.
[[gnu::always_inline]] inline void lattice_corners(uint64_t seed, uint64_t ix, uint64_t iy, uint64_t iz, double c[8]) {
  for (int i = 0; i < 2; ++i) {
    const uint64_t hx = seed_derive(seed, (ix + uint64_t(i)) * kStepPhi);
    for (int j = 0; j < 2; ++j) {
      const uint64_t hy = seed_derive(hx, (iy + uint64_t(j)) * kLatticeY);
      for (int k = 0; k < 2; ++k) {
        const uint64_t hz = seed_derive(hy, (iz + uint64_t(k)) * kLatticeZ);
        c[k * 4 + j * 2 + i] = hash_unit(hz);
      }
    }
  }
}

// Quintic-faded trilinear blend of the corner values, mapped to [-1, 1).
inline double lattice_blend(const double c[8], double sx, double sy, double sz) {
  const double x00 = lerp(c[0], c[1], sx);
  const double x10 = lerp(c[2], c[3], sx);
  const double x01 = lerp(c[4], c[5], sx);
  const double x11 = lerp(c[6], c[7], sx);
  const double y0 = lerp(x00, x10, sy);
  const double y1 = lerp(x01, x11, sy);
  return 2.0 * lerp(y0, y1, sz) - 1.0;
}

// One noise layer: octave i samples N(s_i, freq x 2^i x p) with weight 2^-i,
// s_0 = seed_derive(base, key) and the seeds chained by seed_derive with the
// layer's step; the weighted sum is divided by the normaliser. A ridged
// octave contributes (1 - |N|)^2.
struct Noise_Layer {
  uint64_t key;
  uint64_t step;
  int octaves;
  double freq;
  double norm;
  bool ridged;
};

// Keys apply to the terrain seed, except warp Y and Z, which derive from the
// first seed of warp X.
enum Layer_Id {
  kWarpX,
  kWarpY,
  kWarpZ,
  kContinents,
  kRidges,
  kMountainMask,
  kMountains,
  kDetail1,
  kDetail2,
  kDetail3,
  kRivers,
  kGullies,
  kLayerCount
};
constexpr Noise_Layer kLayers[kLayerCount] = {
    {0x2545f4914f6cdd1dULL, kStepPhi, 3, 2.0, 1.75, false},        // warp X
    {0xc2b2ae3d27d4eb4fULL, kStepPhi, 3, 2.0, 1.75, false},        // warp Y
    {0x165667b19e3779f9ULL, kStepPhi, 3, 2.0, 1.75, false},        // warp Z
    {0xc2b2ae3d27d4eb4fULL, kStepPhi, 4, 3.0, 1.875, false},       // continents
    {0x165667b19e3779f9ULL, kStepPsi, 5, 9.0, 1.9375, true},       // ridges
    {0x94d049bb133111ebULL, kStepPhi, 3, 2.5, 1.75, false},        // mountain mask
    {0xbf58476d1ce4e5b9ULL, kStepPsi, 9, 14.0, 1.99609375, true},  // mountains
    {0x9e3779b97f4a7c15ULL, kStepPhi, 4, 40.0, 1.875, false},      // detail 1
    {0x6a09e667f3bcc908ULL, kStepPhi, 6, 400.0, 1.96875, false},   // detail 2
    {0xbb67ae8584caa73bULL, kStepPhi, 2, 25.0, 1.5, false},        // detail 3
    {0x452821e638d01377ULL, kStepPhi, 3, 8.0, 1.75, false},        // rivers
    {0xbe5466cf34e90c6cULL, kStepPhi, 3, 30.0, 1.75, false},       // gullies
};

// Index of each layer's first octave in the per-octave tables.
constexpr std::array<int, kLayerCount + 1> kFirstOctave = [] {
  std::array<int, kLayerCount + 1> first{};
  for (int i = 0; i < kLayerCount; ++i) first[size_t(i) + 1] = first[size_t(i)] + kLayers[i].octaves;
  return first;
}();
constexpr int kOctaveCount = kFirstOctave[kLayerCount];
static_assert(kOctaveCount == 48);

// ---- Crater and basin fields

constexpr uint64_t kPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kZeta = 0x165667b19e3779f9ULL;

struct Jitter_Class {
  uint64_t key;
  double cell;         // cell size c on the unit sphere
  double probability;  // chance that a cell holds a feature
};

struct Jitter_Feature {
  Vec3d centre;     // unit direction
  uint64_t j4, j5;  // the last two hashes of the cell's chain
};

// The cell of a direction in a class's grid.
struct Cell {
  int64_t x, y, z;
  bool operator==(const Cell&) const = default;
};
inline Cell cell_of(const Jitter_Class& cls, Vec3d d) {
  const double f = 1.0 / cls.cell;
  return {lattice_index(lattice_floor(d.x * f)), lattice_index(lattice_floor(d.y * f)),
          lattice_index(lattice_floor(d.z * f))};
}

// Visits the features of the 27 cells around cell c (Z outermost, X
// innermost) that lie near the unit sphere, in order. A feature depends on
// its cell alone, never on the direction that led to it.
template <typename Visit>
void for_each_feature(uint64_t terrain_seed, const Jitter_Class& cls, Cell c, Visit&& visit) {
  const uint64_t class_seed = seed_derive(terrain_seed, cls.key);
  const double f = 1.0 / cls.cell;
  // A cell's hash chains its x, y and z steps: the x and the x-y links are
  // shared by the cells of a row and a column.
  uint64_t hxy[3][3];
  for (int64_t dx = -1; dx <= 1; ++dx) {
    const uint64_t hx = seed_derive(class_seed, (uint64_t(c.x) + uint64_t(dx)) * kPhi);
    for (int64_t dy = -1; dy <= 1; ++dy) hxy[dx + 1][dy + 1] = seed_derive(hx, (uint64_t(c.y) + uint64_t(dy)) * kPsi);
  }
  // First every cell's test, free of branches (which cells lie near the
  // sphere and hold a feature), then the features of those that do.
  bool holds[27];
  uint64_t hash[27];
  for (int64_t dz = -1; dz <= 1; ++dz) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      for (int64_t dx = -1; dx <= 1; ++dx) {
        // Cell indices wrap as unsigned 64-bit (only NaN or absurd
        // directions come near the ends of the range).
        const uint64_t ux = uint64_t(c.x) + uint64_t(dx);
        const uint64_t uy = uint64_t(c.y) + uint64_t(dy);
        const uint64_t uz = uint64_t(c.z) + uint64_t(dz);
        const double X = double(int64_t(ux)), Y = double(int64_t(uy)), Z = double(int64_t(uz));
        const double ox = X + 0.5, oy = Y + 0.5, oz = Z + 0.5;
        const bool near = std::fabs(std::sqrt(ox * ox + oy * oy + oz * oz) - f) <= 0.5;
        const uint64_t h = seed_derive(hxy[dx + 1][dy + 1], uz * kZeta);
        const int i = int((dz + 1) * 9 + (dy + 1) * 3 + (dx + 1));
        holds[i] = near & (hash_unit(h) < cls.probability);
        hash[i] = h;
      }
    }
  }
  for (int i = 0; i < 27; ++i) {
    if (!holds[i]) continue;
    const double X = double(int64_t(uint64_t(c.x) + uint64_t(i % 3 - 1)));
    const double Y = double(int64_t(uint64_t(c.y) + uint64_t(i / 3 % 3 - 1)));
    const double Z = double(int64_t(uint64_t(c.z) + uint64_t(i / 9 - 1)));
    const uint64_t h = hash[i];
    const uint64_t j1 = seed_derive(h, kPhi);
    const uint64_t j2 = seed_derive(j1, kPsi);
    const uint64_t j3 = seed_derive(j2, kZeta);
    const uint64_t j4 = seed_derive(j3, kPhi);
    const uint64_t j5 = seed_derive(j4, kPsi);
    const Vec3d p{X + 0.25 + 0.5 * hash_unit(j1), Y + 0.25 + 0.5 * hash_unit(j2), Z + 0.25 + 0.5 * hash_unit(j3)};
    // Every component of p lies at least 0.25 from zero and far below
    // the overflow range, so normalize_or never falls back: divide.
    visit(Jitter_Feature{p / length(p), j4, j5});
  }
}

struct Crater_Class {
  Jitter_Class cells;
  double depth_ratio;
};
constexpr int kCraterClassCount = 3;
constexpr Crater_Class kCraterClasses[kCraterClassCount] = {
    {{0x7f4a7c15a2b39d11ULL, 0.35, 0.15}, 0.03},   // large
    {{0x3c6ef372fe94f82bULL, 0.045, 0.5}, 0.1},    // medium
    {{0xd1b54a32d192ed03ULL, 0.007, 0.6}, 0.2},    // small
};

struct Basin_Grid {
  Jitter_Class cells;
  double depth_factor;
  double mask_limit;  // no basin where the continent mask is above this
};
constexpr int kBasinGridCount = 2;
constexpr Basin_Grid kBasinGrids[kBasinGridCount] = {
    {{0x1f83d9abfb41bd6bULL, 0.02, 0.3}, 0.004, 0.6},
    {{0x5be0cd19137e2179ULL, 0.003, 0.12}, 0.0012, 0.9},
};

constexpr int kBlockCells = 27;

// A crater of a class: centre, radius r and depth D on the body.
struct Crater {
  Vec3d centre;
  double r, D;
};

// The craters of the 27 cells around c, in visiting order; returns the count.
int gather_craters(uint64_t seed, const Crater_Class& cls, Cell c, double radius_m, double relief, Crater* out) {
  int n = 0;
  const double cs = cls.cells.cell;
  for_each_feature(seed, cls.cells, c, [&](const Jitter_Feature& f) {
    const double r = (0.2 + 0.15 * hash_unit(f.j4)) * cs;
    const double D = std::min((1.0 - 0.6 * hash_unit(f.j5)) * r * cls.depth_ratio * radius_m, relief);
    out[n++] = Crater{f.centre, r, D};
  });
  return n;
}

// s plus the relief of the craters at d, in order.
double crater_add(double s, Vec3d d, const Crater* f, int count) {
  for (int i = 0; i < count; ++i) {
    const double t = length(d - f[i].centre) / f[i].r;
    if (t < 1.6) {
      const double D = f[i].D;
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
  }
  return s;
}

inline double crater_limit(double s, double relief) { return s / (std::fabs(s) / (1.2 * relief) + 1.0); }

// A lake basin candidate: centre and radius, and once judged whether it
// holds water and at which level.
struct Basin_Candidate {
  Vec3d centre;
  double b = 0;
  double level = 0;
  int state = 0;  // 0 not judged yet, 1 holds water, 2 does not
};

int gather_basins(uint64_t seed, const Basin_Grid& grid, Cell c, Basin_Candidate* out) {
  int n = 0;
  const double cs = grid.cells.cell;
  for_each_feature(seed, grid.cells, c, [&](const Jitter_Feature& f) {
    out[n++] = Basin_Candidate{f.centre, (0.15 + 0.2 * hash_unit(f.j4)) * cs, 0.0, 0};
  });
  return n;
}

// A small direct-mapped cache of cell neighbourhoods.
template <typename Item, int Ways>
struct Block_Cache {
  struct Block {
    Cell cell{};
    bool valid = false;
    int count = 0;
    Item items[kBlockCells];
  };
  Block blocks[Ways];
  Block& slot(Cell c) {
    const uint64_t h = uint64_t(c.x) * 0x9e3779b97f4a7c15ULL ^ uint64_t(c.y) * 0xc2b2ae3d27d4eb4fULL ^
                       uint64_t(c.z) * 0x165667b19e3779f9ULL;
    return blocks[(h >> 32) % Ways];
  }
  void clear() {
    for (Block& b : blocks) b.valid = false;
  }
};

}  // namespace

// The working state behind the ground function on one thread: values derived
// once per body (relief, layer seeds, pad directions and centre heights) and
// caches of the work neighbouring samples share (each octave's last lattice
// cell, the crater and basin candidates of recent cell neighbourhoods,
// whether a basin candidate holds water). The caches only keep results of
// the same code, so a sample gives the same bits however it is reached.
class Terrain_Sampler {
 public:
  bool bound_to(const Terrain_Params& p, double relief) const;
  void bind(const Terrain_Params& p, double relief);

  double sample(Vec3d d, int64_t detail, double* crater_out, double& height_out);
  int basins_near(Vec3d d, Terrain_Basin out[kMaxBasins]);

 private:
  struct Core {
    Vec3d w;   // the warped direction
    double C;  // continents
    double m;  // continent mask
  };
  struct Lattice_Slot {
    uint64_t ix = 0, iy = 0, iz = 0;
    bool valid = false;
    double c[8] = {};
  };

  [[gnu::always_inline]] inline double noise(int octave, double x, double y, double z);
  template <int id>
  double layer(Vec3d p);
  Core core(Vec3d d);
  double finish(const Core& core, Vec3d d, int64_t detail, double* crater_out, double& height_out);
  double craters(Vec3d d);
  void judge_basin(const Basin_Grid& grid, Basin_Candidate& b);

  Terrain_Params P_;
  double relief_ = 0;
  bool ice_ = false;
  uint64_t seeds_[kOctaveCount] = {};
  Lattice_Slot slots_[kOctaveCount];
  Block_Cache<Crater, 8> crater_cache_[kCraterClassCount];
  Block_Cache<Basin_Candidate, 8> basin_cache_[kBasinGridCount];
  Vec3d flat_dir_[4];
  double flat_height_[4] = {};
  bool flat_known_[4] = {};
};

namespace {

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

bool Terrain_Sampler::bound_to(const Terrain_Params& p, double relief) const {
  if (!same_bits(relief, relief_) || p.seed != P_.seed || !same_bits(p.radius_m, P_.radius_m) ||
      !same_bits(p.crater_strength, P_.crater_strength) || !same_bits(p.air, P_.air) ||
      !same_bits(p.sea_m, P_.sea_m) || p.flat_count != P_.flat_count || p.material != P_.material) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!same_bits(p.flats[i].lat_rad, P_.flats[i].lat_rad) || !same_bits(p.flats[i].lon_rad, P_.flats[i].lon_rad) ||
        !same_bits(p.flats[i].radius_m, P_.flats[i].radius_m)) {
      return false;
    }
  }
  return true;
}

void Terrain_Sampler::bind(const Terrain_Params& p, double relief) {
  P_ = p;
  relief_ = relief;
  ice_ = p.material == "ice";
  const uint64_t warp_base = seed_derive(p.seed, kLayers[kWarpX].key);
  for (int id = 0; id < kLayerCount; ++id) {
    const Noise_Layer& L = kLayers[id];
    const uint64_t base = (id == kWarpY || id == kWarpZ) ? warp_base : p.seed;
    uint64_t s = seed_derive(base, L.key);
    for (int i = 0; i < L.octaves; ++i) {
      seeds_[kFirstOctave[size_t(id)] + i] = s;
      s = seed_derive(s, L.step);
    }
  }
  for (Lattice_Slot& s : slots_) s.valid = false;
  for (auto& c : crater_cache_) c.clear();
  for (auto& c : basin_cache_) c.clear();
  for (int i = 0; i < 4; ++i) {
    flat_dir_[i] = terrain_dir(p.flats[i].lat_rad, p.flats[i].lon_rad);
    flat_known_[i] = false;
  }
}

double Terrain_Sampler::noise(int octave, double x, double y, double z) {
  const double flx = lattice_floor(x), fly = lattice_floor(y), flz = lattice_floor(z);
  // Lattice indices wrap as unsigned 64-bit; a NaN or huge coordinate never
  // reaches an undefined conversion.
  const uint64_t ix = uint64_t(lattice_index(flx));
  const uint64_t iy = uint64_t(lattice_index(fly));
  const uint64_t iz = uint64_t(lattice_index(flz));
  const double sx = fade(x - flx), sy = fade(y - fly), sz = fade(z - flz);
  Lattice_Slot& s = slots_[octave];
  if (!s.valid || s.ix != ix || s.iy != iy || s.iz != iz) {
    lattice_corners(seeds_[octave], ix, iy, iz, s.c);
    s.ix = ix;
    s.iy = iy;
    s.iz = iz;
    s.valid = true;
  }
  return lattice_blend(s.c, sx, sy, sz);
}

template <int id>
double Terrain_Sampler::layer(Vec3d p) {
  constexpr Noise_Layer L = kLayers[id];
  constexpr int first = kFirstOctave[size_t(id)];
  // The octaves are independent of one another: evaluated side by side,
  // then summed in their order.
  double octave[L.octaves];
  double freq = L.freq;
  for (int i = 0; i < L.octaves; ++i) {
    octave[i] = noise(first + i, freq * p.x, freq * p.y, freq * p.z);
    freq *= 2.0;
  }
  double sum = 0.0;
  double weight = 1.0;
  for (int i = 0; i < L.octaves; ++i) {
    double n = octave[i];
    if (L.ridged) {
      const double r = 1.0 - std::fabs(n);
      n = r * r;
    }
    sum += weight * n;
    weight *= 0.5;
  }
  return sum / L.norm;
}

Terrain_Sampler::Core Terrain_Sampler::core(Vec3d d) {
  // 1. Domain warp.
  const double wx = layer<kWarpX>(d);
  const double wy = layer<kWarpY>(d);
  const double wz = layer<kWarpZ>(d);
  const Vec3d w{d.x + 0.3 * wx, d.y + 0.3 * wy, d.z + 0.3 * wz};

  // 2. Continents and their mask.
  const double C = layer<kContinents>(w);
  const double m = terrain_smooth(terrain_clamp01((C + 0.1) / 0.6));
  return {w, C, m};
}

double Terrain_Sampler::sample(Vec3d d, int64_t detail, double* crater_out, double& height_out) {
  return finish(core(d), d, detail, crater_out, height_out);
}

double Terrain_Sampler::finish(const Core& core, Vec3d d, int64_t detail, double* crater_out, double& height_out) {
  const Terrain_Params& P = P_;
  const double relief = relief_;
  const Vec3d w = core.w;
  const double C = core.C;
  const double m = core.m;

  // 3. Ice bodies have gentler relief.
  const double k = ice_ ? 0.55 : 1.0;

  // 4. Ridges.
  const double ridged = layer<kRidges>(w);
  const double R = (ridged - 0.45) * 0.45 * m * k;
  double base = 0.55 * C + R;

  // 5. Mountain chains along the zero lines of the mask field, inside continents.
  const double M = std::fabs(layer<kMountainMask>(w));
  const double mm = (1.0 - terrain_smooth(terrain_clamp01((M - 0.05) / 0.13))) * m * k;
  if (mm > 0.0) {
    const double peaks = layer<kMountains>(w);
    base += mm * 0.9 * (peaks - 0.1);
  }

  // 6. Detail.
  const double D1 = layer<kDetail1>(w);
  const double D2 = layer<kDetail2>(d);
  const double D3 = layer<kDetail3>(w);
  double det = 0.02 * D3 + k * 0.012 * D2 * (0.75 * m + 0.25) + k * 0.1 * D1 * (0.7 * m + 0.3);

  // 7. Rivers and gullies where there is air.
  if (P.air > 0.0) {
    const double g0 = (P.sea_m != 0.0) ? terrain_smooth(terrain_clamp01((base - P.sea_m / relief) / 0.02)) : 1.0;
    const double wa = P.air * g0;
    const double r = std::fabs(layer<kRivers>(w));
    const double wr = 0.0016 * (1.0 - m) + 0.0008;
    const double t1 = terrain_clamp01(r / wr);
    const double t2 = terrain_clamp01((r - wr) / (4.0 * wr));
    const double q = terrain_clamp01(std::fabs(layer<kGullies>(w)) / 0.002);
    det = det * (1.0 - 0.7 * (1.0 - terrain_smooth(t2)) * (1.0 - m) * wa);
    base = base - wa * (0.002 * (0.7 * m + 0.3) * (1.0 - terrain_smooth(q)) +
                        (0.012 * (1.0 - m) + 0.004) * (1.0 - terrain_smooth(t1)) * (0.65 * (1.0 - m) + 0.35));
  }

  // 8. Sea shaping.
  double h = base + det;
  if (P.sea_m != 0.0) {
    const double s = P.sea_m / relief;
    const double e = h - s;
    if (e >= 0.0) {
      h = s + (0.7 * terrain_smooth(terrain_clamp01(e / 0.06)) + 0.3) * e;  // coastal plain
    } else if (ice_) {
      h = s + terrain_smooth(terrain_clamp01(e / -0.01)) * D2 * 0.0015;  // frozen sea: level ice
    } else if (e >= -0.04) {
      h = s + 0.2 * e;  // shelf
    } else if (e >= -0.2) {
      h = s - 0.008 - 0.292 * terrain_smooth(terrain_clamp01((-0.04 - e) / 0.16));  // slope
    } else {
      h = s + (e + 0.2) * 0.1 - 0.3;  // abyss
    }
  }

  // 9. Metres.
  double H = h * relief;

  // 10. Craters.
  if (P.crater_strength > 0.0) {
    const double c = craters(d);
    H += (0.5 * m + 0.5) * c * P.crater_strength;
    if (crater_out) *crater_out = c;
  }

  // 11. Lake basins.
  if (detail != kDetailNoise && P.air > 0.0) {
    Terrain_Basin basins[kMaxBasins];
    const int count = basins_near(d, basins);
    for (int i = 0; i < count; ++i) {
      const double r = basins[i].t;
      double v;
      if (r < 1.0) {
        v = basins[i].level_m - (1.0 - terrain_smooth(terrain_clamp01((r - 0.6) / 0.4))) * basins[i].depth_m;
      } else {
        const double t = (r - 1.0) / 0.3;
        v = basins[i].level_m + 0.06 * relief * t / (1.0 - t);
      }
      H = std::min(H, v);
    }
  }

  // 12. Landing-pad flats: the pad-centre height within one flat radius,
  // blending out to 2.5 radii.
  if (detail != kDetailNoise && detail != kDetailBasins) {
    const int64_t flats = std::clamp<int64_t>(P.flat_count, 0, 4);
    for (int64_t i = 0; i < flats; ++i) {
      const Terrain_Flat& f = P.flats[i];
      const Vec3d p = flat_dir_[i];
      const double q = length(d - p) / (f.radius_m / P.radius_m);
      if (q < 2.5) {
        if (!flat_known_[i]) {
          double hp = 0.0;
          sample(p, kDetailBasins, nullptr, hp);
          flat_height_[i] = hp;
          flat_known_[i] = true;
        }
        const double hp = flat_height_[i];
        const double b = 1.0 - terrain_smooth(terrain_clamp01((q - 1.0) / 1.5));
        // At full weight the ground is the pad-centre height itself: H + (hp - H)
        // can miss hp by a rounding step when the two differ in sign or scale,
        // and the pad must be level to the bit.
        H = (b == 1.0) ? hp : H + (hp - H) * b;
      }
    }
  }

  height_out = H;
  return m;
}

double Terrain_Sampler::craters(Vec3d d) {
  double s = 0.0;
  for (int ci = 0; ci < kCraterClassCount; ++ci) {
    const Crater_Class& cls = kCraterClasses[ci];
    const Cell c = cell_of(cls.cells, d);
    auto& block = crater_cache_[ci].slot(c);
    if (!block.valid || !(block.cell == c)) {
      block.count = gather_craters(P_.seed, cls, c, P_.radius_m, relief_, block.items);
      block.cell = c;
      block.valid = true;
    }
    s = crater_add(s, d, block.items, block.count);
  }
  return crater_limit(s, relief_);
}

void Terrain_Sampler::judge_basin(const Basin_Grid& grid, Basin_Candidate& bc) {
  const Terrain_Params& P = P_;
  const double relief = relief_;
  const Vec3d n = bc.centre;
  const double b = bc.b;
  bc.state = 2;
  // The mask needs only the warp and the continents: judge it before the rest.
  const Core at_centre = core(n);
  if (at_centre.m > grid.mask_limit) return;
  double L = 0.0;
  finish(at_centre, n, kDetailNoise, nullptr, L);
  if (P.sea_m != 0.0 && L < P.sea_m + 0.01 * relief) return;  // must sit above the sea
  // A level rim with no spill-over at four points one radius out.
  const double el = std::sqrt(n.x * n.x + n.z * n.z);
  const Vec3d e = (el < 1e-6) ? Vec3d{1, 0, 0} : Vec3d{-n.z / el, 0.0 / el, n.x / el};
  const Vec3d e2 = cross(n, e);
  const Vec3d rim[4] = {n + e * b, n - e * b, n + e2 * b, n - e2 * b};
  for (const Vec3d& p : rim) {
    double H = 0.0;
    sample(normalize_or(p, n), kDetailNoise, nullptr, H);
    const double rise = H - L;
    if (!(rise >= -0.002 * relief && rise <= 0.02 * relief)) return;
  }
  bc.level = L;
  bc.state = 1;
}

int Terrain_Sampler::basins_near(Vec3d d, Terrain_Basin out[kMaxBasins]) {
  int count = 0;
  for (int gi = 0; gi < kBasinGridCount; ++gi) {
    if (count >= kMaxBasins) break;
    const Basin_Grid& grid = kBasinGrids[gi];
    const Cell c = cell_of(grid.cells, d);
    auto& block = basin_cache_[gi].slot(c);
    if (!block.valid || !(block.cell == c)) {
      block.count = gather_basins(P_.seed, grid, c, block.items);
      block.cell = c;
      block.valid = true;
    }
    // Judging a candidate samples the noise terrain only, which never
    // touches this cache: the block stays in place meanwhile.
    for (int i = 0; i < block.count && count < kMaxBasins; ++i) {
      Basin_Candidate& bc = block.items[i];
      const double t = length(d - bc.centre) / bc.b;
      if (!(t < 1.3)) continue;
      if (bc.state == 0) judge_basin(grid, bc);
      if (bc.state != 1) continue;
      out[count++] = Terrain_Basin{bc.centre, bc.b, t, bc.level, P_.air * grid.depth_factor * relief_};
    }
  }
  return count;
}

namespace {

// The calling thread's sampler, bound to the body.
Terrain_Sampler& sampler_for(const Terrain_Params& params, double relief) {
  thread_local std::unique_ptr<Terrain_Sampler> sampler;
  if (!sampler) {
    sampler = std::make_unique<Terrain_Sampler>();
    sampler->bind(params, relief);
  } else if (!sampler->bound_to(params, relief)) {
    sampler->bind(params, relief);
  }
  return *sampler;
}

}  // namespace

double value_noise3(uint64_t seed, double x, double y, double z) {
  const double flx = lattice_floor(x), fly = lattice_floor(y), flz = lattice_floor(z);
  // Lattice indices wrap as unsigned 64-bit; a NaN or huge coordinate never
  // reaches an undefined conversion.
  const uint64_t ix = uint64_t(lattice_index(flx));
  const uint64_t iy = uint64_t(lattice_index(fly));
  const uint64_t iz = uint64_t(lattice_index(flz));
  double c[8];
  lattice_corners(seed, ix, iy, iz, c);
  return lattice_blend(c, fade(x - flx), fade(y - fly), fade(z - flz));
}

double terrain_sample(const Terrain_Params& P, double relief, Vec3d d, int64_t detail, double* crater_out,
                      double& height_out) {
  return sampler_for(P, relief).sample(d, detail, crater_out, height_out);
}

int terrain_basins_near(const Terrain_Params& P, double relief, Vec3d d, Terrain_Basin out[kMaxBasins]) {
  return sampler_for(P, relief).basins_near(d, out);
}

double crater_field(uint64_t seed, Vec3d d, double radius_m, double relief) {
  double s = 0.0;
  Crater found[kBlockCells];
  for (const Crater_Class& cls : kCraterClasses) {
    const int n = gather_craters(seed, cls, cell_of(cls.cells, d), radius_m, relief, found);
    s = crater_add(s, d, found, n);
  }
  return crater_limit(s, relief);
}

double terrain_height_at(const Terrain_Params& params, double lat_rad, double lon_rad) {
  const double relief = terrain_relief(params.material, params.radius_m);
  if (relief == 0.0) return 0.0;
  double h = 0.0;
  terrain_sample(params, relief, terrain_dir(lat_rad, lon_rad), kDetailFull, nullptr, h);
  return h;
}

float terrain_shade_at(const Terrain_Params& params, double lat_rad, double lon_rad, double& height_out) {
  const double relief = terrain_relief(params.material, params.radius_m);
  if (relief == 0.0) {
    height_out = 0.0;
    return 1.0f;
  }
  double crater = 0.0;
  terrain_sample(params, relief, terrain_dir(lat_rad, lon_rad), kDetailFull, &crater, height_out);
  return static_cast<float>(std::clamp(1.0 + 1.6 * crater * params.crater_strength / relief, 0.55, 1.5));
}
