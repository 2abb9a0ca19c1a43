#include "terrain/terrain_height.h"

#include <algorithm>
#include <cmath>

#include "terrain/terrain_features.h"

namespace {

constexpr uint64_t kStepPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kStepPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeY = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeZ = 0x165667b19e3779f9ULL;

inline double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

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

double layer_sum(uint64_t base, const Noise_Layer& layer, Vec3d p) {
  double sum = 0.0;
  double weight = 1.0;
  double freq = layer.freq;
  uint64_t s = seed_derive(base, layer.key);
  for (int i = 0; i < layer.octaves; ++i) {
    double n = value_noise3(s, freq * p.x, freq * p.y, freq * p.z);
    if (layer.ridged) {
      const double r = 1.0 - std::fabs(n);
      n = r * r;
    }
    sum += weight * n;
    weight *= 0.5;
    freq *= 2.0;
    s = seed_derive(s, layer.step);
  }
  return sum / layer.norm;
}

// Keys apply to the terrain seed, except warp Y and Z, which derive from the
// first seed of warp X.
constexpr Noise_Layer kWarpX{0x2545f4914f6cdd1dULL, kStepPhi, 3, 2.0, 1.75, false};
constexpr Noise_Layer kWarpY{0xc2b2ae3d27d4eb4fULL, kStepPhi, 3, 2.0, 1.75, false};
constexpr Noise_Layer kWarpZ{0x165667b19e3779f9ULL, kStepPhi, 3, 2.0, 1.75, false};
constexpr Noise_Layer kContinents{0xc2b2ae3d27d4eb4fULL, kStepPhi, 4, 3.0, 1.875, false};
constexpr Noise_Layer kRidges{0x165667b19e3779f9ULL, kStepPsi, 5, 9.0, 1.9375, true};
constexpr Noise_Layer kMountainMask{0x94d049bb133111ebULL, kStepPhi, 3, 2.5, 1.75, false};
constexpr Noise_Layer kMountains{0xbf58476d1ce4e5b9ULL, kStepPsi, 9, 14.0, 1.99609375, true};
constexpr Noise_Layer kDetail1{0x9e3779b97f4a7c15ULL, kStepPhi, 4, 40.0, 1.875, false};
constexpr Noise_Layer kDetail2{0x6a09e667f3bcc908ULL, kStepPhi, 6, 400.0, 1.96875, false};
constexpr Noise_Layer kDetail3{0xbb67ae8584caa73bULL, kStepPhi, 2, 25.0, 1.5, false};
constexpr Noise_Layer kRivers{0x452821e638d01377ULL, kStepPhi, 3, 8.0, 1.75, false};
constexpr Noise_Layer kGullies{0xbe5466cf34e90c6cULL, kStepPhi, 3, 30.0, 1.75, false};

}  // namespace

double value_noise3(uint64_t seed, double x, double y, double z) {
  const double flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  // Lattice indices wrap as unsigned 64-bit; a NaN or huge coordinate never
  // reaches an undefined conversion.
  const uint64_t ix = static_cast<uint64_t>(i64_trunc_sat(flx));
  const uint64_t iy = static_cast<uint64_t>(i64_trunc_sat(fly));
  const uint64_t iz = static_cast<uint64_t>(i64_trunc_sat(flz));
  const double sx = fade(x - flx), sy = fade(y - fly), sz = fade(z - flz);

  // Corner hashes share their x and y steps: 2 + 4 + 8 derivations, not 24.
  double c[2][2][2];  // [k][j][i]
  for (int i = 0; i < 2; ++i) {
    const uint64_t hx = seed_derive(seed, (ix + uint64_t(i)) * kStepPhi);
    for (int j = 0; j < 2; ++j) {
      const uint64_t hy = seed_derive(hx, (iy + uint64_t(j)) * kLatticeY);
      for (int k = 0; k < 2; ++k) {
        const uint64_t hz = seed_derive(hy, (iz + uint64_t(k)) * kLatticeZ);
        c[k][j][i] = hash_unit(hz);
      }
    }
  }
  const double x00 = lerp(c[0][0][0], c[0][0][1], sx);
  const double x10 = lerp(c[0][1][0], c[0][1][1], sx);
  const double x01 = lerp(c[1][0][0], c[1][0][1], sx);
  const double x11 = lerp(c[1][1][0], c[1][1][1], sx);
  const double y0 = lerp(x00, x10, sy);
  const double y1 = lerp(x01, x11, sy);
  return 2.0 * lerp(y0, y1, sz) - 1.0;
}

double terrain_sample(const Terrain_Params& P, double relief, Vec3d d, int64_t detail, double* crater_out,
                      double& height_out) {
  const uint64_t seed = P.seed;

  // 1. Domain warp.
  const uint64_t a0 = seed_derive(seed, kWarpX.key);
  const double wx = layer_sum(seed, kWarpX, d);
  const double wy = layer_sum(a0, kWarpY, d);
  const double wz = layer_sum(a0, kWarpZ, d);
  const Vec3d w{d.x + 0.3 * wx, d.y + 0.3 * wy, d.z + 0.3 * wz};

  // 2. Continents and their mask.
  const double C = layer_sum(seed, kContinents, w);
  const double m = terrain_smooth(terrain_clamp01((C + 0.1) / 0.6));

  // 3. Ice bodies have gentler relief.
  const double k = (P.material == "ice") ? 0.55 : 1.0;

  // 4. Ridges.
  const double ridged = layer_sum(seed, kRidges, w);
  const double R = (ridged - 0.45) * 0.45 * m * k;
  double base = 0.55 * C + R;

  // 5. Mountain chains along the zero lines of the mask field, inside continents.
  const double M = std::fabs(layer_sum(seed, kMountainMask, w));
  const double mm = (1.0 - terrain_smooth(terrain_clamp01((M - 0.05) / 0.13))) * m * k;
  if (mm > 0.0) {
    const double peaks = layer_sum(seed, kMountains, w);
    base += mm * 0.9 * (peaks - 0.1);
  }

  // 6. Detail.
  const double D1 = layer_sum(seed, kDetail1, w);
  const double D2 = layer_sum(seed, kDetail2, d);
  const double D3 = layer_sum(seed, kDetail3, w);
  double det = 0.02 * D3 + k * 0.012 * D2 * (0.75 * m + 0.25) + k * 0.1 * D1 * (0.7 * m + 0.3);

  // 7. Rivers and gullies where there is air.
  if (P.air > 0.0) {
    const double g0 = (P.sea_m != 0.0) ? terrain_smooth(terrain_clamp01((base - P.sea_m / relief) / 0.02)) : 1.0;
    const double wa = P.air * g0;
    const double r = std::fabs(layer_sum(seed, kRivers, w));
    const double wr = 0.0016 * (1.0 - m) + 0.0008;
    const double t1 = terrain_clamp01(r / wr);
    const double t2 = terrain_clamp01((r - wr) / (4.0 * wr));
    const double q = terrain_clamp01(std::fabs(layer_sum(seed, kGullies, w)) / 0.002);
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
    } else if (P.material == "ice") {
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
    const double c = crater_field(seed, d, P.radius_m, relief);
    H += (0.5 * m + 0.5) * c * P.crater_strength;
    if (crater_out) *crater_out = c;
  }

  // 11. Lake basins.
  if (detail != kDetailNoise && P.air > 0.0) {
    Terrain_Basin basins[kMaxBasins];
    const int count = terrain_basins_near(P, relief, d, basins);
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
      const Vec3d p = terrain_dir(f.lat_rad, f.lon_rad);
      const double q = length(d - p) / (f.radius_m / P.radius_m);
      if (q < 2.5) {
        double hp = 0.0;
        terrain_sample(P, relief, p, kDetailBasins, nullptr, hp);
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
