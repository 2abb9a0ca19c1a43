#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/core_rand.h"
#include "terrain/terrain_features.h"
#include "terrain_fixtures.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_features_test {

namespace {

using namespace testing_support;

// The basins found near a spread of directions (each once, by centre).
std::vector<Terrain_Basin> some_basins(const Terrain_Params& p, int directions) {
  const double relief = terrain_relief(p.material, p.radius_m);
  std::vector<Terrain_Basin> found;
  for (const Vec3d& d : spiral(directions)) {
    Terrain_Basin b[kMaxBasins];
    const int n = terrain_basins_near(p, relief, d, b);
    for (int i = 0; i < n; ++i) {
      bool seen = false;
      for (const auto& f : found) seen = seen || f.centre == b[i].centre;
      if (!seen) found.push_back(b[i]);
    }
  }
  return found;
}

}  // namespace

TEST(CraterField, BoundedAndContinuous) {
  struct Case {
    uint64_t seed;
    double radius_m, relief;
  } cases[] = {{777, 8e5, 1760}, {3, 3.2e6, 7040}, {5, 1e9, 900}};  // the last one caps every depth at the relief
  for (const auto& c : cases) {
    double lo = 0, hi = 0;
    for (const Vec3d& d : spiral(3000)) {
      const double v = crater_field(c.seed, d, c.radius_m, c.relief);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      EXPECT_LT(std::fabs(v), 1.2 * c.relief);
    }
    EXPECT_LT(lo, -0.05 * c.relief) << c.seed;  // there are bowls
    EXPECT_GT(hi, 0.02 * c.relief) << c.seed;   // and rims
  }
  // Step across cell borders of each size class on each axis: a crater from
  // the neighbour cell that reaches over the border must be seen from both
  // sides, so the field does not jump there.
  const double sizes[3] = {0.35, 0.045, 0.007};
  Pcg32 rng{splitmix64(5), 2 * splitmix64(6) + 1};
  for (double c : sizes) {
    const int kmax = int(0.95 / c);
    for (int axis = 0; axis < 3; ++axis) {
      double worst = 0;
      for (int n = 0; n < 1500; ++n) {
        const int k = int(rng.next() % uint32_t(2 * kmax + 1)) - kmax;
        const double along = k * c;
        const double ring = std::sqrt(1 - along * along);
        const double phi = rng.unit() * 6.283185307179586;
        double lo[3], hi[3];
        lo[axis] = along - 1e-10;
        hi[axis] = along + 1e-10;
        lo[(axis + 1) % 3] = hi[(axis + 1) % 3] = ring * std::cos(phi);
        lo[(axis + 2) % 3] = hi[(axis + 2) % 3] = ring * std::sin(phi);
        const double a = crater_field(9, {lo[0], lo[1], lo[2]}, 3.2e6, 7040);
        const double b = crater_field(9, {hi[0], hi[1], hi[2]}, 3.2e6, 7040);
        worst = std::max(worst, std::fabs(a - b));
      }
      EXPECT_LT(worst, 0.01) << "cell " << c << " axis " << axis;
    }
  }
}

TEST(Basins, FoundBasinsFollowTheRules) {
  const Terrain_Params p = rock_world();
  const double relief = terrain_relief(p.material, p.radius_m);
  const std::vector<Terrain_Basin> basins = some_basins(p, 3000);
  ASSERT_GE(basins.size(), 2u);
  for (const Terrain_Basin& b : basins) {
    EXPECT_NEAR(length(b.centre), 1.0, 1e-15);
    double L = 0;
    const double m = terrain_sample(p, relief, b.centre, kDetailNoise, nullptr, L);
    EXPECT_EQ(b.level_m, L);
    EXPECT_GE(L, p.sea_m + 0.01 * relief);  // above the sea
    const bool small = b.radius < 0.003 * 0.35 + 1e-12;
    EXPECT_LE(m, small ? 0.9 : 0.6);
    EXPECT_EQ(b.depth_m, p.air * (small ? 0.0012 : 0.004) * relief);
    EXPECT_GE(b.radius, (small ? 0.003 : 0.02) * 0.15);
  }
}

// A lake lowers the ground at most its depth below its level, which lies at
// least 0.01 relief above the sea: ground lower than that floor is never
// lowered by one (the sampler skips the lakes there), and every lake still
// lowers the ground in its middle to its floor.
TEST(Basins, NoLakeLowersTheGroundBelowItsFloorAboveTheSea) {
  const Terrain_Params p = rock_world();
  const double relief = terrain_relief(p.material, p.radius_m);
  const double floor = p.sea_m + 0.01 * relief - p.air * 0.004 * relief;
  int lowered = 0;
  for (const Terrain_Basin& b : some_basins(p, 3000)) {
    // Directions from the centre out past the shore, and across it.
    const Vec3d e = normalize(cross(b.centre, std::fabs(b.centre.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0}));
    for (int k = -14; k <= 14; ++k) {
      const Vec3d d = normalize(b.centre + e * (b.radius * 0.1 * k));
      double h0 = 0, h1 = 0;
      terrain_sample(p, relief, d, kDetailNoise, nullptr, h0);
      terrain_sample(p, relief, d, kDetailBasins, nullptr, h1);
      EXPECT_LE(h1, h0);
      if (h1 < h0) {
        ++lowered;
        EXPECT_GE(h1, floor);
      }
      // Within the flat middle of every lake near, the ground is at most its floor.
      Terrain_Basin near[kMaxBasins];
      const int n = terrain_basins_near(p, relief, d, near);
      for (int i = 0; i < n; ++i) {
        if (near[i].t <= 0.6) {
          EXPECT_LE(h1, near[i].level_m - near[i].depth_m);
        }
      }
    }
  }
  EXPECT_GT(lowered, 10);
}

TEST(Basins, GroundAndWaterInsideABasin) {
  const Terrain_Params p = rock_world();
  const double relief = terrain_relief(p.material, p.radius_m);
  const std::vector<Terrain_Basin> basins = some_basins(p, 3000);
  ASSERT_FALSE(basins.empty());
  const Terrain_Basin& b = basins[0];
  // At the centre: a flat floor `depth` below the level (or lower ground).
  Terrain_Basin near[kMaxBasins];
  const int n = terrain_basins_near(p, relief, b.centre, near);
  ASSERT_GE(n, 1);
  EXPECT_LE(n, kMaxBasins);
  double h1 = 0, h0 = 0;
  terrain_sample(p, relief, b.centre, kDetailBasins, nullptr, h1);
  terrain_sample(p, relief, b.centre, kDetailNoise, nullptr, h0);
  EXPECT_LE(h1, b.level_m - b.depth_m);
  EXPECT_LT(h1, h0);
  for (int i = 0; i < n; ++i) EXPECT_LT(near[i].t, 1.3);
  // The water there is the lake's level (above the sea).
  double level = 0;
  EXPECT_TRUE(water_level_at(p, lat_of(b.centre), lon_of(b.centre), level));
  EXPECT_GE(level, b.level_m);
  EXPECT_GT(level, p.sea_m);
}

TEST(Water, ByMaterialAirAndSea) {
  Terrain_Params sea = rock_world();
  Terrain_Params dry = sea;
  dry.sea_m = 0;
  Terrain_Params still = sea;
  still.air = 0;  // no air: no lakes, only the sea
  Terrain_Params ice = sea;
  ice.material = "ice";
  for (const Vec3d& d : spiral(400)) {
    double level = -1;
    EXPECT_TRUE(water_level_at(sea, lat_of(d), lon_of(d), level));  // water everywhere at sea level or above
    EXPECT_GE(level, sea.sea_m);
    EXPECT_TRUE(water_level_at(still, lat_of(d), lon_of(d), level));
    EXPECT_EQ(level, still.sea_m);
    EXPECT_FALSE(water_level_at(ice, lat_of(d), lon_of(d), level));
    EXPECT_EQ(level, 0.0);
  }
  Terrain_Params still_dry = still;
  still_dry.sea_m = 0;
  double level = -1;
  EXPECT_FALSE(water_level_at(still_dry, 0.2, 0.3, level));
  EXPECT_EQ(level, 0.0);
  // Without a sea, water is only where a lake basin covers the point.
  const std::vector<Terrain_Basin> lakes = some_basins(dry, 3000);
  ASSERT_FALSE(lakes.empty());
  const Vec3d c = lakes[0].centre;
  EXPECT_TRUE(water_level_at(dry, lat_of(c), lon_of(c), level));
  EXPECT_GE(level, lakes[0].level_m);
  EXPECT_FALSE(water_level_at(dry, lat_of(-c), lon_of(-c), level));
}

}  // namespace terrain_features_test
}  // namespace
