#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "world/scene_sky.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_sky_test {

namespace {

Galaxy_Star star_at(Vec3d p, uint8_t cls, uint64_t seed) {
  Galaxy_Star s;
  s.x = p.x;
  s.y = p.y;
  s.z = p.z;
  s.star_class = cls;
  s.seed = seed;
  return s;
}

Sky_Candidate candidate(float brightness, uint64_t seed, Vec3 dir = {1, 0, 0}) {
  Sky_Candidate c;
  c.direction = dir;
  c.brightness = brightness;
  c.colour = {1, 0.5f, 0.25f};
  c.seed = seed;
  return c;
}

struct Sky {
  std::array<Sky_Point, kSkyPointMax> points{};
  int64_t count = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace

TEST(SkyBake, Consider) {
  const Vec3d G{26000, 0, 0};
  std::vector<Sky_Candidate> c;
  consider(c, star_at(G + Vec3d{0.2, 0.1, 0}, 6, 1), G);  // within 0.3 ly: the system's own star
  EXPECT_TRUE(c.empty());
  consider(c, star_at(G + Vec3d{300, 0, 0}, 0, 2), G);  // a faint M dwarf far away
  EXPECT_TRUE(c.empty());

  consider(c, star_at(G + Vec3d{0, 0, -8}, 2, 3), G);  // a G star 8 ly off
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FLOAT_EQ(c[0].brightness, float(std::pow(1.0 / 64 / 0.047, 0.45)));
  EXPECT_EQ(c[0].direction, (Vec3{0, 0, -1}));
  EXPECT_EQ(c[0].colour, (Vec3{1.00f, 0.96f, 0.88f}));
  EXPECT_EQ(c[0].seed, 3u);

  consider(c, star_at(G + Vec3d{50, 0, 0}, 6, 4), G);  // an O star: capped at 1
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].brightness, 1.0f);
  for (uint8_t cls : {7, 8, 9, 200}) {  // remnants share one row of the table
    std::vector<Sky_Candidate> r;
    consider(r, star_at(G + Vec3d{0.4, 0, 0}, cls, 5), G);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].colour, (Vec3{0.90f, 0.92f, 1.00f}));
    EXPECT_FLOAT_EQ(r[0].brightness, float(std::min(1.0, std::pow(0.005 / 0.16 / 0.047, 0.45))));
  }
}

TEST(SkyBake, OrderAndSplit) {
  // Brighter first; equal brightness by unsigned seed, whatever the input order.
  std::vector<Sky_Candidate> c = {candidate(0.5f, 9), candidate(0.5f, 0xFFFFFFFFFFFFFFFFULL), candidate(0.9f, 100),
                                  candidate(0.5f, 2)};
  Sky sky;
  std::vector<float> accum;
  sky_split(c, sky.points.data(), sky.count, accum);
  ASSERT_EQ(sky.count, 4);
  const uint64_t want[] = {100, 2, 9, 0xFFFFFFFFFFFFFFFFULL};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[size_t(i)].seed, want[i]);
  EXPECT_EQ(sky.points[0].brightness, 0.9f);
  // Fewer than 256: all are points and nothing is splatted.
  EXPECT_EQ(std::count(accum.begin(), accum.end(), 0.0f), std::ptrdiff_t(accum.size()));

  // 300 candidates: 256 points, the 44 faintest land in the glow.
  std::vector<Sky_Candidate> many;
  for (int i = 0; i < 300; ++i) many.push_back(candidate(0.1f + 0.001f * float(i), uint64_t(i), Vec3{-1, 0, 0}));
  sky_split(many, sky.points.data(), sky.count, accum);
  EXPECT_EQ(sky.count, 256);
  EXPECT_FLOAT_EQ(sky.points[0].brightness, 0.1f + 0.299f);
  // All splats fall on row 512, column 2047 (along -x).
  const size_t p = size_t(512) * kSkyWidth + 2047;
  float want_r = 0;
  for (int i = 0; i < 44; ++i) want_r += std::min((0.1f + 0.001f * float(i)) * 2.5f, 1.0f);
  EXPECT_NEAR(accum[p * 3], want_r, 1e-4);
  EXPECT_NEAR(accum[p * 3 + 2], want_r * 0.25f, 1e-4);
}

TEST(SkyBake, PixelMapping) {
  struct Case {
    Vec3 dir;
    int row, col;
  };
  const Case cases[] = {
      {{-1, 0, 0}, 512, 2047},  // phi = +pi: the last column, not 2048
      {{-1, 0, -0.0f}, 512, 0},  // phi = -pi
      {{1, 0, 0}, 512, 1024},
      {{0, 1, 0}, 0, 1024},
      {{0, -1, 0}, 1023, 1024},  // theta = pi: the last row, not 1024
      {{0, 1.5f, 0}, 0, 1024},  // a y beyond 1 is clamped before acos
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sky_row_of(c.dir), c.row) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_EQ(sky_column_of(c.dir), c.col) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
  }
}

TEST(SkyBake, BuildEdgesAndDither) {
  std::vector<float> density(size_t(kSkyDensityRows) * kSkyDensityCols, 0.0f);
  for (int c = 0; c < kSkyDensityCols; ++c) {
    density[size_t(c)] = 0.2f;  // top row
    density[size_t(kSkyDensityRows - 1) * kSkyDensityCols + c] = 0.1f;  // bottom row
  }
  for (int r = 1; r < kSkyDensityRows - 1; ++r) density[size_t(r) * kSkyDensityCols] = 0.4f;  // column 0
  const std::vector<float> accum(size_t(kSkyWidth) * kSkyHeight * 3, 0.0f);
  std::vector<uint8_t> px;
  sky_map_build(density, accum, px);
  ASSERT_EQ(px.size(), size_t(kSkyWidth) * kSkyHeight * 4);
  auto at = [&](int v, int u, int ch) { return int(px[(size_t(v) * kSkyWidth + u) * 4 + ch]); };
  // Bytes truncate sqrt(c) x 255 after a dither of under half a step: within 1.5.
  // Top and bottom pixel rows take density rows 0 and 127 as they are.
  for (int u : {0, 700, 2047}) {
    EXPECT_NEAR(at(0, u, 0), 255 * std::sqrt(0.5), 1.5) << u;
    EXPECT_NEAR(at(1023, u, 0), 255 * std::sqrt(0.25), 1.5) << u;
  }
  // Column wrap: pixel column 0 sits between density columns 255 and 0, and
  // column 2047 between 255 and 0 on the other side.
  const double mid_j = std::min(2.5 * 0.4 * 0.5625, 1.0);
  EXPECT_NEAR(at(512, 0, 0), 255 * std::sqrt(mid_j), 1.5);
  EXPECT_NEAR(at(512, 2047, 0), 255 * std::sqrt(std::min(2.5 * 0.4 * 0.4375, 1.0)), 1.5);
  EXPECT_EQ(at(512, 1024, 0), 0);  // dark stays dark: the dither is below half a step
  // Green and blue follow 0.95 and 0.88 of the glow; alpha is opaque.
  EXPECT_NEAR(at(0, 5, 1), 255 * std::sqrt(0.5 * 0.95), 1.5);
  EXPECT_NEAR(at(0, 5, 2), 255 * std::sqrt(0.5 * 0.88), 1.5);
  EXPECT_EQ(at(300, 300, 3), 255);
}

TEST(SkyBake, DeterministicAtHome) {
  Sky a, b;
  sky_map_compute(Vec3d{26000, 0, 0}, a.points.data(), a.count, a.pixels);
  sky_map_compute(Vec3d{26000, 0, 0}, b.points.data(), b.count, b.pixels);
  ASSERT_EQ(a.count, 256);
  EXPECT_EQ(a.count, b.count);
  EXPECT_TRUE(a.pixels == b.pixels);
  for (int64_t i = 0; i < a.count; ++i) {
    const Sky_Point &p = a.points[size_t(i)], &q = b.points[size_t(i)];
    EXPECT_EQ(p.direction, q.direction);
    EXPECT_EQ(p.brightness, q.brightness);
    EXPECT_NEAR(length(p.direction), 1.0f, 1e-5f);
    EXPECT_GE(p.brightness, 0.1f);
    EXPECT_LE(p.brightness, 1.0f);
    if (i) {
      EXPECT_GE(a.points[size_t(i - 1)].brightness, p.brightness);
    }
  }
  // The glow is not blank, and the galactic plane is brighter than the pole.
  auto lum = [&](int v, int u) { return int(a.pixels[(size_t(v) * kSkyWidth + u) * 4]); };
  EXPECT_GT(lum(512, 0) + lum(512, 1024), lum(2, 0) + lum(2, 1024));
}

TEST(SkyBake, OutsideTheGalaxy) {
  // Far outside: no stars and no glow, only the zero bytes of the dark.
  Sky s;
  sky_map_compute(Vec3d{200000, 0, 0}, s.points.data(), s.count, s.pixels);
  EXPECT_EQ(s.count, 0);
  for (size_t i = 0; i < s.pixels.size(); i += 4 * 997) EXPECT_EQ(s.pixels[i], 0);
}

}  // namespace scene_sky_test
}  // namespace
