#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/core_rand.h"
#include "world/scene_system.h"
#include "world/scene_texture.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_texture_test {

namespace {

float lattice(uint64_t seed, uint64_t i, uint64_t j) {
  Pcg32 rng = seeded_pcg32(splitmix64(seed ^ splitmix64(0xD98B1E90FD653435ULL + 1024 * j + i)));
  return rng.unit_advance_first();
}

std::vector<uint8_t> paint_texture(std::string_view material, uint64_t seed, int W, int H) {
  std::vector<uint8_t> px(size_t(W) * H * 4);
  EXPECT_TRUE(planet_texture_pixels(material, seed, Terrain_Params{}, W, H, px, nullptr));
  return px;
}

double mean_row(const std::vector<uint8_t>& px, int W, int y) {
  double s = 0;
  for (int x = 0; x < W; ++x) s += px[(size_t(y) * W + x) * 4];
  return s / W;
}

}  // namespace

TEST(TileNoise, LatticeWrapAndRange) {
  const uint64_t seed = 0x1234567890ABCDEFULL;
  // On a lattice point the value is the lattice value itself.
  EXPECT_EQ(tile_noise(seed, 0, 0, 8, 6, 256, 128), lattice(seed, 0, 0));
  EXPECT_EQ(tile_noise(seed, 64, 64, 8, 6, 256, 128), lattice(seed, 2, 3));
  // Columns wrap: x = W is x = 0, and the last cell blends into column 0.
  for (int y : {0, 17, 127}) EXPECT_EQ(tile_noise(seed, 256, y, 8, 6, 256, 128), tile_noise(seed, 0, y, 8, 6, 256, 128));
  // Rows do not wrap: the last row blends toward lattice row cy.
  EXPECT_EQ(tile_noise(seed, 0, 128, 8, 6, 256, 128), lattice(seed, 0, 6));
  // One column across: every column of a row has the same value.
  for (int y : {0, 5, 100})
    for (int x : {1, 77, 255}) EXPECT_EQ(tile_noise(seed, x, y, 1, 18, 256, 128), tile_noise(seed, 0, y, 1, 18, 256, 128));
  for (int y = 0; y < 128; y += 3)
    for (int x = 0; x < 256; x += 5) {
      const float v = tile_noise(seed, x, y, 40, 22, 256, 128);
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1.0f);
    }
}

TEST(TileNoise, RowsOutsideTheImage) {
  // The gas bands sample rows -7 .. H + 6. Every one gives a finite value.
  for (int y = -7; y <= 128 + 6; ++y) {
    const float v = tile_noise(99, 0, y, 1, 18, 256, 128);
    EXPECT_TRUE(std::isfinite(v)) << y;
  }
  // Nonsense sizes answer 0 instead of dividing by zero.
  EXPECT_EQ(tile_noise(1, 3, 3, 0, 4, 256, 128), 0.0f);
  EXPECT_EQ(tile_noise(1, 3, 3, 4, 4, 0, 128), 0.0f);
}

TEST(PlanetTexture, MaterialsWithoutTerrain) {
  const int W = 256, H = 128;
  for (const char* material : {"gas", "ice", "rock", "lava", ""}) {
    SCOPED_TRACE(material);
    const auto px = paint_texture(material, 4242, W, H);
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_EQ(px[i], px[i + 1]);  // grey without the terrain overlay
      ASSERT_EQ(px[i], px[i + 2]);
      ASSERT_EQ(px[i + 3], 255);
      ASSERT_GE(px[i], 52);  // the darkest value: 0.3 x 176
    }
  }
  // Any other material paints like "rock".
  EXPECT_EQ(paint_texture("lava", 7, W, H), paint_texture("rock", 7, W, H));
  EXPECT_NE(paint_texture("ice", 7, W, H), paint_texture("rock", 7, W, H));
  EXPECT_NE(paint_texture("rock", 7, W, H), paint_texture("rock", 8, W, H));

  // Ice has bright polar caps.
  const auto ice = paint_texture("ice", 5, W, H);
  EXPECT_GT(mean_row(ice, W, 2), mean_row(ice, W, H / 2) + 20);
  EXPECT_GT(mean_row(ice, W, H - 3), mean_row(ice, W, H / 2) + 20);

  // Gas giants are banded: columns change far less than rows do.
  const auto gas = paint_texture("gas", 11, W, H);
  double along = 0, across = 0;
  for (int y = 1; y < H; ++y)
    for (int x = 1; x < W; ++x) {
      const size_t i = (size_t(y) * W + x) * 4;
      along += std::abs(int(gas[i]) - int(gas[i - 4]));
      across += std::abs(int(gas[i]) - int(gas[i - size_t(W) * 4]));
    }
  EXPECT_LT(along * 3, across);
}

TEST(PlanetTexture, SizeAndCancel) {
  std::vector<uint8_t> small(64 * 32 * 4 - 1, 7);
  EXPECT_FALSE(planet_texture_pixels("rock", 1, Terrain_Params{}, 64, 32, small, nullptr));
  EXPECT_EQ(std::count(small.begin(), small.end(), 7), std::ptrdiff_t(small.size()));  // untouched

  std::vector<uint8_t> px(64 * 32 * 4, 0);
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(planet_texture_pixels("rock", 1, Terrain_Params{}, 64, 32, px, &cancel));
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), std::ptrdiff_t(px.size()));  // stopped before the first row
}

namespace {

struct Overlay_Pixel {
  uint8_t r, g, b, a;
  double h;  // terrain height under it
};

std::vector<Overlay_Pixel> paint_overlay(const Terrain_Params& p, int W, int H) {
  std::vector<uint8_t> px(size_t(W) * H * 4);
  EXPECT_TRUE(planet_texture_pixels(p.material, 77, p, W, H, px, nullptr));
  std::vector<Overlay_Pixel> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double lat = kPi / 2 - (y + 0.5) / H * kPi;
      const double lon = (x + 0.5) / W * 2 * kPi;
      const uint8_t* q = &px[(size_t(y) * W + x) * 4];
      out.push_back({q[0], q[1], q[2], q[3], terrain_height_at(p, lat, lon)});
    }
  return out;
}

Terrain_Params overlay_params(const char* material, double air, double crater, double sea) {
  Terrain_Params p;
  p.seed = 0xC0FFEE;
  p.material = material;
  p.radius_m = 3.0e6;
  p.air = air;
  p.crater_strength = crater;
  p.sea_m = sea;
  p.has_terrain = true;
  return p;
}

}  // namespace

TEST(PlanetTexture, TerrainOverlayWaterAndLand) {
  const double e = terrain_relief("rock", 3.0e6);
  const Terrain_Params p = overlay_params("rock", 1.0, 0.0, 0.05 * e);
  int wet = 0, dry = 0, bluish = 0, pale = 0;
  for (const Overlay_Pixel& px : paint_overlay(p, 96, 48)) {
    EXPECT_GE(int(px.a), 122);  // w x 176, w = (v - 0.9) 0.3 + 0.85 for v in [0.42, 1.42]
    EXPECT_LE(int(px.a), 177);
    if (px.h < p.sea_m) {
      ++wet;
      // Water: blue-grey, darker with depth down to the floor value 52.
      EXPECT_LE(px.r, px.g);
      EXPECT_LE(px.g, px.b);
      bluish += px.r < px.b;
    } else {
      ++dry;
      EXPECT_EQ(px.r, px.g);
      EXPECT_EQ(px.g, px.b);
      if ((px.h - p.sea_m) / e > 0.62) {
        EXPECT_GE(int(px.r), 224);  // pale high ground under air
        ++pale;
      }
    }
  }
  EXPECT_GT(wet, 50);
  EXPECT_GT(dry, 50);
  EXPECT_GT(bluish, 10);
  EXPECT_GT(pale, 0);
}

TEST(PlanetTexture, IceUnderItsSeaIsTintedNotWater) {
  const double e = terrain_relief("ice", 3.0e6);
  const Terrain_Params p = overlay_params("ice", 0.5, 0.0, 0.05 * e);
  int below = 0;
  for (const Overlay_Pixel& px : paint_overlay(p, 96, 48)) {
    if (px.h >= p.sea_m) {
      EXPECT_EQ(px.r, px.b);  // no pale highlands on ice, no tint above the sea
      continue;
    }
    ++below;
    EXPECT_LE(px.r, px.g);
    EXPECT_LE(px.g, px.b);
    // 0.92 : 1.06 of one value (unless clamped), far less blue than water.
    if (px.b < 255) {
      EXPECT_NEAR(double(px.r) / px.b, 0.92 / 1.06, 0.02);
    }
  }
  EXPECT_GT(below, 50);
}

TEST(PlanetTexture, CraterShadingFollowsStrength) {
  Terrain_Params p = overlay_params("rock", 0.0, 1.0, 0.0);
  const auto cratered = paint_overlay(p, 96, 48);
  p.crater_strength = 0;
  const auto smooth = paint_overlay(p, 96, 48);
  int differ = 0;
  for (size_t i = 0; i < smooth.size(); ++i) differ += cratered[i].r != smooth[i].r;
  EXPECT_GT(differ, 0);
  // With craters off the scene's texture parameters carry no crater strength.
  Man_Moon moon;
  moon.terrain_seed = 5;
  terrain_craters_off = true;
  EXPECT_EQ(moon_texture_params(moon).crater_strength, 0);
  terrain_craters_off = false;
  EXPECT_EQ(moon_texture_params(moon).crater_strength, 1);
}

TEST(PlanetTexture, PainterMatchesTheNoiseFormula) {
  // The painter caches lattice values; every byte must still be what the
  // per-pixel formula over tile_noise gives.
  const int W = 80, H = 40;
  const uint64_t seed = 0xFEEDFACE12345678ULL;
  for (const char* material : {"gas", "ice", "rock"}) {
    SCOPED_TRACE(material);
    const auto px = paint_texture(material, seed, W, H);
    const std::string_view m = material;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float v;
        if (m == "gas") {
          const float C = tile_noise(seed ^ 0xB, x, y, 8, 6, W, H);
          float D = tile_noise(seed, 0, y + int64_t((C - 0.5f) * 14.0f), 1, 18, W, H);
          D = std::clamp((D - 0.5f) * 1.8f + 0.5f, 0.0f, 1.0f);
          v = 0.8f * D + 0.55f;
        } else if (m == "ice") {
          const float mm = std::fabs(float(y) / float(H) - 0.5f);
          v = 0.45f * tile_noise(seed, x, y, 10, 6, W, H) + 0.7f;
          if (2 * mm > 0.72f) v += (2 * mm - 0.72f) * 2.2f;
        } else {
          const float C = 0.6f * tile_noise(seed, x, y, 6, 4, W, H);
          const float E = tile_noise(seed ^ 7, x, y, 18, 10, W, H);
          const float N = tile_noise(seed ^ 0x1F, x, y, 40, 22, W, H);
          v = std::clamp((0.12f * N + 0.28f * E + C - 0.5f) * 2.4f + 0.5f, 0.0f, 1.0f) + 0.42f;
        }
        const int want = int(std::min(std::clamp(double(v), 0.3, 1.55) * 176.0, 255.0));
        ASSERT_EQ(int(px[(size_t(y) * W + x) * 4]), want) << x << "," << y;
      }
  }
}

}  // namespace scene_texture_test
}  // namespace
