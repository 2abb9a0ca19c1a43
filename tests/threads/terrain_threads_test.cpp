// Terrain and galaxy generation are pure functions run from several threads at
// once (patch workers, bake threads): they must give the same bits on every
// thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "world/galaxy.h"
#include "galaxy_compare.h"
#include "terrain_fixtures.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_threads_test {

namespace {

constexpr int kThreads = 4;

// Runs fn(i) for i in [0, n) split over kThreads threads.
template <typename Fn>
void on_threads(int n, Fn fn) {
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += kThreads) fn(i);
    });
  }
  for (auto& th : pool) th.join();
}

}  // namespace

TEST(TerrainThreads, HeightsMatchSingleThreadBitForBit) {
  Terrain_Params p = testing_support::rock_world();
  p.flats[0] = {0.2, 0.5, 3000};
  p.flat_count = 1;

  constexpr int kN = 10000;
  std::vector<double> lat(kN), lon(kN);
  for (int i = 0; i < kN; ++i) {
    const Vec3d d = testing_support::spiral_point(i, kN);
    lat[i] = testing_support::lat_of(d);
    lon[i] = testing_support::lon_of(d);
  }
  std::vector<double> single(kN), multi(kN, std::nan(""));
  for (int i = 0; i < kN; ++i) single[i] = terrain_height_at(p, lat[i], lon[i]);
  on_threads(kN, [&](int i) { multi[i] = terrain_height_at(p, lat[i], lon[i]); });
  EXPECT_EQ(std::memcmp(single.data(), multi.data(), kN * sizeof(double)), 0);
}

TEST(TerrainThreads, GalaxyCellsMatchSingleThread) {
  constexpr int kCells = 2000;
  auto cell = [](int i) { return Galaxy_Cell{2590 + i % 20, (i / 20) % 10 - 5, i / 200 - 5}; };
  std::vector<std::vector<Galaxy_Star>> single(kCells), multi(kCells);
  for (int i = 0; i < kCells; ++i) galaxy_stars_into(cell(i), single[i]);
  on_threads(kCells, [&](int i) { galaxy_stars_into(cell(i), multi[i]); });
  for (int i = 0; i < kCells; ++i) {
    ASSERT_EQ(single[i].size(), multi[i].size());
    EXPECT_TRUE(testing_support::same_stars(single[i], multi[i])) << i;
  }
}

}  // namespace terrain_threads_test
}  // namespace
