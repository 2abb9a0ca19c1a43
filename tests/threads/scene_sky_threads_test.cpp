// The sky bake split over threads gives the bytes of the single-threaded one.
#include <gtest/gtest.h>

#include "world/scene_sky.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_sky_threads_test {

namespace {

TEST(SkyBakeThreads, BandsGiveTheSameSkyAsOneThread) {
  const Vec3d G{26000, 40, -300};
  Sky_Point one_points[kSkyPointMax], points[kSkyPointMax];
  int64_t one_count = 0;
  std::vector<uint8_t> one_pixels;
  sky_map_compute(G, one_points, one_count, one_pixels, 1);
  ASSERT_GT(one_count, 0);
  const std::vector<float> one_density = sky_density_map(G, 1);
  // 7 does not divide the 128 or 1024 rows evenly.
  for (int threads : {0, 2, 7}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(sky_density_map(G, threads), one_density);
    int64_t count = 0;
    std::vector<uint8_t> pixels;
    sky_map_compute(G, points, count, pixels, threads);
    ASSERT_EQ(count, one_count);
    for (int64_t i = 0; i < count; ++i) {
      EXPECT_EQ(points[i].brightness, one_points[i].brightness);
      EXPECT_EQ(points[i].direction.x, one_points[i].direction.x);
    }
    EXPECT_TRUE(pixels == one_pixels);
  }
}

}  // namespace

}  // namespace scene_sky_threads_test
}  // namespace
