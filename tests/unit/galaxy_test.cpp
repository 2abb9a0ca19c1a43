#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

#include "core/core_rand.h"
#include "world/galaxy.h"
#include "galaxy_compare.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace galaxy_test {

namespace {

std::vector<Galaxy_Star> cell_stars(Galaxy_Cell c) {
  std::vector<Galaxy_Star> v;
  galaxy_stars_into(c, v);
  return v;
}

bool same_bytes(const std::vector<Galaxy_Star>& a, const std::vector<Galaxy_Star>& b) {
  return testing_support::same_stars(a, b);
}

using Star_Key = std::tuple<int32_t, int32_t, int32_t, int64_t>;
Star_Key key_of(const Galaxy_Star& s) { return {s.cell_x, s.cell_y, s.cell_z, s.index}; }

}  // namespace

TEST(GalaxyCell, OfPointRoundsTowardMinusInfinity) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const int32_t imax = std::numeric_limits<int32_t>::max();
  const int32_t imin = std::numeric_limits<int32_t>::min();
  struct Case {
    double x, y, z;
    Galaxy_Cell cell;
  } cases[] = {
      {-0.5, 0, 0, {-1, 0, 0}},
      {26000, 0, 0, {2600, 0, 0}},
      {9.99, 10.0, -10.0, {0, 1, -1}},
      {-10.0001, -0.0, 19.999, {-2, 0, 1}},
      {nan, inf, -inf, {0, imax, imin}},  // never an undefined conversion
      {1e300, -1e300, 0, {imax, imin, 0}},
  };
  for (const auto& c : cases) {
    Galaxy_Cell got = galaxy_cell_of(c.x, c.y, c.z);
    EXPECT_TRUE(got == c.cell) << c.x << " " << c.y << " " << c.z << " -> " << got.x << "," << got.y << "," << got.z;
  }
}

TEST(GalaxyCell, NegativeCoordinatesHashByTheir32BitPattern) {
  // The first step multiplies 0xFFFFFFFF (not minus one) for cell_x = -1.
  auto hash_with = [](uint64_t ux, uint64_t uy, uint64_t uz) {
    uint64_t h1 = splitmix64((ux * 0x9e3779b97f4a7c15ULL) ^ 0x4d696c6b79576179ULL);
    uint64_t h2 = splitmix64(h1 ^ (uy * 0xc2b2ae3d27d4eb4fULL));
    return splitmix64(h2 ^ (uz * 0x165667b19e3779f9ULL));
  };
  EXPECT_EQ(galaxy_cell_hash({-1, -7, 3}), hash_with(0xFFFFFFFFULL, 0xFFFFFFF9ULL, 3));
  EXPECT_NE(galaxy_cell_hash({-1, 0, 0}), hash_with(~0ULL, 0, 0));
  EXPECT_NE(galaxy_cell_hash({1, 0, 0}), galaxy_cell_hash({0, 1, 0}));
}

TEST(GalaxyDensity, EdgeAndArms) {
  // Exactly 50000 ly from the axis is inside; a hair beyond is empty.
  EXPECT_GT(galaxy_density(50000, 0, 0), 0.0);
  EXPECT_GT(galaxy_density(30000, 0, 40000), 0.0);
  EXPECT_EQ(galaxy_density(50000.001, 0, 0), 0.0);
  EXPECT_EQ(galaxy_density(std::nan(""), 0, 0), 0.0);
  // The cell whose centre is past the edge holds no star.
  EXPECT_TRUE(cell_stars({5000, 0, 0}).empty());
  EXPECT_EQ(galaxy_density(50005, 5, 5), 0.0);

  // Within 3500 ly the arm factor is 1, so the field is symmetric about the
  // axis; beyond it the spiral arms break the symmetry.
  EXPECT_EQ(galaxy_density(3000, 10, 0), galaxy_density(0, 10, 3000));
  EXPECT_EQ(galaxy_density(3500, 0, 0), galaxy_density(0, 0, -3500));
  EXPECT_NE(galaxy_density(8000, 0, 0), galaxy_density(8000 * std::sqrt(0.5), 0, 8000 * std::sqrt(0.5)));
  // The field is even in y (only |y| enters).
  EXPECT_EQ(galaxy_density(26000, 300, 40), galaxy_density(26000, -300, 40));

  // At home a cell expects about 5.9 stars; at the centre about 109.
  EXPECT_NEAR(galaxy_density(26005, 5, 5) * 1000, 5.9, 0.05);
  EXPECT_NEAR(galaxy_density(5, 5, 5) * 1000, 109, 1.0);
}

TEST(GalaxyCells, GenerationIsRepeatableAndWellFormed) {
  const Galaxy_Cell cells[] = {{2600, 0, 0}, {0, 0, 0}, {-1, -1, -1}, {2599, -1, 3}, {-900, 2, 1500}};
  for (Galaxy_Cell c : cells) {
    std::vector<Galaxy_Star> a = cell_stars(c);
    std::vector<Galaxy_Star> b = cell_stars(c);
    EXPECT_TRUE(same_bytes(a, b)) << c.x;
    std::set<uint64_t> seeds;
    for (size_t i = 0; i < a.size(); ++i) {
      const Galaxy_Star& s = a[i];
      EXPECT_EQ(s.index, int64_t(i));
      EXPECT_TRUE(s.cell_x == c.x && s.cell_y == c.y && s.cell_z == c.z);
      EXPECT_TRUE(s.x >= c.x * 10.0 && s.x < c.x * 10.0 + 10.0) << s.x;
      EXPECT_TRUE(s.y >= c.y * 10.0 && s.y < c.y * 10.0 + 10.0) << s.y;
      EXPECT_TRUE(s.z >= c.z * 10.0 && s.z < c.z * 10.0 + 10.0) << s.z;
      EXPECT_LT(s.star_class, kGalaxyClassCount);
      EXPECT_EQ(s.flag, 0);
      EXPECT_EQ(s.extra, 0.0f);
      // Positions are (cell + u) x 10 with u a multiple of 2^-24.
      double u = s.x / 10.0 - c.x;
      EXPECT_EQ(std::ldexp(u, 24), std::floor(std::ldexp(u, 24)));
      seeds.insert(s.seed);
    }
    EXPECT_EQ(seeds.size(), a.size());
  }
  // The list is appended to, never cleared.
  std::vector<Galaxy_Star> both = cell_stars({0, 0, 0});
  const size_t first = both.size();
  galaxy_stars_into({0, 0, 0}, both);
  EXPECT_EQ(both.size(), 2 * first);
  EXPECT_TRUE(testing_support::same_stars(both.data(), both.data() + first, first));
}

TEST(GalaxyCells, CountsAndClassesFollowTheField) {
  // Sparse cells (multiplicative Poisson) and dense ones (normal draw): the
  // mean count over many cells follows the expected count.
  struct Region {
    int32_t x0, z0;
  } regions[] = {{2590, 0}, {-5, -5}};
  int64_t class_counts[kGalaxyClassCount] = {};
  int64_t total = 0;
  for (const Region& r : regions) {
    double expected = 0, got = 0;
    for (int32_t x = r.x0; x < r.x0 + 10; ++x) {
      for (int32_t y = -3; y < 3; ++y) {
        for (int32_t z = r.z0; z < r.z0 + 10; ++z) {
          expected += galaxy_density((x + 0.5) * 10, (y + 0.5) * 10, (z + 0.5) * 10) * 1000;
          std::vector<Galaxy_Star> v = cell_stars({x, y, z});
          got += double(v.size());
          for (const auto& s : v) class_counts[s.star_class]++;
          total += int64_t(v.size());
        }
      }
    }
    EXPECT_NEAR(got / expected, 1.0, 0.05) << r.x0;
  }
  EXPECT_NEAR(double(class_counts[0]) / double(total), 0.74, 0.02);
  EXPECT_NEAR(double(class_counts[1]) / double(total), 0.12, 0.01);
  EXPECT_NEAR(double(class_counts[7]) / double(total), 0.0168, 0.004);
}

TEST(GalaxySample, StrideOneEqualsWithinAndRadiusZeroIsEmpty) {
  const Vec3d centres[] = {{26000, 0, 0}, {26003.7, -12.2, 40.1}, {-15, 3, -8}};
  for (Vec3d c : centres) {
    std::vector<Galaxy_Star> within = galaxy_within(c, 23.5);
    ASSERT_FALSE(within.empty());
    EXPECT_TRUE(same_bytes(within, galaxy_sample(c, 23.5, 1)));
    EXPECT_TRUE(same_bytes(within, galaxy_sample(c, 23.5, 0)));  // below 2 counts as 1
    for (const auto& s : within) {
      double dx = s.x - c.x, dy = s.y - c.y, dz = s.z - c.z;
      EXPECT_LE(dx * dx + dy * dy + dz * dz, 23.5 * 23.5);
    }
    EXPECT_TRUE(galaxy_sample(c, 0, 1).empty());
    EXPECT_TRUE(galaxy_sample(c, -4, 1).empty());
    EXPECT_TRUE(galaxy_sample(c, std::nan(""), 1).empty());
    EXPECT_TRUE(galaxy_within(c, std::numeric_limits<double>::infinity()).empty());
  }
  // Cell order: x outermost, then y, then z.
  std::vector<Galaxy_Star> w = galaxy_within({26000, 0, 0}, 30);
  for (size_t i = 1; i < w.size(); ++i) {
    auto a = std::make_tuple(w[i - 1].cell_x, w[i - 1].cell_y, w[i - 1].cell_z, w[i - 1].index);
    auto b = std::make_tuple(w[i].cell_x, w[i].cell_y, w[i].cell_z, w[i].index);
    EXPECT_LT(a, b);
  }
}

TEST(GalaxySample, StridedSampleKeepsTrueStarsAtAboutOneInStrideCubed) {
  const Vec3d c{26000, 0, 0};
  std::vector<Galaxy_Star> all = galaxy_within(c, 80);
  std::set<Star_Key> truth;
  for (const auto& s : all) truth.insert(key_of(s));
  for (int64_t stride : {2, 3}) {
    std::vector<Galaxy_Star> part = galaxy_sample(c, 80, stride);
    EXPECT_TRUE(same_bytes(part, galaxy_sample(c, 80, stride)));
    std::set<Star_Key> seen;
    for (const auto& s : part) {
      EXPECT_TRUE(truth.count(key_of(s))) << galaxy_star_id(s);
      EXPECT_TRUE(seen.insert(key_of(s)).second) << "star twice: " << galaxy_star_id(s);
    }
    const double share = double(part.size()) / double(all.size());
    const double want = 1.0 / double(stride * stride * stride);
    EXPECT_NEAR(share / want, 1.0, 0.3) << stride;
  }
}

TEST(GalaxySample, StrideRule) {
  const Vec3d home{26000, 0, 0};
  const double density = galaxy_density(home.x, home.y, home.z);
  // Radius for which the expected count is `e`.
  auto radius_for = [&](double e) { return std::cbrt(e / (density * 4.0 / 3.0 * 3.14159265358979323846)); };
  struct Case {
    double expected;
    int64_t budget;
    int64_t stride;
  } cases[] = {
      {900, 1000, 1},         // the budget covers it
      {8000, 1000, 2},        // 8 / 2^3 = 1 <= 1.35
      {1000 * 27 * 1.3, 1000, 3},
      {1000 * 27 * 1.4, 1000, 4},  // 1.4 > 1.35: one more
      {1000 * 64 * 1.1, 1000, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(galaxy_sample_stride(home, radius_for(c.expected), c.budget), c.stride) << c.expected;
  EXPECT_EQ(galaxy_sample_stride(home, 0, 10), 1);
  EXPECT_EQ(galaxy_sample_stride(home, -5, 10), 1);
  EXPECT_EQ(galaxy_sample_stride({60000, 0, 0}, 500, 10), 1);  // no stars there
  // A budget of nothing asks for the largest stride, without overflow.
  EXPECT_GT(galaxy_sample_stride(home, 350, 0), 1000);
  EXPECT_GT(galaxy_sample_stride(home, 350, -3), 1000);
}

TEST(GalaxyStar, Identifier) {
  std::vector<Galaxy_Star> home = cell_stars({2600, 0, 0});
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(galaxy_star_id(home[0]), "mw:2600,0,0:0");
  Galaxy_Star s;
  s.cell_x = 2599;
  s.cell_y = -1;
  s.cell_z = 3;
  s.index = 12;
  EXPECT_EQ(galaxy_star_id(s), "mw:2599,-1,3:12");
  s.cell_x = std::numeric_limits<int32_t>::min();
  s.index = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(galaxy_star_id(s), "mw:-2147483648,-1,3:9223372036854775807");
}

}  // namespace galaxy_test
}  // namespace
