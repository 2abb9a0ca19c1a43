/*
 * Bakes the sky seen from a galaxy position into point stars and an RGBA8 texture. sky_map_compute
 * samples stars while it integrates the galaxy's glow, then consider turns the stars into
 * candidates. sky_split keeps the brightest as points and adds the rest to an accumulation buffer,
 * which it also sizes, so it has to run before sky_map_build blends that buffer with the glow. The
 * stages share no globals and pass vectors along; the threaded ones write disjoint rows, so they
 * need no locks.
 */
#include "world/scene_sky.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "world/scene_system.h"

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
  // Classes 0 to 6 index the table directly; the check also keeps larger values from reading past
  // its end.
  if (star_class < 7) return table[star_class];
  return {0.005f, {0.90f, 0.92f, 1.00f}};  // white dwarfs, neutron stars, black holes
}

// Runs body(first, end) over bands of [0, rows) on up to `threads` threads
// (0: one per core), the caller taking the first band. Each row is computed
// alone, so the result does not depend on the split. A thread that cannot be
// started leaves its band to the caller.
template <typename Body>
void for_row_bands(int rows, int threads, const Body& body) {
  if (threads <= 0) threads = int(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown, and the clamp turns that into 1.
  // The upper bound gives each band at least one row, provided rows is at least 1.
  threads = std::clamp(threads, 1, std::min(rows, 16));
  std::vector<std::thread> helpers;
  std::vector<std::pair<int, int>> left;
  for (int t = 1; t < threads; ++t) {
    // Neighbouring bands use the same formula for their shared edge, so no row is skipped or done
    // twice: 128 rows on 3 threads split at 42 and 85.
    const int first = rows * t / threads, end = rows * (t + 1) / threads;
    try {
      helpers.emplace_back([&body, first, end] { body(first, end); });
    } catch (const std::system_error&) {
      left.emplace_back(first, end);
    }
  }
  body(0, rows / threads);
  for (const auto& [first, end] : left) body(first, end);
  // The helpers hold a reference to body, so they must finish before this function returns.
  for (std::thread& h : helpers) h.join();
}

}  // namespace

void consider(std::vector<Sky_Candidate>& candidates, const Galaxy_Star& star, Vec3d G) {
  const Vec3d d = Vec3d{star.x, star.y, star.z} - G;
  const double q = dot(d, d);
  // Written as a negated comparison so that a NaN distance is rejected too. The limit is 0.3 light
  // years, squared.
  if (!(q >= 0.09)) return;  // the system's own star (and anything not finite)
  const Class_Light cl = class_light(star.star_class);
  // Inverse-square flux, compressed by the power 0.45. At luminosity 1 the result reaches 1 at
  // about 4.6 light years and falls under the 0.1 cutoff at about 60.
  const double b = std::pow(double(cl.luminosity) / q / 0.047, 0.45);
  if (!(b >= 0.1)) return;
  Sky_Candidate c;
  c.direction = to_f32(d / std::sqrt(q));
  c.brightness = float(std::min(b, 1.0));
  c.colour = cl.colour;
  c.seed = star.seed;
  candidates.push_back(c);
}

bool sky_star_less(const Sky_Candidate& a, const Sky_Candidate& b) {
  // Brightness is capped at 1, so ties are common among near or luminous stars; the seed makes
  // their order independent of the sampling order.
  if (a.brightness != b.brightness) return a.brightness > b.brightness;
  return a.seed < b.seed;
}

int sky_column_of(Vec3 dir) {
  const double phi = std::atan2(double(dir.z), double(dir.x));
  // Direction +x lands in column 1024. An angle of exactly pi would give 2048, one past the end,
  // hence the clamp.
  return int(std::clamp<int64_t>(i64_trunc_sat((phi / (2 * kPi) + 0.5) * kSkyWidth), 0, kSkyWidth - 1));
}

int sky_row_of(Vec3 dir) {
  // Rounding can push a unit vector's y slightly beyond 1, where acos returns NaN. Row 0 is
  // straight up (+y).
  const double theta = std::acos(std::clamp(double(dir.y), -1.0, 1.0));
  return int(std::clamp<int64_t>(i64_trunc_sat(theta / kPi * kSkyHeight), 0, kSkyHeight - 1));
}

void sky_map_build(const std::vector<float>& density, const std::vector<float>& accum, std::vector<uint8_t>& pixels,
                   int threads) {
  pixels.assign(size_t(kSkyWidth) * kSkyHeight * 4, 0);
  for_row_bands(kSkyHeight, threads, [&](int first, int end) { sky_map_build_rows(density, accum, pixels, first, end); });
}

void sky_map_build_rows(const std::vector<float>& density, const std::vector<float>& accum,
                        std::vector<uint8_t>& pixels, int first, int end) {
  auto m = [&](int r, int c) { return density[size_t(r) * kSkyDensityCols + size_t(c)]; };
  for (int v = first; v < end; ++v) {
    // Texel centres are mapped onto density cell centres, so the first and last few rows fall
    // outside the grid: v = 0 gives -0.4375. The clamps on r0 and fy then hold the edge row
    // instead of extrapolating.
    const float y = (float(v) + 0.5f) / float(kSkyHeight) * float(kSkyDensityRows) - 0.5f;
    const int r0 = int(std::clamp<int64_t>(i64_floor_sat(y), 0, kSkyDensityRows - 1));
    const float fy = std::clamp(y - float(r0), 0.0f, 1.0f);
    const int r1 = std::min(r0, kSkyDensityRows - 2) + 1;
    for (int u = 0; u < kSkyWidth; ++u) {
      const float x = (float(u) + 0.5f) / float(kSkyWidth) * float(kSkyDensityCols) - 0.5f;
      const int64_t c = i64_floor_sat(x);
      const float fx = std::clamp(x - float(c), 0.0f, 1.0f);
      // Columns wrap round because the sky closes on itself: u = 0 gives x = -0.4375, so c = -1
      // and the blend runs from column 255 to column 0. The added width makes the remainder of a
      // negative c positive.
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
      // The top 24 bits fit a float exactly, so t spans half an 8-bit step either way, which
      // breaks up banding in the smooth glow.
      const float t = (float(h >> 40) * (1.0f / 16777216.0f) - 0.5f) / 255.0f;
      uint8_t* out = &pixels[p * 4];
      for (int k = 0; k < 3; ++k) {
        const float cc = std::clamp(ch[k], 0.0f, 1.0f);
        // The square root serves as an approximate gamma encoding. Dither can push the value below
        // 0 or above 255, so it is clamped again before narrowing.
        out[k] = uint8_t(i32_trunc_sat(std::clamp((std::sqrt(cc) + t) * 255.0f, 0.0f, 255.0f)));
      }
      out[3] = 255;
    }
  }
}

std::vector<float> sky_density_map(Vec3d G, int threads) {
  std::vector<float> map(size_t(kSkyDensityRows) * kSkyDensityCols);
  for_row_bands(kSkyDensityRows, threads, [&](int first, int end) { sky_density_rows(G, map, first, end); });
  return map;
}

void sky_density_rows(Vec3d G, std::vector<float>& map, int first, int end) {
  // 24 shells with geometric bounds from 40 to 40000 ly.
  double r[25];
  for (int k = 0; k <= 24; ++k) r[k] = 40.0 * std::pow(1000.0, double(k) / 24.0);
  for (int i = first; i < end; ++i) {
    const double theta = (double(i) + 0.5) / kSkyDensityRows * kPi;
    for (int j = 0; j < kSkyDensityCols; ++j) {
      // Uses the same angle convention as sky_column_of and sky_row_of, so the glow and the
      // splatted stars line up in the texture.
      const double phi = ((double(j) + 0.5) / kSkyDensityCols - 0.5) * 2 * kPi;
      const Vec3d d{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      double sum = 0;
      for (int k = 1; k <= 24; ++k) {
        // One density sample at the shell's middle stands for its whole thickness, so the sum
        // approximates the integral along the ray. Each bound is about 1.33 times the last: the
        // first shell runs from 40 to 53.3 and is sampled at 46.7.
        const Vec3d p = G + d * ((r[k - 1] + r[k]) / 2);
        sum += (r[k] - r[k - 1]) * galaxy_density(p.x, p.y, p.z);
      }
      map[size_t(i) * kSkyDensityCols + size_t(j)] = float(sum * 0.000057);
    }
  }
}

// `points` needs room for kSkyPointMax entries; those from `count` on are left untouched.
void sky_split(std::vector<Sky_Candidate>& candidates, Sky_Point* points, int64_t& count, std::vector<float>& accum) {
  if (candidates.size() >= 2) std::sort(candidates.begin(), candidates.end(), sky_star_less);
  const size_t n = std::min<size_t>(candidates.size(), kSkyPointMax);
  for (size_t i = 0; i < n; ++i) {
    const Sky_Candidate& c = candidates[i];
    points[i] = Sky_Point{c.direction, c.brightness, c.colour};
  }
  count = int64_t(n);
  accum.assign(size_t(kSkyWidth) * kSkyHeight * 3, 0.0f);
  for (size_t i = n; i < candidates.size(); ++i) {
    const Sky_Candidate& c = candidates[i];
    const size_t p = size_t(sky_row_of(c.direction)) * kSkyWidth + size_t(sky_column_of(c.direction));
    // Stars of brightness 0.4 or more add their full colour; the faintest candidates, at 0.1, add
    // a quarter of it.
    const float w = std::min(c.brightness * 2.5f, 1.0f);
    accum[p * 3 + 0] += c.colour.x * w;
    accum[p * 3 + 1] += c.colour.y * w;
    accum[p * 3 + 2] += c.colour.z * w;
  }
}

void sky_map_compute(Vec3d G, Sky_Point* points, int64_t& count, std::vector<uint8_t>& pixels, int threads) {
  // The star samples are taken beside the glow's bands.
  auto sample = [G] {
    std::pair<std::vector<Galaxy_Star>, std::vector<Galaxy_Star>> out;
    out.first = galaxy_sample(G, 60, 1);
    out.second = galaxy_sample(G, 350, galaxy_sample_stride(G, 350, 9000));
    return out;
  };
  std::pair<std::vector<Galaxy_Star>, std::vector<Galaxy_Star>> samples;
  std::vector<float> density;
  if (threads == 1) {
    density = sky_density_map(G, 1);
    samples = sample();
  } else {
    std::future<std::pair<std::vector<Galaxy_Star>, std::vector<Galaxy_Star>>> pending;
    try {
      pending = std::async(std::launch::async, sample);
    } catch (const std::system_error&) {
    }
    density = sky_density_map(G, threads);
    // If the async task could not start, `pending` holds no result and the sampling runs here
    // instead, with the same outcome.
    samples = pending.valid() ? pending.get() : sample();
  }
  const std::vector<Galaxy_Star>& near = samples.first;
  const std::vector<Galaxy_Star>& far = samples.second;

  // A star found by both samples counts once.
  std::unordered_set<uint64_t> near_seeds;
  near_seeds.reserve(near.size() * 2);
  std::vector<Sky_Candidate> candidates;
  for (const Galaxy_Star& s : near) {
    // Recorded even when consider rejects the star, and complete before the far loop starts
    // testing against it.
    near_seeds.insert(s.seed);
    consider(candidates, s, G);
  }
  for (const Galaxy_Star& s : far)
    if (!near_seeds.count(s.seed)) consider(candidates, s, G);

  std::vector<float> accum;
  sky_split(candidates, points, count, accum);
  sky_map_build(density, accum, pixels, threads);
}

void sky_map_bake(System_Scene& scene) {
  // Reads `galactic`, so that must be set first.
  sky_map_compute(scene.galactic, scene.sky_points.data(), scene.sky_point_count, scene.sky_pixels);
}
