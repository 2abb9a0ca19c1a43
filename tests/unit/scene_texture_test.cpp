#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core_rand.h"
#include "scene_texture.h"

namespace {

float lattice(uint64_t seed, uint64_t i, uint64_t j) {
  Pcg32 rng = seeded_pcg32(splitmix64(seed ^ splitmix64(0xD98B1E90FD653435ULL + 1024 * j + i)));
  return rng.unit_advance_first();
}

std::vector<uint8_t> paint(std::string_view material, uint64_t seed, int W, int H) {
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
    const auto px = paint(material, 4242, W, H);
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_EQ(px[i], px[i + 1]);  // grey without the terrain overlay
      ASSERT_EQ(px[i], px[i + 2]);
      ASSERT_EQ(px[i + 3], 255);
      ASSERT_GE(px[i], 52);  // the darkest value: 0.3 x 176
    }
  }
  // Any other material paints like "rock".
  EXPECT_EQ(paint("lava", 7, W, H), paint("rock", 7, W, H));
  EXPECT_NE(paint("ice", 7, W, H), paint("rock", 7, W, H));
  EXPECT_NE(paint("rock", 7, W, H), paint("rock", 8, W, H));

  // Ice has bright polar caps.
  const auto ice = paint("ice", 5, W, H);
  EXPECT_GT(mean_row(ice, W, 2), mean_row(ice, W, H / 2) + 20);
  EXPECT_GT(mean_row(ice, W, H - 3), mean_row(ice, W, H / 2) + 20);

  // Gas giants are banded: columns change far less than rows do.
  const auto gas = paint("gas", 11, W, H);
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
