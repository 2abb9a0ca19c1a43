// Survey coverage records: the scan's cells by altitude and around the ship,
// marking, the registry's values, and the surveyed share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "terrain/surface_coverage.h"
#include "terrain_fixtures.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace surface_coverage_test {

namespace {

constexpr double kRadius = 6371000;  // m

std::vector<uint64_t> levels_of(const Coverage_Scan_Marks& m) {
  std::vector<uint64_t> out;
  for (int i = 0; i < m.count; ++i) out.push_back(tile_key_level(m.keys[i]));
  return out;
}

std::vector<uint64_t> repeat(std::initializer_list<uint64_t> levels) {
  std::vector<uint64_t> out;
  for (uint64_t l : levels) out.insert(out.end(), 9, l);
  return out;
}

Tile_Key cell(uint64_t face, uint64_t level, uint64_t u, uint64_t v) { return tile_key_pack(face, level, u, v); }

}  // namespace

TEST(SurfaceCoverage, ScanMarksByAltitudeClass) {
  // Along an axis the altitude is exact, so the class limits themselves are
  // tested; the other direction is an arbitrary one.
  const Vec3d axis{0, 0, 1};
  const Vec3d slant = normalize(Vec3d{0.3, -0.5, 0.81});
  struct Case {
    Vec3d dir;
    double altitude;  // m above the sphere
    std::vector<uint64_t> levels;  // of the marks, in order
  };
  const Case cases[] = {
      {slant, 25000, {}},
      {axis, 20000.001, {}},
      {axis, 20000, repeat({6})},
      {slant, 12000, repeat({6})},
      {axis, 10000, repeat({6, 8})},
      {slant, 7000, repeat({6, 8})},
      {axis, 5000, repeat({6, 8, 10})},
      {slant, 3000, repeat({6, 8, 10})},
      {slant, -40, repeat({6, 8, 10})},  // in a valley below the sphere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altitude);
    const Vec3d p = c.dir * (kRadius + c.altitude);
    const Coverage_Scan_Marks m = coverage_scan_cells(p, kRadius);
    ASSERT_EQ(levels_of(m), c.levels);
    // Each class starts with the cell right under the ship.
    for (int i = 0; i < m.count; i += 9) EXPECT_EQ(m.keys[i], tile_key(c.dir, int(tile_key_level(m.keys[i]))));

    // Into a record: distinct cells may be fewer than marks, each unfiled once.
    Coverage cov;
    EXPECT_EQ(coverage_scan(cov, p, kRadius), m.count);
    const std::set<Tile_Key> distinct(m.keys, m.keys + m.count);
    EXPECT_EQ(cov.cells.size(), distinct.size());
    EXPECT_EQ(cov.unfiled.size(), distinct.size());
  }
}

TEST(SurfaceCoverage, NothingIsMarkedWithoutAPlaceToStand) {
  struct Case {
    Vec3d p;
    double radius;
  };
  const Case cases[] = {
      {{0, 0, 0.5}, 100},  // within 1 m of the centre
      {{0, 0, 0}, 0},
      {{0, 0, 5000}, 0},  // no sphere
      {{0, 0, 5000}, -1},
      {{NAN, 0, 5000}, 5000},
      {{0, 0, 5000}, NAN},
  };
  for (const Case& c : cases) {
    Coverage cov;
    EXPECT_EQ(coverage_scan_cells(c.p, c.radius).count, 0);
    EXPECT_EQ(coverage_scan(cov, c.p, c.radius), 0);
    EXPECT_TRUE(cov.cells.empty());
  }
}

TEST(SurfaceCoverage, RingLiesAtItsAngleAroundTheShip) {
  // 20 km over the +Z face centre of a 200 km moon: the ring is 0.15 rad out
  // (1.5 x 20 km / 200 km). On face +Z, s = y / z and t = x / z; the ring's
  // first tangent is +Y and its second -X, so the point at angle phi has
  // s = tan(0.15) cos(phi), t = -tan(0.15) sin(phi), and the level-6 cell
  // index of c is trunc(32 + 32 c): 32 + 4.84 = 36.8, 32 + 3.42 = 35.4.
  const Coverage_Scan_Marks m = coverage_scan_cells({0, 0, 220000}, 200000);
  const std::vector<Tile_Key> expected = {
      cell(4, 6, 32, 32),                                          // under the ship
      cell(4, 6, 36, 32), cell(4, 6, 35, 28), cell(4, 6, 32, 27),  // phi = 0, pi/4, pi/2
      cell(4, 6, 28, 28), cell(4, 6, 27, 32), cell(4, 6, 28, 35),  // 3pi/4, pi, 5pi/4
      cell(4, 6, 32, 36), cell(4, 6, 35, 35),                      // 3pi/2, 7pi/4
  };
  EXPECT_EQ(std::vector<Tile_Key>(m.keys, m.keys + m.count), expected);
}

TEST(SurfaceCoverage, RingPointsAreAtTheRingAngle) {
  // Over many directions and altitudes every ring cell holds a point at the
  // ring's angle from the ship's direction: its cell must be reachable from a
  // circle of that radius. Checked by sampling the circle finely.
  const double radius = 1.2e6;
  for (const Vec3d& dir : testing_support::spiral(40)) {
    for (double alt : {2500.0, 9000.0, 19000.0}) {
      const Coverage_Scan_Marks m = coverage_scan_cells(dir * (radius + alt), radius);
      ASSERT_GT(m.count, 0);
      for (int i = 0; i < m.count; ++i) {
        if (i % 9 == 0) continue;  // the cell under the ship
        const int level = int(tile_key_level(m.keys[i]));
        const double factor = level == 6 ? 1.5 : level == 8 ? 1.2 : 1.0;
        const double beta = factor * alt / radius;
        // Any unit vector perpendicular to dir spans the circle with dir.
        const Vec3d a = normalize(cross(dir, std::fabs(dir.x) < 0.5 ? Vec3d{1, 0, 0} : Vec3d{0, 0, 1}));
        const Vec3d b = cross(dir, a);
        bool found = false;
        for (int k = 0; k < 4096 && !found; ++k) {
          const double phi = k * 2 * M_PI / 4096;
          const Vec3d q = dir * std::cos(beta) + (a * std::cos(phi) + b * std::sin(phi)) * std::sin(beta);
          found = tile_key(q, level) == m.keys[i];
        }
        EXPECT_TRUE(found) << "mark " << i << " at level " << level;
      }
    }
  }
}

TEST(SurfaceCoverage, ACellIsUnfiledOnceAndARegistryCellNever) {
  Coverage cov;
  const Tile_Key a = cell(2, 8, 10, 11), b = cell(2, 8, 10, 12), filed = cell(2, 8, 10, 13);
  coverage_fold_cells(cov, std::vector<uint64_t>{filed});
  for (Tile_Key k : {a, b, a, filed, b, a}) mark(cov, k);
  EXPECT_EQ(cov.unfiled, (std::vector<Tile_Key>{a, b}));
  EXPECT_EQ(cov.cells.size(), 3u);

  // The same flight over ground the registry already has files nothing new.
  const Vec3d p = normalize(Vec3d{0.2, 0.9, -0.1}) * (kRadius + 3000);
  Coverage from_registry;
  const Coverage_Scan_Marks m = coverage_scan_cells(p, kRadius);
  coverage_fold_cells(from_registry, std::vector<uint64_t>(m.keys, m.keys + m.count));
  EXPECT_EQ(coverage_scan(from_registry, p, kRadius), 27);
  EXPECT_TRUE(from_registry.unfiled.empty());

  // Flying the same path twice files it once.
  Coverage twice;
  coverage_scan(twice, p, kRadius);
  const std::vector<Tile_Key> first = twice.unfiled;
  coverage_scan(twice, p, kRadius);
  EXPECT_EQ(twice.unfiled, first);
}

TEST(SurfaceCoverage, WholeBodyMarkStopsTheScan) {
  Coverage cov;
  coverage_fold_cells(cov, std::vector<uint64_t>{cell(0, 6, 1, 1), kCoverageWholeBody});
  EXPECT_TRUE(cov.whole_body);
  EXPECT_EQ(cov.cells.size(), 1u);  // the mark itself is not a cell
  EXPECT_EQ(coverage_scan(cov, Vec3d{kRadius + 1000, 0, 0}, kRadius), 0);
  EXPECT_EQ(cov.cells.size(), 1u);
  EXPECT_TRUE(cov.unfiled.empty());
  // It never goes back.
  coverage_fold_cells(cov, std::vector<uint64_t>{cell(0, 6, 1, 2)});
  EXPECT_TRUE(cov.whole_body);
}

TEST(SurfaceCoverage, RegistryValuesThatNameNoCellAreSkipped) {
  struct Case {
    const char* what;
    uint64_t value;
    bool kept;
  };
  const Case cases[] = {
      {"level 3 cell", cell(5, 3, 7, 7), true},
      {"whole face 0", 0, true},
      {"level 26, last cell", cell(1, 26, (1u << 26) - 1, (1u << 26) - 1), true},
      {"face 6", cell(6, 3, 1, 1), false},
      {"face 63", cell(63, 0, 0, 0), false},
      {"level 27", cell(0, 27, 0, 0), false},
      {"level 63", cell(0, 63, 0, 0), false},
      {"u outside level 3", cell(0, 3, 8, 0), false},
      {"v outside level 10", cell(0, 10, 0, 1024), false},
      {"whole body plus one", kCoverageWholeBody + 1, false},
      {"all bits", UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tile_key_valid(c.value), c.kept);
    Coverage cov;
    coverage_fold_cells(cov, std::vector<uint64_t>{c.value});
    EXPECT_EQ(cov.cells.count(c.value), c.kept ? 1u : 0u);
    EXPECT_FALSE(cov.whole_body);
    EXPECT_TRUE(cov.unfiled.empty());
  }
}

TEST(SurfaceCoverage, FractionCountsLevelFiveCells) {
  struct Case {
    const char* what;
    std::vector<Tile_Key> cells;
    double level5;  // distinct level-5 cells
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"one level-3 cell", {cell(0, 3, 2, 5)}, 16},
      {"one level-5 cell", {cell(3, 5, 31, 0)}, 1},
      {"a whole face", {cell(4, 0, 0, 0)}, 1024},
      {"two level-10 cells of one level-5 cell", {cell(1, 10, 64, 96), cell(1, 10, 95, 127)}, 1},
      {"level-10 cells of two level-5 cells", {cell(1, 10, 63, 96), cell(1, 10, 64, 96)}, 2},
      {"a level-3 cell and its own level-8 cell", {cell(2, 3, 1, 1), cell(2, 8, 33, 63)}, 16},
      {"a level-4 cell and one level-7 cell beside it", {cell(2, 4, 0, 0), cell(2, 7, 16, 0)}, 5},
      {"the same cell on two faces", {cell(0, 5, 3, 3), cell(5, 5, 3, 3)}, 2},
      {"every face", {cell(0, 0, 0, 0), cell(1, 0, 0, 0), cell(2, 0, 0, 0), cell(3, 0, 0, 0), cell(4, 0, 0, 0),
                      cell(5, 0, 0, 0)}, 6144},
      // Records filled through mark alone are not checked on the way in:
      // values that name no cell still never count.
      {"every face and values that are no cells",
       {cell(0, 0, 0, 0), cell(1, 0, 0, 0), cell(2, 0, 0, 0), cell(3, 0, 0, 0), cell(4, 0, 0, 0), cell(5, 0, 0, 0),
        cell(6, 0, 0, 0), cell(9, 2, 0, 0), cell(0, 40, 0, 0), cell(0, 3, 9, 9), kCoverageWholeBody},
       6144},
      {"only values that are no cells", {cell(7, 5, 0, 0), cell(0, 2, 4, 0)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Coverage cov;
    for (Tile_Key k : c.cells) mark(cov, k);
    EXPECT_DOUBLE_EQ(coverage_fraction(cov), c.level5 / 6144 * 100);
  }
  Coverage one;
  mark(one, cell(0, 3, 2, 5));
  EXPECT_NEAR(coverage_fraction(one), 0.26, 0.005);
}

TEST(SurfaceCoverage, CellSetHoldsEveryValueOnce) {
  // Through several growths, with neighbouring keys that differ only in low
  // bits, and with the values the table keeps aside or could confuse.
  std::vector<Tile_Key> keys;
  for (uint64_t u = 0; u < 300; ++u) keys.push_back(cell(3, 10, u, 17));
  for (uint64_t v = 0; v < 300; ++v) keys.push_back(cell(0, 26, 5, v << 10));
  keys.insert(keys.end(), {0, UINT64_MAX, kCoverageWholeBody, UINT64_MAX - 1});
  Tile_Key_Set set;
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
  for (Tile_Key k : keys) EXPECT_TRUE(set.insert(k)) << k;
  for (Tile_Key k : keys) EXPECT_FALSE(set.insert(k)) << k;
  EXPECT_EQ(set.size(), keys.size());
  for (Tile_Key k : keys) EXPECT_EQ(set.count(k), 1u) << k;
  EXPECT_EQ(set.count(cell(3, 10, 300, 17)), 0u);
  std::vector<Tile_Key> walked(set.begin(), set.end());
  std::sort(walked.begin(), walked.end());
  std::vector<Tile_Key> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(walked, sorted);

  // Equal by content, whatever the order of insertion or the table size.
  Tile_Key_Set reversed;
  reversed.reserve(5000);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed.insert(*k);
  EXPECT_EQ(set, reversed);
  reversed.insert(cell(1, 1, 1, 1));
  EXPECT_FALSE(set == reversed);
  EXPECT_FALSE((Tile_Key_Set{1, 2}) == (Tile_Key_Set{1, UINT64_MAX}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.count(UINT64_MAX), 0u);
  EXPECT_EQ(set.count(0), 0u);
}

}  // namespace surface_coverage_test
}  // namespace
