/*
 * Selects and ranks the stars seen from a point, and paints the sky map behind them. consider
 * turns distance and star class into a candidate or drops the star, and sky_star_less puts the
 * brightest first. sky_column_of and sky_row_of find the map pixel of a direction, while
 * sky_map_build blends the coarse density grid up to map size, adds the accumulated light and
 * writes opaque RGBA bytes.
 */
#include "scene_sky.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "gpu_mesh.h"
#include "scene_system.h"

namespace {

struct Class_Light {
  float luminosity;
  Vec3 colour;
};

Class_Light class_light(uint8_t star_class) {
  static const Class_Light table[7] = {
      {0.02f, {1.00f, 0.62f, 0.45f}},  {0.35f, {1.00f, 0.80f, 0.62f}}, {1.0f, {1.00f, 0.96f, 0.88f}},
      {3.0f, {0.97f, 0.98f, 1.00f}},   {16.0f, {0.82f, 0.89f, 1.00f}}, {2500.0f, {0.70f, 0.80f, 1.00f}},
      {50000.0f, {0.62f, 0.74f, 1.00f}},
  };
  if (star_class < 7) return table[star_class];
  return {0.005f, {0.90f, 0.92f, 1.00f}};  // white dwarfs, neutron stars, black holes
}

}  // namespace

void consider(std::vector<Sky_Candidate>& candidates, Vec3d star, uint8_t star_class, uint64_t seed, Vec3d G) {
  const Vec3d d = star - G;
  const double q = dot(d, d);
  // q is a squared distance, so stars nearer than 0.3 are dropped, which also keeps the divisions
  // below away from zero.
  if (!(q >= 0.09)) return;  // the system's own star (and anything not finite)
  const Class_Light cl = class_light(star_class);
  // Inverse square light compressed by a power: luminosity 1 at distance 10 gives 0.213 to the
  // 0.45, about 0.5. The same star falls under the 0.1 cutoff beyond about 60.
  const double b = std::pow(double(cl.luminosity) / q / 0.047, 0.45);
  if (!(b >= 0.1)) return;
  Sky_Candidate c;
  c.direction = to_f32(d / std::sqrt(q));
  c.brightness = float(std::min(b, 1.0));
  c.colour = cl.colour;
  c.seed = seed;
  candidates.push_back(c);
}

bool sky_star_less(const Sky_Candidate& a, const Sky_Candidate& b) {
  if (a.brightness != b.brightness) return a.brightness > b.brightness;
  // Brightness is capped at 1, so near stars can tie; the seed then settles the order whatever the
  // input order was.
  return a.seed < b.seed;
}

int sky_column_of(Vec3 dir) {
  const double phi = std::atan2(double(dir.z), double(dir.x));
  // An angle of exactly pi gives kSkyWidth, one past the end, so the clamp keeps it in the last
  // column.
  return int(std::clamp<int64_t>(i64_trunc_sat((phi / (2 * kPi) + 0.5) * kSkyWidth), 0, kSkyWidth - 1));
}

int sky_row_of(Vec3 dir) {
  const double theta = std::acos(std::clamp(double(dir.y), -1.0, 1.0));
  return int(std::clamp<int64_t>(i64_trunc_sat(theta / kPi * kSkyHeight), 0, kSkyHeight - 1));
}

void sky_map_build(const std::vector<float>& density, const std::vector<float>& accum, std::vector<uint8_t>& pixels) {
  pixels.assign(size_t(kSkyWidth) * kSkyHeight * 4, 0);
  auto m = [&](int r, int c) { return density[size_t(r) * kSkyDensityCols + size_t(c)]; };
  for (int v = 0; v < kSkyHeight; ++v) {
    const float y = (float(v) + 0.5f) / float(kSkyHeight) * float(kSkyDensityRows) - 0.5f;
    const int r0 = int(std::clamp<int64_t>(i64_floor_sat(y), 0, kSkyDensityRows - 1));
    const float fy = std::clamp(y - float(r0), 0.0f, 1.0f);
    // In the last row r0 and r1 are the same, so the edge is held instead of reading past the
    // grid.
    const int r1 = std::min(r0, kSkyDensityRows - 2) + 1;
    for (int u = 0; u < kSkyWidth; ++u) {
      const float x = (float(u) + 0.5f) / float(kSkyWidth) * float(kSkyDensityCols) - 0.5f;
      const int64_t c = i64_floor_sat(x);
      const float fx = std::clamp(x - float(c), 0.0f, 1.0f);
      // Columns wrap around the sky. At the left edge c is -1 and the remainder stays negative, so
      // adding the width gives the last column.
      const int c0 = int(((c % kSkyDensityCols) + kSkyDensityCols) % kSkyDensityCols);
      const int c1 = (c0 + 1) % kSkyDensityCols;
      const float D = ((1 - fx) * m(r0, c0) + fx * m(r0, c1)) * (1 - fy) + ((1 - fx) * m(r1, c0) + fx * m(r1, c1)) * fy;
      const float J = std::min(2.5f * D, 1.0f);
      const size_t p = size_t(v) * kSkyWidth + size_t(u);
      const float ch[3] = {accum[p * 3 + 0] + J, accum[p * 3 + 1] + 0.95f * J, accum[p * 3 + 2] + 0.88f * J};
      // Dither that depends on the pixel alone, so the bytes are the same on
      // every run and every machine.
      uint64_t h = (uint64_t(u) * 0x9E3779B97F4A7C15ULL) ^ (uint64_t(v) * 0xD1B54A32D192ED03ULL);
      h ^= h >> 31;
      h *= 0xBF58476D1CE4E5B9ULL;
      // The top 24 bits become a shift of at most half a byte step: a channel at 127.8 lands
      // between 127.3 and 128.3 and truncates to 127 or 128.
      const float t = (float(h >> 40) * (1.0f / 16777216.0f) - 0.5f) / 255.0f;
      uint8_t* out = &pixels[p * 4];
      for (int k = 0; k < 3; ++k) {
        const float cc = std::clamp(ch[k], 0.0f, 1.0f);
        out[k] = uint8_t(i32_trunc_sat(std::clamp((std::sqrt(cc) + t) * 255.0f, 0.0f, 255.0f)));
      }
      out[3] = 255;
    }
  }
}
