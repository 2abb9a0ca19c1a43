// The terrain hashes its noise lattice and tests the cells of its crater and
// basin fields in vector lanes where the processor has them and scalar
// elsewhere, and its lanes take wider steps where the processor has those;
// every way must give the same ground to the bit. Each way answers the same long list of queries on several kinds of
// body (scattered points, patch-like clusters where the per-octave caches
// hit, pad centres, degenerate directions) and every value is compared.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "terrain_fixtures.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_lanes_test {

namespace {

using testing_support::spiral_point;
using testing_support::terrain_body;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Lanes_Body {
  const char* name;
  Terrain_Params params;
};

std::vector<Lanes_Body> lanes_bodies() {
  Terrain_Params pads = terrain_body("rock", 4242, 1.8e6, 0.8, 0.2, 0);
  pads.flats[0] = {0.2, 0.5, 30000};
  pads.flats[1] = {-0.6, 2.4, 5000};
  pads.flats[2] = {1.4, -1.0, 800};
  pads.flats[3] = {0.0, 0.0, 12000};
  pads.flat_count = 4;
  return {
      {"rock world with air and sea", testing_support::rock_world()},
      {"airless moon", testing_support::airless_moon()},
      {"crater field", terrain_body("rock", 0xfeedfacecafebeefULL, 4.0e5, 0, 1, 0)},
      {"lake basins", terrain_body("rock", 99001, 2.4e6, 1.0, 0, 0)},
      {"landing pads", pads},
      {"ice with a sea below", terrain_body("ice", 31337, 2.1e6, 0.2, 0.8, -150)},
  };
}

// Directions at the edges of what the code sees: axes, poles, signed zeros,
// cube edges and corners, vanishing components, and out of contract ones
// (zero, not unit, huge, infinite, NaN) that must still agree.
std::vector<Vec3d> degenerate_directions() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0);
  return {{1, 0, 0},       {-1, 0, 0},        {0, 1, 0},     {0, -1, 0},       {0, 0, 1},    {0, 0, -1},
          {-0.0, 1, -0.0}, {0, -1, -0.0},     {-0.0, 0, -1}, {r2, r2, 0},      {-r2, 0, r2}, {0, r2, -r2},
          {r3, r3, r3},    {-r3, r3, -r3},    {0.6, 0.8, 0}, {1, 1e-300, 0},   {1, 5e-324, -5e-324},
          {0, 0, 0},       {2, 0, 0},         {1e300, 1e300, 0}, {inf, 0, 0},  {nan, 0, 0},  {0, nan, 1}};
}

// Everything the ground function gives for one direction, as bits, in order:
// the sample at the detail level the index picks (mask, height, crater
// value), for every fifth direction the crater field on its own, and for
// every seventh the lake basins near it.
void record(std::vector<uint64_t>& out, const Terrain_Params& p, double relief, Vec3d d, int i) {
  const int64_t detail = i % 3;
  double crater = 0.0, height = 0.0;
  out.push_back(bits(terrain_sample(p, relief, d, detail, &crater, height)));
  out.push_back(bits(height));
  out.push_back(bits(crater));
  if (i % 5 == 0) out.push_back(bits(crater_field(p.seed, d, p.radius_m, relief)));
  if (i % 7 == 0) {
    Terrain_Basin basins[kMaxBasins];
    const int count = terrain_basins_near(p, relief, d, basins);
    out.push_back(uint64_t(count));
    for (int k = 0; k < count; ++k) {
      const Terrain_Basin& b = basins[k];
      for (double v : {b.centre.x, b.centre.y, b.centre.z, b.radius, b.t, b.level_m, b.depth_m}) out.push_back(bits(v));
    }
  }
}

struct Lanes_Run {
  std::vector<uint64_t> values;
  int64_t queries = 0;
};

// The whole list of queries with the hashing as it is set now.
Lanes_Run run_queries() {
  Lanes_Run run;
  for (const Lanes_Body& body : lanes_bodies()) {
    const Terrain_Params& p = body.params;
    const double relief = terrain_relief(p.material, p.radius_m);
    int i = 0;
    auto query = [&](Vec3d d) {
      record(run.values, p, relief, d, i++);
      ++run.queries;
    };
    // Scattered over the sphere: every octave misses its cache.
    for (int k = 0; k < 9000; ++k) query(spiral_point(int((k * 40503u) % 9000u), 9000));
    // Clusters, as a patch builder walks them, from a wide patch down to
    // metres, around spread points and the pad centres.
    std::vector<Vec3d> centres = {spiral_point(11, 40), spiral_point(29, 40)};
    for (int64_t f = 0; f < p.flat_count; ++f) centres.push_back(terrain_dir(p.flats[f].lat_rad, p.flats[f].lon_rad));
    const double spans[] = {3e-2, 1e-3, 2e-5, 3e-7};
    const int per_cluster = 10000 / int(centres.size() * std::size(spans));
    const int side = int(std::sqrt(double(per_cluster)));
    for (const Vec3d& c : centres) {
      const Vec3d e = normalize(cross(std::fabs(c.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0}, c));
      const Vec3d n = cross(c, e);
      for (double span : spans) {
        for (int a = 0; a < side; ++a) {
          for (int b = 0; b < side; ++b) {
            const double u = span * (a / double(side - 1) - 0.5), v = span * (b / double(side - 1) - 0.5);
            query(normalize(c + e * u + n * v));
          }
        }
      }
    }
    for (const Vec3d& d : degenerate_directions()) query(d);
  }
  return run;
}

}  // namespace

TEST(TerrainLanes, LanesWhereTheProcessorHasThemUnlessForbidden) {
#if defined(__x86_64__)
  EXPECT_EQ(terrain_lanes_active(), bool(__builtin_cpu_supports("avx2")));
#else
  EXPECT_FALSE(terrain_lanes_active());
#endif
  terrain_lanes_allow(false);
  EXPECT_FALSE(terrain_lanes_active());
  terrain_lanes_allow(true);
}

// The values of two runs that differ, and the index of the first.
std::pair<int64_t, int64_t> differences(const Lanes_Run& a, const Lanes_Run& b) {
  int64_t differ = 0, first = -1;
  for (size_t k = 0; k < a.values.size(); ++k) {
    if (a.values[k] != b.values[k]) {
      if (first < 0) first = int64_t(k);
      ++differ;
    }
  }
  return {differ, first};
}

TEST(TerrainLanes, LanesAndScalarGiveTheSameBits) {
  std::vector<Lanes_Run> runs;
  testing_support::for_each_hashing([&](const char*) { runs.push_back(run_queries()); });
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GT(runs[0].queries, 100000);
  ASSERT_EQ(runs[0].values.size(), runs[1].values.size());
  const auto [differ, first] = differences(runs[0], runs[1]);
  EXPECT_EQ(differ, 0) << "first at value " << first << " of " << runs[0].values.size();
}

TEST(TerrainLanes, WideLanesWhereTheProcessorHasThemUnlessForbidden) {
#if defined(__x86_64__)
  EXPECT_EQ(terrain_wide_lanes_active(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512dq") &&
                                             __builtin_cpu_supports("avx512vl"));
#else
  EXPECT_FALSE(terrain_wide_lanes_active());
#endif
  terrain_wide_lanes_allow(false);
  EXPECT_FALSE(terrain_wide_lanes_active());
  terrain_wide_lanes_allow(true);
  terrain_lanes_allow(false);
  EXPECT_FALSE(terrain_wide_lanes_active());
  terrain_lanes_allow(true);
}

// The lanes with their wide steps (where the processor has them) and with
// their AVX2 steps answer the same queries alike.
TEST(TerrainLanes, WideAndNarrowLanesGiveTheSameBits) {
  const Lanes_Run wide = run_queries();
  terrain_wide_lanes_allow(false);
  const Lanes_Run narrow = run_queries();
  terrain_wide_lanes_allow(true);
  EXPECT_GT(narrow.queries, 100000);
  ASSERT_EQ(wide.values.size(), narrow.values.size());
  const auto [differ, first] = differences(wide, narrow);
  EXPECT_EQ(differ, 0) << "first at value " << first << " of " << wide.values.size();
}

}  // namespace terrain_lanes_test
}  // namespace
