// A body's feature grid is sampled on several threads at once: the list must
// be the one a single thread sampling row by row finds, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "terrain/surface_features.h"
#include "terrain/terrain_height.h"
#include "terrain_fixtures.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace surface_features_threads_test {

TEST(SurfaceFeatureThreads, SharedSamplingFindsTheSingleThreadList) {
  const Terrain_Params bodies[] = {testing_support::rock_world(), testing_support::airless_moon(),
                                   testing_support::terrain_body("ice", 99, 2.4e6, 0.2, 0.8, -300)};
  for (const Terrain_Params& p : bodies) {
    Feature_Grid grid;
    for (int i = 0; i < kFeatureRows; ++i)
      for (int j = 0; j < kFeatureCols; ++j)
        grid[size_t(i) * kFeatureCols + size_t(j)] = terrain_height_at(p, feature_grid_lat(i), feature_grid_lon(j));
    const auto want = surface_features_pick(grid, terrain_relief(p.material, p.radius_m));
    ASSERT_FALSE(want.empty()) << p.seed;
    for (int run = 0; run < 3; ++run) {
      const auto got = surface_features_compute(p);
      ASSERT_EQ(got.size(), want.size()) << p.seed;
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].id, want[k].id);
        EXPECT_EQ(got[k].kind, want[k].kind);
        EXPECT_EQ(got[k].lat_rad, want[k].lat_rad);
        EXPECT_EQ(got[k].lon_rad, want[k].lon_rad);
        EXPECT_EQ(std::bit_cast<uint64_t>(got[k].height_m), std::bit_cast<uint64_t>(want[k].height_m));
      }
    }
  }
}

}  // namespace surface_features_threads_test
}  // namespace
